// One provisioning job against the simulated device world: the order of its
// installs and pushes, paths with blanks and quotes, failures logged as
// failures, a stop before the start and during a hanging push, and an adb
// that cannot start.

#include "QAPKThread.h"

#include "DeviceLab.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "Utils.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// One bound for every wait in this file, so a stuck job or a hanging simulated adb fails its check
// instead of blocking the run.
constexpr int LONG_WAIT_MS = 30000;

// A finished job, waited for within the limit (false on timeout).
bool runToEnd(QAPKThread& job)
{
    // wait() returns false while the thread is still running at the limit, which QVERIFY then
    // reports as a stuck job.
    job.start();
    return job.wait(LONG_WAIT_MS);
}

} // namespace

class TestApkThread : public QObject
{
    Q_OBJECT

private slots:
    // A new lab and temporary folder for each test function, so recorded adb calls, device faults,
    // transfers and files never carry over from one test to the next.
    void init();
    void cleanup();
    void installsThenPushesInOrder();
    void pathsWithBlanksAndQuotes();
    void listsThatDoNotPairPushNothing();
    void failuresAreLoggedAsFailures_data();
    void failuresAreLoggedAsFailures();
    void stopBeforeStartRunsNothing();
    void stopEndsAHangingPush();
    void adbThatCannotStart();

private:
    QString file(const QString& name, const QByteArray& content = "data");
    QList<QStringList> adbCommands() const;

    std::unique_ptr<DeviceLab> lab;
    std::unique_ptr<QTemporaryDir> files;
};

void TestApkThread::init()
{
    lab = std::make_unique<DeviceLab>();
    files = std::make_unique<QTemporaryDir>();
    QVERIFY(lab->isValid() && files->isValid());
    // The one simulated device answers to serial SN1; every job below addresses SN1, so each adb
    // call lands on it.
    lab->addDevice(QStringLiteral("dev1"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("SN1")}});
    // The program's adb path is pointed at the lab's adb so QAPKThread runs the simulator;
    // adbThatCannotStart later replaces it with a tool that cannot run.
    QVERIFY(Utils::setAdbPath(DeviceLab::adbPath()));
}

void TestApkThread::cleanup()
{
    lab.reset();
    files.reset();
}

QString TestApkThread::file(const QString& name, const QByteArray& content)
{
    const QString path = files->filePath(name);
    // Names may hold folders, such as "my apps/...", so the parent folders are made before the
    // write.
    QDir().mkpath(QFileInfo(path).absolutePath());
    writeTestFile(path, content);
    return path;
}

// adb's arguments after -s SERIAL, in call order.
QList<QStringList> TestApkThread::adbCommands() const
{
    // Each entry is one recorded adb call in call order, kept whole; the checks below include the
    // leading "-s", "SN1" pair, and mid(2) drops it where only the command matters.
    QList<QStringList> commands;
    for (const QStringList& argv : lab->argvs(QStringLiteral("adb")))
        commands << argv;
    return commands;
}

void TestApkThread::installsThenPushesInOrder()
{
    const QString a = file(QStringLiteral("a.apk"));
    const QString b = file(QStringLiteral("b.apk"));
    const QString d1 = file(QStringLiteral("d1.bin"));
    const QString d2 = file(QStringLiteral("d2.bin"));
    LogCapture logs;
    // Two packages, then two data files with two destinations paired by position: d1 goes to the
    // folder "/sdcard/", d2 to the full file name.
    QAPKThread job(QStringLiteral("SN1"), {a, b}, {d1, d2}, {QStringLiteral("/sdcard/"), QStringLiteral("/data/local/tmp/x.bin")});
    QVERIFY(runToEnd(job));

    const QString s = QStringLiteral("-s");
    const QString sn = QStringLiteral("SN1");
    // Every install comes before any push, in list order, and each call names the device by its
    // serial.
    QCOMPARE(adbCommands(), (QList<QStringList>{{s, sn, QStringLiteral("install"), a},
                                                 {s, sn, QStringLiteral("install"), b},
                                                 {s, sn, QStringLiteral("push"), d1, QStringLiteral("/sdcard/")},
                                                 {s, sn, QStringLiteral("push"), d2, QStringLiteral("/data/local/tmp/x.bin")}}));
    // The log quotes the adb path and each file argument, so the expected command text is built
    // the same way.
    const QString adb = QLatin1Char('"') + DeviceLab::adbPath() + QLatin1Char('"');
    const QString firstCommand = QStringLiteral("%1 -s SN1 install \"%2\"").arg(adb, a);
    // A command logs one line with " ..." when it starts and one with " OK " when it succeeds,
    // both carrying the same command text.
    QVERIFY(logs.has(INFO, QStringLiteral("Executing ") + firstCommand + QStringLiteral(" ...")));
    QVERIFY(logs.has(INFO, QStringLiteral("Executing ") + firstCommand + QStringLiteral(" OK ")));
    // Four commands, so four OK lines, and no error line at all.
    QCOMPARE(logs.count(INFO, QStringLiteral(" OK ")), 4);
    QVERIFY(logs.texts(ERROR).isEmpty());

    // The lab's device record keeps one transfer per adb call (installs included); the fourth
    // keeps the remote name exactly as given.
    const QJsonArray transfers = lab->device(QStringLiteral("dev1")).value(QStringLiteral("transfers")).toArray();
    QCOMPARE(transfers.size(), 4);
    QCOMPARE(transfers.at(3).toObject().value(QStringLiteral("remote")).toString(), QStringLiteral("/data/local/tmp/x.bin"));
}

void TestApkThread::pathsWithBlanksAndQuotes()
{
    // Blanks, an apostrophe and double quotes in file names must reach adb as single unchanged
    // arguments.
    const QString apk = file(QStringLiteral("my apps/it's \"new\".apk"));
    const QString data = file(QStringLiteral("data dir/a \"b\" c.txt"));
    const QString destination = QStringLiteral("/sdcard/my files/a \"b\" c.txt");
    QAPKThread job(QStringLiteral("SN1"), {apk}, {data}, {destination});
    QVERIFY(runToEnd(job));
    const QList<QStringList> commands = adbCommands();
    QCOMPARE(commands.size(), 2);
    QCOMPARE(commands.at(0).mid(2), (QStringList{QStringLiteral("install"), apk}));
    QCOMPARE(commands.at(1).mid(2), (QStringList{QStringLiteral("push"), data, destination}));
    const QJsonArray transfers = lab->device(QStringLiteral("dev1")).value(QStringLiteral("transfers")).toArray();
    QCOMPARE(transfers.size(), 2);
    QCOMPARE(transfers.at(1).toObject().value(QStringLiteral("remote")).toString(), destination);
}

void TestApkThread::listsThatDoNotPairPushNothing()
{
    const QString a = file(QStringLiteral("a.apk"));
    LogCapture logs;
    // The data list has one file and the destination list none, so they do not pair and no push
    // runs; the same package listed three times is installed three times.
    QAPKThread job(QStringLiteral("SN1"), {a, a, a}, {file(QStringLiteral("d"))}, {});
    QVERIFY(runToEnd(job));
    QCOMPARE(adbCommands().size(), 3);
    for (const QStringList& command : adbCommands())
        QCOMPARE(command.at(2), QStringLiteral("install"));

    // Empty lists give a job that runs no command and logs nothing.
    QAPKThread nothing(QStringLiteral("SN1"), {}, {}, {});
    // Cleared here so lines of the first job do not count for the empty one.
    logs.clear();
    QVERIFY(runToEnd(nothing));
    QVERIFY(logs.lines().isEmpty());
}

void TestApkThread::failuresAreLoggedAsFailures_data()
{
    // fault is a rule the lab applies to matching adb calls; failure is text the first error line
    // must contain.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("failure");
    // devsim copies the real clients: a legacy refusal is "Failure [...]" on
    // stdout with exit 0, a push error goes to stderr with exit 1.
    QTest::newRow("install refused, exit 0") << R"({"on": "adb install*", "do": "fail", "message": "INSTALL_FAILED_OLDER_SDK"})"
                                             << QStringLiteral("Failure [INSTALL_FAILED_OLDER_SDK]");
    QTest::newRow("push refused") << R"({"on": "adb push*", "do": "fail", "message": "remote No space left on device"})"
                                  << QStringLiteral("adb: error: remote No space left on device");
    // A command that prints nothing but exits 1 is still a failure, reported by its exit code.
    QTest::newRow("exit code only") << R"({"on": "adb install*", "do": "output", "stdout": "", "stderr": "", "exit": 1})"
                                    << QStringLiteral("adb exited with code 1");
    // The device leaves during the install, so the push that follows fails too; this is the row
    // with two error lines.
    QTest::newRow("device unplugged") << R"({"on": "adb install*", "do": "disappear"})" << QStringLiteral("error: closed");
}

void TestApkThread::failuresAreLoggedAsFailures()
{
    QFETCH(QString, fault);
    QFETCH(QString, failure);
    // The fault is set before the job starts, so it applies to the first matching adb call.
    lab->fault(QStringLiteral("dev1"), fault);
    const QString apk = file(QStringLiteral("a.apk"));
    const QString data = file(QStringLiteral("d.bin"));
    LogCapture logs;
    QAPKThread job(QStringLiteral("SN1"), {apk}, {data}, {QStringLiteral("/sdcard/")});
    QVERIFY(runToEnd(job));
    const QStringList errors = logs.texts(ERROR);
    // Every other row faults only one of the two commands, so it gives exactly one error.
    QCOMPARE(errors.size(), QTest::currentDataTag() == QByteArray("device unplugged") ? 2 : 1);
    QVERIFY2(errors.first().contains(failure), qPrintable(errors.first()));
    // A failure line carries the same "Executing <command>" text as a success, with the failure in
    // place of " OK ".
    QVERIFY(errors.first().startsWith(QStringLiteral("Executing ")));
    QVERIFY(!errors.first().endsWith(QStringLiteral(" OK ")));
    // The failure does not stop the job: the push was tried.
    QCOMPARE(adbCommands().size(), 2);
}

void TestApkThread::stopBeforeStartRunsNothing()
{
    LogCapture logs;
    QAPKThread job(QStringLiteral("SN1"), {file(QStringLiteral("a.apk"))}, {}, {});
    // stop() before start() makes the run return with nothing logged and without starting adb.
    job.stop();
    QVERIFY(runToEnd(job));
    QVERIFY(logs.lines().isEmpty());
    QVERIFY(lab->calls(QStringLiteral("adb"), false).isEmpty());
}

void TestApkThread::stopEndsAHangingPush()
{
    // Every push hangs until its process is killed.
    lab->fault(QStringLiteral("dev1"), R"({"on": "adb push*", "do": "hang"})");
    const QString data = file(QStringLiteral("big.bin"));
    LogCapture logs;
    // No packages: two pushes of the same file, each to the "/sdcard/" folder.
    QAPKThread job(QStringLiteral("SN1"), {}, {data, data}, {QStringLiteral("/sdcard/"), QStringLiteral("/sdcard/")});
    job.start();
    // Waits until the hanging push process exists, so stop() lands during the push and not before
    // it starts.
    QTRY_VERIFY_WITH_TIMEOUT(!lab->runningPids().isEmpty(), LONG_WAIT_MS);
    QVERIFY(job.isRunning());
    job.stop();
    // The job must end after stop() even though adb never returns by itself, and its process must
    // be gone afterwards.
    QVERIFY(job.wait(LONG_WAIT_MS));
    QTRY_VERIFY_WITH_TIMEOUT(lab->runningPids().isEmpty(), LONG_WAIT_MS);
    // The killed push is a failure; the second one never started.
    QCOMPARE(logs.count(INFO, QStringLiteral(" ...")), 1);
    QCOMPARE(logs.texts(ERROR).size(), 1);
    QVERIFY(logs.texts(ERROR).first().endsWith(QStringLiteral(":adb did not end normally (stopped or crashed)")));
}

void TestApkThread::adbThatCannotStart()
{
    // The configured tool loses its execute bit after it was taken.
    const QString tool = files->filePath(QStringLiteral("tool"));
    writeTestScript(tool, "#!/bin/sh\nexit 0\n");
    QVERIFY(Utils::setAdbPath(tool));
    QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner));
    LogCapture logs;
    QAPKThread job(QStringLiteral("SN1"), {file(QStringLiteral("a.apk")), file(QStringLiteral("b.apk"))}, {}, {});
    QVERIFY(runToEnd(job));
    // Each command is tried, and each is reported as failed.
    QCOMPARE(logs.count(INFO, QStringLiteral(" ...")), 2);
    QCOMPARE(logs.texts(ERROR).size(), 2);
}

QTEST_GUILESS_MAIN(TestApkThread)
#include "tst_apkthread.moc"
