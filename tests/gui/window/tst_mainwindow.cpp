// The main window: its form after construction, panels, drags over the mode
// buttons, menus, the provisioning configuration, closing, the refused
// "--cli", and brannox as a whole process on a simulated lab.

#include "AppSettings.h"
#include "Configuration.h"
#include "ForeignWindows.h"
#include "GuiTestMain.h"
#include "LabOptions.h"
#include "ListeningSockets.h"
#include "LogCapture.h"
#include "MainWindowLab.h"
#include "MessageHandler.h"
#include "RunningTools.h"
#include "Screenshots.h"
#include "ScriptedInteraction.h"
#include "StartStopPushButton.h"
#include "TestDevices.h"
#include "WindowProgram.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QProgressBar>
#include <QComboBox>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QSplitter>
#include <QTcpSocket>
#include <QToolButton>

#include <csignal>
#include <sys/types.h>

using namespace MainWindowTest;

namespace {

// Whether the picture of the window shows something in the strip of the
// device list where the first row goes (blank until a row is painted).
bool firstRowPainted(const QImage& window)
{
    const QRect strip(100, 60, 800, 40);
    if (window.isNull() || !window.rect().contains(strip))
        return false;
    const QRgb background = window.pixel(strip.topLeft());
    for (int y = strip.top(); y <= strip.bottom(); y += 2) {
        for (int x = strip.left(); x <= strip.right(); x += 2) {
            if (window.pixel(x, y) != background)
                return true;
        }
    }
    return false;
}

// The processes whose parent is that process.
QList<qint64> childrenOf(qint64 parent)
{
    QList<qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks.
        const QStringList fields = QString::fromLatin1(stat.readAll()).section(QLatin1Char(')'), -1).split(QLatin1Char(' '));
        if (fields.value(2).toLongLong() == parent)
            children << pid;
    }
    return children;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formAfterConstruction();
    void modeButtonsSwitchPanels();
    void heldFileSwitchesAfterTheDelay();
    void droppedFileLoadsInThePanel();
    void menusOpenTheirDialogs();
    void configurationExportAndImport();
    void logLevelListSetsTheLevel();
    void startWithoutAValidFlashFileStartsNothing();
    void flashFilePopupIsPlainText();
    void serialPassHidesOtherRowsOnItsPort();
    void portPassResetsTheRow();
    void rowStartWhileABlankPhoneFlashRuns();
    void closingWithoutFlashAsksNothing();
    void cliOptionIsRefusedWithoutDisplay();
    void helpDialogShowsItsWholeText();
    void statusServerListensOnlyWhereSet_data();
    void statusServerListensOnlyWhereSet();
    void signalEndsTheProgramInOrder_data();
    void signalEndsTheProgramInOrder();
    void wholeProgramOnTheLab();

private:
    std::unique_ptr<ScriptedInteraction> user;
    TestFolder folder;
};

void TestMainWindow::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Brannox"));
    QCoreApplication::setApplicationVersion(QStringLiteral("4.4.4"));
    FlashDevice::registerMetaTypes();
}

void TestMainWindow::init()
{
    user = std::make_unique<ScriptedInteraction>();
    QVERIFY(folder.renew());
}

void TestMainWindow::cleanup()
{
    user.reset();
    MessageHandler::instance()->setTextEdit(nullptr);
}

void TestMainWindow::formAfterConstruction()
{
    MainWindow window;
    Ui_MainWindow* ui = window.form();
    QCOMPARE(window.windowTitle(), QStringLiteral("Brannox 4.4.4"));
    QCOMPARE(window.size(), QSize(1024, 768));
    QCOMPARE(window.minimumSize(), QSize(800, 600));
    QCOMPARE(ui->widgetTool->maximumWidth(), 80);
    QVERIFY(!ui->toolButtonFlasher->isHidden());
    QVERIFY(!ui->toolButtonFlasherCustom->isHidden());
    QVERIFY(!ui->toolButtonProvision->isHidden());
    QVERIFY(ui->toolButtonFlasherArtifactory->isHidden());
    QCOMPARE(ui->toolButtonFlasherCustom->text(), QStringLiteral("Custom \n flash"));
    QStringList levels;
    for (int i = 0; i < ui->comboBox_loggerLevel->count(); ++i) {
        levels << ui->comboBox_loggerLevel->itemText(i);
        QCOMPARE(ui->comboBox_loggerLevel->itemData(i).toInt(), i);
    }
    QCOMPARE(levels, QStringList({"FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "TRACE"}));
    QCOMPARE(ui->comboBox_loggerLevel->currentIndex(), MessageHandler::instance()->logLevel());
    QCOMPARE(window.rows().size(), 8);
    QCOMPARE(visibleRows(window), 0);
    QCOMPARE(ui->startFlashingMain->text(), QStringLiteral("Start to flash"));
    QVERIFY(!ui->startFlashingMain->isEnabled());
    QVERIFY(!ui->useOnDemandMode->isEnabled());
    QVERIFY(ui->tableViewLogger->isHidden());
    QVERIFY(!ui->actionCheckForUpdate->isVisible());
    QVERIFY(!ui->actionRebootPhones->isEnabled());
    QCOMPARE(window.currentPanel(), FlashTab::of(ui->widgetFlashBasic));
    QStringList menus;
    for (QAction* action : ui->menuBar->actions())
        menus << action->text();
    QCOMPARE(menus, QStringList({"&File", "&Help"}));
    QCOMPARE(ui->actionDocumentation->shortcut(), QKeySequence(QStringLiteral("F1")));
    QCOMPARE(ui->actionAbout->shortcut(), QKeySequence(QStringLiteral("Ctrl+F1")));

    window.show();
    window.setupStyleAndSplitter();
    QCOMPARE(ui->splitter_2->sizes().last(), MainWindow::LOG_PANE_HEIGHT);
    saveScreenshot(&window, QStringLiteral("mainwindow-start"));
}

void TestMainWindow::modeButtonsSwitchPanels()
{
    MainWindow window;
    Ui_MainWindow* ui = window.form();
    ui->toolButtonProvision->click();
    QCOMPARE(window.currentPanel(), FlashTab::of(ui->widgetProvision));
    QVERIFY(!ui->widgetProvision->isHidden());
    QVERIFY(ui->widgetFlasher->isHidden());
    QVERIFY(ui->menuConfiguration_file->isEnabled());
    QVERIFY(ui->actionExportToFile->isEnabled());
    QVERIFY(!ui->startFlashingMain->isEnabled());
    QVERIFY(!ui->useOnDemandMode->isEnabled());

    ui->toolButtonFlasherCustom->click();
    QCOMPARE(window.currentPanel(), FlashTab::of(ui->widgetFlashCustom));
    QVERIFY(!ui->widgetFlashCustom->isHidden());
    QVERIFY(ui->widgetFlashBasic->isHidden());
    QVERIFY(ui->widgetProvision->isHidden());
    QVERIFY(!ui->menuConfiguration_file->isEnabled());
    QVERIFY(ui->toolButtonFlasherCustom->styleSheet().contains(QStringLiteral("rgb(0, 174, 239)")));
    QVERIFY(ui->toolButtonFlasher->styleSheet().contains(QStringLiteral("rgba(0, 113, 197, 0)")));

    ui->toolButtonFlasher->click();
    QCOMPARE(window.currentPanel(), FlashTab::of(ui->widgetFlashBasic));
    QVERIFY(!ui->widgetFlashBasic->isHidden());
    QVERIFY(ui->widgetFlashCustom->isHidden());
}

void TestMainWindow::heldFileSwitchesAfterTheDelay()
{
    MainWindow window;
    Ui_MainWindow* ui = window.form();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(folder.path(QStringLiteral("a.apk")))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ui->toolButtonProvision, &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(window.currentPanel(), FlashTab::of(ui->widgetFlashBasic)); // not at once
    QTRY_COMPARE_WITH_TIMEOUT(window.currentPanel(), FlashTab::of(ui->widgetProvision), 30000);

    // Taken away before the timer: nothing switches.
    QDragEnterEvent again(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ui->toolButtonFlasherCustom, &again);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(ui->toolButtonFlasherCustom, &leave);
    // A later drag that is held switches; the one taken away did not.
    QDragEnterEvent held(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ui->toolButtonFlasher, &held);
    QTRY_COMPARE_WITH_TIMEOUT(window.currentPanel(), FlashTab::of(ui->widgetFlashBasic), 30000);
    QVERIFY(ui->widgetFlashCustom->isHidden());
}

void TestMainWindow::droppedFileLoadsInThePanel()
{
    MainWindow window;
    Ui_MainWindow* ui = window.form();
    const QString file = folder.fastbootFile();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    ui->toolButtonProvision->click();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ui->toolButtonFlasher, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ui->toolButtonFlasher, &drop);
    QCOMPARE(window.currentPanel(), FlashTab::of(ui->widgetFlashBasic));
    QTRY_VERIFY_WITH_TIMEOUT(ui->widgetFlashBasic->getFlashFile() && ui->widgetFlashBasic->getFlashFile()->isValid(),
                             30000);

    // A drag without a file: the provisioning panel refuses the drop.
    QMimeData empty;
    QDragEnterEvent emptyEnter(QPoint(5, 5), Qt::CopyAction, &empty, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ui->toolButtonProvision, &emptyEnter);
    QDropEvent refused(QPointF(5, 5), Qt::CopyAction, &empty, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ui->toolButtonProvision, &refused);
    QCOMPARE(refused.dropAction(), Qt::IgnoreAction);
    QCOMPARE(window.currentPanel(), FlashTab::of(ui->widgetFlashBasic));

    // An application dropped on "Provision" joins the panel's list.
    const QString apk = folder.write(QStringLiteral("tool.apk"), "apk");
    QMimeData apkData;
    apkData.setUrls({QUrl::fromLocalFile(apk)});
    QDragEnterEvent apkEnter(QPoint(5, 5), Qt::CopyAction, &apkData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ui->toolButtonProvision, &apkEnter);
    QDropEvent apkDrop(QPointF(5, 5), Qt::CopyAction, &apkData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ui->toolButtonProvision, &apkDrop);
    QCOMPARE(window.currentPanel(), FlashTab::of(ui->widgetProvision));
    QStringList apks, datas, dests;
    ui->widgetProvision->getProvisioningLists(apks, datas, dests);
    QCOMPARE(apks, QStringList({apk}));
}

void TestMainWindow::menusOpenTheirDialogs()
{
    MainWindow window;
    Ui_MainWindow* ui = window.form();
    user->answer([](QDialog& dialog) { return dialog.metaObject()->className() == QByteArray("AppOptions") ? 0 : -1; });
    ui->actionOptions->trigger();
    user->answer([](QDialog& dialog) { return dialog.metaObject()->className() == QByteArray("AboutDialog") ? 0 : -1; });
    ui->actionAbout->trigger();
    ui->actionDocumentation->trigger();
    QCOMPARE(user->questions().size(), 2);
    QCOMPARE(user->questions().at(0).kind, QStringLiteral("AppOptions"));
    QCOMPARE(user->questions().at(1).kind, QStringLiteral("AboutDialog"));
    QCOMPARE(user->openedUrls().size(), 1);
    QVERIFY(user->openedUrls().at(0).toLocalFile().endsWith(QStringLiteral("/Brannox_User_Guide.pdf")));
}

void TestMainWindow::configurationExportAndImport()
{
    MainWindow window;
    Ui_MainWindow* ui = window.form();
    ui->toolButtonProvision->click();
    // The panel keeps only files that exist.
    const QString apk = folder.write(QStringLiteral("a/one.apk"), "apk");
    const QString data = folder.write(QStringLiteral("d/data.bin"), "data");
    ui->widgetProvision->setProvisioningLists({apk}, {data}, {"/sdcard/x/"});
    const QString exported = folder.path(QStringLiteral("exported.ini"));
    user->chooseFiles({exported});
    ui->actionExportToFile->trigger();
    const Configuration saved(exported);
    QCOMPARE(saved.apks, QStringList({apk}));
    QCOMPARE(saved.datas, QStringList({data}));
    QCOMPARE(saved.dataDests, QStringList({"/sdcard/x/"}));

    ui->widgetProvision->setProvisioningLists({}, {}, {});
    user->chooseFiles({exported});
    ui->actionImportSavedFile->trigger();
    QStringList apks, datas, dests;
    ui->widgetProvision->getProvisioningLists(apks, datas, dests);
    QCOMPARE(apks, QStringList({apk}));
    QCOMPARE(datas, QStringList({data}));
    QCOMPARE(dests, QStringList({"/sdcard/x/"}));

    // A cancelled chooser changes nothing.
    user->chooseFiles({});
    ui->actionImportSavedFile->trigger();
    apks.clear();
    ui->widgetProvision->getProvisioningLists(apks, datas, dests);
    QCOMPARE(apks.size(), 1);
}

void TestMainWindow::logLevelListSetsTheLevel()
{
    MainWindow window;
    // The level chosen is the one of the next start too.
    const auto stored = [] { return QSettings(AppSettings::optionsFile(), QSettings::IniFormat).value("LOGLEVEL"); };
    window.form()->comboBox_loggerLevel->setCurrentIndex(TRACE);
    QCOMPARE(MessageHandler::instance()->logLevel(), int(TRACE));
    QCOMPARE(stored().toInt(), int(TRACE));
    window.form()->comboBox_loggerLevel->setCurrentIndex(INFO);
    QCOMPARE(MessageHandler::instance()->logLevel(), int(INFO));
    QCOMPARE(stored().toInt(), int(INFO));
    // A screen reader names the list by what it sets, through the label it
    // is labelled by (on Linux the list's own name is its value).
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(window.form()->comboBox_loggerLevel);
    QVERIFY(list);
    QStringList labels;
    for (const auto& relation : list->relations(QAccessible::Label))
        labels << relation.first->text(QAccessible::Name);
    QCOMPARE(labels, QStringList{"Log level"});
    QCOMPARE(window.form()->comboBox_loggerLevel->accessibleName(), QStringLiteral("Log level"));
}

// Start pressed before the refresh has disabled it (a file that failed to
// load is in the panel): the user is told, and the button goes back.
void TestMainWindow::startWithoutAValidFlashFileStartsNothing()
{
    MainWindow window;
    LogCapture log;
    FlashBasicWidget* panel = window.form()->widgetFlashBasic;
    QSignalSpy ready(panel, &FlashBasicWidget::flashFileReady);
    panel->loadLocalFile(folder.write(QStringLiteral("bad/flash.xml"), "not a flash file"));
    QVERIFY(!ready.isEmpty() || ready.wait(30000));
    QVERIFY(panel->getFlashFile() && !panel->getFlashFile()->isValid());
    window.startFlashingMain();
    QCOMPARE(log.texts(INFO).filter(QStringLiteral("Please select a valid flash file")).size(), 1);
    QVERIFY(!window.form()->startFlashingMain->isEnabled());
    QCOMPARE(window.form()->startFlashingMain->text(), QStringLiteral("Start to flash"));
}

// A flash file's "popup" text is shown as written: markup stays text and a
// link in it is not followed.
void TestMainWindow::flashFilePopupIsPlainText()
{
    MainWindow window;
    Qt::TextFormat format = Qt::AutoText;
    QString shown;
    user->answer([&](QDialog& dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
            format = box->textFormat();
            shown = box->text();
        }
        return int(QMessageBox::Ok);
    });
    const QString text = QStringLiteral("Unplug the <b>cable</b>, then see <a href=\"https://example.invalid/x\">this</a>");
    window.displayInformationMessageBox(text);
    QCOMPARE(user->questions().size(), 1);
    QCOMPARE(user->questions().at(0).title, QStringLiteral("Information"));
    QCOMPARE(shown, text);
    QCOMPARE(format, Qt::PlainText);
}

// A phone that comes back with the serial of one row on the port of
// another row takes the first row; the other row, whose device sat on that
// port, is hidden and reset.
void TestMainWindow::serialPassHidesOtherRowsOnItsPort()
{
    MainWindow window;
    const QList<QPhoneWidget*> rows = window.rows();
    const FlashDevicePtr first = TestDevice(usbPort({0, 2})).android(FlashDevice::MOS_STATUS, "RHB7N18").build();
    const FlashDevicePtr second = TestDevice(usbPort({0, 3})).android(FlashDevice::MOS_STATUS, "RHB7N19").build();
    window.do_device_found(first);
    window.do_device_found(second);
    QCOMPARE(rows.at(0)->getDevice(), first);
    QCOMPARE(rows.at(1)->getDevice(), second);
    rows.at(0)->do_status(0, QStringLiteral("Flash success"));

    const FlashDevicePtr moved = TestDevice(usbPort({0, 2})).android(FlashDevice::POS_STATUS, "RHB7N19").build();
    window.do_device_found(moved);
    QCOMPARE(rows.at(1)->getDevice(), moved);
    QVERIFY(!rows.at(1)->isHidden());
    QVERIFY(rows.at(0)->isHidden());
    QCOMPARE(rows.at(0)->findChild<QLabel*>(QStringLiteral("status"))->text(), QString());
    QCOMPARE(visibleRows(window), 1);
}

// A different phone on the port of a disconnected row takes that row, which
// goes back to the idle look: nothing of the last phone's flash stays.
void TestMainWindow::portPassResetsTheRow()
{
    MainWindow window;
    QPhoneWidget* row = window.rows().at(0);
    const FlashDevicePtr old = TestDevice(usbPort({0, 5}))
                                   .android(FlashDevice::POS_STATUS, "OLD1")
                                   .flashFile(testFlashFile(FlashFileType::fastboot, "fastboot\nflash.xml"))
                                   .flashState(FlashDevice::OS_FLASHING)
                                   .build();
    window.do_device_found(old);
    window.do_flash_progress(old, 3, 8, QStringLiteral("fastboot flash boot /tmp/out/boot.img"));
    old->setFlashState(FlashDevice::OS_FLASH_FAILURE);
    window.do_status(old, QStringLiteral("Flash failed"), 2);
    old->setType(FlashDevice::Disconnected);
    window.do_device_lost(old);
    auto* status = row->findChild<QLabel*>(QStringLiteral("status"));
    auto* bar = row->findChild<QProgressBar*>(QStringLiteral("progressBar"));
    QVERIFY(!status->text().isEmpty());
    QVERIFY(!bar->isHidden());

    const FlashDevicePtr fresh = TestDevice(usbPort({0, 5})).android(FlashDevice::MOS_STATUS, "NEW2").build();
    window.do_device_found(fresh);
    QCOMPARE(row->getDevice(), fresh);
    QCOMPARE(visibleRows(window), 1);
    QCOMPARE(status->text(), QString());
    QVERIFY(bar->isHidden());
}

// While a blank-phone flash runs, no row may start another blank-phone
// flash; a fastboot file may still be started on the other rows.
void TestMainWindow::rowStartWhileABlankPhoneFlashRuns()
{
    MainWindow window;
    const FlashDevicePtr board = TestDevice(usbPort({0, 2}))
                                     .soc("SOC1")
                                     .flashFile(testFlashFile(FlashFileType::blankphone, "blankphone\nflash.xml"))
                                     .flashState(FlashDevice::IFWI_FLASHING)
                                     .build();
    const FlashDevicePtr phone = TestDevice(usbPort({0, 3})).android(FlashDevice::MOS_STATUS, "RHB7N19").build();
    window.do_device_found(board);
    window.do_device_found(phone);
    const auto rowStart = [&window] {
        return window.rows().at(1)->findChild<StartStopPushButton*>(QStringLiteral("pushButton_startStop"))->isEnabled();
    };
    QVERIFY(loadFile(window, folder.blankPhoneFile()));
    QVERIFY(!rowStart());
    QVERIFY(loadFile(window, folder.fastbootFile()));
    QVERIFY(rowStart());
    board->setFlashState(FlashDevice::BOARD_FLASHED);
    QVERIFY(loadFile(window, folder.blankPhoneFile()));
    QVERIFY(rowStart());
}

void TestMainWindow::closingWithoutFlashAsksNothing()
{
    MainWindow window;
    QSignalSpy closing(&window, &MainWindow::closing);
    window.show();
    QVERIFY(window.close());
    QCOMPARE(closing.size(), 1);
    QCOMPARE(closing.at(0).at(0).toInt(), 0);
    QCOMPARE(user->questions().size(), 0);
}

void TestMainWindow::cliOptionIsRefusedWithoutDisplay()
{
    QProcess brannox;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    brannox.setProcessEnvironment(env);
    brannox.start(QStringLiteral(BNX_BUILD_DIR "/brannox/brannox"), {"--version", "--cli"});
    QVERIFY(brannox.waitForFinished(60000));
    QCOMPARE(brannox.exitStatus(), QProcess::NormalExit);
    QCOMPARE(brannox.exitCode(), 11);
    const QString output = QString::fromUtf8(brannox.readAllStandardOutput());
    QVERIFY2(output.contains(QStringLiteral("use directly the kadrel executable")), qPrintable(output));
}






// "--help": the dialog is as wide as its longest line (or the screen), so no
// line is cut and nothing scrolls sideways; a picture of it is kept.
void TestMainWindow::helpDialogShowsItsWholeText()
{
    const QStringList arguments{"brannox", "--help"};
    QDialog dialog;
    WindowProgram::prepareHelpDialog(dialog, WindowProgram::helpText(arguments), WindowProgram::helpTitle(arguments));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Brannox - Command Line Help"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* view = dialog.findChild<QPlainTextEdit*>();
    QVERIFY(view);
    const QRect area = dialog.screen()->availableGeometry();
    QVERIFY2(area.contains(dialog.frameGeometry()), qPrintable(QStringLiteral("%1x%2").arg(dialog.width()).arg(dialog.height())));
    const bool screenWide = dialog.frameGeometry().width() >= area.width();
    QVERIFY2(screenWide || view->horizontalScrollBar()->maximum() == 0,
             qPrintable(QStringLiteral("%1 px of text cut at %2 px").arg(view->horizontalScrollBar()->maximum()).arg(dialog.width())));
    const bool screenHigh = dialog.frameGeometry().height() >= area.height();
    QVERIFY(screenHigh || view->verticalScrollBar()->maximum() == 0);
    saveScreenshot(&dialog, screenshotName(QStringLiteral("brannox-help")));
}

void TestMainWindow::statusServerListensOnlyWhereSet_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("listens");
    QTest::addColumn<QString>("logged"); // %1 is the port where it listens
    QTest::newRow("literal address") << "127.0.0.1" << true << "INFO   : Status server started on 127.0.0.1:%1";
    QTest::newRow("host name") << "localhost" << false
                               << "ERROR  : Status server not started: StatusServerListenAdress \"localhost\" is "
                                  "not an IP address";
}

// brannox as a whole process with its status server on: a literal address
// is where it listens, and only there; a host name (which the toolkit reads
// as no address, that is every interface) starts no server, says why, and
// the program starts all the same.
void TestMainWindow::statusServerListensOnlyWhereSet()
{
    QFETCH(QString, address);
    QFETCH(bool, listens);
    QFETCH(QString, logged);
    // Held until brannox listens on it.
    const ListeningSockets::PortReservation reserved;
    const quint16 port = reserved.port();
    QVERIFY(port != 0);
    DeviceLab lab;
    const QString logFile = folder.path(QStringLiteral("logs/all.log"));
    QVERIFY(writeLabOptions(lab, {"FlashLogDirectory=" + folder.path(QStringLiteral("logs")), "FlashLogAllFile=true",
                                  "FlashLogAllFileName=all.log", "StatusServerEnabled=true",
                                  "StatusServerListenAdress=" + address,
                                  "StatusServerListenPort=" + QString::number(port)}));
    QProcess brannox;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BNXUSB_SYSFS_ROOT"), lab.usbRoot());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    brannox.setProcessEnvironment(env);
    brannox.start(QStringLiteral(BNX_BUILD_DIR "/brannox/brannox"), QStringList());
    QVERIFY(brannox.waitForStarted(30000));
    const qint64 pid = brannox.processId();
    const auto endBrannox = qScopeGuard([&brannox, pid] {
        if (brannox.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(pid), SIGTERM);
        if (!brannox.waitForFinished(90000))
            brannox.kill();
    });
    // The tools are checked after the status server is made.
    const auto logHas = [&logFile](const QString& text) { return !readTestLines(logFile).filter(text).isEmpty(); };
    QTRY_VERIFY_WITH_TIMEOUT(logHas(QStringLiteral("Adb and fastboot binaries OK")), 60000);
    QVERIFY2(logHas(listens ? logged.arg(port) : logged), qPrintable(readTestLines(logFile).join(QLatin1Char('\n'))));

    const QStringList expected = listens ? QStringList{QStringLiteral("127.0.0.1:%1").arg(port)} : QStringList();
    // Nothing else of the program listens.
    QCOMPARE(ListeningSockets::of(pid), expected);
    if (listens) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(30000));
    }
    QCOMPARE(brannox.state(), QProcess::Running);
}

void TestMainWindow::signalEndsTheProgramInOrder_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// brannox as a whole process on a lab whose "adb devices" hangs, so a tool
// of its scan is running when the signal comes: the program closes as its
// window does, without a question, takes its tools with it and ends with
// 130 after its whole tear-down ("--debuglog" prints the last steps).
void TestMainWindow::signalEndsTheProgramInOrder()
{
    QFETCH(int, signalNumber);
    DeviceLab lab;
    lab.addDevice(QStringLiteral("phone1"), QStringLiteral("android"), phone(QStringLiteral("RHB7N18"), 2));
    lab.fault(QStringLiteral("*"), QStringLiteral(R"({"on": "adb devices", "do": "hang"})"));
    QVERIFY(writeLabOptions(lab));
    QProcess brannox;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BNXUSB_SYSFS_ROOT"), lab.usbRoot());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    brannox.setProcessEnvironment(env);
    brannox.start(QStringLiteral(BNX_BUILD_DIR "/brannox/brannox"), {QStringLiteral("--debuglog")});
    QVERIFY(brannox.waitForStarted(30000));
    const qint64 pid = brannox.processId();
    // The scan's "adb devices" that the lab holds, started by brannox itself
    // (waited for once: the scan's other calls come and go meanwhile).
    qint64 tool = -1;
    const bool held = QTest::qWaitFor(
        [&] {
            const QList<qint64> children = childrenOf(pid);
            for (qint64 candidate : RunningTools::pids(lab, QStringLiteral("adb"), QStringLiteral("devices"))) {
                if (children.contains(candidate))
                    tool = candidate;
            }
            return tool > 0;
        },
        60000);
    QVERIFY(held);
    const auto endLeftover = qScopeGuard([tool] {
        if (RunningTools::running(tool))
            ::kill(pid_t(tool), SIGKILL);
    });

    QCOMPARE(::kill(pid_t(pid), signalNumber), 0);
    QVERIFY(brannox.waitForFinished(90000));
    const QString output = QString::fromLocal8Bit(brannox.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(brannox.readAllStandardError());
    QCOMPARE(brannox.exitStatus(), QProcess::NormalExit);
    QCOMPARE(brannox.exitCode(), 130);
    // Nothing waits on an event loop once the application object is gone.
    for (const QString& late : {QStringLiteral("QEventLoop"), QStringLiteral("Cannot be used without")})
        QVERIFY2(!output.contains(late) && !errors.contains(late), qPrintable(output + QStringLiteral("\n---\n") + errors));
    QVERIFY2(!RunningTools::running(tool), qPrintable(QStringLiteral("tool %1 outlived brannox").arg(tool)));
    const QStringList inOrder{"DEBUG  : Exiting Brannox", "ERROR  : Brannox exited with code 130",
                              "Bnx Debug", " : Delete done", " : Exit with code  130"};
    qsizetype at = 0;
    for (const QString& part : inOrder) {
        at = output.indexOf(part, at);
        QVERIFY2(at >= 0, qPrintable(part + QStringLiteral("\n---\n") + output));
    }
}

// brannox started as the user starts it, on the test's X display, over a
// devsim world with two phones and an options file pointing at it: its
// window comes up titled and sized, both phones get a row (its global log
// file at TRACE with the toolkit's messages says so), a picture of the
// screen is kept, and closing the window ends it with code 0.
void TestMainWindow::wholeProgramOnTheLab()
{
    if (!onRealDisplay())
        QSKIP("needs a real X display (run under Xvfb)");
    QVERIFY(!ForeignWindows::find(QStringLiteral("Brannox 4.4.4")).id);
    DeviceLab lab;
    lab.addDevice(QStringLiteral("phone1"), QStringLiteral("android"), phone(QStringLiteral("RHB7N18"), 2));
    lab.addDevice(QStringLiteral("phone2"), QStringLiteral("android"), phone(QStringLiteral("RHB7N19"), 3));
    const QString logFile = folder.path(QStringLiteral("logs/all.log"));
    QVERIFY(writeLabOptions(lab, {"FlashLogDirectory=" + folder.path(QStringLiteral("logs")), "FlashLogAllFile=true",
                                  "FlashLogAllFileName=all.log", "LOGLEVEL=5"}));

    QProcess brannox;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment(); // the lab's HOME, PATH and world
    env.insert(QStringLiteral("BNXUSB_SYSFS_ROOT"), lab.usbRoot());
    brannox.setProcessEnvironment(env);
    brannox.setProcessChannelMode(QProcess::ForwardedChannels);
    brannox.start(QStringLiteral(BNX_BUILD_DIR "/brannox/brannox"), {QStringLiteral("--debuglog")});
    QVERIFY(brannox.waitForStarted(30000));

    ForeignWindows::Window window;
    QVERIFY(QTest::qWaitFor(
        [&window] {
            window = ForeignWindows::find(QStringLiteral("Brannox 4.4.4"));
            return window.viewable;
        },
        60000));
    QCOMPARE(window.geometry.size(), QSize(1024, 768));
    const auto rowsShown = [&logFile] { return readTestLines(logFile).filter(QStringLiteral("Bnx Debug: visible true")).size(); };
    QTRY_COMPARE_WITH_TIMEOUT(rowsShown(), 2, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(firstRowPainted(ForeignWindows::picture(window)), 30000);
    QVERIFY(!ForeignWindows::saveScreen(QStringLiteral("brannox-on-the-lab")).isEmpty());

    QVERIFY(ForeignWindows::requestClose(window.id));
    QVERIFY(brannox.waitForFinished(60000));
    QCOMPARE(brannox.exitStatus(), QProcess::NormalExit);
    QCOMPARE(brannox.exitCode(), 0);
    QVERIFY(!ForeignWindows::find(QStringLiteral("Brannox 4.4.4")).id);
    // The repository client goes with the Brannox object, after the window
    // that uses it; the hash manager after it and before the message hub.
    const QStringList lines = readTestLines(logFile);
    int at = 0;
    for (const char* part : {"Bnx Debug: Deleting Brannox", "Bnx Debug: destructor artifactory widget",
                             "Bnx Debug: destructor Artifactory OK",
                             "Bnx Debug: destructor Brannox OK", "Bnx Debug: Deleting hash manager",
                             "Bnx Debug: Destructor of HashManager OK", "Bnx Debug: Deleting message handler"}) {
        while (at < lines.size() && !lines.at(at).contains(QLatin1String(part)))
            ++at;
        QVERIFY2(at < lines.size(), part);
    }
}

BNX_GUI_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
