/*
 * Drives FlashDeviceThreadWorker against a fake adb shell script written into a temporary folder,
 * whose path is set once for the whole test case. The script appends its arguments to calls.log,
 * picks the step from its third argument, then hangs or prints that step's .out file. Tests steer
 * it by creating those files with answer(), and init() deletes them all before each test. Tests
 * run the worker directly through start, wait and result, or through a device's blocking check and
 * its background check, then compare the result and the logged command lines.
 */
#include "FlashDevice.h"
#include "FlashDeviceThreadWorker.h"
#include "TestFiles.h"
#include "Utils.h"
#include "WorkerLimits.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// The worker's adb steps against a small fake adb written by the test: it
// records each command line and answers from files, or hangs on request.
namespace {

// $1 and $2 are -s and the serial, so $3 names the command; anything but root or wait-for-device
// counts as the events step. The call is logged before any hang, and exec makes the sleep take
// over the process, so ending that process ends the hang.
const char* const kFakeAdb = R"(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$*" >> "$dir/calls.log"
case "$3" in
  root) step=root ;;
  wait-for-device) step=wait ;;
  *) step=events ;;
esac
[ -e "$dir/$step.hang" ] && exec sleep 300
[ -e "$dir/$step.out" ] && cat "$dir/$step.out"
exit 0
)";

} // namespace

class TestCrashEventWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void runsTheThreeStepsInOrder();
    void rootErrorStopsAtOnce();
    void hungStepGivesToolFailure_data();
    void hungStepGivesToolFailure();
    void missingAdbGivesToolFailure();
    void blockingCheckOnDevice();
    void signalFormReportsOnceAndCleansUp();
    void parentWaitsForARunningCheck();

private:
    void answer(const QString& step, const QByteArray& output);
    QStringList calls() const;
    FlashDevicePtr mainOsDevice(const QString& serial) const;

    // Holds the fake adb and its files for the whole test case; QTemporaryDir removes it when the
    // test object is destroyed.
    QTemporaryDir m_dir;
};

void TestCrashEventWorker::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString adb = m_dir.filePath(QStringLiteral("adb"));
    writeTestScript(adb, kFakeAdb);
    QVERIFY(Utils::setAdbPath(adb));
}

void TestCrashEventWorker::init()
{
    // Without this, a .hang or .out file left by an earlier test would still steer the fake adb.
    for (const char* name : {"calls.log", "root.out", "wait.out", "events.out", "root.hang", "wait.hang", "events.hang"})
        QFile::remove(m_dir.filePath(QString::fromLatin1(name)));
}

void TestCrashEventWorker::answer(const QString& step, const QByteArray& output)
{
    QFile file(m_dir.filePath(step));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(output);
}

QStringList TestCrashEventWorker::calls() const
{
    QFile file(m_dir.filePath(QStringLiteral("calls.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A missing log means no adb ran and gives an empty list; SkipEmptyParts drops the empty piece
    // after the last line feed.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

FlashDevicePtr TestCrashEventWorker::mainOsDevice(const QString& serial) const
{
    const FlashDevicePtr device = FlashDevicePtr::create(FlashDevice::DeviceProp(), 0);
    device->setOsSerial(serial);
    device->setStatus(FlashDevice::MOS_STATUS);
    return device;
}

void TestCrashEventWorker::runsTheThreeStepsInOrder()
{
    answer(QStringLiteral("root.out"), "adbd is already running as root\n");
    answer(QStringLiteral("events.out"), "{\"uploaded\":1,\"logsuploaded\":0,\"crashdir\":\"/data/c0\"}\n");
    // wait has no .out file, so the fake adb prints nothing for it and exits 0, which is enough to
    // pass that step.
    FlashDeviceThreadWorker worker(QStringLiteral("RHB7N18"));
    worker.start();
    QVERIFY(worker.wait(60000));
    // logsuploaded 0 with a crash folder gives NOT_UPLOADED.
    QCOMPARE(worker.result(), int(PendingLogs::NOT_UPLOADED));
    QCOMPARE(calls(), (QStringList{"-s RHB7N18 root", "-s RHB7N18 wait-for-device",
                                   "-s RHB7N18 shell faultrec getevent --full -j"}));
}

void TestCrashEventWorker::rootErrorStopsAtOnce()
{
    // An 'Error' line on stdout with exit status 0 stops the worker after the single root call.
    answer(QStringLiteral("root.out"), "Error: insufficient permissions\n");
    answer(QStringLiteral("events.out"), "");
    FlashDeviceThreadWorker worker(QStringLiteral("RHB7N18"));
    worker.start();
    QVERIFY(worker.wait(60000));
    QCOMPARE(worker.result(), int(PendingLogs::TOOL_FAILED));
    QCOMPARE(calls(), QStringList{"-s RHB7N18 root"});
}

void TestCrashEventWorker::hungStepGivesToolFailure_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("callsMade");
    // callsMade includes the hung call, because the script logs before sleeping: a hung root gives
    // 1, a hung faultrec 3.
    QTest::newRow("root") << "root" << 1;
    QTest::newRow("wait-for-device") << "wait" << 2;
    QTest::newRow("faultrec") << "events" << 3;
}

void TestCrashEventWorker::hungStepGivesToolFailure()
{
    QFETCH(QString, step);
    QFETCH(int, callsMade);
    WorkerLimits limits;
    // The hung step gets 1000 ms instead of running into the script's 300-second sleep.
    limits.lower(step, 1000);
    answer(step + QStringLiteral(".hang"), "");
    answer(QStringLiteral("events.out"), "");

    FlashDeviceThreadWorker worker(QStringLiteral("RHB7N18"));
    worker.start();
    QVERIFY(worker.wait(60000));
    QCOMPARE(worker.result(), int(PendingLogs::TOOL_FAILED));
    QCOMPARE(calls().size(), callsMade);
}

void TestCrashEventWorker::missingAdbGivesToolFailure()
{
    // The path is set while the script exists; the file is then moved away so the worker starts an
    // adb that is not there.
    QVERIFY(Utils::setAdbPath(m_dir.filePath(QStringLiteral("adb"))));
    const QString saved = Utils::getAdbPath();
    QVERIFY(QFile::rename(saved, saved + QStringLiteral(".away")));
    FlashDeviceThreadWorker worker(QStringLiteral("RHB7N18"));
    worker.start();
    const bool finished = worker.wait(60000);
    // Renamed back before the checks, since a failing QVERIFY returns at once and would leave the
    // later tests without adb.
    QVERIFY(QFile::rename(saved + QStringLiteral(".away"), saved));
    QVERIFY(finished);
    QCOMPARE(worker.result(), int(PendingLogs::TOOL_FAILED));
}

void TestCrashEventWorker::blockingCheckOnDevice()
{
    answer(QStringLiteral("root.out"), "restarting adbd as root\n");
    answer(QStringLiteral("events.out"), "{\"uploaded\":1,\"logsuploaded\":1,\"crashdir\":\"/data/c0\"}\n");
    const FlashDevicePtr device = mainOsDevice(QStringLiteral("SER-1"));
    // checkPendingLogs blocks until the worker is done; logs uploaded with a crash folder gives
    // ALL_UPLOADED.
    QCOMPARE(device->checkPendingLogs(), int(PendingLogs::ALL_UPLOADED));
    // The device's OS serial is what reaches adb after -s.
    QCOMPARE(calls().first(), QStringLiteral("-s SER-1 root"));
}

void TestCrashEventWorker::signalFormReportsOnceAndCleansUp()
{
    answer(QStringLiteral("events.out"), "{\"uploaded\":0,\"logsuploaded\":0,\"crashdir\":\"\"}\n");
    const FlashDevicePtr device = mainOsDevice(QStringLiteral("SER-2"));
    QPointer<FlashDeviceThreadWorker> worker = device->startPendingLogsCheck();
    QVERIFY(worker);
    QSignalSpy checked(worker.data(), &FlashDeviceThreadWorker::pendingLogsChecked);
    // Exactly one result is emitted for the check.
    QTRY_COMPARE_WITH_TIMEOUT(checked.count(), 1, 60000);
    QCOMPARE(checked.first().first().toInt(), int(PendingLogs::NOT_UPLOADED));
    QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 30000); // deletes itself once finished
}

void TestCrashEventWorker::parentWaitsForARunningCheck()
{
    WorkerLimits limits;
    // Set directly rather than through lower(); the WorkerLimits above still puts it back when the
    // test ends.
    FlashDeviceThreadWorker::getEventLimitMs = 1000;
    answer(QStringLiteral("events.hang"), "");
    const FlashDevicePtr device = mainOsDevice(QStringLiteral("SER-3"));
    auto* owner = new QObject;
    // The worker gets owner as its parent, so deleting owner takes the worker with it.
    QPointer<FlashDeviceThreadWorker> worker = device->startPendingLogsCheck(owner);
    QVERIFY(worker);
    QTRY_COMPARE_WITH_TIMEOUT(calls().size(), 3, 30000); // faultrec is hanging now
    delete owner; // must wait for the thread, not destroy it running
    // Null right after the delete: the worker is gone by the time deleting its owner returns.
    QVERIFY(worker.isNull());
}

QTEST_GUILESS_MAIN(TestCrashEventWorker)
#include "tst_crasheventworker.moc"
