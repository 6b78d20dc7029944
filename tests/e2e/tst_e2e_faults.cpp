// Faults during a console flash: each ends kadrel with its exit code and
// leaves no tool process behind.

#include "E2eSupport.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {
// The one command every run here flashes; its $system_file is the image that growSystemImage
// enlarges to one MiB for the slow phones.
const QStringList OS_COMMANDS{QStringLiteral("fastboot flash system $system_file")};
// Short enough to keep the runs quick, long enough for a slow sanitizer build.
constexpr int COMMAND_TIMEOUT_MS = 4000;
} // namespace

// Each slot starts kadrel as a process against a devsim lab, injects one fault and checks the exit
// code, the journal of tool calls and that no fake tool process outlives the run.
class TestE2eFaults : public QObject
{
    Q_OBJECT

private slots:
    void unpluggedMidFlash_data();
    void unpluggedMidFlash();
    void hungFastbootEndsAtItsTimeout();
    void failingFirmwareDownloadIsRetried();
    void sigtermMidFlashLeavesNoTool();
};

// Two ways to lose the device mid-flash: a devsim fault that makes it disappear when the flash
// command reaches it, or the test removing it once that call is seen running.
void TestE2eFaults::unpluggedMidFlash_data()
{
    QTest::addColumn<bool>("byFault");
    QTest::newRow("gone during the command") << true;
    QTest::newRow("removed while the command runs") << false;
}

void TestE2eFaults::unpluggedMidFlash()
{
    QFETCH(bool, byFault);
    QTemporaryDir dir;
    // COMMAND_TIMEOUT_MS replaces the default time-out so the whole run stays short.
    const QString file = E2e::writeFlashFile(dir.path(), "fastboot", OS_COMMANDS, COMMAND_TIMEOUT_MS);
    E2e::growSystemImage(dir.path());
    // A one MiB image at 60000 ms per MiB keeps the flash busy for about 60 s, far past the 4000
    // ms time-out, so the device is still being written when it goes.
    KadrelRun run;
    // Slow enough to be unplugged while the command runs.
    run.lab.addDevice(QStringLiteral("phone1"), QStringLiteral("fastboot"), E2e::slowPhone("PHONE1", 2, 60000));
    // The fault is set before start so it is already in place when kadrel's first flash call
    // arrives.
    if (byFault)
        run.lab.fault(QStringLiteral("phone1"), R"({"on": "fastboot flash system", "do": "disappear"})");
    run.start({"--non-interactive", "-f", file});
    // Removal waits for the running call; removing earlier would test a missing device, not an
    // unplug during the command.
    if (!byFault) {
        QVERIFY2(E2e::waitForRunningCall(run, "fastboot", "flash system"), qPrintable(run.text()));
        run.lab.removeDevice(QStringLiteral("phone1"));
    }
    // Both rows must end the same way: exit code 33 and the message naming it.
    QCOMPARE(run.finish(), 33);
    QVERIFY2(run.text().contains(QStringLiteral("Brannox exited with code 33")), qPrintable(run.text()));
    QVERIFY(E2e::noToolLeft(run));
}

void TestE2eFaults::hungFastbootEndsAtItsTimeout()
{
    QTemporaryDir dir;
    const QString file = E2e::writeFlashFile(dir.path(), "fastboot", OS_COMMANDS, COMMAND_TIMEOUT_MS);
    KadrelRun run;
    run.lab.addDevice(QStringLiteral("phone2"), QStringLiteral("fastboot"), KadrelRun::phone("PHONE2", 3));
    run.lab.fault(QStringLiteral("phone2"), R"({"on": "fastboot flash system", "do": "hang"})");
    // The hang fault never lets the flash call end, so kadrel has to kill each attempt at
    // COMMAND_TIMEOUT_MS and then give up with 33.
    QCOMPARE(run.run({"--non-interactive", "-f", file}), 33);
    // Every attempt was started and killed at its time-out: none ended by itself
    // (devsim's own hang cap would end it with 124 after minutes).
    const QStringList started = run.startedCommandsOf("fastboot").filter(QStringLiteral("flash system"));
    QVERIFY(!started.isEmpty());
    QVERIFY2(run.commandsOf("fastboot").filter(QStringLiteral("flash system")).isEmpty(),
             qPrintable(run.commandsOf("fastboot").join('\n')));
    QVERIFY(E2e::noToolLeft(run));
    // No image was recorded as written to phone2.
    QVERIFY(run.lab.flashed(QStringLiteral("phone2")).isEmpty());
}

void TestE2eFaults::failingFirmwareDownloadIsRetried()
{
    QTemporaryDir dir;
    const QString file = KadrelRun::writeFlashFile(dir.path(), "blankphone", OS_COMMANDS);
    KadrelRun run;
    run.lab.addDevice(QStringLiteral("board1"), QStringLiteral("soc"), KadrelRun::phone("BOARD1", 2));
    // "times": 1 makes only the first matching firmware tool call fail, so the retry succeeds and
    // the run exits 0.
    run.lab.fault(QStringLiteral("board1"), R"({"on": "vantixFlashTool*", "do": "fail", "times": 1})");
    QCOMPARE(run.run({"--non-interactive", "-f", file}), 0);
    QVERIFY2(run.text().contains(QStringLiteral("Retry IFW Flashing")), qPrintable(run.text()));
    const QList<QJsonObject> downloads = run.lab.calls(QStringLiteral("vantixdldrapi"));
    // Exactly two downloads: the failed first one (non-zero exit) and the successful retry; the OS
    // flash then runs once.
    QCOMPARE(downloads.size(), 2);
    QVERIFY(downloads.first().value("exit").toInt() != 0);
    QCOMPARE(downloads.last().value("exit").toInt(), 0);
    QCOMPARE(run.commandsOf("fastboot").filter(QStringLiteral("-s BOARD1 flash system")).size(), 1);
    QVERIFY(E2e::noToolLeft(run));
}

void TestE2eFaults::sigtermMidFlashLeavesNoTool()
{
    QTemporaryDir dir;
    const QString file = KadrelRun::writeFlashFile(dir.path(), "fastboot", OS_COMMANDS);
    E2e::growSystemImage(dir.path());
    KadrelRun run;
    run.lab.addDevice(QStringLiteral("phone3"), QStringLiteral("fastboot"), E2e::slowPhone("PHONE3", 4, 60000));
    run.start({"--non-interactive", "-f", file});
    QVERIFY2(E2e::waitForRunningCall(run, "fastboot", "flash system"), qPrintable(run.text()));
    // Tools are running before the signal, so noToolLeft afterwards shows kadrel itself ended
    // them.
    QVERIFY(!run.lab.runningPids().isEmpty());
    ::kill(pid_t(run.process.processId()), SIGTERM);
    const int code = run.finish();
    // A negative code from finish is taken as kadrel not having ended by itself after SIGTERM.
    QVERIFY2(code >= 0, "kadrel did not end by itself after SIGTERM");
    QVERIFY2(run.text().contains(QStringLiteral("Interrupted by signal 15")), qPrintable(run.text()));
    QVERIFY(E2e::noToolLeft(run));
    // The killed command never ended by itself.
    QVERIFY(run.commandsOf("fastboot").filter(QStringLiteral("flash system")).isEmpty());
}

QTEST_GUILESS_MAIN(TestE2eFaults)
#include "tst_e2e_faults.moc"
