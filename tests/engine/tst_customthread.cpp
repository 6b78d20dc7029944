/*
 * Runs QCustomThread jobs on a QThreadPool against a DeviceLab of simulated devices. Each job
 * carries a serial, a tool path, a time limit and arguments. The tests check the argument list
 * handed to the tool, the mode the simulated device ends in, and the warnings that LogCapture
 * collects. init builds a fresh lab for each test, and cleanup drains the pool before dropping the
 * lab, so no job still runs against a destroyed lab. RunningTools follows the hung tool's process
 * to show that it really ends.
 */
#include "DeviceLab.h"
#include "LogCapture.h"
#include "QCustomThread.h"
#include "RunningTools.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonObject>
#include <QThreadPool>
#include <QtTest>

#include <memory>

namespace {

// Limit of the hung tool: far longer than a loaded machine takes to start
// it, as the test must see it running before the limit ends it.
constexpr int HUNG_TOOL_LIMIT_MS = 10000;

// waitForDone(20) returns false while jobs remain. Processing events between polls lets queued
// cross-thread calls reach this thread while the pool drains.
void waitForPool(QThreadPool& pool)
{
    while (!pool.waitForDone(20))
        QCoreApplication::processEvents();
}

} // namespace

class TestCustomThread : public QObject
{
    Q_OBJECT

    std::unique_ptr<DeviceLab> lab;
    // Jobs are handed over as raw new pointers. The pool deletes each one after its run, because
    // QRunnable auto-deletes by default.
    QThreadPool pool;

private slots:
    void initTestCase()
    {
        // Registering LOGLEVEL by name lets values of that type travel through queued connections
        // between the pool threads and this one.
        qRegisterMetaType<LOGLEVEL>("LOGLEVEL");
    }

    void init()
    {
        lab = std::make_unique<DeviceLab>();
        QVERIFY(lab->isValid());
    }

    void cleanup()
    {
        // The pool is drained before the lab is reset, because a job still running could otherwise
        // call a tool whose simulated world no longer exists.
        waitForPool(pool);
        lab.reset();
    }

    void commandText()
    {
        // commandText is the text used for logging, with blanks padding "-s ABC123". argumentList
        // is the argv the tool actually receives.
        const QCustomThread job("ABC123", "/usr/bin/adb", 20000, {"reboot", "bootloader"});
        QCOMPARE(job.commandText(), QString("\"/usr/bin/adb\"  -s ABC123  reboot bootloader"));
        QCOMPARE(job.argumentList(), QStringList({"-s", "ABC123", "reboot", "bootloader"}));
        // With an empty argument list the job falls back to a plain "reboot".
        const QCustomThread reboot("ABC123", "/usr/bin/adb", 20000, {});
        QCOMPARE(reboot.commandText(), QString("\"/usr/bin/adb\"  -s ABC123   reboot")); // the default keeps its blank
        QCOMPARE(reboot.argumentList(), QStringList({"-s", "ABC123", "reboot"}));
    }

    void argumentVector_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("argv");
        QTest::addColumn<QString>("landsIn");

        // landsIn is the mode the simulated device has to reach after the call. For example, adb
        // reboot bootloader moves it from android to fastboot.
        QTest::newRow("adb reboot bootloader") << "android" << "adb" << QStringList{"reboot", "bootloader"}
                                               << QStringList{"-s", "ABC123", "reboot", "bootloader"} << "fastboot";
        QTest::newRow("default reboot") << "android" << "adb" << QStringList{}
                                        << QStringList{"-s", "ABC123", "reboot"} << "android";
        QTest::newRow("fastboot reboot") << "fastboot" << "fastboot" << QStringList{"reboot"}
                                         << QStringList{"-s", "ABC123", "reboot"} << "android";
        QTest::newRow("shut down") << "android" << "adb"
                                   << QStringList{"shell", "am", "start", "-a",
                                                  "android.intent.action.ACTION_REQUEST_SHUTDOWN"}
                                   << QStringList{"-s", "ABC123", "shell", "am", "start", "-a",
                                                  "android.intent.action.ACTION_REQUEST_SHUTDOWN"}
                                   << "off";
    }

    void argumentVector()
    {
        QFETCH(QString, mode);
        QFETCH(QString, tool);
        QFETCH(QStringList, args);
        QFETCH(QString, landsIn);
        lab->addDevice("dev1", mode, {{"serial", "ABC123"}});
        // The adb rows run the lab's adb and the other rows run its fastboot.
        const QString path = tool == "adb" ? DeviceLab::adbPath() : DeviceLab::fastbootPath();
        LogCapture log;
        pool.start(new QCustomThread("ABC123", path, 20000, args));
        waitForPool(pool);
        // QTEST compares against the "argv" column. value(0) is the first recorded call, or an
        // empty list when nothing ran, so a missing call fails the compare.
        QTEST(lab->argvs(tool).value(0), "argv");
        QVERIFY(lab->waitForMode("dev1", landsIn, 30000));
        QCOMPARE(log.count(WARNING, "Timeout"), 0);
    }

    void serialIsOneArgument()
    {
        lab->addDevice("dev1", "android", {{"serial", "ABC123"}});
        // A serial with a blank in it stays a single argv element. The simulated device therefore
        // sees no extra "reboot" word, keeps its android mode and records no history.
        pool.start(new QCustomThread("ABC123 reboot", DeviceLab::adbPath(), 20000, {"reboot"}));
        waitForPool(pool);
        QCOMPARE(lab->argvs("adb").value(0), QStringList({"-s", "ABC123 reboot", "reboot"}));
        QCOMPARE(lab->mode("dev1"), QString("android"));
        QVERIFY(lab->history("dev1").isEmpty());
    }

    void timeoutLogsAndTheToolIsKilled()
    {
        lab->addDevice("dev1", "android", {{"serial", "ABC123"}});
        // The fault makes any adb reboot call hang, so only the job's time limit can end it.
        lab->fault("dev1", QJsonObject{{"on", "adb reboot*"}, {"do", "hang"}});
        LogCapture log;
        pool.start(new QCustomThread("ABC123", DeviceLab::adbPath(), HUNG_TOOL_LIMIT_MS, {"reboot", "bootloader"}));
        // waitFor returns the tool's pid once the tool is seen running. The pid is needed
        // afterwards to prove that the process is gone.
        const qint64 pid = RunningTools::waitFor(*lab, "adb", "reboot");
        QVERIFY(pid > 0);
        waitForPool(pool);
        const QString command = "\"" + DeviceLab::adbPath() + "\"  -s ABC123  reboot bootloader";
        // Exactly one warning is expected: "Timeout (10000ms) " followed by the same command text
        // that commandText builds.
        QCOMPARE(log.texts(WARNING), QStringList({QString("Timeout (%1ms) ").arg(HUNG_TOOL_LIMIT_MS) + command}));
        // The pool deleted the job right after its run; its destructor killed the tool.
        QVERIFY(lab->runningPids().isEmpty());
        // On Linux the /proc entry disappears once the process has ended and been reaped, so its
        // absence confirms the kill.
        QVERIFY(!QFileInfo::exists(QString("/proc/%1").arg(pid)));
    }

    void toolThatCannotStart()
    {
        LogCapture log;
        // A tool path that does not exist produces the same "Timeout" warning, once, with the
        // quoted path.
        pool.start(new QCustomThread("ABC123", lab->statePath() + "/no-such-tool", 20000, {"reboot"}));
        waitForPool(pool);
        QCOMPARE(log.count(WARNING, "Timeout (20000ms) \"" + lab->statePath() + "/no-such-tool\""), 1);
    }

    void emptySerialRunsNothing()
    {
        lab->addDevice("dev1", "android", {{"serial", "ABC123"}});
        LogCapture log;
        // An empty serial makes the job run no tool at all and log a single "No device serial"
        // warning.
        pool.start(new QCustomThread("", DeviceLab::adbPath(), 20000, {"reboot"}));
        waitForPool(pool);
        QVERIFY(lab->calls("adb", false).isEmpty());
        QCOMPARE(log.count(WARNING, "No device serial"), 1);
    }
};

QTEST_GUILESS_MAIN(TestCustomThread)
#include "tst_customthread.moc"
