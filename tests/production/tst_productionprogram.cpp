// bnxprod run as its main runs it, on a simulated production line: the
// start-up (banner, log file, window), eight boards plugged one after the
// other and each flashed the moment it appears, the counters and the
// statistics file, a failing board whose failure kind stands in bold, and
// the close that ends the event loop with 0 while no thread is left running.
//
// The program owns the application object, so this test has its own main:
// it prepares the world (devsim, a private settings folder), runs the
// program, and runs the test functions from inside its event loop.

#include "ScriptedInteraction.h"
#include "Screenshots.h"
#include "WindowRig.h"

#include "FlashStats.h"
#include "ProductionProgram.h"

#include <QAtomicInt>
#include <QFile>
#include <QTimer>

#include <cstdio>

namespace {

// Each wait that depends on simulated boards flashing gets up to two minutes.
constexpr int FLOW_TIMEOUT_MS = 120000;
constexpr int LINE_LENGTH = 8;
// Port 9 follows the eight boards of the line, so the failing board needs a ninth row.
constexpr int FAILING_PORT = 9;

// This is set by the message handler, which can run on any thread; main reads it after the program
// has returned.
QAtomicInt threadDestroyedWhileRunning;
QtMessageHandler previousHandler = nullptr;

// Messages are passed on to the earlier handler, so the watch adds a check without hiding output.
void watchThreadMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("Destroyed while thread is still running"), Qt::CaseInsensitive))
        threadDestroyedWhileRunning.storeRelaxed(1);
    if (previousHandler)
        previousHandler(type, context, message);
}

// This counts newline characters, one per stats record here. It returns -1 when the file cannot be
// opened, so a missing file is not mistaken for an empty one.
int countLines(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : -1;
}

} // namespace

// What the program runs on, made before the program starts.
struct ProductionWorld
{
    // THREAD_PARALLEL is LINE_LENGTH + 1 = 9, which startUp checks as the window's row count and
    // which gives the board on FAILING_PORT its own row. Logs and the stats file go into the
    // temporary folder.
    ProductionWorld()
    {
        useLab(lab);
        folder.writeText(QStringLiteral("[General]\nTHREAD_PARALLEL=%1\nLOGDIR_ENABLED=true\nLOGDIR=%2\n"
                                        "FILE_STATS=%3\nFILE_STATS_STATUS=true\n")
                             .arg(LINE_LENGTH + 1)
                             .arg(logDir.path(), statsFile())
                             .toUtf8());
    }
    // The stats file sits in the temporary log folder and is removed with it.
    QString statsFile() const { return logDir.filePath(QStringLiteral("stats.csv")); }

    DeviceLab lab;
    SettingsFolder folder;
    QTemporaryDir logDir;
    LogCapture log;
};

class TestProductionProgram : public QObject
{
    Q_OBJECT

public:
    // The world and the window are owned by main and by the program, and both outlive this object.
    TestProductionProgram(ProductionWorld& world, FlashToolWindow* window)
        : world(world)
        , window(window)
    {
    }

private slots:
    void startUp();
    void eightBoardsOneAfterAnother();
    void failingBoardShowsItsKindInBold();
    void closeEndsTheRun();

private:
    // This finds a window child by object name and gives null when none has that name.
    template <typename T>
    T* child(const char* name) const
    {
        return window->findChild<T*>(QLatin1String(name));
    }
    QString count(const char* label) const { return child<QLabel>(label)->text(); }
    QList<bnxprod::QPhoneWidget*> shownRows() const;
    bnxprod::QPhoneWidget* rowAt(int port) const;
    void plug(int port, const QJsonObject& extra = {});

    ProductionWorld& world;
    FlashToolWindow* window;
    ScriptedInteraction user;
};

// Only rows that are not hidden count, so a row appears here once a device has shown it.
QList<bnxprod::QPhoneWidget*> TestProductionProgram::shownRows() const
{
    QList<bnxprod::QPhoneWidget*> shown;
    for (bnxprod::QPhoneWidget* row : window->rows())
        if (!row->isHidden())
            shown << row;
    return shown;
}

// This matches the port text "0/<port>". For example, port 3 matches "0/3". It returns null until
// that board's row shows.
bnxprod::QPhoneWidget* TestProductionProgram::rowAt(int port) const
{
    for (bnxprod::QPhoneWidget* row : shownRows())
        if (row->getDevice() && row->getDevice()->getPortText() == QStringLiteral("0/%1").arg(port))
            return row;
    return nullptr;
}

// The board's serial is "LINE<port>" and its device id is the lowercase form, e.g. "line9". Fields
// from extra replace the board's fields of the same key.
void TestProductionProgram::plug(int port, const QJsonObject& extra)
{
    const QString serial = QStringLiteral("LINE%1").arg(port);
    QJsonObject fields = socBoard(serial, port);
    for (auto it = extra.begin(); it != extra.end(); ++it)
        fields.insert(it.key(), it.value());
    world.lab.addDevice(serial.toLower(), QStringLiteral("soc"), fields);
}

// The test functions share one run of the program and run in declaration order. Later functions
// rely on the boards and counters left by earlier ones.
void TestProductionProgram::startUp()
{
    const QStringList info = world.log.texts(INFO);
    // The line right after the banner in the INFO log must name the Qt version in use.
    QCOMPARE(info.value(info.indexOf(ProductionProgram::bannerLine()) + 1),
             QStringLiteral("Using Qt version: %1").arg(QString::fromLatin1(qVersion())));
    QCOMPARE(ProductionProgram::bannerLine(),
             QStringLiteral("Brannox Production V 4.4.4 (build on Wed Apr 23 12:39:53 UTC 2014)"));
    // No flash file has been chosen at start-up, hence the warning.
    QVERIFY(world.log.has(WARNING, QStringLiteral("Please select a flash file...")));
    QCOMPARE(window->windowTitle(), QStringLiteral("Brannox Production 4.4.4"));
    QVERIFY(window->isVisible());
    QCOMPARE(window->size(), QSize(1024, 768));
    QCOMPARE(window->rows().size(), LINE_LENGTH + 1);
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Tolvex Corporation"));

    // The log file starts with the banner; its creation is logged before.
    const QStringList files = QDir(world.logDir.path()).entryList({QStringLiteral("MFG_LOGS_*.log")});
    QCOMPARE(files.size(), 1);
    QVERIFY(QRegularExpression(QStringLiteral("^MFG_LOGS_\\d\\d-\\d\\d-\\d{4}_\\d\\d-\\d\\d-\\d\\d-\\d{3}\\.log$"))
                .match(files.first())
                .hasMatch());
    const QString path = world.logDir.filePath(files.first());
    QVERIFY(world.log.has(INFO, QStringLiteral("Creating log file ") + path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString first = QString::fromUtf8(file.readLine());
    QVERIFY2(first.trimmed().endsWith(ProductionProgram::bannerLine()), qPrintable(first));
}

void TestProductionProgram::eightBoardsOneAfterAnother()
{
    // "*" applies the fault to every device the lab holds.
    world.lab.fault(QStringLiteral("*"), holdSystemFlash(300));
    const QString folder = world.lab.homePath() + QStringLiteral("/ff");
    FlashManagerTest::flashFile(folder, FlashFileType::blankphone, WindowRig::OS_COMMANDS,
                                WindowRig::COMMAND_TIMEOUT_MS);
    // The file choice is queued before the open action, so the dialog that the action opens is
    // answered with flash.xml.
    user.chooseFiles({folder + QStringLiteral("/flash.xml")});
    child<QAction>("actionOpen")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isLoadingFlashFile(), FLOW_TIMEOUT_MS);
    QCOMPARE(child<QLabel>("buildName")->text(), QStringLiteral("blankphone (simboard)"));

    // Each board is taken the moment the scan reports it: its row shows and
    // its flash runs before the next one is plugged.
    for (int port = 1; port <= LINE_LENGTH; ++port) {
        plug(port);
        QTRY_VERIFY_WITH_TIMEOUT(rowAt(port), FLOW_TIMEOUT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(rowAt(port)->getDevice()->getFlashState() != FlashDevice::NEW_DEVICE_DETECTED, FLOW_TIMEOUT_MS);
    }
    for (int port = 1; port <= LINE_LENGTH; ++port)
        QTRY_COMPARE_WITH_TIMEOUT(WindowRig::rowText(rowAt(port), "status"),
                                  QStringLiteral("LINE%1 : Flash success").arg(port), FLOW_TIMEOUT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(count("labelNbPhoneFlashSuccess"), QStringLiteral("8"), FLOW_TIMEOUT_MS);
    QCOMPARE(count("labelNbPhoneFlashed"), QStringLiteral("8"));
    QCOMPARE(count("labelNbPhoneFlashFail"), QStringLiteral("0"));
    QCOMPARE(FlashStats::instance()->getStatsFilePath(), world.statsFile());
    // The stats file gets one line per flashed board: eight after the line.
    QTRY_COMPARE(countLines(world.statsFile()), LINE_LENGTH);
}

void TestProductionProgram::failingBoardShowsItsKindInBold()
{
    // The fault makes any command matching vantixFlashTool* fail for this board only, so its flash
    // ends in a firmware failure shown with "SOCLINE9" in front.
    plug(FAILING_PORT, {{"faults", QJsonArray{QJsonObject{{"on", "vantixFlashTool*"}, {"do", "fail"}}}}});
    QTRY_VERIFY_WITH_TIMEOUT(rowAt(FAILING_PORT), FLOW_TIMEOUT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(WindowRig::rowText(rowAt(FAILING_PORT), "status"),
                              QStringLiteral("SOCLINE%1 : IFWI failed").arg(FAILING_PORT), FLOW_TIMEOUT_MS);
    QTRY_COMPARE(count("labelNbPhoneFlashIFWIFail"), QStringLiteral("1"));
    // The counters include the eight earlier boards: nine flashed, eight successes, one failure.
    QCOMPARE(count("labelNbPhoneFlashed"), QStringLiteral("9"));
    QCOMPARE(count("labelNbPhoneFlashSuccess"), QStringLiteral("8"));
    QCOMPARE(count("labelNbPhoneFlashFail"), QStringLiteral("1"));
    QVERIFY(child<QLabel>("labelNbPhoneFlashIFWIFail")->font().bold());
    QVERIFY(child<QLabel>("labelNbPhoneFlashIFWIFail_text")->font().bold());
    QVERIFY(!child<QLabel>("labelNbPhoneFlashOSFail")->font().bold());
    QTRY_COMPARE(countLines(world.statsFile()), LINE_LENGTH + 1);
    saveScreenshot(window, QStringLiteral("production-line-end-to-end"));
}

// The Ok answer is queued before close, so the "Closing application" question is answered and
// nothing is left unanswered.
void TestProductionProgram::closeEndsTheRun()
{
    QSignalSpy closing(window, &FlashToolWindow::closing);
    user.clickButton(QMessageBox::Ok);
    window->close();
    QCOMPARE(closing.size(), 1);
    QVERIFY(!window->isVisible());
    QCOMPARE(user.questions().last().text, QStringLiteral("Closing application"));
    QCOMPARE(user.unanswered(), 0);
}

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationName(ProductionProgram::APPLICATION_NAME);
    ProductionWorld world;
    int testResult = 1;
    // run is given a callback for the window. The tests are queued with a zero timer so that they
    // start only once the program's event loop is running.
    const int code = ProductionProgram::run(argc, argv, [&](FlashToolWindow* window) {
        QTimer::singleShot(0, window, [&world, window, &testResult, argc, argv] {
            {
                // The test object is scoped so it is destroyed before the window is closed.
                TestProductionProgram tests(world, window);
                testResult = QTest::qExec(&tests, argc, argv);
            }
            // A failed function may leave the window open: end the run.
            if (window->isVisible()) {
                ScriptedInteraction user;
                user.clickButton(QMessageBox::Ok);
                window->close();
            }
            // The handler is installed only after the tests and the close, so it watches what
            // happens while the program shuts down.
            previousHandler = qInstallMessageHandler(watchThreadMessages);
        });
    });
    std::printf("bnxprod's event loop ended with %d\n", code);
    if (threadDestroyedWhileRunning.loadRelaxed()) {
        std::printf("FAIL: a thread was destroyed while running\n");
        return 1;
    }
    // A non-zero exit code from the program wins; otherwise the test result decides.
    return code != 0 ? code : testResult;
}

#include "tst_productionprogram.moc"
