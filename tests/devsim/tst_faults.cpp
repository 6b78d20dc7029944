// Fault injection, hang handling and many fakes at once.

#include "DeviceLab.h"
#include "ProcessState.h"
#include "ToolRun.h"

#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Each helper forwards the arguments and the limit to ToolRun::run with the path DeviceLab gives
// for that tool, so a test passes limitMs only when it needs something other than
// ToolRun::kLimitMs.
ToolRun fastboot(const QStringList& args, int limitMs = ToolRun::kLimitMs) { return ToolRun::run(DeviceLab::fastbootPath(), args, limitMs); }
ToolRun adb(const QStringList& args, int limitMs = ToolRun::kLimitMs) { return ToolRun::run(DeviceLab::adbPath(), args, limitMs); }
}

// Each slot builds its own DeviceLab on the stack. The only state shared between slots is the
// temporary folder and the image path that initTestCase sets up.
class TestFaults : public QObject
{
    Q_OBJECT

private:
    // tmp lives as long as the test object, so the image written in initTestCase stays on disk for
    // every later slot.
    QTemporaryDir tmp;
    QString image;

    // Adds one fastboot-mode device. Tests use its id "d" for lab queries and its serial "FB1" on
    // tool command lines. An empty fault string adds no fault, so callers that want a plain device
    // just omit it.
    void addFastbootDevice(DeviceLab& lab, const QString& fault = QString())
    {
        lab.addDevice(QStringLiteral("d"), QStringLiteral("fastboot"), {{QStringLiteral("serial"), QStringLiteral("FB1")}});
        if (!fault.isEmpty())
            lab.fault(QStringLiteral("d"), fault);
    }

private slots:
    void initTestCase()
    {
        image = tmp.filePath(QStringLiteral("system.img"));
        QFile f(image);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 300000 bytes. The hang test expects the sending label to read 292 KB (300000 / 1024 =
        // 292.97, shown as a whole number). QFile closes and flushes when f goes out of scope.
        f.write(QByteArray(300000, 's'));
    }

    // The hang fault stops the fake after it prints the Sending label. The test kills the process
    // itself, then checks that the lab lists no leftover pid and records no flashed partition.
    void hangIsKilledByCallerAndLeavesNothing()
    {
        DeviceLab lab;
        addFastbootDevice(lab, QStringLiteral(R"({"on": "fastboot flash system", "do": "hang"})"));
        // QProcess is used instead of ToolRun because the test must read stderr while the process
        // is still running and then kill it.
        QProcess p;
        p.start(DeviceLab::fastbootPath(), {"-s", "FB1", "flash", "system", image});
        QVERIFY(p.waitForStarted());
        QByteArray err;
        // The label is padded with spaces to 51 characters, the column where the fake prints the
        // status word. Matching the padded text makes sure the fake really stopped after the
        // label.
        const QByteArray label = QStringLiteral("Sending 'system' (292 KB)").leftJustified(51).toUtf8();
        QVERIFY(QTest::qWaitFor(
            [&] {
                // stderr arrives in pieces, so it is accumulated and startsWith always checks from
                // the first byte.
                err += p.readAllStandardError();
                return err.startsWith(label);
            },
            30000));
        // The pid is read before the kill, because QProcess::processId returns 0 once the process
        // is no longer running.
        const qint64 pid = p.processId();
        QVERIFY(lab.runningPids().contains(pid));
        p.kill();
        QVERIFY(p.waitForFinished(30000));
        // These checks run after waitForFinished. The ended process must not stay in the lab's
        // running list, and the interrupted flash must leave no record.
        QVERIFY(RunningTools::ended(pid));
        QVERIFY(lab.runningPids().isEmpty());
        QVERIFY(lab.flashed(QStringLiteral("d")).isEmpty());
    }

    // With hangCapMs at 300, a hang fault ends on its own with exit 124 and a message. This covers
    // a fake that no caller kills.
    void hangCapEndsLeakedFake()
    {
        DeviceLab lab;
        lab.setConfig(QStringLiteral("hangCapMs"), 300);
        addFastbootDevice(lab, QStringLiteral(R"({"on": "fastboot getvar *", "do": "hang"})"));
        // Nothing kills this call; ToolRun returns only because the cap ends the hang.
        const ToolRun r = fastboot({"-s", "FB1", "getvar", "product"});
        QCOMPARE(r.exit, 124);
        QVERIFY(r.err.endsWith("devsim: hang cap reached\n"));
        // The single recorded fastboot call carries the exit 124, so an end caused by the cap is
        // still written to the call log.
        const QList<QJsonObject> ends = lab.calls(QStringLiteral("fastboot"));
        QCOMPARE(ends.size(), 1);
        QCOMPARE(ends.first().value(QStringLiteral("exit")).toInt(), 124);
        // No device has this serial, so the fake waits for it to appear. The same 300 ms cap ends
        // that wait with 124 as well.
        const ToolRun waiting = fastboot({"-s", "NOBODY", "reboot"});
        QCOMPARE(waiting.exit, 124);
    }

    void failTwiceThenSucceed()
    {
        DeviceLab lab;
        // "times": 2 makes the fault fire on the first two matching calls only.
        addFastbootDevice(lab, QStringLiteral(R"({"on": "fastboot flash system", "do": "fail", "message": "flash write failure", "times": 2})"));
        for (int attempt = 0; attempt < 2; ++attempt) {
            const ToolRun r = fastboot({"-s", "FB1", "flash", "system", image});
            QCOMPARE(r.exit, 1);
            // A failed flash prints the Writing label padded to 51 columns, then FAILED with the
            // remote message, then the fastboot error line, and exits 1.
            QVERIFY(r.err.contains(QStringLiteral("Writing 'system'").leftJustified(51).toUtf8() + "FAILED (remote: 'flash write failure')\n"
                                   "fastboot: error: Command failed\n"));
        }
        // The third attempt passes because the fault's count is used up. flashed() holding exactly
        // one entry shows that the two failed attempts recorded nothing.
        QCOMPARE(fastboot({"-s", "FB1", "flash", "system", image}).exit, 0);
        QCOMPARE(lab.flashed(QStringLiteral("d")).size(), 1);
        // Other partitions were never affected.
        QCOMPARE(fastboot({"-s", "FB1", "flash", "boot", image}).exit, 0);
    }

    void skipLetsFirstMatchesPass()
    {
        DeviceLab lab;
        // "skip": 1 lets the first matching call through and "times": 1 fails only the next one.
        // The calls therefore go pass, fail, pass.
        addFastbootDevice(lab, QStringLiteral(R"({"on": "fastboot getvar product", "do": "fail", "message": "nope", "skip": 1, "times": 1})"));
        QVERIFY(fastboot({"-s", "FB1", "getvar", "product"}).err.startsWith("product: simboard\n"));
        const ToolRun failed = fastboot({"-s", "FB1", "getvar", "product"});
        QVERIFY(failed.err.contains("FAILED (remote: 'nope')"));
        // A failed getvar still exits 0, unlike the failed flash in failTwiceThenSucceed, which
        // exits 1.
        QCOMPARE(failed.exit, 0);
        QVERIFY(fastboot({"-s", "FB1", "getvar", "product"}).err.startsWith("product: simboard\n"));
    }

    void disappearDuringCommand_data()
    {
        // In the "before" row the device vanishes before the data is sent, so no OKAY appears. In
        // the "after" row the Sending step has already printed OKAY.
        QTest::addColumn<QString>("phase");
        QTest::addColumn<bool>("sendingOkay");
        QTest::newRow("before") << "before" << false;
        QTest::newRow("after") << "after" << true;
    }

    void disappearDuringCommand()
    {
        QFETCH(QString, phase);
        QFETCH(bool, sendingOkay);
        DeviceLab lab;
        // "flash *" matches a flash of any partition. The phase is put into the JSON text through
        // arg().
        addFastbootDevice(lab, QStringLiteral(R"({"on": "fastboot flash *", "do": "disappear", "phase": "%1"})").arg(phase));
        const ToolRun r = fastboot({"-s", "FB1", "flash", "system", image});
        QCOMPARE(r.exit, 1);
        // Both phases end with the same write error and exit 1; only whether OKAY appears differs.
        QVERIFY(r.err.contains("FAILED (Write to device failed (No such device))\n"));
        QCOMPARE(r.err.contains("OKAY"), sendingOkay);
        // The device's mode becomes "gone", and a later fastboot listing no longer shows it.
        QCOMPARE(lab.mode(QStringLiteral("d")), QStringLiteral("gone"));
        QVERIFY(fastboot({QStringLiteral("devices")}).out.isEmpty());
    }

    void adbDisappears()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("a"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("S1")}});
        lab.fault(QStringLiteral("a"), R"({"on": "adb push*", "do": "disappear"})");
        const ToolRun r = adb({"-s", "S1", "push", image, "/data/x"});
        // The whole of stderr is compared, so the fake may print nothing else there. Afterwards
        // the adb listing holds only its header and a blank line.
        QCOMPARE(r.err, QByteArray("error: closed\n"));
        QCOMPARE(r.exit, 1);
        QCOMPARE(adb({"devices"}).out, QByteArray("List of devices attached\n\n"));
    }

    void disappearOnReboot()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("a"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("S1")}});
        lab.fault(QStringLiteral("a"), R"({"on": "adb reboot*", "do": "disappear-on-reboot"})");
        // The reboot command itself succeeds. The device goes "gone" only later, so the test polls
        // for up to 5000 ms instead of checking at once.
        QCOMPARE(adb({"-s", "S1", "reboot", "bootloader"}).exit, 0);
        QVERIFY(lab.waitForMode(QStringLiteral("a"), QStringLiteral("gone"), 5000));
        // The device never shows up in fastboot either, even though the command asked for the
        // bootloader.
        QVERIFY(fastboot({QStringLiteral("devices")}).out.isEmpty());
    }

    void rebootToOtherMode()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("a"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("S1")}});
        // reboot-to replaces the mode the reboot would reach: asked for the bootloader, the device
        // comes back in android.
        lab.fault(QStringLiteral("a"), R"({"on": "adb reboot bootloader", "do": "reboot-to", "mode": "android"})");
        QCOMPARE(adb({"-s", "S1", "reboot", "bootloader"}).exit, 0);
        QVERIFY(lab.waitForMode(QStringLiteral("a"), QStringLiteral("android"), 5000));
    }

    void listingFaults()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("a"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("S1")}});
        // The offline fault fires once, on the listing. It leaves the device offline for 60000 ms,
        // so get-state, which the pattern does not match, is refused as well.
        lab.fault(QStringLiteral("a"), R"({"on": "adb devices", "do": "offline", "ms": 60000, "times": 1})");
        QCOMPARE(adb({"devices"}).out, QByteArray("List of devices attached\nS1\toffline\n\n"));
        QCOMPARE(adb({"-s", "S1", "get-state"}).err, QByteArray("error: device offline\n"));
        // Setting offlineUntil to 0 ends the offline period early, so the next listing shows
        // "device" without waiting 60 s.
        lab.updateDevice(QStringLiteral("a"), {{QStringLiteral("offlineUntil"), 0}});
        QCOMPARE(adb({"devices"}).out, QByteArray("List of devices attached\nS1\tdevice\n\n"));
        // "adb *" matches every adb command, and no times is given, so this fault stays in force
        // for the rest of the test.
        lab.fault(QStringLiteral("a"), R"({"on": "adb *", "do": "noperm"})");
        QVERIFY(adb({"devices"}).out.contains("S1\tno permissions ("));
        QVERIFY(adb({"-s", "S1", "get-state"}).err.startsWith("error: insufficient permissions for device"));
    }

    void replacedAnswers()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("a"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("S1")}});
        // An output fault replaces the answer with the given stdout text, unchanged.
        lab.fault(QStringLiteral("a"), R"({"on": "adb shell getprop ro.bootmode", "do": "output", "stdout": "charger\n"})");
        // The fault can also be passed as a QJsonObject. Here "exit" sets the exit code, and the
        // error text goes to stdout because that is where the fault puts it.
        lab.fault(QStringLiteral("a"), QJsonObject{{QStringLiteral("on"), QStringLiteral("adb push*")}, {QStringLiteral("do"), QStringLiteral("output")},
                                                   {QStringLiteral("stdout"), QStringLiteral("adb: error: remote couldn't create file\n")},
                                                   {QStringLiteral("exit"), 1}});
        QCOMPARE(adb({"-s", "S1", "shell", "getprop", "ro.bootmode"}).out, QByteArray("charger\n"));
        const ToolRun push = adb({"-s", "S1", "push", image, "/data/x"});
        QCOMPARE(push.out, QByteArray("adb: error: remote couldn't create file\n"));
        QCOMPARE(push.exit, 1);
        // A failing shell command: stderr and exit 1 (or "code"), on an old
        // phone stdout and exit 0.
        lab.fault(QStringLiteral("a"), R"({"on": "adb shell rm*", "do": "fail", "message": "rm: /x: Permission denied"})");
        // With no "code" given, the fail fault exits 1 and prints its message to stderr with a
        // newline added.
        const ToolRun rm = adb({"-s", "S1", "shell", "rm", "/x"});
        QCOMPARE(rm.out, QByteArray());
        QCOMPARE(rm.err, QByteArray("rm: /x: Permission denied\n"));
        QCOMPARE(rm.exit, 1);
        // On a device with legacyShell set, the same kind of fault prints the message on stdout
        // instead, and the exit stays 0.
        lab.addDevice(QStringLiteral("old"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("S2")}, {QStringLiteral("legacyShell"), true}});
        lab.fault(QStringLiteral("old"), R"({"on": "adb shell rm*", "do": "fail", "message": "rm failed for /x, Permission denied"})");
        const ToolRun oldRm = adb({"-s", "S2", "shell", "rm", "/x"});
        QCOMPARE(oldRm.out, QByteArray("rm failed for /x, Permission denied\n"));
        QCOMPARE(oldRm.err, QByteArray());
        QCOMPARE(oldRm.exit, 0);
    }

    void okayAndExitCodeFaults()
    {
        DeviceLab lab;
        // no-okay lets the flash exit 0 but leaves OKAY out of the output. The exit fault keeps
        // the normal output, OKAY included, but exits with the given code.
        addFastbootDevice(lab, QStringLiteral(R"({"on": "fastboot flash system", "do": "no-okay", "times": 1})"));
        lab.fault(QStringLiteral("d"), R"({"on": "fastboot flash boot", "do": "exit", "code": 1})");
        const ToolRun noOkay = fastboot({"-s", "FB1", "flash", "system", image});
        QCOMPARE(noOkay.exit, 0);
        QVERIFY(!noOkay.err.contains("OKAY"));
        const ToolRun exit1 = fastboot({"-s", "FB1", "flash", "boot", image});
        QCOMPARE(exit1.exit, 1);
        QVERIFY(exit1.err.contains("OKAY"));
    }

    void crashAndDelay()
    {
        DeviceLab lab;
        addFastbootDevice(lab, QStringLiteral(R"({"on": "fastboot getvar product", "do": "crash", "times": 1})"));
        lab.fault(QStringLiteral("d"), R"({"on": "fastboot getvar version", "do": "delay", "ms": 300})");
        const ToolRun crashed = fastboot({"-s", "FB1", "getvar", "product"});
        // The test checks the crashed flag, not the exit code, because a crashed process has no
        // normal exit.
        QVERIFY(crashed.crashed);
        // The delay fault only holds the answer back by 300 ms; the answer itself is the normal
        // one.
        QVERIFY(fastboot({"-s", "FB1", "getvar", "version"}).err.startsWith("version: 0.4\n"));
    }

    // "hold" answers normally once its file exists; without the file the
    // hang cap ends it.
    void holdUntilFile_data()
    {
        // In the "released" row the file is created while the fake is holding. In the "hang cap"
        // row it is never created, and the lowered cap ends the call.
        QTest::addColumn<bool>("released");
        QTest::newRow("released") << true;
        QTest::newRow("hang cap") << false;
    }

    void holdUntilFile()
    {
        QFETCH(bool, released);
        DeviceLab lab;
        // Only the capped row lowers the cap. The released row keeps the default cap so the call
        // is still waiting when the file appears.
        if (!released)
            lab.setConfig(QStringLiteral("hangCapMs"), 300);
        // The release file lives in the lab's home folder and does not exist until the test
        // creates it.
        const QString go = lab.homePath() + QStringLiteral("/go");
        addFastbootDevice(lab, QStringLiteral(R"({"on": "fastboot getvar version", "do": "hold", "until": "%1"})").arg(go));
        QProcess held;
        held.start(DeviceLab::fastbootPath(), {"-s", "FB1", "getvar", "version"});
        QVERIFY(held.waitForStarted());
        // calls with false also lists calls that have not ended. Once the start is logged, the
        // fake is holding, and creating the file after that point really tests the release.
        QTRY_VERIFY_WITH_TIMEOUT(!lab.calls(QStringLiteral("fastboot"), false).isEmpty(), 30000);
        if (released) {
            QVERIFY(lab.runningPids().contains(held.processId()));
            QFile file(go);
            // Opening the file for writing creates it empty; its existence alone is what releases
            // the hold.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // It may have ended already (the cap is short): wait for its state.
        QTRY_COMPARE_WITH_TIMEOUT(held.state(), QProcess::NotRunning, 30000);
        if (released) {
            QCOMPARE(held.exitCode(), 0);
            QVERIFY(held.readAllStandardError().startsWith("version: 0.4\n"));
        } else {
            // In the capped row the exit is 124, the same code as in hangCapEndsLeakedFake.
            QCOMPARE(held.exitCode(), 124);
        }
        // In both rows the pid is gone from the lab's running list once the process has stopped.
        QVERIFY(lab.runningPids().isEmpty());
    }

    void deviceIndependentFault()
    {
        DeviceLab lab;
        // The device id "*" lets the fault match a call tied to no device, such as the listing.
        lab.fault(QStringLiteral("*"), R"({"on": "adb devices", "do": "hang", "times": 1})");
        // The hang prints nothing: wait until the call has started (and so
        // used up the fault), then end it.
        QProcess hung;
        hung.start(DeviceLab::adbPath(), {"devices"});
        QVERIFY(hung.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!lab.calls(QStringLiteral("adb"), false).isEmpty(), 30000);
        // Still running after 300 ms shows that the hang took hold.
        QVERIFY(!hung.waitForFinished(300));
        hung.kill();
        QVERIFY(hung.waitForFinished(30000));
        // The single use of the fault went to the killed call, so this listing answers normally.
        QCOMPARE(adb({"devices"}).exit, 0);
    }

    void flashToolBatteryLowAndFailure()
    {
        DeviceLab lab;
        // The soc device is identified by socSerial, which the flash tool takes as its first
        // argument.
        lab.addDevice(QStringLiteral("b"), QStringLiteral("soc"), {{QStringLiteral("socSerial"), QStringLiteral("SOC9")}});
        lab.fault(QStringLiteral("b"), R"({"on": "vantixFlashTool", "do": "fail", "message": "DnX timeout", "code": 3, "times": 1})");
        // Both runs use the same arguments, so only the fault differs between them.
        const QStringList args{"SOC9", image, image, "", "", "0x1", "none", "none", "0"};
        const ToolRun failed = ToolRun::run(DeviceLab::flashToolPath(), args);
        QCOMPARE(failed.exit, 3);
        // The fail fault's "code" becomes the exit code (3). The status line naming the message
        // and the serial goes to stdout, and the device stays in soc mode.
        QVERIFY(failed.out.contains("VANTIX-STATUS--Error: DnX timeout USBSN: SOC9\n"));
        QCOMPARE(lab.mode(QStringLiteral("b")), QStringLiteral("soc"));
        // The earlier fail fault had "times": 1 and is used up, so only battery-low applies now.
        // It exits 0, so only the output shows the low battery.
        lab.fault(QStringLiteral("b"), R"({"on": "vantixFlashTool", "do": "battery-low"})");
        const ToolRun low = ToolRun::run(DeviceLab::flashToolPath(), args);
        QCOMPARE(low.exit, 0);
        QVERIFY(low.out.contains("BATI"));
        QVERIFY(low.out.contains("BATI: battery level too low for flashing USBSN: SOC9\n"));
    }

    void sixteenParallelFlashes()
    {
        DeviceLab lab;
        constexpr int kDevices = 16;
        for (int i = 0; i < kDevices; ++i)
            lab.addDevice(QStringLiteral("d%1").arg(i), QStringLiteral("fastboot"),
                          {{QStringLiteral("serial"), QStringLiteral("PAR%1").arg(i)},
                           {QStringLiteral("usb"), QJsonObject{{QStringLiteral("bus"), 1 + 2 * (i / 8)}, {QStringLiteral("ports"), QJsonArray{1 + i % 8}}}}});
        QList<QProcess*> procs;
        for (int i = 0; i < kDevices; ++i) {
            // Parenting to this makes sure the processes are freed even if a QVERIFY in the wait
            // loop returns early, before qDeleteAll.
            auto* p = new QProcess(this);
            p->start(DeviceLab::fastbootPath(), {"-s", QStringLiteral("PAR%1").arg(i), "flash", "system", image});
            procs.append(p);
            // The scan keeps listing while the flashes run.
            auto* scan = new QProcess(this);
            scan->start(DeviceLab::adbPath(), {QStringLiteral("devices")});
            procs.append(scan);
        }
        // std::as_const keeps the range-for from detaching the QList.
        for (QProcess* p : std::as_const(procs)) {
            QVERIFY(p->waitForFinished(60000));
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            // Every process, flashes and listings alike, must end normally with exit 0.
            QCOMPARE(p->exitCode(), 0);
        }
        qDeleteAll(procs);
        for (int i = 0; i < kDevices; ++i)
            QCOMPARE(lab.flashed(QStringLiteral("d%1").arg(i)).size(), 1);
        const QList<QJsonObject> all = lab.calls(QString(), false);
        // kDevices flashes plus kDevices listings make 32 processes. A total of 64 entries means
        // each process accounts for two.
        QCOMPARE(all.size(), 4 * kDevices);
        QSet<int> seqs;
        for (const QJsonObject& c : all)
            seqs.insert(c.value(QStringLiteral("seq")).toInt());
        QCOMPARE(seqs.size(), 4 * kDevices);
        // 64 distinct seq values whose largest is 64 show that no two concurrent calls got the
        // same number, and that the count and the numbering agree.
        QCOMPARE(*std::max_element(seqs.begin(), seqs.end()), 4 * kDevices);
        for (int i = 0; i < kDevices; ++i) {
            QFile f(lab.statePath() + QStringLiteral("/devices/d%1.json").arg(i));
            QVERIFY(f.open(QIODevice::ReadOnly));
            // Each device file must still parse as a JSON object after the concurrent writes.
            QVERIFY(QJsonDocument::fromJson(f.readAll()).isObject());
        }
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
