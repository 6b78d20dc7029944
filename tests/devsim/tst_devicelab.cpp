// The DeviceLab fixture itself, and the whole main flow through bare tool
// names found on PATH.

#include "DeviceLab.h"
#include "RunningTools.h"
#include "ToolRun.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

namespace {
// How long a timed command takes on the device; the test ends it long before.
constexpr int TIMED_COMMAND_MS = 600000;
}

// Checks the DeviceLab fixture itself and then a full flow through devsim's tools called by bare
// name. While a DeviceLab lives it sets DEVSIM_STATE and HOME and puts its bin directory first on
// PATH, and it restores them when destroyed, so ToolRun::run("adb") finds devsim's adb. Tests add
// devices or load a scenario, run tools, and then read the lab's records: device JSON, running
// pids, ended calls and argv lists, flashed images, modes and the USB files under usbRoot. Each
// test makes its own lab.
class TestDeviceLab : public QObject
{
    Q_OBJECT

private slots:
    void environmentIsSetAndRestored()
    {
        // Read before the lab exists, to compare once it has been destroyed.
        const QByteArray home = qgetenv("HOME");
        const QByteArray path = qgetenv("PATH");
        {
            DeviceLab lab;
            QVERIFY(lab.isValid());
            QCOMPARE(qEnvironmentVariable("DEVSIM_STATE"), lab.statePath());
            QCOMPARE(qEnvironmentVariable("HOME"), lab.homePath());
            // binDir comes first, followed by a colon, so a bare tool name resolves to devsim's
            // tool before any other on PATH.
            QVERIFY(qEnvironmentVariable("PATH").startsWith(DeviceLab::binDir() + QLatin1Char(':')));
            for (const QString& tool : {DeviceLab::adbPath(), DeviceLab::fastbootPath(), DeviceLab::heimdallPath(),
                                        DeviceLab::flashToolPath(), DeviceLab::pingPath()})
                QVERIFY2(QFileInfo(tool).isExecutable(), qPrintable(tool));
        }
        QCOMPARE(qgetenv("HOME"), home);
        QCOMPARE(qgetenv("PATH"), path);
        // isEmpty holds whether the variable is removed or left empty.
        QVERIFY(qEnvironmentVariable("DEVSIM_STATE").isEmpty());
    }

    void addDeviceDefaults()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("one"), QStringLiteral("android"));
        // Given fields merge with the defaults: cmdMs stays 5 while rebootMs takes the default
        // 200.
        lab.addDevice(QStringLiteral("two"), QStringLiteral("android"), {{QStringLiteral("timing"), QJsonObject{{QStringLiteral("cmdMs"), 5}}}});
        const QJsonObject two = lab.device(QStringLiteral("two"));
        // With no serial given, the id "two" yields the serial "TWO".
        QCOMPARE(two.value(QStringLiteral("serial")).toString(), QStringLiteral("TWO"));
        QCOMPARE(two.value(QStringLiteral("timing")).toObject().value(QStringLiteral("rebootMs")).toInt(), 200);
        QCOMPARE(two.value(QStringLiteral("timing")).toObject().value(QStringLiteral("cmdMs")).toInt(), 5);
        // Each device gets its own USB position.
        QVERIFY(lab.device(QStringLiteral("one")).value(QStringLiteral("usb")) != two.value(QStringLiteral("usb")));
        lab.removeDevice(QStringLiteral("one"));
        lab.addDevice(QStringLiteral("three"), QStringLiteral("android"));
        // The device added after a removal still gets a position different from two's.
        QVERIFY(lab.device(QStringLiteral("three")).value(QStringLiteral("usb")) != two.value(QStringLiteral("usb")));
        // The removed device is no longer listed; only THREE and TWO remain.
        QCOMPARE(ToolRun::run(QStringLiteral("adb"), {QStringLiteral("devices")}).out,
                 QByteArray("List of devices attached\nTHREE\tdevice\nTWO\tdevice\n\n"));
    }

    void callsAndLeftovers()
    {
        DeviceLab lab;
        QProcess blocked;
        // No device has serial NOBODY, so this fastboot waits and stays running.
        blocked.start(DeviceLab::fastbootPath(), {QStringLiteral("-s"), QStringLiteral("NOBODY"), QStringLiteral("reboot")});
        QVERIFY(blocked.waitForStarted());
        // Polls up to 30 s until the lab lists exactly this one running tool.
        QTRY_COMPARE_WITH_TIMEOUT(lab.runningPids().size(), 1, 30000);
        QCOMPARE(lab.runningPids().first(), blocked.processId());
        // killLeftovers ends the tools still running; the blocked fastboot finishes with
        // CrashExit.
        lab.killLeftovers();
        QVERIFY(blocked.waitForFinished(30000));
        QCOMPARE(blocked.exitStatus(), QProcess::CrashExit);
        QVERIFY(lab.runningPids().isEmpty());
        // A run that ends normally, so its call is recorded as finished.
        ToolRun::run(QStringLiteral("fastboot"), {QStringLiteral("devices")});
        QCOMPARE(lab.calls(QStringLiteral("fastboot"), false).size(), 3);   // the killed one never ended
        // argvs holds only the finished devices run, not the killed "-s NOBODY reboot".
        QCOMPARE(lab.argvs(QStringLiteral("fastboot")), QList<QStringList>{{QStringLiteral("devices")}});
    }

    // A device command that takes its time (timing.cmdMs) is listed running
    // from its start to its end, as a real tool's process would be.
    void timedCommandRunsForItsTime_data()
    {
        // tool picks the binary, mode the device's starting mode, and args the command line, with
        // @IMAGE@ standing for a file in the lab's home.
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("adb shell") << "adb" << "android" << QStringList{"-s", "TIMED", "shell", "getprop", "ro.bootmode"};
        QTest::newRow("adb reboot") << "adb" << "android" << QStringList{"-s", "TIMED", "reboot", "bootloader"};
        QTest::newRow("fastboot getvar") << "fastboot" << "fastboot" << QStringList{"-s", "TIMED", "getvar", "product"};
        QTest::newRow("fastboot erase") << "fastboot" << "fastboot" << QStringList{"-s", "TIMED", "erase", "cache"};
        QTest::newRow("fastboot flash") << "fastboot" << "fastboot" << QStringList{"-s", "TIMED", "flash", "system", "@IMAGE@"};
        QTest::newRow("fastboot oem") << "fastboot" << "fastboot" << QStringList{"-s", "TIMED", "oem", "get_batt_info"};
    }

    void timedCommandRunsForItsTime()
    {
        QFETCH(QString, tool);
        QFETCH(QString, mode);
        QFETCH(QStringList, args);
        DeviceLab lab;
        const QString image = lab.homePath() + QStringLiteral("/system.img");
        QFile file(image);
        // Writes a 5-byte image; the write count is checked so the flash row has a real file to
        // send.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("image") == 5);
        file.close();
        args.replaceInStrings(QStringLiteral("@IMAGE@"), image);
        // Longer than any wait below: the command is still on when it is looked for.
        lab.addDevice(QStringLiteral("timed"), mode, {{QStringLiteral("timing"), QJsonObject{{QStringLiteral("cmdMs"), TIMED_COMMAND_MS}}}});
        QProcess process;
        process.start(tool == QLatin1String("adb") ? DeviceLab::adbPath() : DeviceLab::fastbootPath(), args);
        QVERIFY(process.waitForStarted());
        // waitFor matches the running call by its arguments without the "-s TIMED" pair, for
        // example "shell getprop ro.bootmode", and returns its pid.
        const qint64 pid = RunningTools::waitFor(lab, tool, args.mid(2).join(QLatin1Char(' ')));
        QCOMPARE(pid, process.processId());
        QVERIFY(lab.calls(tool).isEmpty()); // started, not ended
        // Ends the 600 s command now rather than letting it outlive the test.
        process.kill();
        QVERIFY(process.waitForFinished(30000));
    }

    void mainFlow()
    {
        DeviceLab lab;
        // Loads a scenario from the source tree; the phone1, board1 and dl1 devices used below
        // come from it.
        lab.loadScenario(QStringLiteral(BNX_SOURCE_DIR "/tools/devsim/scenarios/lab-all.json"));
        // phone1's 60 s reboot keeps it in transit until fastForward, and board1's short timings
        // let its firmware step finish within 5 s.
        lab.updateDevice(QStringLiteral("phone1"), {{QStringLiteral("timing"), QJsonObject{{QStringLiteral("rebootMs"), 60000}}}});
        lab.updateDevice(QStringLiteral("board1"), {{QStringLiteral("timing"), QJsonObject{{QStringLiteral("rebootMs"), 150}, {QStringLiteral("firmwareMs"), 40}}}});
        QVERIFY(ToolRun::run(QStringLiteral("adb"), {QStringLiteral("devices")}).out.contains("RHB7N18\tdevice\n"));
        // The USB idProduct file for position 1-2 reads 0a16 now and 09ef once phone1 is in
        // fastboot.
        QFile product(lab.usbRoot() + QStringLiteral("/bus/usb/devices/1-2/idProduct"));
        QVERIFY(product.open(QIODevice::ReadOnly));
        QCOMPARE(product.readAll(), QByteArray("0a16\n"));
        product.close();

        QCOMPARE(ToolRun::run(QStringLiteral("adb"), {"-s", "RHB7N18", "reboot", "bootloader"}).exit, 0);
        // Right after the reboot command the phone has left the adb listing.
        QVERIFY(!ToolRun::run(QStringLiteral("adb"), {QStringLiteral("devices")}).out.contains("RHB7N18"));
        // fastForward skips the rest of phone1's 60 s reboot.
        lab.fastForward(QStringLiteral("phone1"));
        // Polls with fresh fastboot devices runs until the phone shows up in fastboot.
        QVERIFY(QTest::qWaitFor(
            [] { return ToolRun::run(QStringLiteral("fastboot"), {QStringLiteral("devices")}).out.contains("RHB7N18\tfastboot\n"); },
            30000));
        // Reopened because the file was closed after the first read.
        QVERIFY(product.open(QIODevice::ReadOnly));
        QCOMPARE(product.readAll(), QByteArray("09ef\n"));

        const QString image = lab.homePath() + QStringLiteral("/system.img");
        QFile img(image);
        QVERIFY(img.open(QIODevice::WriteOnly));
        img.write("image");
        img.close();
        const ToolRun flash = ToolRun::run(QStringLiteral("fastboot"), {"-s", "RHB7N18", "flash", "system", image});
        QCOMPARE(flash.exit, 0);
        QVERIFY(flash.err.contains("Writing 'system'"));
        // flashed holds one record for phone1's flash.
        QCOMPARE(lab.flashed(QStringLiteral("phone1")).size(), 1);

        // heimdall is given no device; the flash is recorded on dl1.
        QCOMPARE(ToolRun::run(QStringLiteral("heimdall"), {"flash", "--KERNEL", image}).exit, 0);
        QCOMPARE(lab.flashed(QStringLiteral("dl1")).size(), 1);

        const ToolRun fw = ToolRun::run(QStringLiteral("vantixFlashTool"), {"SOC00042", image, image, "", "", "0x1", "none", "none", "0"});
        QCOMPARE(fw.exit, 0);
        QVERIFY(fw.out.contains("VANTIX-STATUS--Downloading FW USBSN: SOC00042\n"));
        // After a successful firmware run, board1 is expected in fastboot within 5 s.
        QVERIFY(lab.waitForMode(QStringLiteral("board1"), QStringLiteral("fastboot"), 5000));
        // ping resolves to devsim's ping on PATH; -c 1 sends one request and -W 1 waits at most 1
        // s for the reply.
        QCOMPARE(ToolRun::run(QStringLiteral("ping"), {"-n", "-c", "1", "-W", "1", "--", "127.0.0.42"}).exit, 0);
    }
};

QTEST_GUILESS_MAIN(TestDeviceLab)
#include "tst_devicelab.moc"
