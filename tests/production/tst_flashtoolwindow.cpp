// bnxprod's window over a real FlashManager and the production device scan,
// with simulated boards (devsim): the row pool, rows bound by port that
// follow their device's flash, Stop on a row, Open and on-demand mode,
// Remove completed, the counters with the latest failure kind in bold, the
// statistics block and Save Log, events for devices without a row, refused
// flash files, Open loading in the flash-file thread, and the close that
// waits for firmware downloads with the window serving its events.

#include "WindowRig.h"

#include "../flashfile/FlashFileTestHelpers.h"

#include "AccessibleControls.h"
#include "GuiTestMain.h"
#include "Screenshots.h"
#include "ScriptedInteraction.h"
#include "TestDevices.h"

#include "FailureReasons.h"
#include "FlashStats.h"
#include "ProductionAboutDialog.h"
#include "SettingsDialog.h"

#include <QComboBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSplitter>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <memory>

namespace {

constexpr int FLOW_TIMEOUT_MS = 90000;
// Events the window must serve while it waits.
constexpr int SERVED_TICKS = 5;
constexpr int TICK_MS = 10;

const char* const FAILURE_KIND_LABELS[] = {
    "labelNbPhoneFlashIFWIFail_text",    "labelNbPhoneFlashIFWIFail",  "labelNbPhoneFlashAdbEnumFail_text",
    "labelNbPhoneFlashAdbEnumFail",      "labelNbPhoneFlashModemFail_text", "labelNbPhoneFlashModemFail",
    "labelNbPhoneFlashOSFail_text",      "labelNbPhoneFlashOSFail"};

// The eight counts as the panel shows them: tries, success, failure,
// interrupted, IFWI, enum, modem, OS.
const char* const COUNT_LABELS[] = {"labelNbPhoneFlashed",          "labelNbPhoneFlashSuccess",
                                    "labelNbPhoneFlashFail",        "labelNbPhoneFlashInterrupted",
                                    "labelNbPhoneFlashIFWIFail",    "labelNbPhoneFlashAdbEnumFail",
                                    "labelNbPhoneFlashModemFail",   "labelNbPhoneFlashOSFail"};

QString chunk(const bnxprod::QPhoneWidget* row)
{
    static const QRegularExpression colour(QStringLiteral("chunk:horizontal \\{background-color: ([a-z]+);\\}"));
    return colour.match(WindowRig::bar(row)->styleSheet()).captured(1);
}

FlashDevicePtr testPhone(int port, const QString& serial)
{
    return TestDevice(usbPort({0, port})).android(FlashDevice::POS_STATUS, serial).build();
}

// Board faults: the firmware download held until the file `release`
// exists, the OS stage failing as a write fails on the device.
QJsonObject heldDownload(const QString& release)
{
    return {{"faults", QJsonArray{QJsonObject{{"on", "vantixFlashTool*"}, {"do", "hold"}, {"until", release}}}}};
}
QJsonObject failingOsFlash()
{
    const QJsonObject writeFails{{"on", "fastboot flash system"}, {"do", "fail"}, {"message", "flash write failure"}};
    return {{"faults", QJsonArray{writeFails, QJsonObject{{"on", "fastboot reboot"}, {"do", "disappear-on-reboot"}}}}};
}

// Counts the ticks of a timer on the window's thread: each is an event the
// thread served.
class Ticks
{
public:
    explicit Ticks(const std::function<void(int)>& onTick = {})
    {
        QObject::connect(&timer, &QTimer::timeout, [this, onTick] {
            ++count;
            if (onTick)
                onTick(count);
        });
        timer.start(TICK_MS);
    }
    void stop() { timer.stop(); }
    int count = 0;

private:
    QTimer timer;
};

} // namespace

class TestFlashToolWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void poolFollowsThreadParallel_data();
    void poolFollowsThreadParallel();
    void logLevelBox();
    void rowsFollowTheirDevices();
    void stopOnARowAndCloseWhileFlashing();
    void moreDevicesThanRows();
    void removeCompletedHidesIdleRows();
    void removeCompletedKeepsBoardsStillFlashing();
    void deviceEventsWithoutRow();
    void newDeviceAtAShownPortTakesItsRow();
    void countersAndBolding();
    void statisticsSummaryAndSavedLog();
    void saveLogReportsAFileItCannotWrite();
    void openRefusesBadFiles_data();
    void openRefusesBadFiles();
    void openCancelledChangesNothing();
    void openLoadsInTheFlashFileThread();
    void replacedFlashFileGoesInItsThread();
    void closeCancelledKeepsRunning();
    void closeWaitsForDownloadsServingTheWindow();
    void rowAndLogFollowTheDownloadTheCloseWaitsFor();
    void interruptClosesWithoutAsking();
    void menus();
    void screenshotOfRowsMidFlash();
    void failureReasonsFromTheLog_data();
    void failureReasonsFromTheLog();
    void failedBoardIsToldWithItsReason();
    void failedDownloadIsToldWithItsCause();
    void nextBoardAtAPortIsToldByItsOwnFailure();

private:
    QString count(const char* label) const { return rig->text(label); }
    QStringList counts() const
    {
        QStringList values;
        for (const char* label : COUNT_LABELS)
            values << count(label);
        return values;
    }
    QStringList boldFailureKinds() const;
    // Opens the file through the window's Open action.
    void open(const QString& path);
    void attach(const QString& serial, int port, const QJsonObject& extra = {});
    void waitForSuccess(const QString& portText, const QString& serial);
    // Answers the close question; returns its informative text.
    QString closeWith(QMessageBox::StandardButton button);

    std::unique_ptr<ScriptedInteraction> user;
    std::unique_ptr<WindowRig> rig;
};

void TestFlashToolWindow::initTestCase()
{
    QCoreApplication::setApplicationName(PRODUCTION_APPLICATION_NAME);
    MessageHandler::instance()->setLevel(TRACE);
}

void TestFlashToolWindow::cleanup()
{
    if (QTest::currentTestFailed() && rig)
        qWarning().noquote() << rig->events->all().join(QLatin1Char('\n'));
    rig.reset();
    user.reset();
}

QStringList TestFlashToolWindow::boldFailureKinds() const
{
    QStringList bold;
    for (const char* name : FAILURE_KIND_LABELS) {
        const QFont font = rig->child<QLabel>(name)->font();
        if (font.bold())
            bold << QString::fromLatin1(name);
    }
    return bold;
}

void TestFlashToolWindow::open(const QString& path)
{
    user->chooseFiles({path});
    rig->trigger("actionOpen");
    QTRY_VERIFY_WITH_TIMEOUT(!rig->window->isLoadingFlashFile(), FLOW_TIMEOUT_MS);
}

void TestFlashToolWindow::attach(const QString& serial, int port, const QJsonObject& extra)
{
    QJsonObject fields = socBoard(serial, port);
    for (auto it = extra.begin(); it != extra.end(); ++it)
        fields.insert(it.key(), it.value());
    rig->lab.addDevice(serial.toLower(), QStringLiteral("soc"), fields);
}

void TestFlashToolWindow::waitForSuccess(const QString& portText, const QString& serial)
{
    QTRY_VERIFY_WITH_TIMEOUT(rig->rowAt(portText), FLOW_TIMEOUT_MS);
    const bnxprod::QPhoneWidget* row = rig->rowAt(portText);
    // A flashed board is named by its OS serial.
    QTRY_COMPARE_WITH_TIMEOUT(WindowRig::rowText(row, "status"), serial + QStringLiteral(" : Flash success"),
                              FLOW_TIMEOUT_MS);
    QCOMPARE(chunk(row), QStringLiteral("lime"));
    QCOMPARE(WindowRig::bar(row)->value(), 100);
}

QString TestFlashToolWindow::closeWith(QMessageBox::StandardButton button)
{
    QString informative;
    user->answer([&](QDialog& dialog) {
        auto& box = static_cast<QMessageBox&>(dialog);
        informative = box.informativeText();
        return ScriptedInteraction::click(box, box.button(button));
    });
    rig->window->close();
    return informative;
}

// ---------------------------------------------------------------- pool

void TestFlashToolWindow::poolFollowsThreadParallel_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("rows");
    QTest::newRow("defaults") << QByteArray() << 16;
    QTest::newRow("four") << QByteArray("[General]\nTHREAD_PARALLEL=4\n") << 4;
    // The settings take the dialog's range: 0 stands for one row, a huge
    // number for the most the engine may run.
    QTest::newRow("zero") << QByteArray("[General]\nTHREAD_PARALLEL=0\n") << 1;
    QTest::newRow("huge") << QByteArray("[General]\nTHREAD_PARALLEL=100000\n") << 64;
}

void TestFlashToolWindow::poolFollowsThreadParallel()
{
    QFETCH(QByteArray, settings);
    QFETCH(int, rows);
    user = std::make_unique<ScriptedInteraction>();
    rig = std::make_unique<WindowRig>(settings);
    QCOMPARE(rig->window->rows().size(), rows);
    QVERIFY(rig->shownRows().isEmpty());
    for (bnxprod::QPhoneWidget* row : rig->window->rows()) {
        QVERIFY(!row->getDevice());
        QCOMPARE(row->parentWidget(), rig->child<QWidget>("scrollAreaWidgetContents"));
    }
    QCOMPARE(rig->window->windowTitle(), QStringLiteral("Brannox Production 4.4.4"));
    QCOMPARE(rig->window->minimumSize(), QSize(800, 600));
    // The engine keeps the pools it was built with.
    QCOMPARE(rig->manager->manualMode(), int(FlashManager::ManualMode));
    QCOMPARE(counts(), QStringList(8, QStringLiteral("0")));
    QVERIFY(rig->text("buildName").isEmpty());
}

void TestFlashToolWindow::logLevelBox()
{
    user = std::make_unique<ScriptedInteraction>();
    rig = std::make_unique<WindowRig>("[General]\nLOGLEVEL=4\n");
    auto* box = rig->child<QComboBox>("comboBox_loggerLevel");
    QStringList names;
    for (int i = 0; i < box->count(); ++i) {
        names << box->itemText(i);
        QCOMPARE(box->itemData(i).toInt(), i);
    }
    QCOMPARE(names, (QStringList{"FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "TRACE"}));
    QCOMPARE(box->currentIndex(), 4);
    QCOMPARE(MessageHandler::instance()->logLevel(), 4);
    QCOMPARE(rig->folder.stored("LOGLEVEL"), QStringLiteral("4"));

    box->setCurrentIndex(1);
    QCOMPARE(MessageHandler::instance()->logLevel(), 1);
    QCOMPARE(rig->folder.stored("LOGLEVEL"), QStringLiteral("1"));
    MessageHandler::instance()->setLevel(TRACE);
}

// ---------------------------------------------------------------- flows

// Two boards take one row each, titled by their ports, and follow their
// flashes; a board whose firmware download fails ends red with its SoC
// serial, and the firmware count stands in bold.
void TestFlashToolWindow::rowsFollowTheirDevices()
{
    user = std::make_unique<ScriptedInteraction>();
    rig = std::make_unique<WindowRig>();
    rig->show();
    const QString release = rig->lab.homePath() + QStringLiteral("/release-system-flash");
    rig->lab.fault(QStringLiteral("*"), holdSystemFlashUntil(release));
    open(rig->blankphoneFile());
    QCOMPARE(rig->text("buildName"), QStringLiteral("blankphone (simboard)"));

    attach(QStringLiteral("PHONE3"), 3);
    attach(QStringLiteral("PHONE5"), 5, {{"faults", QJsonArray{QJsonObject{{"on", "vantixFlashTool*"}, {"do", "fail"}}}}});
    QTRY_COMPARE_WITH_TIMEOUT(rig->shownRows().size(), 2, FLOW_TIMEOUT_MS);
    QTRY_VERIFY(rig->rowAt("0/3") && rig->rowAt("0/5"));
    const bnxprod::QPhoneWidget* good = rig->rowAt("0/3");
    const bnxprod::QPhoneWidget* bad = rig->rowAt("0/5");
    QVERIFY(good->getDevice()->getPortText() == "0/3" && bad->getDevice()->getPortText() == "0/5");

    // Mid-flash: the OS stage of the good board waits at its image write.
    QTRY_COMPARE_WITH_TIMEOUT(good->getDevice()->getFlashState(), int(FlashDevice::OS_FLASHING), FLOW_TIMEOUT_MS);
    QTRY_VERIFY(WindowRig::bar(good)->value() > 0 && WindowRig::bar(good)->value() < 100);
    QCOMPARE(chunk(good), QStringLiteral("deepskyblue"));
    QCOMPARE(WindowRig::rowText(good, "title"), QStringLiteral("0/3: ").leftJustified(20));
    QVERIFY(!WindowRig::rowText(good, "status").isEmpty());
    QFile released(release);
    QVERIFY(released.open(QIODevice::WriteOnly));
    released.close();

    waitForSuccess("0/3", "PHONE3");
    QTRY_COMPARE_WITH_TIMEOUT(WindowRig::rowText(bad, "status"), QStringLiteral("SOCPHONE5 : IFWI failed"),
                              FLOW_TIMEOUT_MS);
    QCOMPARE(chunk(bad), QStringLiteral("red"));
    QTRY_COMPARE(counts(), (QStringList{"2", "1", "1", "0", "1", "0", "0", "0"}));
    QCOMPARE(boldFailureKinds(), (QStringList{"labelNbPhoneFlashIFWIFail_text", "labelNbPhoneFlashIFWIFail"}));
    QCOMPARE(rig->shownRows().size(), 2);
}

// Stop on a row stops that device only; the close then stops the other one,
// shuts the engine down in its thread and deletes the device scan once.
void TestFlashToolWindow::stopOnARowAndCloseWhileFlashing()
{
    user = std::make_unique<ScriptedInteraction>();
    rig = std::make_unique<WindowRig>();
    rig->show();
    rig->lab.fault(QStringLiteral("*"), holdSystemFlash(120000));
    open(rig->blankphoneFile());
    attach(QStringLiteral("PHONE2"), 2);
    attach(QStringLiteral("PHONE4"), 4);
    QTRY_VERIFY_WITH_TIMEOUT(rig->rowAt("0/2") && rig->rowAt("0/4"), FLOW_TIMEOUT_MS);
    bnxprod::QPhoneWidget* first = rig->rowAt("0/2");
    bnxprod::QPhoneWidget* second = rig->rowAt("0/4");
    QTRY_COMPARE_WITH_TIMEOUT(first->getDevice()->getFlashState(), int(FlashDevice::OS_FLASHING), FLOW_TIMEOUT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(second->getDevice()->getFlashState(), int(FlashDevice::OS_FLASHING), FLOW_TIMEOUT_MS);

    emit WindowRig::bar(first)->customContextMenuRequested(QPoint(5, 5));
    QMenu* menu = first->openStopMenu();
    QVERIFY(menu);
    QVERIFY(menu->isEnabled());
    menu->actions().first()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(WindowRig::rowText(first, "status"), QStringLiteral("Flash stopped"), FLOW_TIMEOUT_MS);
    QCOMPARE(chunk(first), QStringLiteral("orange"));
    QTRY_COMPARE(count("labelNbPhoneFlashInterrupted"), QStringLiteral("1"));
    QCOMPARE(second->getDevice()->getFlashState(), int(FlashDevice::OS_FLASHING));
    QVERIFY(rig->manager->isFlashInProgress());

    QSignalSpy closing(rig->window, &FlashToolWindow::closing);
    QCOMPARE(closeWith(QMessageBox::Ok), QStringLiteral("WARNING Flashing in progress, it will be stopped"));
    QCOMPARE(closing.size(), 1);
    QCOMPARE(user->questions().last().text, QStringLiteral("Closing application"));
    QVERIFY(!rig->window->isVisible());
    QVERIFY(rig->thread.isFinished());
    QVERIFY(!rig->scan); // deleted by the engine's shut-down
    QVERIFY(!rig->manager->isFlashInProgress());
    QVERIFY(rig->child<QTextEdit>("textEditLog")->toPlainText().contains("Stopping ongoing flashes... "));
    QCOMPARE(rig->events->count("finished " + second->getDevice()->getPortText() + " 0 Flash stopped"), 1);
    QTRY_VERIFY_WITH_TIMEOUT(rig->lab.runningPids().isEmpty(), 20000);
    // Deleting the window after its close deletes nothing twice.
    rig.reset();
}

// One row (THREAD_PARALLEL 0 in the file): the second board is flashed and
// counted all the same, without a row.
void TestFlashToolWindow::moreDevicesThanRows()
{
    user = std::make_unique<ScriptedInteraction>();
    rig = std::make_unique<WindowRig>("[General]\nTHREAD_PARALLEL=0\n");
    QCOMPARE(rig->window->rows().size(), 1);
    open(rig->blankphoneFile());
    attach(QStringLiteral("PHONE6"), 6);
    attach(QStringLiteral("PHONE7"), 7);
    QTRY_COMPARE_WITH_TIMEOUT(counts().mid(0, 2), (QStringList{"2", "2"}), FLOW_TIMEOUT_MS);
    QCOMPARE(rig->shownRows().size(), 1);
    const bnxprod::QPhoneWidget* row = rig->shownRows().first();
    QVERIFY(WindowRig::rowText(row, "status").endsWith(QStringLiteral(" : Flash success")));
}

// A board attached before Open is left alone (manual mode); Open switches to
// on-demand and the board attached afterwards is flashed. Once unplugged,
// its row keeps the result until Remove completed devices hides it; the
// idle board's row stays.
void TestFlashToolWindow::removeCompletedHidesIdleRows()
{
    user = std::make_unique<ScriptedInteraction>();
    rig = std::make_unique<WindowRig>();
    attach(QStringLiteral("IDLE1"), 1);
    QTRY_VERIFY_WITH_TIMEOUT(rig->rowAt("0/1"), FLOW_TIMEOUT_MS);
    const bnxprod::QPhoneWidget* idle = rig->rowAt("0/1");
    QCOMPARE(WindowRig::rowText(idle, "title"), QStringLiteral("0/1: "));

    open(rig->blankphoneFile());
    QCOMPARE(rig->manager->manualMode(), int(FlashManager::OnDemandMode));
    QCOMPARE(rig->manager->onDemandFlashFile(), rig->window->flashFile());
    QVERIFY(rig->window->flashFile()->isValid());
    attach(QStringLiteral("PHONE8"), 8);
    waitForSuccess("0/8", "PHONE8");
    QCOMPARE(rig->lab.calls("vantixdldrapi").size(), 1); // the idle board was not flashed

    rig->lab.removeDevice(QStringLiteral("phone8"));
    QTRY_COMPARE_WITH_TIMEOUT(rig->events->count("remove 0/8"), 1, FLOW_TIMEOUT_MS);
    QApplication::processEvents();
    const bnxprod::QPhoneWidget* done = rig->rowAt("0/8");
    QVERIFY(done);
    QCOMPARE(WindowRig::rowText(done, "status"), QStringLiteral("PHONE8 : Flash success"));

    rig->trigger("actionRemove_Completed_devices");
    QVERIFY(!rig->rowAt("0/8"));
    QVERIFY(rig->rowAt("0/1"));
    QCOMPARE(rig->shownRows().size(), 1);
}

// A board between its firmware and its OS stage is off the bus (it
// reboots) but still flashing: its row stays. A board that is gone and
// done goes.
void TestFlashToolWindow::removeCompletedKeepsBoardsStillFlashing()
{
    rig = std::make_unique<WindowRig>("[General]\nTHREAD_PARALLEL=3\n");
    FlashToolWindow* window = rig->window;
    const FlashDevicePtr rebooting =
        TestDevice(usbPort({0, 2})).type(FlashDevice::Disconnected).flashState(FlashDevice::WAITING_OS_FLASH).build();
    const FlashDevicePtr done =
        TestDevice(usbPort({0, 3})).type(FlashDevice::Disconnected).flashState(FlashDevice::BOARD_FLASHED).build();
    window->do_device_found(rebooting);
    window->do_device_found(done);
    QVERIFY(rebooting->isFlashing() && !done->isFlashing());
    rig->trigger("actionRemove_Completed_devices");
    QVERIFY(rig->rowAt("0/2"));
    QVERIFY(!rig->rowAt("0/3"));
    QCOMPARE(rig->shownRows().size(), 1);
}

// ---------------------------------------------------------------- rows

// Events of devices that no row holds are dropped; with every row in use a
// new device gets none.
void TestFlashToolWindow::deviceEventsWithoutRow()
{
    rig = std::make_unique<WindowRig>("[General]\nTHREAD_PARALLEL=1\n");
    FlashToolWindow* window = rig->window;
    const FlashDevicePtr shown = testPhone(2, "SHOWN");
    window->do_device_found(shown);
    window->do_flash_progress(shown, 1, 4, "step one");
    const FlashDevicePtr stranger = testPhone(3, "STRANGER");
    window->do_device_found(stranger);
    window->do_flash_progress(stranger, 3, 4, "strange");
    window->do_reset_phone(stranger);
    window->do_status(stranger, "Flash success", 0);
    window->do_device_lost(stranger);
    window->do_device_found(FlashDevicePtr());
    window->do_flash_progress(FlashDevicePtr(), 3, 4, "null");
    window->do_status(FlashDevicePtr(), "null", 1);

    QCOMPARE(rig->shownRows().size(), 1);
    const bnxprod::QPhoneWidget* row = rig->shownRows().first();
    QCOMPARE(row->getDevice(), shown);
    QCOMPARE(WindowRig::bar(row)->value(), 25);
    QCOMPARE(WindowRig::rowText(row, "status"), QStringLiteral("step one"));
    QCOMPARE(chunk(row), QStringLiteral("deepskyblue"));
}

// A new device object at a port that a row still shows takes that row over;
// late events of the old object go nowhere. A lost device keeps its row.
void TestFlashToolWindow::newDeviceAtAShownPortTakesItsRow()
{
    rig = std::make_unique<WindowRig>("[General]\nTHREAD_PARALLEL=3\n");
    FlashToolWindow* window = rig->window;
    const FlashDevicePtr first = testPhone(2, "FIRST");
    const FlashDevicePtr other = testPhone(4, "OTHER");
    window->do_device_found(first);
    window->do_device_found(other);
    window->do_status(first, "Flash success", 0);
    window->do_device_lost(first);
    QCOMPARE(rig->rowAt("0/2")->getDevice(), first);

    const FlashDevicePtr again = testPhone(2, "AGAIN");
    window->do_device_found(again);
    QCOMPARE(rig->shownRows().size(), 2);
    bnxprod::QPhoneWidget* row = rig->rowAt("0/2");
    QCOMPARE(row, window->rows().at(0));
    QCOMPARE(row->getDevice(), again);
    QCOMPARE(WindowRig::rowText(row, "status"), QString());
    window->do_status(first, "late", 2);
    QCOMPARE(WindowRig::rowText(row, "status"), QString());
    QCOMPARE(chunk(row), QStringLiteral("deepskyblue"));
}

// ---------------------------------------------------------------- statistics

void TestFlashToolWindow::countersAndBolding()
{
    rig = std::make_unique<WindowRig>();
    FlashStats* stats = FlashStats::instance();
    const FlashDevicePtr device = testPhone(2, "COUNTED");
    // Until a failure kind is counted, the kind labels keep the form's font.
    for (const char* name : FAILURE_KIND_LABELS)
        QVERIFY(!rig->child<QLabel>(name)->testAttribute(Qt::WA_SetFont));

    stats->handleResult(device, "IFWI failed", 1);
    QCOMPARE(counts(), (QStringList{"1", "0", "1", "0", "1", "0", "0", "0"}));
    QCOMPARE(boldFailureKinds(), (QStringList{"labelNbPhoneFlashIFWIFail_text", "labelNbPhoneFlashIFWIFail"}));
    const QFont font = rig->child<QLabel>("labelNbPhoneFlashIFWIFail")->font();
    QCOMPARE(font.family(), QStringLiteral("MS Shell Dlg 2"));
    QCOMPARE(font.pointSize(), 8);

    stats->handleResult(device, "fastboot flash system failed", 2);
    QCOMPARE(boldFailureKinds(), (QStringList{"labelNbPhoneFlashOSFail_text", "labelNbPhoneFlashOSFail"}));
    // A failure of no named kind leaves the bold kind as it was.
    stats->handleResult(device, "Invalid device state", 3);
    QCOMPARE(boldFailureKinds(), (QStringList{"labelNbPhoneFlashOSFail_text", "labelNbPhoneFlashOSFail"}));
    stats->handleResult(device, "Flash stopped", 0);
    stats->handleResult(device, "Flash success", 0);
    QCOMPARE(counts(), (QStringList{"5", "1", "3", "1", "1", "0", "0", "1"}));

    const QString statsFile = FlashStats::instance()->getStatsFilePath();
    QVERIFY(!statsFile.isEmpty());
    QFile before(statsFile);
    QVERIFY(before.open(QIODevice::ReadOnly));
    const int lines = before.readAll().count('\n');
    QCOMPARE(lines, 5);
    QTest::mouseClick(rig->child<QPushButton>("pushButtonResetStats"), Qt::LeftButton);
    QCOMPARE(counts(), QStringList(8, QStringLiteral("0")));
    QVERIFY(boldFailureKinds().isEmpty());
    QFile after(statsFile);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll().count('\n'), lines);
}

void TestFlashToolWindow::statisticsSummaryAndSavedLog()
{
    user = std::make_unique<ScriptedInteraction>();
    rig = std::make_unique<WindowRig>();
    const FlashDevicePtr device = testPhone(2, "SAVED");
    for (int i = 0; i < 12; ++i)
        FlashStats::instance()->handleResult(device, "Flash success", 0);
    FlashStats::instance()->handleResult(device, "flash radio failed", 2);
    const QString summary = rig->window->statsSummary();
    QCOMPARE(summary, QStringLiteral("\n"
                                     "######################################\n"
                                     "#### Flash tries    13             ####\n"
                                     "#### Flash failure  1             ####\n"
                                     "#### Flash success  12             ####\n"
                                     "####                              ####\n"
                                     "#### Fail  IFWI     0             ####\n"
                                     "#### Fail  ENUM     0             ####\n"
                                     "#### Fail  Modem    1             ####\n"
                                     "#### Fail  OS       0             ####\n"
                                     "######################################\n"
                                     "\n"));
    // One-digit counts keep the border's width; two digits push it out.
    QCOMPARE(summary.section('\n', 3, 3).size(), 38);
    QCOMPARE(summary.section('\n', 2, 2).size(), 39);

    MessageHandler::instance()->logMessage(INFO, QStringLiteral("a line for the saved log"));
    QTRY_VERIFY(rig->child<QTextEdit>("textEditLog")->toPlainText().contains("a line for the saved log"));
    const QString path = rig->lab.homePath() + "/saved.log";
    user->chooseFiles({path});
    QTest::mouseClick(rig->child<QToolButton>("pushButtonSaveLogs"), Qt::LeftButton);
    QCOMPARE(user->questions().last().kind, QStringLiteral("save"));
    QCOMPARE(user->questions().last().title, QStringLiteral("Set log file"));
    QCOMPARE(user->questions().last().text, QStringLiteral("."));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(saved.readAll());
    const QString heading = text.section('\n', 0, 0);
    QVERIFY2(QRegularExpression("^# Brannox Production Logs generated on \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$")
                 .match(heading)
                 .hasMatch(),
             qPrintable(heading));
    QCOMPARE(text.mid(heading.size() + 1, summary.size()), summary);
    QCOMPARE(text.mid(heading.size() + 1 + summary.size()), rig->child<QTextEdit>("textEditLog")->toPlainText());

    // Clear Log empties the view only.
    QTest::mouseClick(rig->child<QToolButton>("pushButtonClearLogs"), Qt::LeftButton);
    QVERIFY(rig->child<QTextEdit>("textEditLog")->toPlainText().isEmpty());
    QCOMPARE(count("labelNbPhoneFlashed"), QStringLiteral("13"));

    // Cancelled: nothing written, and a later Open starts from "." again.
    user->chooseFiles({});
    QTest::mouseClick(rig->child<QToolButton>("pushButtonSaveLogs"), Qt::LeftButton);
    user->chooseFiles({});
    rig->trigger("actionOpen");
    QCOMPARE(user->questions().last().kind, QStringLiteral("open"));
    QCOMPARE(user->questions().last().title, QStringLiteral("Choose flash file"));
    QCOMPARE(user->questions().last().text, QStringLiteral("."));
    QCOMPARE(user->unanswered(), 0);
}

void TestFlashToolWindow::saveLogReportsAFileItCannotWrite()
{
    user = std::make_unique<ScriptedInteraction>();
    rig = std::make_unique<WindowRig>();
    const QString path = rig->lab.homePath() + "/no such folder/saved.log";
    user->chooseFiles({path});
    user->clickButton(QMessageBox::Ok);
    QTest::mouseClick(rig->child<QToolButton>("pushButtonSaveLogs"), Qt::LeftButton);
    QVERIFY(!QFile::exists(path));
    QVERIFY(rig->log.hasStart(WARNING, "Cannot save the log into " + path + ": "));
    QCOMPARE(user->questions().last().kind, QStringLiteral("QMessageBox"));
    QVERIFY(user->questions().last().text.startsWith("Cannot save the log into " + path));
    QCOMPARE(user->unanswered(), 0);
}

// ---------------------------------------------------------------- open

void TestFlashToolWindow::openRefusesBadFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("invalid xml") << "broken.xml" << QByteArray("<flashfile version=\"1.0\"><id>blankphone</id><plat");
    QTest::newRow("corrupt zip") << "broken.zip" << QByteArray("PK\x03\x04") + " this is not an archive";
}

// A refused file leaves the engine with the file and mode it had.
void TestFlashToolWindow::openRefusesBadFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    user = std::make_unique<ScriptedInteraction>();
    rig = std::make_unique<WindowRig>();
    const QString bad = rig->lab.homePath() + QLatin1Char('/') + name;
    writeTestFile(bad, bytes);

    open(bad);
    QCOMPARE(rig->manager->manualMode(), int(FlashManager::ManualMode));
    QVERIFY(!rig->manager->onDemandFlashFile());
    QVERIFY(rig->log.hasStart(WARNING, "Flash file " + bad + " not loaded"));

    open(rig->blankphoneFile());
    const QSharedPointer<FileManager> good = rig->window->flashFile();
    QVERIFY(good->isValid());
    QCOMPARE(rig->manager->onDemandFlashFile(), good);
    rig->log.clear();

    open(bad);
    QCOMPARE(rig->manager->manualMode(), int(FlashManager::OnDemandMode));
    QCOMPARE(rig->manager->onDemandFlashFile(), good);
    QCOMPARE(rig->window->flashFile(), good);
    QVERIFY(good->isValid());
    QCOMPARE(rig->text("buildName"), QStringLiteral("blankphone (simboard)"));
    QCOMPARE(rig->log.count(WARNING, "Flash file " + bad + " not loaded"), 1);
}

void TestFlashToolWindow::openCancelledChangesNothing()
{
    user = std::make_unique<ScriptedInteraction>();
    rig = std::make_unique<WindowRig>();
    open(rig->blankphoneFile());
    const QSharedPointer<FileManager> first = rig->window->flashFile();
    user->chooseFiles({});
    rig->trigger("actionOpen");
    QCOMPARE(rig->window->flashFile(), first);
    QCOMPARE(rig->manager->onDemandFlashFile(), first);

    // A second file replaces the first one for the devices to come.
    open(rig->blankphoneFile(QStringLiteral("second")));
    QVERIFY(rig->window->flashFile() != first);
    QCOMPARE(rig->manager->onDemandFlashFile(), rig->window->flashFile());
    // The loaded file lives in the window's flash-file thread.
    QVERIFY(rig->window->flashFile()->thread() != QThread::currentThread());
    QCOMPARE(rig->window->flashFile()->thread(), first->thread());
}

// Open hands the archive to the flash-file thread and returns: while 7z
// unpacks (held here until the window has served a few events, as a large
// archive would be), the window serves its events and Open is off; the
// engine takes the file once it has loaded.
void TestFlashToolWindow::openLoadsInTheFlashFileThread()
{
    user = std::make_unique<ScriptedInteraction>();
    rig = std::make_unique<WindowRig>();
    rig->show();
    const QString folder = QFileInfo(rig->blankphoneFile(QStringLiteral("zipped"))).absolutePath();
    const QString zip = rig->lab.homePath() + QStringLiteral("/line.zip");
    QVERIFY(makeArchive(zip, folder, QDir(folder).entryList(QDir::Files)));
    const QString started = rig->lab.homePath() + QStringLiteral("/7z.started");
    const QString go = rig->lab.homePath() + QStringLiteral("/7z.go");
    const QString realSevenZip = SevenZipRunner::program();
    SevenZipRunner::setProgram(writeFakeTool(
        rig->lab.homePath() + QStringLiteral("/held7z"),
        "case \"$1\" in\n"
        "e|x) echo $$ > '" + started.toUtf8() + "'\n"
        "     n=0; while [ ! -e '" + go.toUtf8() + "' ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done;;\n"
        "esac\n"
        "exec '" + realSevenZip.toUtf8() + "' \"$@\"\n"));

    user->chooseFiles({zip});
    rig->trigger("actionOpen");
    QVERIFY(rig->window->isLoadingFlashFile());
    QVERIFY(!rig->child<QAction>("actionOpen")->isEnabled());
    QVERIFY(!rig->manager->onDemandFlashFile());
    int servedWhileUnpacking = 0;
    Ticks ticks([&](int) {
        if (QFile::exists(started) && !QFile::exists(go) && ++servedWhileUnpacking >= SERVED_TICKS)
            writeTestFile(go, "go\n");
    });
    QTRY_VERIFY_WITH_TIMEOUT(!rig->window->isLoadingFlashFile(), FLOW_TIMEOUT_MS);
    ticks.stop();
    SevenZipRunner::setProgram(realSevenZip);
    QCOMPARE(servedWhileUnpacking, SERVED_TICKS);
    QVERIFY(rig->child<QAction>("actionOpen")->isEnabled());
    QCOMPARE(rig->manager->manualMode(), int(FlashManager::OnDemandMode));
    QCOMPARE(rig->manager->onDemandFlashFile(), rig->window->flashFile());
    QVERIFY(rig->window->flashFile()->isValid());
    QCOMPARE(rig->text("buildName"), QStringLiteral("blankphone (simboard)"));
}

// The flash file that Open replaces is deleted in the flash-file thread,
// where its queued calls run, though its last reference goes in the
// engine's thread.
void TestFlashToolWindow::replacedFlashFileGoesInItsThread()
{
    user = std::make_unique<ScriptedInteraction>();
    rig = std::make_unique<WindowRig>();
    open(rig->blankphoneFile());
    QPointer<FileManager> first = rig->window->flashFile().data();
    std::atomic<QThread*> deletedIn{nullptr};
    QObject::connect(first, &QObject::destroyed, [&deletedIn] { deletedIn.store(QThread::currentThread()); });
    open(rig->blankphoneFile(QStringLiteral("second")));
    QCOMPARE(rig->manager->onDemandFlashFile(), rig->window->flashFile());
    QTRY_VERIFY_WITH_TIMEOUT(deletedIn.load(), FLOW_TIMEOUT_MS);
    QCOMPARE(deletedIn.load(), rig->window->flashFileThread());
}

// ---------------------------------------------------------------- close, menus

void TestFlashToolWindow::closeCancelledKeepsRunning()
{
    user = std::make_unique<ScriptedInteraction>();
    rig = std::make_unique<WindowRig>();
    rig->show();
    QSignalSpy closing(rig->window, &FlashToolWindow::closing);
    QCOMPARE(closeWith(QMessageBox::Cancel), QStringLiteral("Are you sure?"));
    QCOMPARE(closing.size(), 0);
    QVERIFY(rig->window->isVisible());
    QVERIFY(rig->thread.isRunning());
    QVERIFY(rig->scan && rig->scan->isRunning());
    const ScriptedInteraction::Question asked = user->questions().last();
    QCOMPARE(asked.kind, QStringLiteral("QMessageBox"));
    QCOMPARE(asked.title, QStringLiteral("Brannox Production"));
    QCOMPARE(asked.text, QStringLiteral("Closing application"));
    QCOMPARE(asked.buttons.size(), 2);
    QCOMPARE(user->unanswered(), 0);
}

// A close during a firmware download (which cannot be interrupted) says it
// waits for it, and waits with the window's events flowing: the window
// serves its events until the download has ended.
void TestFlashToolWindow::closeWaitsForDownloadsServingTheWindow()
{
    user = std::make_unique<ScriptedInteraction>();
    rig = std::make_unique<WindowRig>();
    rig->show();
    open(rig->blankphoneFile());
    // The download holds until the window has served its ticks.
    const QString release = rig->lab.homePath() + QStringLiteral("/download.go");
    attach(QStringLiteral("PHONE6"), 6, heldDownload(release));
    QTRY_VERIFY_WITH_TIMEOUT(rig->rowAt("0/6"), FLOW_TIMEOUT_MS);
    const FlashDevicePtr board = rig->rowAt("0/6")->getDevice();
    QTRY_COMPARE_WITH_TIMEOUT(board->getFlashState(), int(FlashDevice::IFWI_FLASHING), FLOW_TIMEOUT_MS);

    std::unique_ptr<Ticks> ticks;
    QString informative;
    user->answer([&](QDialog& dialog) {
        auto& box = static_cast<QMessageBox&>(dialog);
        informative = box.informativeText();
        ticks = std::make_unique<Ticks>([&release](int count) {
            if (count == SERVED_TICKS)
                writeTestFile(release, "go\n");
        });
        return ScriptedInteraction::click(box, box.button(QMessageBox::Ok));
    });
    rig->window->close();
    QVERIFY(ticks);
    ticks->stop();
    QCOMPARE(informative, QStringLiteral("WARNING Flashing in progress, it will be stopped\n")
                              + FlashToolWindow::DOWNLOADS_AWAITED);
    QVERIFY2(ticks->count >= SERVED_TICKS, qPrintable(QString::number(ticks->count)));
    // The download ran to its end during the close, which then went on.
    const QList<QJsonObject> downloads = rig->lab.calls(QStringLiteral("vantixdldrapi"));
    QCOMPARE(downloads.size(), 1);
    QCOMPARE(downloads.first().value(QStringLiteral("exit")).toInt(), 0);
    QVERIFY(!rig->window->isVisible());
    QVERIFY(rig->thread.isFinished());
    QVERIFY(!rig->scan);
    QVERIFY(rig->child<QTextEdit>("textEditLog")->toPlainText().contains("Waiting for the running firmware downloads"));
}

// The download the close waits for goes on in the views until the window
// goes: its "Download completed" line reaches the log view and its end
// moves its row. The download is let go only once the engine has begun to
// shut down (its device scan is deleted there).
void TestFlashToolWindow::rowAndLogFollowTheDownloadTheCloseWaitsFor()
{
    user = std::make_unique<ScriptedInteraction>();
    rig = std::make_unique<WindowRig>();
    rig->show();
    open(rig->blankphoneFile());
    const QString release = rig->lab.homePath() + QStringLiteral("/download.go");
    attach(QStringLiteral("PHONE7"), 7, heldDownload(release));
    QTRY_VERIFY_WITH_TIMEOUT(rig->rowAt("0/7"), FLOW_TIMEOUT_MS);
    const bnxprod::QPhoneWidget* row = rig->rowAt("0/7");
    QTRY_COMPARE_WITH_TIMEOUT(row->getDevice()->getFlashState(), int(FlashDevice::IFWI_FLASHING), FLOW_TIMEOUT_MS);
    QVERIFY(rig->scan);
    QObject::connect(
        rig->scan.data(), &QObject::destroyed, rig->scan.data(), [release] { writeTestFile(release, "go\n"); },
        Qt::DirectConnection);

    auto* log = rig->child<QTextEdit>("textEditLog");
    int completedLines = 0;
    int rowMoves = 0;
    QList<QMetaObject::Connection> counters;
    user->answer([&](QDialog& dialog) {
        // From the answer on, the close runs: count what reaches the views.
        counters << QObject::connect(log, &QTextEdit::textChanged, log, [&] {
            completedLines = int(log->toPlainText().count(QStringLiteral("Download completed")));
        });
        counters << QObject::connect(WindowRig::bar(row), &QProgressBar::valueChanged, log, [&] { ++rowMoves; });
        auto& box = static_cast<QMessageBox&>(dialog);
        return ScriptedInteraction::click(box, box.button(QMessageBox::Ok));
    });
    rig->window->close();
    for (const QMetaObject::Connection& counter : std::as_const(counters))
        QObject::disconnect(counter);
    QVERIFY(!rig->window->isVisible());
    QCOMPARE(completedLines, 1);
    QVERIFY2(rowMoves > 0, "the row did not move during the close");
}

// SIGINT or SIGTERM closes the window in the same order, without asking.
void TestFlashToolWindow::interruptClosesWithoutAsking()
{
    user = std::make_unique<ScriptedInteraction>();
    rig = std::make_unique<WindowRig>();
    rig->show();
    QSignalSpy closing(rig->window, &FlashToolWindow::closing);
    rig->window->do_interrupt(15);
    QCOMPARE(closing.size(), 1);
    QVERIFY(!rig->window->isVisible());
    QVERIFY(rig->thread.isFinished());
    QVERIFY(!rig->scan);
    QCOMPARE(rig->window->interruptSignal(), 15);
    QVERIFY(user->questions().isEmpty());
    QVERIFY(rig->log.has(WARNING, "Interrupted by signal 15: closing"));
}

void TestFlashToolWindow::menus()
{
    user = std::make_unique<ScriptedInteraction>();
    rig = std::make_unique<WindowRig>();
    rig->show();
    QCOMPARE(rig->child<QAction>("actionOpen")->shortcut(), QKeySequence("Ctrl+O"));
    QCOMPARE(rig->child<QAction>("actionExit")->shortcut(), QKeySequence("Ctrl+Q"));
    QCOMPARE(rig->child<QAction>("actionDocumentation")->shortcut(), QKeySequence("F1"));
    QCOMPARE(rig->child<QAction>("actionAbout")->shortcut(), QKeySequence("Ctrl+F1"));

    rig->trigger("actionDocumentation");
    QCOMPARE(user->openedUrls(),
             QList<QUrl>{QUrl::fromLocalFile(QDir::current().absoluteFilePath("Brannox_Production_User_Guide.pdf"))});

    QString aboutName;
    user->answer([&](QDialog& dialog) {
        aboutName = QString::fromLatin1(dialog.metaObject()->className()) + " " + dialog.objectName();
        return int(QDialog::Accepted);
    });
    rig->trigger("actionAbout");
    QCOMPARE(aboutName, QStringLiteral("bnxprod::AboutDialog AboutDialog"));

    rig->trigger("actionSettings");
    QVERIFY(rig->window->settings()->isVisible());
    rig->window->settings()->hide();

    open(rig->blankphoneFile());
    rig->log.clear();
    rig->trigger("actionPrint_flash_file_cmds");
    QTRY_VERIFY(rig->log.has(INFO, "Flash image type: blankphone"));

    // The splitter leaves the log panel 140 pixels.
    QCOMPARE(rig->child<QSplitter>("splitter_2")->sizes().value(1), 140);
    QCOMPARE(user->unanswered(), 0);
}

// ---------------------------------------------------------------- picture

// The line mid-flash: an idle board (attached before Open, its title not
// padded), three boards in their OS stage, one of them at a longer port,
// and a board whose OS flash failed. The bars line up, and the failed one
// says so besides its colour.
void TestFlashToolWindow::screenshotOfRowsMidFlash()
{
    user = std::make_unique<ScriptedInteraction>();
    rig = std::make_unique<WindowRig>("[General]\nTHREAD_PARALLEL=6\n");
    rig->show();
    rig->lab.fault(QStringLiteral("*"), holdSystemFlash(120000));
    attach(QStringLiteral("IDLE9"), 9);
    QTRY_VERIFY_WITH_TIMEOUT(rig->rowAt("0/9"), FLOW_TIMEOUT_MS);
    open(rig->blankphoneFile());
    for (int port : {1, 2, 12})
        attach(QStringLiteral("LINE%1").arg(port), port);
    attach(QStringLiteral("FAIL5"), 5, failingOsFlash());
    QTRY_COMPARE_WITH_TIMEOUT(rig->shownRows().size(), 5, FLOW_TIMEOUT_MS);
    for (const char* port : {"0/1", "0/2", "0/12"}) {
        const bnxprod::QPhoneWidget* row = rig->rowAt(port);
        QVERIFY(row);
        QTRY_COMPARE_WITH_TIMEOUT(row->getDevice()->getFlashState(), int(FlashDevice::OS_FLASHING), FLOW_TIMEOUT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(WindowRig::bar(row)->value() > 0
                                     && WindowRig::rowText(row, "status").startsWith(QStringLiteral("fastboot")),
                                 FLOW_TIMEOUT_MS);
    }
    const bnxprod::QPhoneWidget* failed = rig->rowAt("0/5");
    QTRY_COMPARE_WITH_TIMEOUT(chunk(failed), QStringLiteral("red"), FLOW_TIMEOUT_MS);
    QVERIFY(WindowRig::bar(failed)->text().startsWith(QStringLiteral("Failed at ")));
    QVERIFY(WindowRig::rowText(failed, "status").startsWith(QStringLiteral("FAIL5 : ")));
    QCOMPARE(WindowRig::rowText(rig->rowAt("0/9"), "title"), QStringLiteral("0/9: "));
    const int left = WindowRig::bar(rig->shownRows().first())->mapTo(rig->window, QPoint()).x();
    for (const bnxprod::QPhoneWidget* row : rig->shownRows())
        QCOMPARE(WindowRig::bar(row)->mapTo(rig->window, QPoint()).x(), left);
    const QString path = saveScreenshot(rig->window, QStringLiteral("production-window-mid-flash"));
    QVERIFY(!path.isEmpty());
    QVERIFY(QImage(path).width() >= 800);
}

// ---------------------------------------------------------------- screen reader

void TestFlashToolWindow::failureReasonsFromTheLog_data()
{
    // Each line: its level (E, W or I), a blank, the text as logged.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("reason");
    const QString fastbootRun =
        QStringLiteral("W Port 0/5: Failed to execute \"/usr/bin/fastboot\" -s B5 flash system s.img: \n");
    QTest::newRow("fastboot's answer") << QStringList{fastbootRun + "Sending 'system' OKAY\nWriting 'system' "
                                                                    "FAILED (remote: 'flash write failure')\n"
                                                                    "fastboot: error: Command failed"}
                                       << "flash write failure";
    QTest::newRow("fastboot's own error") << QStringList{fastbootRun + "FAILED (Status read failed (No such device))\n"
                                                                       "fastboot: error: Command failed"}
                                          << "Status read failed (No such device)";
    QTest::newRow("the tool's last line")
        << QStringList{"E Port 0/5: Failed to execute \"adb\" -s B5 push a /data/b: \n"
                       "adb: error: failed to copy 'a' to '/data/b': Permission denied\n"}
        << "adb: error: failed to copy 'a' to '/data/b': Permission denied";
    QTest::newRow("the engine's first line")
        << QStringList{"W Port 0/5: Process TIMEOUT Failed to execute \"fastboot\" ", "E Port 0/5: Flash failure"}
        << "Process TIMEOUT Failed to execute \"fastboot\"";
    QTest::newRow("a tool's words before the engine's")
        << QStringList{"W Port 0/5: Retry to execute fastboot flash system", fastbootRun + "FAILED (remote: 'locked')"}
        << "locked";
    QTest::newRow("the latest tool run") << QStringList{fastbootRun + "FAILED (remote: 'unknown partition')",
                                                        fastbootRun + "FAILED (remote: 'flash write failure')"}
                                         << "flash write failure";
    const QString retry = QStringLiteral("W Port 0/5: Retry IFW Flashing - Serial: SOC00045");
    const QString vantixError = QStringLiteral("E Port 0/5: Vantix API exited with error code %1 (%2)");
    const QString ifwFailed = QStringLiteral("E Port 0/5: IFW flash failed - SN : SOC00045");
    QTest::newRow("a retry notice is no reason")
        << QStringList{retry, vantixError.arg(3).arg("DnX timeout"), ifwFailed}
        << "Vantix API exited with error code 3 (DnX timeout)";
    QTest::newRow("the cause of the last attempt")
        << QStringList{vantixError.arg(5).arg("no device"), retry, vantixError.arg(3).arg("DnX timeout"), ifwFailed}
        << "Vantix API exited with error code 3 (DnX timeout)";
    QTest::newRow("a retried tool's words give way")
        << QStringList{fastbootRun + "FAILED (remote: 'locked')", "W Port 0/5: Retry to execute fastboot flash system",
                       "W Port 0/5: Process TIMEOUT Failed to execute \"fastboot\" ", "E Port 0/5: Flash failure"}
        << "Process TIMEOUT Failed to execute \"fastboot\"";
    QTest::newRow("a retry with nothing after it")
        << QStringList{vantixError.arg(3).arg("DnX timeout"), retry}
        << "Vantix API exited with error code 3 (DnX timeout)";
    QTest::newRow("information") << QStringList{"I Port 0/5: fastboot -s B5 flash system s.img: \nOKAY"} << "";
    QTest::newRow("another port") << QStringList{"E Port 0/6: Flash failure"} << "";
    QTest::newRow("no port") << QStringList{"E IFW flash failed"} << "";
}

void TestFlashToolWindow::failureReasonsFromTheLog()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, reason);
    const QHash<QChar, LOGLEVEL> levels{{'E', ERROR}, {'W', WARNING}, {'I', INFO}};
    FailureReasons reasons;
    for (const QString& line : std::as_const(lines))
        reasons.take(levels.value(line.at(0)), line.mid(2));
    QCOMPARE(reasons.takeReason(QStringLiteral("0/5")), reason);
    QCOMPARE(reasons.takeReason(QStringLiteral("0/5")), QString());
}

// A board whose OS flash failed is told to a screen reader as its bar says
// it, "Failed at N%" (besides the red), and its row's description is what
// fastboot answered, which the log holds.
void TestFlashToolWindow::failedBoardIsToldWithItsReason()
{
    user = std::make_unique<ScriptedInteraction>();
    rig = std::make_unique<WindowRig>();
    rig->show();
    open(rig->blankphoneFile());
    attach(QStringLiteral("FAIL8"), 8, failingOsFlash());
    QTRY_VERIFY_WITH_TIMEOUT(rig->rowAt("0/8"), FLOW_TIMEOUT_MS);
    bnxprod::QPhoneWidget* row = rig->rowAt("0/8");
    QTRY_COMPARE_WITH_TIMEOUT(chunk(row), QStringLiteral("red"), FLOW_TIMEOUT_MS);
    QProgressBar* bar = WindowRig::bar(row);
    QVERIFY2(bar->text().startsWith(QStringLiteral("Failed at ")), qPrintable(bar->text()));
    QCOMPARE(AccessibleControls::name(bar), bar->text());
    QCOMPARE(AccessibleControls::description(row), QStringLiteral("flash write failure"));
    QVERIFY(rig->child<QTextEdit>("textEditLog")->toPlainText().contains(QStringLiteral("flash write failure")));
}

// A board whose firmware download fails at every attempt is told by the
// download library's error, not by the notice that the download is tried
// again.
void TestFlashToolWindow::failedDownloadIsToldWithItsCause()
{
    user = std::make_unique<ScriptedInteraction>();
    rig = std::make_unique<WindowRig>();
    rig->show();
    open(rig->blankphoneFile());
    const QJsonObject timesOut{{"on", "vantixFlashTool*"}, {"do", "fail"}, {"message", "DnX timeout"}};
    attach(QStringLiteral("DNX7"), 7, {{"faults", QJsonArray{timesOut}}});
    QTRY_VERIFY_WITH_TIMEOUT(rig->rowAt("0/7"), FLOW_TIMEOUT_MS);
    bnxprod::QPhoneWidget* row = rig->rowAt("0/7");
    QTRY_COMPARE_WITH_TIMEOUT(chunk(row), QStringLiteral("red"), FLOW_TIMEOUT_MS);
    const QString log = rig->child<QTextEdit>("textEditLog")->toPlainText();
    QVERIFY2(log.contains(QStringLiteral("Port 0/7: Retry IFW Flashing - Serial: SOCDNX7")), qPrintable(log));
    const QString told = AccessibleControls::description(row);
    QVERIFY2(told.startsWith(QStringLiteral("Vantix API exited with error code "))
                 && told.endsWith(QStringLiteral(" (DnX timeout)")),
             qPrintable(told));
}

// What was logged for a port belongs to the board that was there: a board
// that left without a result (attached before the flash file was opened)
// leaves its warning behind, and the next board found at that port is told
// by its own failure.
void TestFlashToolWindow::nextBoardAtAPortIsToldByItsOwnFailure()
{
    rig = std::make_unique<WindowRig>();
    FlashToolWindow* window = rig->window;
    const FlashDevicePtr left = testPhone(5, "LEFT");
    window->do_device_found(left);
    MessageHandler::instance()->logMessage(WARNING, left, QStringLiteral("Battery too low"));
    window->do_device_lost(left);

    const FlashDevicePtr next = testPhone(5, "NEXT");
    window->do_device_found(next);
    next->setFlashState(FlashDevice::OS_FLASH_FAILURE);
    window->do_status(next, QStringLiteral("OS flash failed"), 2);
    bnxprod::QPhoneWidget* row = rig->rowAt("0/5");
    QCOMPARE(row->getDevice(), next);
    QCOMPARE(AccessibleControls::description(row), QStringLiteral("OS flash failed"));
}

BNX_GUI_TEST_MAIN(TestFlashToolWindow)
#include "tst_flashtoolwindow.moc"
