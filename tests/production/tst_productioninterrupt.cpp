// bnxprod run as its main runs it and ended by SIGTERM while its tools run:
// a board held in its OS flash (fastboot writing the system image) and the
// device scan held in a tool call. The window closes in its order without
// asking, every tool the program started has ended (checked by process id)
// when the event loop returns, and the run ends with the interrupted exit
// code (130), as kadrel's and brannox's runs do.
//
// The program owns the application object, so this test has its own main,
// as tst_productionprogram has.

#include "RunningTools.h"
#include "ScriptedInteraction.h"
#include "WindowRig.h"

#include "ProductionProgram.h"
#include "ExitCodes.h"

#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int FLOW_TIMEOUT_MS = 120000;
constexpr int HELD_MS = 600000;

} // namespace

// What the program runs on, made before the program starts.
struct InterruptWorld
{
    InterruptWorld()
    {
        useLab(lab);
        folder.writeText("[General]\nTHREAD_PARALLEL=2\n");
    }

    DeviceLab lab;
    SettingsFolder folder;
    LogCapture log;
    // The tools that ran when the signal came.
    QList<qint64> toolPids;
};

class TestProductionInterrupt : public QObject
{
    Q_OBJECT

public:
    TestProductionInterrupt(InterruptWorld& world, FlashToolWindow* window) : world(world), window(window) {}

private slots:
    void sigtermWhileToolsRun();

private:
    InterruptWorld& world;
    FlashToolWindow* window;
    ScriptedInteraction user;
};

void TestProductionInterrupt::sigtermWhileToolsRun()
{
    world.lab.fault(QStringLiteral("*"), holdSystemFlash(HELD_MS));
    const QString folder = world.lab.homePath() + QStringLiteral("/ff");
    FlashManagerTest::flashFile(folder, FlashFileType::blankphone, WindowRig::OS_COMMANDS,
                                WindowRig::COMMAND_TIMEOUT_MS);
    user.chooseFiles({folder + QStringLiteral("/flash.xml")});
    window->findChild<QAction*>(QStringLiteral("actionOpen"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isLoadingFlashFile(), FLOW_TIMEOUT_MS);

    world.lab.addDevice(QStringLiteral("line3"), QStringLiteral("soc"), socBoard(QStringLiteral("LINE3"), 3));
    const qint64 flashing = RunningTools::waitFor(world.lab, QStringLiteral("fastboot"), QStringLiteral("flash system"),
                                                  FLOW_TIMEOUT_MS);
    QVERIFY(flashing > 0);
    // The next scan pass waits in its tool too.
    world.lab.fault(QStringLiteral("*"), QJsonObject{{"on", "fastboot devices"}, {"do", "delay"}, {"ms", HELD_MS}});
    const qint64 scanning =
        RunningTools::waitFor(world.lab, QStringLiteral("fastboot"), QStringLiteral("devices"), FLOW_TIMEOUT_MS);
    QVERIFY(scanning > 0);
    world.toolPids = {flashing, scanning};

    QVERIFY(::kill(::getpid(), SIGTERM) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), FLOW_TIMEOUT_MS);
    QCOMPARE(window->interruptSignal(), SIGTERM);
    // Only the chooser of Open was shown: the close did not ask.
    QCOMPARE(user.questions().size(), 1);
    QCOMPARE(user.questions().first().kind, QStringLiteral("open"));
    QVERIFY(world.log.has(WARNING, QStringLiteral("Interrupted by signal 15: closing")));
    for (qint64 pid : std::as_const(world.toolPids))
        QVERIFY2(RunningTools::ended(pid), qPrintable(QStringLiteral("tool %1 still runs").arg(pid)));
    QVERIFY(world.lab.runningPids().isEmpty());
}

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationName(ProductionProgram::APPLICATION_NAME);
    InterruptWorld world;
    int testResult = 1;
    const int code = ProductionProgram::run(argc, argv, [&](FlashToolWindow* window) {
        QTimer::singleShot(0, window, [&world, window, &testResult] {
            TestProductionInterrupt tests(world, window);
            // The program answers SIGTERM itself: the test library must not.
            testResult = QTest::qExec(&tests, QCoreApplication::arguments() << QStringLiteral("-nocrashhandler"));
            if (window->isVisible()) {
                ScriptedInteraction user;
                user.clickButton(QMessageBox::Ok);
                window->close();
            }
        });
    });
    std::printf("bnxprod's event loop ended with %d\n", code);
    int leftOver = 0;
    for (qint64 pid : std::as_const(world.toolPids))
        leftOver += RunningTools::running(pid) ? 1 : 0;
    if (leftOver || !world.lab.runningPids().isEmpty()) {
        std::printf("FAIL: %d tool(s) outlived the program\n", leftOver);
        return 1;
    }
    if (testResult == 0 && code != ExitCode::Interrupted) {
        std::printf("FAIL: the run ended with %d, not %d\n", code, ExitCode::Interrupted);
        return 1;
    }
    return testResult;
}

#include "tst_productioninterrupt.moc"
