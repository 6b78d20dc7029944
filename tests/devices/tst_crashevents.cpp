/*
 * Runs the pending-logs check of a main-OS Android device against a DeviceLab world, whose adb
 * answers from each device's JSON fields and injected faults. Each test builds a fresh lab, adds a
 * device under kSerial and points Utils at the lab's adb. It then compares checkPendingLogs'
 * result with the adb argument lists the lab recorded, which follow the order root,
 * wait-for-device, faultrec getevent. Hang tests use WorkerLimits to shorten one step's limit for
 * that test alone, then wait until the lab has no adb process left. The last test drives the same
 * check through the signal of a worker started in the background.
 */
#include "DeviceLab.h"
#include "FlashDevice.h"
#include "FlashDeviceThreadWorker.h"
#include "Utils.h"
#include "WorkerLimits.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

// The crash-event check of an Android device in the main OS, against the
// simulated device world: what faultrec answers, and how adb fails.
namespace {

const QString kSerial = QStringLiteral("RHB7N18");
// The shell command whose text keys the faultrec answer; it must reach adb split into separate
// arguments after 'shell'.
const QString kGetEvent = QStringLiteral("faultrec getevent --full -j");

// Nests the stdout text as the answer to kGetEvent under the device's shell field; callers add the
// serial field themselves.
QJsonObject faultrecAnswer(const QString& stdoutText)
{
    return QJsonObject{{"shell", QJsonObject{{kGetEvent, QJsonObject{{"stdout", stdoutText}}}}}};
}

} // namespace

class TestCrashEvents : public QObject
{
    Q_OBJECT

private slots:
    void faultrecAnswers_data();
    void faultrecAnswers();
    void rootErrorStopsBeforeOtherSteps_data();
    void rootErrorStopsBeforeOtherSteps();
    void hungAdbIsEndedAtItsLimit_data();
    void hungAdbIsEndedAtItsLimit();
    void unknownSerialGivesToolFailure();
    void signalFormOnTheSameWorld();

private:
    static FlashDevicePtr mainOsDevice(const QString& serial);
};

// Default properties with OS serial and MOS status set; the serial is what the check passes to adb
// after -s.
FlashDevicePtr TestCrashEvents::mainOsDevice(const QString& serial)
{
    const FlashDevicePtr device = FlashDevicePtr::create(FlashDevice::DeviceProp(), 0);
    device->setOsSerial(serial);
    device->setStatus(FlashDevice::MOS_STATUS);
    return device;
}

void TestCrashEvents::faultrecAnswers_data()
{
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<int>("result");

    // A line meeting every rule: uploaded, logs uploaded and a crash folder given.
    const QString uploaded = QStringLiteral("{\"uploaded\":1,\"logsuploaded\":1,\"crashdir\":\"/data/logs/crash0\"}\n");
    // The rule knows the shell's answer on phones before Android 7.
    QTest::newRow("device has no faultrec") << QJsonObject{{"legacyShell", true}} << int(PendingLogs::TOOL_FAILED);
    // Help or argument-error text instead of JSON gives UNSUPPORTED, not MALFORMED.
    QTest::newRow("argument error") << faultrecAnswer("checkArgs failed\n") << int(PendingLogs::UNSUPPORTED);
    QTest::newRow("usage") << faultrecAnswer("usage: faultrec getevent [--full] [-j]\n")
                           << int(PendingLogs::UNSUPPORTED);
    // Truncated JSON, a missing logsuploaded key and a non-number uploaded value are all
    // MALFORMED.
    QTest::newRow("malformed JSON") << faultrecAnswer("{\"uploaded\":1,\"logsuploaded\":\n")
                                    << int(PendingLogs::MALFORMED);
    QTest::newRow("key missing") << faultrecAnswer("{\"uploaded\":1,\"crashdir\":\"\"}\n")
                                 << int(PendingLogs::MALFORMED);
    QTest::newRow("uploaded as text") << faultrecAnswer("{\"uploaded\":\"x\",\"logsuploaded\":1,\"crashdir\":\"\"}\n")
                                      << int(PendingLogs::MALFORMED);
    // No line at all means nothing is waiting: ALL_UPLOADED.
    QTest::newRow("no event") << faultrecAnswer("") << int(PendingLogs::ALL_UPLOADED);
    QTest::newRow("every event uploaded") << faultrecAnswer(uploaded + uploaded) << int(PendingLogs::ALL_UPLOADED);
    // logsuploaded 0 matters only with a crash folder: an empty crashdir still counts as uploaded,
    // while /data/logs/crash1 two rows down makes it NOT_UPLOADED.
    QTest::newRow("logs without crash folder")
        << faultrecAnswer("{\"uploaded\":1,\"logsuploaded\":0,\"crashdir\":\"\"}\n") << int(PendingLogs::ALL_UPLOADED);
    // One line with uploaded 0 is enough, even after a good line.
    QTest::newRow("event not uploaded")
        << faultrecAnswer(uploaded + "{\"uploaded\":0,\"logsuploaded\":0,\"crashdir\":\"\"}\n")
        << int(PendingLogs::NOT_UPLOADED);
    QTest::newRow("logs of a crash not uploaded")
        << faultrecAnswer("{\"uploaded\":1,\"logsuploaded\":0,\"crashdir\":\"/data/logs/crash1\"}\r\n")
        << int(PendingLogs::NOT_UPLOADED);
    // The answer is decided at the first not-uploaded line, so the malformed line after it does
    // not turn the result into MALFORMED.
    QTest::newRow("decided before a malformed line")
        << faultrecAnswer("{\"uploaded\":0,\"logsuploaded\":0,\"crashdir\":\"\"}\nnot json\n")
        << int(PendingLogs::NOT_UPLOADED);
}

void TestCrashEvents::faultrecAnswers()
{
    QFETCH(QJsonObject, fields);
    QFETCH(int, result);
    DeviceLab lab;
    QVERIFY(lab.isValid());
    // The rows carry no serial; it is added here so the lab device and the checked device share
    // kSerial.
    fields.insert(QStringLiteral("serial"), kSerial);
    lab.addDevice(QStringLiteral("phone"), QStringLiteral("android"), fields);
    QVERIFY(Utils::setAdbPath(DeviceLab::adbPath()));

    QCOMPARE(mainOsDevice(kSerial)->checkPendingLogs(), result);
    const QList<QStringList> argvs = lab.argvs(QStringLiteral("adb"));
    // Exactly these three calls in this order: for every row the check makes no retry and no
    // further adb command.
    QCOMPARE(argvs, (QList<QStringList>{{"-s", kSerial, "root"},
                                        {"-s", kSerial, "wait-for-device"},
                                        {"-s", kSerial, "shell", "faultrec", "getevent", "--full", "-j"}}));
}

void TestCrashEvents::rootErrorStopsBeforeOtherSteps_data()
{
    QTest::addColumn<QString>("fault");
    // stdout starting with 'Error' counts as a root failure even with exit status 0; the next row
    // fails on stderr with exit 1.
    QTest::newRow("Error on stdout")
        << R"({"on": "adb root", "do": "output", "stdout": "Error: adbd is still starting\n"})";
    QTest::newRow("error on stderr")
        << R"({"on": "adb root", "do": "output", "stderr": "error: device offline\n", "exit": 1})";
}

void TestCrashEvents::rootErrorStopsBeforeOtherSteps()
{
    QFETCH(QString, fault);
    DeviceLab lab;
    // faultrec would answer NOT_UPLOADED here, so TOOL_FAILED with the single root call shows the
    // check stopped before the other steps.
    QJsonObject fields = faultrecAnswer("{\"uploaded\":0,\"logsuploaded\":0,\"crashdir\":\"\"}\n");
    fields.insert(QStringLiteral("serial"), kSerial);
    lab.addDevice(QStringLiteral("phone"), QStringLiteral("android"), fields);
    lab.fault(QStringLiteral("phone"), fault);
    QVERIFY(Utils::setAdbPath(DeviceLab::adbPath()));

    QCOMPARE(mainOsDevice(kSerial)->checkPendingLogs(), int(PendingLogs::TOOL_FAILED));
    QCOMPARE(lab.argvs(QStringLiteral("adb")), (QList<QStringList>{{"-s", kSerial, "root"}}));
}

void TestCrashEvents::hungAdbIsEndedAtItsLimit_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("finishedCalls");
    // finishedCalls excludes the hung call itself: a hung root leaves 0 recorded calls, a hung
    // faultrec 2.
    QTest::newRow("root") << "adb root" << "root" << 0;
    QTest::newRow("wait-for-device") << "adb wait-for-device" << "wait" << 1;
    QTest::newRow("faultrec") << "adb shell faultrec*" << "events" << 2;
}

void TestCrashEvents::hungAdbIsEndedAtItsLimit()
{
    QFETCH(QString, pattern);
    QFETCH(QString, step);
    QFETCH(int, finishedCalls);
    // Declared first so it is destroyed last, putting the limits back when the test ends.
    WorkerLimits limits;
    // 1500 ms on the hung step only; the other steps keep their limits.
    limits.lower(step, 1500);
    DeviceLab lab;
    QJsonObject fields = faultrecAnswer("");
    fields.insert(QStringLiteral("serial"), kSerial);
    lab.addDevice(QStringLiteral("phone"), QStringLiteral("android"), fields);
    lab.fault(QStringLiteral("phone"), QJsonObject{{"on", pattern}, {"do", "hang"}});
    QVERIFY(Utils::setAdbPath(DeviceLab::adbPath()));

    QCOMPARE(mainOsDevice(kSerial)->checkPendingLogs(), int(PendingLogs::TOOL_FAILED));
    QCOMPARE(lab.argvs(QStringLiteral("adb")).size(), finishedCalls);
    // The lab must see no adb process left, so reaching the limit ended the hung adb instead of
    // leaving it running.
    QTRY_VERIFY_WITH_TIMEOUT(lab.runningPids().isEmpty(), 30000); // the hung adb was ended
}

void TestCrashEvents::unknownSerialGivesToolFailure()
{
    WorkerLimits limits;
    // wait-for-device is the step that waits here, so only its limit is lowered to keep the test
    // short.
    limits.lower("wait", 1500);
    DeviceLab lab;
    // The device is added without a serial field, and the check below asks for NOSUCHDEVICE.
    lab.addDevice(QStringLiteral("phone"), QStringLiteral("android"), faultrecAnswer(""));
    QVERIFY(Utils::setAdbPath(DeviceLab::adbPath()));
    // "adb root" answers that the device is not found; wait-for-device then
    // waits for it until its limit.
    QCOMPARE(mainOsDevice(QStringLiteral("NOSUCHDEVICE"))->checkPendingLogs(), int(PendingLogs::TOOL_FAILED));
    QTRY_VERIFY_WITH_TIMEOUT(lab.runningPids().isEmpty(), 30000);
}

void TestCrashEvents::signalFormOnTheSameWorld()
{
    DeviceLab lab;
    QJsonObject fields = faultrecAnswer("{\"uploaded\":1,\"logsuploaded\":0,\"crashdir\":\"/data/logs/c2\"}\n");
    fields.insert(QStringLiteral("serial"), kSerial);
    // With the root field set to restart, the check must still get past root: the faultrec line,
    // logs not uploaded with a crash folder, gives NOT_UPLOADED.
    fields.insert(QStringLiteral("root"), QStringLiteral("restart"));
    lab.addDevice(QStringLiteral("phone"), QStringLiteral("android"), fields);
    QVERIFY(Utils::setAdbPath(DeviceLab::adbPath()));

    const FlashDevicePtr device = mainOsDevice(kSerial);
    QPointer<FlashDeviceThreadWorker> worker = device->startPendingLogsCheck();
    QVERIFY(worker);
    QSignalSpy checked(worker.data(), &FlashDeviceThreadWorker::pendingLogsChecked);
    // Exactly one emission within 60 s, whose first argument is the result.
    QTRY_COMPARE_WITH_TIMEOUT(checked.count(), 1, 60000);
    QCOMPARE(checked.first().first().toInt(), int(PendingLogs::NOT_UPLOADED));
    // The QPointer turns null once the worker has deleted itself after finishing.
    QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 30000);
}

QTEST_GUILESS_MAIN(TestCrashEvents)
#include "tst_crashevents.moc"
