// The adb persona: listings, device selection, transfers, reboots, network
// connections (the device's shell: tst_adbshell).

#include "DeviceLab.h"
#include "ToolRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Runs the adb fake at DeviceLab::adbPath() as a fresh child process with the inherited
// environment, so anything seen across calls (a pushed file read back by cat, a connection made by
// connect) carries over between separate processes.
ToolRun adb(const QStringList& args, int limitMs = ToolRun::kLimitMs) { return ToolRun::run(DeviceLab::adbPath(), args, limitMs); }
// Builds the usb entry given to listed devices: bus 1 and a single port, so port 1 shows up in the
// long listing as usb:1-1.
QJsonObject usbAt(int port) { return QJsonObject{{QStringLiteral("bus"), 1}, {QStringLiteral("ports"), QJsonArray{port}}}; }
}

// Each private slot is one test, and a slot with a _data twin runs once per row added there; every
// test makes its own local DeviceLab, so no device outlives the slot that added it.
class TestAdb : public QObject
{
    Q_OBJECT

private slots:
    // Checks the plain and the -l listing against six devices that differ in state, transport and
    // mode.
    void listsStatesAsAdbPrintsThem()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("a"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("ZZ01")}, {QStringLiteral("usb"), usbAt(1)}});
        lab.addDevice(QStringLiteral("b"), QStringLiteral("android"),
                      {{QStringLiteral("serial"), QStringLiteral("AA02")}, {QStringLiteral("adbState"), QStringLiteral("unauthorized")}, {QStringLiteral("usb"), usbAt(2)}});
        lab.addDevice(QStringLiteral("c"), QStringLiteral("android"),
                      {{QStringLiteral("serial"), QStringLiteral("MM03")}, {QStringLiteral("adbState"), QStringLiteral("recovery")}, {QStringLiteral("usb"), usbAt(3)}});
        lab.addDevice(QStringLiteral("d"), QStringLiteral("android"),
                      {{QStringLiteral("serial"), QStringLiteral("NN04")}, {QStringLiteral("adbState"), QStringLiteral("noperm")}, {QStringLiteral("usb"), usbAt(4)}});
        // Device e has no usb entry, only an ethernet one already marked adbConnected, so it is
        // listed by its ip with :5555 appended.
        lab.addDevice(QStringLiteral("e"), QStringLiteral("android"),
                      {{QStringLiteral("serial"), QStringLiteral("ETH")},
                       {QStringLiteral("ethernet"), QJsonObject{{QStringLiteral("ip"), QStringLiteral("127.0.0.9")}, {QStringLiteral("adbConnected"), true}}}});
        // The fastboot device is expected to be left out of the adb listing: no expected line
        // carries FB06.
        lab.addDevice(QStringLiteral("f"), QStringLiteral("fastboot"), {{QStringLiteral("serial"), QStringLiteral("FB06")}, {QStringLiteral("usb"), usbAt(6)}});
        const ToolRun r = adb({QStringLiteral("devices")});
        QCOMPARE(r.exit, 0);
        QCOMPARE(r.err, QByteArray());
        // ZZ01 was added first yet is expected after AA02, MM03 and NN04, with the network address
        // last; offline-free states print as their names, noperm as the long permission message,
        // and the list ends with an empty line.
        QCOMPARE(r.out, QByteArray("List of devices attached\n"
                                   "AA02\tunauthorized\n"
                                   "MM03\trecovery\n"
                                   "NN04\tno permissions (missing udev rules? user is in the plugdev group); "
                                   "see [http://developer.android.com/tools/device.html]\n"
                                   "ZZ01\tdevice\n"
                                   "127.0.0.9:5555\tdevice\n\n"));
        const ToolRun l = adb({QStringLiteral("devices"), QStringLiteral("-l")});
        // Only the ZZ01 line is checked here: the serial is padded to a fixed column and
        // transport_id 4 is given exactly, so any change in how ids are handed out fails this
        // check.
        QVERIFY(l.out.contains("ZZ01                   device usb:1-1 product:simboard model:SIMBOARD device:simboard transport_id:4\n"));
    }

    // Each row holds the adb arguments and the exact stdout, stderr and exit code expected against
    // the three devices that selectionErrors sets up.
    void selectionErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("exit");
        QTest::newRow("absent") << QStringList{"-s", "NOPE", "shell", "getprop", "x"} << QByteArray() << QByteArray("error: device 'NOPE' not found\n") << 1;
        // Three devices are present and no -s is given, so reboot must refuse instead of picking
        // one.
        QTest::newRow("two, no -s") << QStringList{"reboot"} << QByteArray() << QByteArray("error: more than one device/emulator\n") << 1;
        QTest::newRow("offline") << QStringList{"-s", "OFF1", "get-state"} << QByteArray() << QByteArray("error: device offline\n") << 1;
        QTest::newRow("unauthorized") << QStringList{"-s", "UNA1", "shell", "ls"} << QByteArray()
                                      << QByteArray("error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n"
                                                    "Try 'adb kill-server' if that seems wrong.\nOtherwise check for a confirmation dialog on your device.\n")
                                      << 1;
        QTest::newRow("root absent") << QStringList{"-s", "NOPE", "root"} << QByteArray()
                                     << QByteArray("adb: unable to connect for root: device 'NOPE' not found\n") << 1;
        // Unlike every other row, this error is expected on stdout with stderr empty.
        QTest::newRow("push absent") << QStringList{"-s", "NOPE", "push", "a", "b"}
                                     << QByteArray("adb: error: failed to get feature set: device 'NOPE' not found\n") << QByteArray() << 1;
        // OK1 exists and is online, so this row isolates the unknown-command error from any
        // device-selection error.
        QTest::newRow("unknown command") << QStringList{"-s", "OK1", "badcommand"} << QByteArray() << QByteArray("adb: unknown command badcommand\n") << 1;
    }

    void selectionErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(int, exit);
        DeviceLab lab;
        lab.addDevice(QStringLiteral("ok"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("OK1")}});
        // OFF1 and UNA1 differ from OK1 only by adbState, which drives the offline and
        // unauthorized rows.
        lab.addDevice(QStringLiteral("off"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("OFF1")}, {QStringLiteral("adbState"), QStringLiteral("offline")}});
        lab.addDevice(QStringLiteral("una"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("UNA1")}, {QStringLiteral("adbState"), QStringLiteral("unauthorized")}});
        const ToolRun r = adb(args);
        QCOMPARE(r.out, out);
        QCOMPARE(r.err, err);
        QCOMPARE(r.exit, exit);
    }

    // First call runs with no device at all; after two devices are added, ANDROID_SERIAL=S2,
    // appended to the system environment by ToolRun::run, picks S2 where a bare call would hit the
    // more-than-one-device error.
    void noDeviceAtAllAndAndroidSerial()
    {
        DeviceLab lab;
        QCOMPARE(adb({QStringLiteral("shell"), QStringLiteral("ls")}).err, QByteArray("error: no devices/emulators found\n"));
        lab.addDevice(QStringLiteral("a"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("S1")}});
        lab.addDevice(QStringLiteral("b"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("S2")}});
        const ToolRun r = ToolRun::run(DeviceLab::adbPath(), {QStringLiteral("get-serialno")}, ToolRun::kLimitMs, {QStringLiteral("ANDROID_SERIAL=S2")});
        QCOMPARE(r.out, QByteArray("S2\n"));
    }

    // Android 7 and later (the default) against an older phone
    // ("legacyShell"): errors on stderr with the command's exit code, or
    // everything on stdout with exit 0.
    void transfers()
    {
        DeviceLab lab;
        QTemporaryDir tmp;
        // The device starts with two files under /factory, and a backup setting of 2048 bytes
        // whose status reads running once backup is done.
        lab.addDevice(QStringLiteral("a"), QStringLiteral("android"),
                      {{QStringLiteral("serial"), QStringLiteral("S1")},
                       {QStringLiteral("files"), QJsonObject{{QStringLiteral("/factory/calib.bin"), QStringLiteral("CAL")},
                                                             {QStringLiteral("/factory/sub/x.txt"), QStringLiteral("X")}}},
                       {QStringLiteral("backup"), QJsonObject{{QStringLiteral("bytes"), 2048}, {QStringLiteral("statusAfter"), QStringLiteral("running")}}}});
        QFile local(tmp.filePath(QStringLiteral("a")));
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write("abc");
        local.close();
        const ToolRun push = adb({"-s", "S1", "push", local.fileName(), "/data/x"});
        // The local file holds the three bytes written above, which is where "3 bytes" in the push
        // summary comes from.
        QCOMPARE(push.out, (local.fileName() + QStringLiteral(": 1 file pushed, 0 skipped. 0.0 MB/s (3 bytes in 0.001s)\n")).toUtf8());
        // Reading the pushed path back through shell cat shows push stored the content on the
        // device side.
        QCOMPARE(adb({"-s", "S1", "shell", "cat", "/data/x"}).out, QByteArray("abc"));

        // Pulling a directory recreates its tree under the target, so /factory/sub/x.txt lands at
        // out/sub/x.txt.
        const ToolRun pull = adb({"-s", "S1", "pull", "/factory", tmp.filePath(QStringLiteral("out"))});
        QCOMPARE(pull.exit, 0);
        QFile pulled(tmp.filePath(QStringLiteral("out/sub/x.txt")));
        QVERIFY(pulled.open(QIODevice::ReadOnly));
        QCOMPARE(pulled.readAll(), QByteArray("X"));
        // A missing device path makes pull exit 1.
        QCOMPARE(adb({"-s", "S1", "pull", "/nope", tmp.path()}).exit, 1);

        QFile apk(tmp.filePath(QStringLiteral("app.apk")));
        QVERIFY(apk.open(QIODevice::WriteOnly));
        apk.write("PK");
        apk.close();
        const ToolRun install = adb({"-s", "S1", "install", apk.fileName()});
        QCOMPARE(install.exit, 0);
        QVERIFY(install.out.startsWith("Performing Push Install\n"));
        QVERIFY(install.out.endsWith("Success\n"));
        // The file named a, holding abc and lacking the .apk suffix, is rejected with exit 1 and
        // the message on stderr.
        const ToolRun notApk = adb({"-s", "S1", "install", local.fileName()});
        QCOMPARE(notApk.exit, 1);
        QCOMPARE(notApk.err, QByteArray("adb: need APK file on command line\n"));

        const QString ab = tmp.filePath(QStringLiteral("b.ab"));
        const ToolRun backup = adb({"-s", "S1", "backup", "-f", ab, "-all", "-noapk", "-noshared"});
        QCOMPARE(backup.out, QByteArray("WARNING: adb backup is deprecated and may be removed in a future release\n"
                                        "Now unlock your device and confirm the backup operation...\n"));
        // The backup file written locally has exactly the configured byte count.
        QCOMPARE(QFileInfo(ab).size(), 2048);
        QCOMPARE(adb({"-s", "S1", "shell", "getprop", "sys.backup_status"}).out, QByteArray("running\n"));
        const ToolRun restore = adb({"-s", "S1", "restore", ab});
        QCOMPARE(restore.exit, 0);
        QVERIFY(restore.out.endsWith("Now unlock your device and confirm the restore operation.\n"));
        // Restore moves the status from running to done.
        QCOMPARE(adb({"-s", "S1", "shell", "getprop", "sys.backup_status"}).out, QByteArray("done\n"));
        const QJsonArray transfers = lab.device(QStringLiteral("a")).value(QStringLiteral("transfers")).toArray();
        // Five transfer records are expected with install third, which fits push, pull, install,
        // backup and restore in order, leaving out the failed pull and the rejected install.
        QCOMPARE(transfers.size(), 5);
        QCOMPARE(transfers.at(2).toObject().value(QStringLiteral("op")).toString(), QStringLiteral("install"));
    }

    // A device file key holding .. must not be written above the pull target.
    void pullNeverWritesOutsideTarget()
    {
        DeviceLab lab;
        QTemporaryDir tmp;
        lab.addDevice(QStringLiteral("a"), QStringLiteral("android"),
                      {{QStringLiteral("serial"), QStringLiteral("S1")},
                       {QStringLiteral("files"), QJsonObject{{QStringLiteral("/factory/../../escape.txt"), QStringLiteral("E")},
                                                             {QStringLiteral("/factory/ok.txt"), QStringLiteral("O")}}}});
        // With target deep/out/f, the key /factory/../../escape.txt would resolve to
        // deep/out/f/../../escape.txt, that is deep/escape.txt, so both that path and the temp
        // root are checked below.
        QDir().mkpath(tmp.filePath(QStringLiteral("deep/out")));
        // Pull still exits 0 while the escaping entry is kept out.
        QCOMPARE(adb({"-s", "S1", "pull", "/factory", tmp.filePath(QStringLiteral("deep/out/f"))}).exit, 0);
        QVERIFY(QFile::exists(tmp.filePath(QStringLiteral("deep/out/f/ok.txt"))));
        QVERIFY(!QFile::exists(tmp.filePath(QStringLiteral("deep/escape.txt"))));
        QVERIFY(!QFile::exists(tmp.filePath(QStringLiteral("escape.txt"))));
    }

    // Columns: the reboot argument, the mode reached once the reboot ends, the expected dnx flag,
    // and the state adb lists when that mode is android.
    void rebootTargets_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("dnx");
        QTest::addColumn<QString>("adbState");
        // An empty target adds no argument, giving a plain reboot.
        QTest::newRow("plain") << "" << "android" << false << "device";
        QTest::newRow("bootloader") << "bootloader" << "fastboot" << false << "device";
        QTest::newRow("dnx") << "dnx" << "fastboot" << true << "device";
        QTest::newRow("downloader") << "downloader" << "dltool" << false << "device";
        // Recovery stays in android mode but lists as recovery, not device.
        QTest::newRow("recovery") << "recovery" << "android" << false << "recovery";
    }

    void rebootTargets()
    {
        QFETCH(QString, target);
        QFETCH(QString, mode);
        QFETCH(bool, dnx);
        QFETCH(QString, adbState);
        DeviceLab lab;
        // rebootMs of 60000 keeps the device in transit when checked, and fastForward then
        // finishes the reboot without waiting in real time.
        lab.addDevice(QStringLiteral("a"), QStringLiteral("android"),
                      {{QStringLiteral("serial"), QStringLiteral("S1")}, {QStringLiteral("timing"), QJsonObject{{QStringLiteral("rebootMs"), 60000}}}});
        QStringList args{QStringLiteral("-s"), QStringLiteral("S1"), QStringLiteral("reboot")};
        if (!target.isEmpty())
            args << target;
        const ToolRun r = adb(args);
        QCOMPARE(r.exit, 0);
        QCOMPARE(r.out + r.err, QByteArray());
        QCOMPARE(lab.mode(QStringLiteral("a")), QStringLiteral("transit"));
        // While in transit the device is absent from the listing.
        QVERIFY(!adb({QStringLiteral("devices")}).out.contains("S1"));
        lab.fastForward();
        QCOMPARE(lab.mode(QStringLiteral("a")), mode);
        const QJsonObject dev = lab.device(QStringLiteral("a"));
        QCOMPARE(dev.value(QStringLiteral("dnx")).toBool(), dnx);
        // Only android mode is checked through the listing; the other modes are not expected to
        // appear as adb devices.
        if (mode == QLatin1String("android"))
            QCOMPARE(adb({QStringLiteral("devices")}).out, QByteArray("List of devices attached\nS1\t") + adbState.toUtf8() + "\n\n");
        const QJsonArray history = lab.history(QStringLiteral("a"));
        QCOMPARE(history.size(), 2);
        // The first history entry records the command; trimmed() turns the plain case "adb reboot
        // " into "adb reboot".
        QCOMPARE(history.at(0).toObject().value(QStringLiteral("why")).toString(), (QStringLiteral("adb reboot ") + target).trimmed());
    }

    void offlineWhileRebootingAndWaitForDevice()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("a"), QStringLiteral("android"),
                      {{QStringLiteral("serial"), QStringLiteral("S1")},
                       {QStringLiteral("timing"), QJsonObject{{QStringLiteral("rebootMs"), 60000}, {QStringLiteral("offlineDuringRebootMs"), 60000}}}});
        // With offlineDuringRebootMs set, the rebooting device is listed as offline instead of
        // vanishing, and commands to it fail with the offline error.
        QCOMPARE(adb({"-s", "S1", "reboot"}).exit, 0);
        QCOMPARE(adb({QStringLiteral("devices")}).out, QByteArray("List of devices attached\nS1\toffline\n\n"));
        QCOMPARE(adb({"-s", "S1", "shell", "getprop", "ro.bootmode"}).err, QByteArray("error: device offline\n"));
        // Started as a bare QProcess so the test can watch wait-for-device keep blocking while the
        // lab changes under it.
        QProcess wait;
        wait.start(DeviceLab::adbPath(), {"-s", "S1", "wait-for-device"});
        QVERIFY(wait.waitForStarted());
        QVERIFY(!wait.waitForFinished(300));
        lab.fastForward();
        QCOMPARE(lab.mode(QStringLiteral("a")), QStringLiteral("android"));
        // The mode is back to android but the device is still offline; clearing offlineUntil to 0
        // next is what lets the wait return.
        QVERIFY(!wait.waitForFinished(300));   // still offline
        lab.updateDevice(QStringLiteral("a"), {{QStringLiteral("offlineUntil"), 0}});
        QVERIFY(wait.waitForFinished(ToolRun::kLimitMs));
        QCOMPARE(wait.exitCode(), 0);
        // ready never holds, so runBlocking waits the 300 ms limit and then the default 300 ms
        // settle before killing; finished false shows wait-for-device on an unknown serial keeps
        // waiting.
        const ToolRun never = ToolRun::runBlocking(DeviceLab::adbPath(), {"-s", "GHOST", "wait-for-device"},
                                                   [](const QByteArray&, const QByteArray&) { return false; }, 300);
        QVERIFY(!never.finished);
    }

    void ethernetConnectAndOffline()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("e"), QStringLiteral("android"),
                      {{QStringLiteral("serial"), QStringLiteral("ETH1")},
                       {QStringLiteral("ethernet"), QJsonObject{{QStringLiteral("ip"), QStringLiteral("127.0.0.7")}}}});
        // An ethernet device without adbConnected is not listed until connect succeeds.
        QCOMPARE(adb({"devices"}).out, QByteArray("List of devices attached\n\n"));
        QCOMPARE(adb({"connect", "127.0.0.8:5555"}).out, QByteArray("failed to connect to '127.0.0.8:5555': Connection refused\n"));
        const ToolRun c = adb({"connect", "127.0.0.7:5555"});
        QCOMPARE(c.out, QByteArray("connected to 127.0.0.7:5555\n"));
        QCOMPARE(c.exit, 0);
        // Connect without a port uses 5555 and reports the existing connection.
        QCOMPARE(adb({"connect", "127.0.0.7"}).out, QByteArray("already connected to 127.0.0.7:5555\n"));
        QCOMPARE(adb({"-s", "127.0.0.7:5555", "shell", "getprop", "ro.bootmode"}).out, QByteArray("main\n"));
        // Moving to fastboot keeps the network entry but lists it offline; returning to android
        // lists it as device again.
        lab.updateDevice(QStringLiteral("e"), {{QStringLiteral("mode"), QStringLiteral("fastboot")}});
        QCOMPARE(adb({"devices"}).out, QByteArray("List of devices attached\n127.0.0.7:5555\toffline\n\n"));
        lab.updateDevice(QStringLiteral("e"), {{QStringLiteral("mode"), QStringLiteral("android")}});
        QCOMPARE(adb({"devices"}).out, QByteArray("List of devices attached\n127.0.0.7:5555\tdevice\n\n"));
        QCOMPARE(adb({"disconnect", "127.0.0.7:5555"}).out, QByteArray("disconnected 127.0.0.7:5555\n"));
        QCOMPARE(adb({"devices"}).out, QByteArray("List of devices attached\n\n"));
        // A second disconnect of the same address fails with the error on stderr.
        QCOMPARE(adb({"disconnect", "127.0.0.7:5555"}).err, QByteArray("error: no such device '127.0.0.7:5555'\n"));
    }

    void serverStartLines()
    {
        DeviceLab lab;
        // Killing the server first makes the next command print the daemon start lines on stderr,
        // naming the port given with -P; the call after that has empty stderr because the daemon
        // is already up.
        QCOMPARE(adb({"kill-server"}).exit, 0);
        const ToolRun first = adb({"-P", "5099", "devices"});
        QCOMPARE(first.err, QByteArray("* daemon not running; starting now at tcp:5099\n* daemon started successfully\n"));
        QCOMPARE(first.out, QByteArray("List of devices attached\n\n"));
        QCOMPARE(adb({"devices"}).err, QByteArray());
        const ToolRun v = adb({"version"});
        // The last version line names the path adb was run from, taken from DeviceLab::adbPath().
        QCOMPARE(v.out, ("Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\nInstalled as " + DeviceLab::adbPath() + "\n").toUtf8());
    }

    // Real adb connect to a port that accepts but never speaks adb: about
    // 10 s (scaled) of waiting, "failed to connect" with exit 0, and the
    // address listed offline until it is disconnected.
    void connectToSilentPort()
    {
        DeviceLab lab;
        // timeScale 0.1 shrinks the wait tenfold, so the floor checked below is 900 ms; the
        // elapsed time is printed if the check fails.
        lab.setConfig(QStringLiteral("timeScale"), 0.1);
        lab.addDevice(QStringLiteral("e"), QStringLiteral("android"),
                      {{QStringLiteral("serial"), QStringLiteral("ETH1")},
                       {QStringLiteral("ethernet"), QJsonObject{{QStringLiteral("ip"), QStringLiteral("127.0.0.77")}, {QStringLiteral("adbTcp"), QStringLiteral("silent")}}}});
        QElapsedTimer timer;
        timer.start();
        const ToolRun first = adb({"connect", "127.0.0.77:5555"});
        QVERIFY2(timer.elapsed() >= 900, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(first.out, QByteArray("failed to connect to 127.0.0.77:5555\n"));
        QCOMPARE(first.err, QByteArray());
        QCOMPARE(first.exit, 0);
        QCOMPARE(adb({"devices"}).out, QByteArray("List of devices attached\n127.0.0.77:5555\toffline\n\n"));
        // The offline network entry carries only transport_id 1 in the long listing, with no usb
        // or product fields.
        QCOMPARE(adb({"devices", "-l"}).out, QByteArray("List of devices attached\n127.0.0.77:5555        offline transport_id:1\n\n"));
        QCOMPARE(adb({"connect", "127.0.0.77"}).out, QByteArray("already connected to 127.0.0.77:5555\n"));
        // A shell on the silent address fails with exit 1, unlike the connect attempt that exited
        // 0.
        const ToolRun shell = adb({"-s", "127.0.0.77:5555", "shell", "ls"});
        QCOMPARE(shell.err, QByteArray("error: device offline\n"));
        QCOMPARE(shell.exit, 1);
        QCOMPARE(adb({"disconnect", "127.0.0.77:5555"}).out, QByteArray("disconnected 127.0.0.77:5555\n"));
        QCOMPARE(adb({"devices"}).out, QByteArray("List of devices attached\n\n"));
    }
};

// Builds a QCoreApplication-based main for these tests, with no GUI needed.
QTEST_GUILESS_MAIN(TestAdb)
#include "tst_adb.moc"
