// State folder, scenarios, devsim ctl, harness errors and fault matching.

#include "DeviceLab.h"
#include "DevsimState.h"
#include "Faults.h"
#include "ToolRun.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

// Each slot creates its own DeviceLab. devsim is driven through its ctl subcommands or through the
// tool names it serves.
class TestState : public QObject
{
    Q_OBJECT

private:
    // BNX_SOURCE_DIR is pasted next to a string literal, so it must expand to a quoted string.
    static QString scenario(const char* name) { return QStringLiteral(BNX_SOURCE_DIR "/tools/devsim/scenarios/") + QLatin1String(name); }

    // Every ctl call runs the devsim binary with "ctl" put in front of the given arguments.
    static ToolRun ctl(const QStringList& args) { return ToolRun::run(DeviceLab::devsimPath(), QStringList{QStringLiteral("ctl")} + args); }

private slots:
    void ctlCreatesListsAndSettles()
    {
        DeviceLab lab;
        const ToolRun created = ctl({QStringLiteral("create"), scenario("lab-all.json")});
        QCOMPARE(created.exit, 0);
        const ToolRun list = ctl({QStringLiteral("list")});
        QCOMPARE(list.exit, 0);
        // list prints the id padded to 13 columns and the serial padded to 17, followed by the
        // mode.
        QVERIFY(list.out.contains("phone1       RHB7N18          android"));
        QVERIFY(list.out.contains("board1       BLANK001         soc"));
        QVERIFY(list.out.contains("eth1"));
        // Creating the scenario also builds a sysfs-like tree under usbRoot; the idVendor file
        // exists for bus 1, port 2.
        QVERIFY(QFileInfo(lab.usbRoot() + QStringLiteral("/bus/usb/devices/1-2/idVendor")).exists());

        // rebootMs 100 keeps the reboot short, so the polling below finishes quickly.
        lab.updateDevice(QStringLiteral("phone1"), QJsonObject{{QStringLiteral("timing"), QJsonObject{{QStringLiteral("rebootMs"), 100}}}});
        QCOMPARE(ToolRun::run(DeviceLab::adbPath(), {QStringLiteral("-s"), QStringLiteral("RHB7N18"), QStringLiteral("reboot"),
                                                     QStringLiteral("bootloader")}).exit, 0);
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Each poll runs settle and then list, and stops once phone1 shows up in fastboot
                // mode.
                return ctl({QStringLiteral("settle")}).exit == 0
                       && ctl({QStringLiteral("list")}).out.contains("phone1       RHB7N18          fastboot");
            },
            30000));
        const ToolRun journal = ctl({QStringLiteral("journal"), QStringLiteral("adb")});
        // The journal has a start line with exit "-" and a matching end line with exit=0, each
        // giving the device id and the full arguments.
        QVERIFY(journal.out.contains("start adb exit=- device=phone1 -s RHB7N18 reboot bootloader"));
        QVERIFY(journal.out.contains("end adb exit=0 device=phone1 -s RHB7N18 reboot bootloader"));
    }

    void ctlEditsDevices()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("dev1"), QStringLiteral("android"));
        QCOMPARE(ctl({QStringLiteral("mode"), QStringLiteral("dev1"), QStringLiteral("fastboot")}).exit, 0);
        QCOMPARE(lab.mode(QStringLiteral("dev1")), QStringLiteral("fastboot"));
        QCOMPARE(ctl({QStringLiteral("fault"), QStringLiteral("dev1"), QStringLiteral(R"({"on":"fastboot getvar *","do":"fail"})")}).exit, 0);
        QCOMPARE(lab.device(QStringLiteral("dev1")).value(QStringLiteral("faults")).toArray().size(), 1);
        // set applies the given keys to the device's JSON; show then prints it with a space after
        // each colon.
        QCOMPARE(ctl({QStringLiteral("set"), QStringLiteral("dev1"), QStringLiteral(R"({"battery":12})")}).exit, 0);
        QCOMPARE(lab.device(QStringLiteral("dev1")).value(QStringLiteral("battery")).toInt(), 12);
        QVERIFY(ctl({QStringLiteral("show"), QStringLiteral("dev1")}).out.contains("\"battery\": 12"));
        // An unknown device id makes ctl exit 126.
        QCOMPARE(ctl({QStringLiteral("mode"), QStringLiteral("nope"), QStringLiteral("fastboot")}).exit, 126);
    }

    void ctlEndsLeftovers()
    {
        DeviceLab lab;
        QProcess blocked;
        // No device has the serial NOBODY, so the call keeps waiting instead of ending.
        blocked.start(DeviceLab::fastbootPath(), {QStringLiteral("-s"), QStringLiteral("NOBODY"), QStringLiteral("getvar"), QStringLiteral("x")});
        QVERIFY(blocked.waitForStarted());
        // The test waits until the lab lists the waiting pid, so kill-leftovers has something to
        // find.
        QTRY_COMPARE_WITH_TIMEOUT(lab.runningPids().size(), 1, 30000);
        QCOMPARE(ctl({QStringLiteral("kill-leftovers")}).exit, 0);
        QVERIFY(blocked.waitForFinished(30000));
        // CrashExit means the process was ended from outside rather than exiting by itself.
        QCOMPARE(blocked.exitStatus(), QProcess::CrashExit);
    }

    void malformedInputGivesHarnessError_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("not json") << QByteArray("{ devices: [") << QByteArray("devsim: bad scenario");
        QTest::newRow("array") << QByteArray("[]") << QByteArray("not a JSON object");
        QTest::newRow("no serial") << QByteArray(R"({"devices":[{"id":"a"}]})") << QByteArray("serial missing");
        QTest::newRow("bad id") << QByteArray(R"({"devices":[{"id":"../x","serial":"A"}]})") << QByteArray("device id '../x'");
        QTest::newRow("bad mode") << QByteArray(R"({"devices":[{"id":"a","serial":"A","mode":"warp"}]})") << QByteArray("unknown mode");
        // Port 0 is rejected, and the message gives the allowed range 1..15.
        QTest::newRow("port 0") << QByteArray(R"({"devices":[{"id":"a","serial":"A","usb":{"ports":[0]}}]})") << QByteArray("1..15");
        // No bus is given, and the message names port 1-2, so devices without a bus are placed on
        // bus 1.
        QTest::newRow("same port") << QByteArray(R"({"devices":[{"id":"a","serial":"A","usb":{"ports":[2]}},{"id":"b","serial":"B","usb":{"ports":[2]}}]})")
                                   << QByteArray("two devices on USB port 1-2");
        QTest::newRow("faults not array") << QByteArray(R"({"devices":[{"id":"a","serial":"A","faults":{}}]})") << QByteArray("faults must be an array");
    }

    void malformedInputGivesHarnessError()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, message);
        DeviceLab lab;
        QTemporaryDir dir;
        // The scenario file goes into a separate temporary folder, apart from the lab's state.
        QFile f(dir.filePath(QStringLiteral("bad.json")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        const ToolRun r = ctl({QStringLiteral("create"), f.fileName()});
        QCOMPARE(r.exit, 126);
        // QVERIFY2 prints the actual stderr if the check fails, which shows which message came out
        // instead.
        QVERIFY2(r.err.startsWith("devsim: ") && r.err.contains(message), r.err.constData());
    }

    void corruptDeviceFileGivesHarnessError()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("dev1"), QStringLiteral("android"));
        QFile f(lab.statePath() + QStringLiteral("/devices/dev1.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The JSON is cut off in the middle of a value, so parsing the file fails.
        f.write("{\"id\": \"dev1\", \"serial\": ");
        f.close();
        const ToolRun r = ToolRun::run(DeviceLab::adbPath(), {QStringLiteral("devices")});
        QCOMPARE(r.exit, 126);
        QVERIFY(r.err.startsWith("devsim: bad state file "));
        // The listing fails with 126 and prints nothing on stdout, so a broken file never looks
        // like an empty device list.
        QVERIFY(r.out.isEmpty());
    }

    void missingStateIsReported()
    {
        DeviceLab lab;
        // env -u removes DEVSIM_STATE only for the child process, even when the test's own
        // environment sets it. The result is exit 125 with this exact message.
        const ToolRun unset = ToolRun::run(QStringLiteral("/usr/bin/env"), {QStringLiteral("-u"), QStringLiteral("DEVSIM_STATE"),
                                                                           DeviceLab::adbPath(), QStringLiteral("devices")});
        QCOMPARE(unset.exit, 125);
        QCOMPARE(unset.err, QByteArray("devsim: DEVSIM_STATE not set\n"));
        QTemporaryDir empty;
        // DEVSIM_STATE points to an empty folder, which is reported as a bad state folder with
        // exit 126.
        const ToolRun noConfig = ToolRun::run(DeviceLab::fastbootPath(), {QStringLiteral("devices")}, ToolRun::kLimitMs,
                                              {QStringLiteral("DEVSIM_STATE=") + empty.path()});
        QCOMPARE(noConfig.exit, 126);
        QVERIFY(noConfig.err.startsWith("devsim: bad state folder"));
    }

    // Each device has its own lock: a call that changes a device waits only
    // for that device, and gives up with the harness code after the lock
    // time-out (lowered here; by default it waits two minutes).
    void lockTimeoutAndIndependentDevices()
    {
        DeviceLab lab;
        // Device a stays locked, b shows that other devices are not blocked, and c gets a stale
        // lock file.
        lab.addDevice(QStringLiteral("a"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("S1")}});
        lab.addDevice(QStringLiteral("b"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("S2")}});
        lab.addDevice(QStringLiteral("c"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("S3")}});
        const QStringList lowLimit{QStringLiteral("DEVSIM_LOCK_TIMEOUT_MS=300")};
        QProcess patient;
        {
            // held owns device a's lock until the closing brace. Releasing it there is what lets
            // patient finish.
            const StateLock held(DevsimState(lab.statePath()), StateLock::deviceLock(QStringLiteral("a")));
            const ToolRun r = ToolRun::run(DeviceLab::adbPath(), {"-s", "S1", "reboot"}, ToolRun::kLimitMs, lowLimit);
            QCOMPARE(r.exit, 125);
            QVERIFY(r.err.startsWith("devsim: state lock timeout"));
            QVERIFY(r.out.isEmpty());
            // A call that timed out on the lock prints nothing on stdout and leaves the mode
            // unchanged, yet it is still logged with exit 125.
            QCOMPARE(lab.mode(QStringLiteral("a")), QStringLiteral("android"));
            const QList<QJsonObject> failed = lab.calls(QStringLiteral("adb"));
            QCOMPARE(failed.size(), 1);
            QCOMPARE(failed.first().value(QStringLiteral("exit")).toInt(), 125);
            // Another device, and the listing, do not wait for device a.
            QCOMPARE(ToolRun::run(DeviceLab::adbPath(), {"-s", "S2", "reboot"}, ToolRun::kLimitMs, lowLimit).exit, 0);
            QCOMPARE(ToolRun::run(DeviceLab::adbPath(), {"devices"}, ToolRun::kLimitMs, lowLimit).exit, 0);
            // With the normal limit a call on device a waits for the lock.
            patient.start(DeviceLab::adbPath(), {"-s", "S1", "reboot"});
            QVERIFY(patient.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(lab.runningPids().contains(patient.processId()), 30000);
            // patient has no lowered limit. Still running after 500 ms, longer than the 300 ms
            // limit the other calls use, it shows that the default wait is longer.
            QVERIFY(!patient.waitForFinished(500));
        }
        QVERIFY(patient.waitForFinished(30000));
        QCOMPARE(patient.exitCode(), 0);
        // After the lock is released, the reboot goes through and device a's history is no longer
        // empty.
        QVERIFY(!lab.history(QStringLiteral("a")).isEmpty());
        // A lock file left behind by a holder that died does not block.
        QProcess gone;
        // /bin/true ends at once, which gives a pid that no longer runs.
        gone.start(QStringLiteral("/bin/true"));
        QVERIFY(gone.waitForStarted());
        const qint64 deadPid = gone.processId();
        QVERIFY(gone.waitForFinished());
        QFile stale(lab.statePath() + QStringLiteral("/locks/device.c"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        // The lock file holds the pid, "devsim" and the host name, each on its own line. Because
        // that pid is dead on this host, the call on c gets through within the 300 ms limit.
        stale.write(QByteArray::number(deadPid) + "\ndevsim\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        stale.close();
        QCOMPARE(ToolRun::run(DeviceLab::adbPath(), {"-s", "S3", "reboot"}, ToolRun::kLimitMs, lowLimit).exit, 0);
    }

    void personaByName()
    {
        DeviceLab lab;
        // devsim picks the tool it plays either from its first argument or from the name it was
        // started under. An unknown name makes it exit 2.
        const ToolRun viaDevsim = ToolRun::run(DeviceLab::devsimPath(), {QStringLiteral("heimdall"), QStringLiteral("version")});
        QCOMPARE(viaDevsim.out, QByteArray("v1.4.2\n"));
        const ToolRun viaLink = ToolRun::run(DeviceLab::heimdallPath(), {QStringLiteral("version")});
        QCOMPARE(viaLink.out, QByteArray("v1.4.2\n"));
        QCOMPARE(ToolRun::run(DeviceLab::devsimPath(), {QStringLiteral("telnet")}).exit, 2);
    }

    void patternMatching_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matches");
        QTest::newRow("prefix words") << "fastboot flash system" << "fastboot flash system /a/system.img" << true;
        QTest::newRow("exact") << "adb shell getprop ro.bootmode" << "adb shell getprop ro.bootmode" << true;
        // Patterns match whole words: "sys" does not match "system".
        QTest::newRow("not a word prefix") << "fastboot flash sys" << "fastboot flash system /a" << false;
        QTest::newRow("star") << "fastboot getvar *" << "fastboot getvar product" << true;
        // A star glued to the last word also matches nothing at all, so "adb reboot*" matches "adb
        // reboot".
        QTest::newRow("star glued") << "adb reboot*" << "adb reboot" << true;
        QTest::newRow("other tool") << "adb reboot*" << "fastboot reboot" << false;
        QTest::newRow("tool only") << "vantixFlashTool" << "vantixFlashTool -1 a b c d e none none 0" << true;
        // An empty pattern never matches.
        QTest::newRow("empty") << "" << "adb devices" << false;
    }

    void patternMatching()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        QFETCH(bool, matches);
        QCOMPARE(Faults::matches(pattern, text), matches);
    }

    void selectorIsRemovedFromFaultText()
    {
        // With the third argument true, "-s X" and "-S 100M" are dropped together with their
        // values, leaving the tool name and the command words.
        QCOMPARE(Faults::commandText(QStringLiteral("fastboot"),
                                     {QStringLiteral("-s"), QStringLiteral("X"), QStringLiteral("-S"), QStringLiteral("100M"),
                                      QStringLiteral("flash"), QStringLiteral("system"), QStringLiteral("f")},
                                     true),
                 QStringLiteral("fastboot flash system f"));
    }
};

// QTEST_GUILESS_MAIN runs these tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestState)
#include "tst_state.moc"
