// The fastboot persona: listings, selection and waiting, the client's
// status lines, flashing and reboots.

#include "DeviceLab.h"
#include "ToolRun.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Runs devsim's fastboot as a child process and checks what a fastboot client shows: the devices
// listing, the status lines on stderr, flash records, choice by serial, USB path or TCP address,
// waiting for absent devices, and reboot targets. The fastboot helper runs
// DeviceLab::fastbootPath() through ToolRun::run. usbAt builds a position on bus 1, timesless
// masks the times that differ per run, and pad rebuilds the 50-column label plus a space that
// precedes OKAY or FAILED. Each test builds a DeviceLab with fastboot or android devices, runs
// commands, and compares output or lab state such as flashed(), mode() and history(). initTestCase
// makes one 300000-byte image that the flash tests share.
ToolRun fastboot(const QStringList& args, int limitMs = ToolRun::kLimitMs) { return ToolRun::run(DeviceLab::fastbootPath(), args, limitMs); }
// usbAt(7) is bus 1, port 7, which the -s usb:1-7 form later selects.
QJsonObject usbAt(int port) { return QJsonObject{{QStringLiteral("bus"), 1}, {QStringLiteral("ports"), QJsonArray{port}}}; }
// The elapsed times differ from run to run.
QByteArray timesless(QByteArray text)
{
    // Turns "[  0.123s]" into "[T]" and "time: 1.234s" into "time: Ts"; both patterns need exactly
    // three decimals.
    return QString::fromUtf8(text)
        .replace(QRegularExpression(QStringLiteral("\\[ *\\d+\\.\\d{3}s\\]")), QStringLiteral("[T]"))
        .replace(QRegularExpression(QStringLiteral("time: \\d+\\.\\d{3}s")), QStringLiteral("time: Ts"))
        .toUtf8();
}
// leftJustified pads to at least 50 characters and never cuts; "Rebooting" becomes 50 characters
// plus the space, 51 in all.
QString pad(const QString& label) { return label.leftJustified(50) + QLatin1Char(' '); }
}

class TestFastboot : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so the image lasts for every slot.
    QTemporaryDir tmp;
    QString image;

private slots:
    void initTestCase()
    {
        image = tmp.filePath(QStringLiteral("system.img"));
        QFile f(image);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 300000 bytes, shown as "292 KB": 300000 / 1024 is 292.97, truncated.
        f.write(QByteArray(300000, 'x'));
    }

    void listsDevices()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("a"), QStringLiteral("fastboot"), {{QStringLiteral("serial"), QStringLiteral("FB2")}, {QStringLiteral("usb"), usbAt(2)}});
        // The noperm fault on "fastboot *devices*" replaces this device's serial with the
        // no-permissions text in the listing.
        lab.addDevice(QStringLiteral("b"), QStringLiteral("fastboot"), {{QStringLiteral("serial"), QStringLiteral("FB1")}, {QStringLiteral("usb"), usbAt(3)},
                                                                         {QStringLiteral("faults"), QJsonArray{QJsonObject{{QStringLiteral("on"), QStringLiteral("fastboot *devices*")}, {QStringLiteral("do"), QStringLiteral("noperm")}}}}});
        // An empty serial is listed as twelve question marks.
        lab.addDevice(QStringLiteral("c"), QStringLiteral("fastboot"), {{QStringLiteral("serial"), QString()}, {QStringLiteral("usb"), usbAt(4)}});
        // A device in android mode is not in fastboot's listing.
        lab.addDevice(QStringLiteral("d"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("AND")}, {QStringLiteral("usb"), usbAt(5)}});
        const ToolRun r = fastboot({QStringLiteral("devices")});
        QCOMPARE(r.exit, 0);
        QCOMPARE(r.out, QByteArray("FB2\tfastboot\n"
                                   "no permissions (missing udev rules? user is in the plugdev group); see [http://developer.android.com/tools/device.html]\tfastboot\n"
                                   "????????????\tfastboot\n"));
        // -l adds the usb:1-2 column; left(47) takes the whole first line and the start of the
        // second.
        QCOMPARE(fastboot({QStringLiteral("devices"), QStringLiteral("-l")}).out.left(47), QByteArray("FB2                    fastboot usb:1-2\n"
                                                                                                      "no perm"));
        // -l gives the same listing before or after "devices".
        QCOMPARE(fastboot({QStringLiteral("-l"), QStringLiteral("devices")}).out, fastboot({QStringLiteral("devices"), QStringLiteral("-l")}).out);
    }

    void clientLines_data()
    {
        // args follow "-s FB1"; err is the expected stderr after timesless, and stdout is expected
        // empty in every row.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("err");
        QTest::addColumn<int>("exit");
        QTest::newRow("getvar") << QStringList{"getvar", "product"} << "product: simboard\nFinished. Total time: Ts\n" << 0;
        // A "vars" entry answers getvar: 66, not the battery field's 77.
        QTest::newRow("getvar own") << QStringList{"getvar", "battery-level"} << "battery-level: 66\nFinished. Total time: Ts\n" << 0;
        // An unknown variable prints FAILED, yet fastboot still exits 0.
        QTest::newRow("getvar unknown") << QStringList{"getvar", "nope"}
                                        << pad("getvar:nope") + "FAILED (remote: 'Unknown variable')\nFinished. Total time: Ts\n" << 0;
        QTest::newRow("erase") << QStringList{"erase", "cache"} << pad("Erasing 'cache'") + "OKAY [T]\nFinished. Total time: Ts\n" << 0;
        // The oem battery query reports the battery field, 77, under an empty padded label.
        QTest::newRow("batt") << QStringList{"oem", "get_batt_info"}
                              << pad("") + "(bootloader) battery level: 77\nOKAY [T]\nFinished. Total time: Ts\n" << 0;
        // An unknown oem command fails the run with exit 1 and no Finished line.
        QTest::newRow("oem unknown") << QStringList{"oem", "bogus"}
                                     << pad("") + "FAILED (remote: 'unknown oem command')\nfastboot: error: Command failed\n" << 1;
        QTest::newRow("missing file") << QStringList{"flash", "system", "/missing.img"}
                                      << "fastboot: error: cannot load '/missing.img': No such file or directory\n" << 1;
        // With no file, fastboot falls back to ANDROID_PRODUCT_OUT, which the run below sets
        // empty.
        QTest::newRow("no file") << QStringList{"flash", "system"} << "fastboot: error: ANDROID_PRODUCT_OUT not set\n" << 1;
        QTest::newRow("bad target") << QStringList{"reboot", "downloader"} << "fastboot: usage: unknown reboot target downloader\n" << 1;
        QTest::newRow("bad command") << QStringList{"bogus"} << "fastboot: usage: unknown command bogus\n" << 1;
        QTest::newRow("reboot") << QStringList{"reboot"} << pad("Rebooting") + "OKAY [T]\nFinished. Total time: Ts\n" << 0;
        QTest::newRow("continue") << QStringList{"continue"} << pad("Resuming boot") + "OKAY [T]\nFinished. Total time: Ts\n" << 0;
        QTest::newRow("reboot bootloader") << QStringList{"reboot-bootloader"} << pad("Rebooting into bootloader") + "OKAY [T]\nFinished. Total time: Ts\n" << 0;
    }

    void clientLines()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, err);
        QFETCH(int, exit);
        DeviceLab lab;
        lab.addDevice(QStringLiteral("a"), QStringLiteral("fastboot"),
                      {{QStringLiteral("serial"), QStringLiteral("FB1")}, {QStringLiteral("battery"), 77},
                       {QStringLiteral("vars"), QJsonObject{{QStringLiteral("battery-level"), QStringLiteral("66")}}}});
        // The extra environment entry sets ANDROID_PRODUCT_OUT empty for the child, so the "no
        // file" row fails the same on any machine.
        const ToolRun r = ToolRun::run(DeviceLab::fastbootPath(), QStringList{QStringLiteral("-s"), QStringLiteral("FB1")} + args, ToolRun::kLimitMs,
                                       {QStringLiteral("ANDROID_PRODUCT_OUT=")});
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(QString::fromUtf8(timesless(r.err)), err);
        QCOMPARE(r.exit, exit);
    }

    void flashRecordsPartition()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("a"), QStringLiteral("fastboot"), {{QStringLiteral("serial"), QStringLiteral("FB1")}});
        // -S 100M is accepted; the image is far smaller, so it goes in one Sending step.
        const ToolRun r = fastboot({"-s", "FB1", "-S", "100M", "flash", "system", image});
        QCOMPARE(r.exit, 0);
        QCOMPARE(QString::fromUtf8(timesless(r.err)), pad(QStringLiteral("Sending 'system' (292 KB)")) + "OKAY [T]\n"
                     + pad(QStringLiteral("Writing 'system'")) + "OKAY [T]\nFinished. Total time: Ts\n");
        const QJsonArray flashed = lab.flashed(QStringLiteral("a"));
        QCOMPARE(flashed.size(), 1);
        const QJsonObject f = flashed.first().toObject();
        QCOMPARE(f.value(QStringLiteral("partition")).toString(), QStringLiteral("system"));
        QCOMPARE(f.value(QStringLiteral("file")).toString(), image);
        // bytes records the image's size, 300000.
        QCOMPARE(f.value(QStringLiteral("bytes")).toInt(), 300000);
        QCOMPARE(f.value(QStringLiteral("tool")).toString(), QStringLiteral("fastboot"));
    }

    void legacyStyle()
    {
        DeviceLab lab;
        // The legacy style writes lowercase status words: "sending", "writing", "finished. total
        // time".
        lab.setConfig(QStringLiteral("fastbootStyle"), QStringLiteral("legacy"));
        lab.addDevice(QStringLiteral("a"), QStringLiteral("fastboot"), {{QStringLiteral("serial"), QStringLiteral("FB1")}});
        const ToolRun r = fastboot({"-s", "FB1", "flash", "system", image});
        QCOMPARE(QString::fromUtf8(timesless(r.err)), pad(QStringLiteral("sending 'system' (292 KB)")) + "OKAY [T]\n"
                     + pad(QStringLiteral("writing 'system'")) + "OKAY [T]\nfinished. total time: Ts\n");
    }

    void selectsByUsbPathAndTcp()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("a"), QStringLiteral("fastboot"), {{QStringLiteral("serial"), QStringLiteral("FB1")}, {QStringLiteral("usb"), usbAt(7)}});
        lab.addDevice(QStringLiteral("e"), QStringLiteral("fastboot"),
                      {{QStringLiteral("serial"), QStringLiteral("E1")}, {QStringLiteral("vars"), QJsonObject{{QStringLiteral("product"), QStringLiteral("ethboard")}}},
                       {QStringLiteral("ethernet"), QJsonObject{{QStringLiteral("ip"), QStringLiteral("127.0.0.5")}}}});
        // usb:1-7 selects device a by its bus and port.
        QVERIFY(fastboot({"-s", "usb:1-7", "getvar", "serialno"}).err.startsWith("serialno: FB1\n"));
        // tcp: with the IP selects the device reached over ethernet.
        QVERIFY(fastboot({"-s", "tcp:127.0.0.5", "getvar", "product"}).err.startsWith("product: ethboard\n"));
        // With no -s, getvar reaches device a, whose product is the default simboard, not the
        // ethernet device.
        QVERIFY(fastboot({"getvar", "product"}).err.startsWith("product: simboard\n"));
        // Only the USB device is listed; E1 is reached over TCP only.
        QCOMPARE(fastboot({QStringLiteral("devices")}).out, QByteArray("FB1\tfastboot\n"));
        const ToolRun t = fastboot({"-t", "127.0.0.5", "devices"});
        // -t is rejected unless fastbootLegacyT is set, with a getopt-style error that starts with
        // the program path.
        QCOMPARE(t.err, (DeviceLab::fastbootPath() + QStringLiteral(": invalid option -- 't'\n")).toUtf8());
        QCOMPARE(t.exit, 1);
        lab.setConfig(QStringLiteral("fastbootLegacyT"), true);
        // Once enabled, -t lists the address in the serial column.
        QCOMPARE(fastboot({"-t", "127.0.0.5", "devices"}).out, QByteArray("127.0.0.5\tfastboot\n"));
        QVERIFY(fastboot({"-t", "127.0.0.5", "getvar", "product"}).err.startsWith("product: ethboard\n"));
    }

    void waitsForDeviceThenRuns()
    {
        DeviceLab lab;
        // The device starts in android mode, so fastboot -s S1 has no fastboot device and waits.
        lab.addDevice(QStringLiteral("a"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("S1")}});
        QProcess p;
        p.start(DeviceLab::fastbootPath(), {"-s", "S1", "flash", "boot", image});
        QVERIFY(p.waitForStarted());
        QByteArray err;
        QVERIFY(QTest::qWaitFor(
            [&] {
                err += p.readAllStandardError();
                // Waits for the waiting line first, so the reboot below surely happens while
                // fastboot is waiting.
                return err.contains("< waiting for S1 >\n");
            },
            30000));
        // adb moves S1 into fastboot; the waiting fastboot then flashes and exits 0.
        QCOMPARE(ToolRun::run(DeviceLab::adbPath(), {"-s", "S1", "reboot", "bootloader"}).exit, 0);
        QVERIFY(p.waitForFinished(ToolRun::kLimitMs));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(lab.flashed(QStringLiteral("a")).size(), 1);
    }

    void waitsForeverWithoutDevice_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("serial") << QStringList{"-s", "X", "getvar", "product"} << QByteArray("< waiting for X >\n");
        QTest::newRow("any") << QStringList{"reboot"} << QByteArray("< waiting for any device >\n");
        // A tcp target first reports the failed connection, then waits like the others.
        QTest::newRow("tcp") << QStringList{"-s", "tcp:127.0.0.1:5554", "getvar", "product"}
                             << QByteArray("error: Failed to connect to 127.0.0.1:5554\n< waiting for tcp:127.0.0.1:5554 >\n");
    }

    void waitsForeverWithoutDevice()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, err);
        DeviceLab lab;
        // runBlocking stops once stderr is as long as expected; finished being false shows
        // fastboot was still waiting.
        const ToolRun r = ToolRun::runBlocking(DeviceLab::fastbootPath(), args,
                                               [&](const QByteArray&, const QByteArray& e) { return e.size() >= err.size(); });
        QVERIFY(!r.finished);
        QCOMPARE(r.err, err);
        // Polls until the lab lists no running tool, so no waiting fastboot outlives the row.
        QTRY_VERIFY(lab.runningPids().isEmpty());
    }

    void rebootMatrix_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("dnx");
        QTest::newRow("reboot") << QStringList{"reboot"} << "android" << false;
        QTest::newRow("continue") << QStringList{"continue"} << "android" << false;
        QTest::newRow("bootloader") << QStringList{"reboot", "bootloader"} << "fastboot" << false;
        // Only the oem dnx reboot sets the device's dnx flag.
        QTest::newRow("oem dnx") << QStringList{"oem", "reboot", "dnx"} << "fastboot" << true;
        // In this table a recovery reboot ends in android mode.
        QTest::newRow("recovery") << QStringList{"reboot", "recovery"} << "android" << false;
    }

    void rebootMatrix()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, mode);
        QFETCH(bool, dnx);
        DeviceLab lab;
        // A device that stays on the bus for 100 ms (2000 ms scaled by the
        // lab's 0.05, within fastboot's 150 ms wait) after the reboot:
        // fastboot returns only once it has gone.
        lab.addDevice(QStringLiteral("a"), QStringLiteral("fastboot"),
                      {{QStringLiteral("serial"), QStringLiteral("FB1")},
                       {QStringLiteral("timing"), QJsonObject{{QStringLiteral("rebootMs"), 60000}, {QStringLiteral("leaveMs"), 2000}}}});
        // Returns only once the device has left the bus, within the 150 ms wait.
        QCOMPARE(fastboot(QStringList{QStringLiteral("-s"), QStringLiteral("FB1")} + args).exit, 0);
        // rebootMs 60000 keeps the device in transit until fastForward.
        QCOMPARE(lab.mode(QStringLiteral("a")), QStringLiteral("transit"));
        QVERIFY(fastboot({QStringLiteral("devices")}).out.isEmpty());
        lab.fastForward(QStringLiteral("a"));
        QCOMPARE(lab.mode(QStringLiteral("a")), mode);
        QCOMPARE(lab.device(QStringLiteral("a")).value(QStringLiteral("dnx")).toBool(), dnx);
    }

    // fastboot waits at most 3 s (scaled) for a rebooting device to leave,
    // then ends as usual; a device that ignores the reboot costs the whole wait.
    void rebootWaitsAtMostThreeSeconds_data()
    {
        QTest::addColumn<QJsonObject>("fields");
        // leaveMs 600000 is far past the 3 s wait, so the device is still present when fastboot
        // gives up.
        QTest::newRow("slow to leave") << QJsonObject{{QStringLiteral("timing"), QJsonObject{{QStringLiteral("leaveMs"), 600000}}}};
        // rebootMap "ignore" for "fastboot reboot" leaves the device in fastboot and on the bus.
        QTest::newRow("ignores the reboot") << QJsonObject{{QStringLiteral("rebootMap"), QJsonObject{{QStringLiteral("fastboot reboot"), QStringLiteral("ignore")}}}};
    }

    void rebootWaitsAtMostThreeSeconds()
    {
        QFETCH(QJsonObject, fields);
        DeviceLab lab;
        lab.setConfig(QStringLiteral("timeScale"), 0.2);
        fields.insert(QStringLiteral("serial"), QStringLiteral("FB1"));
        lab.addDevice(QStringLiteral("a"), QStringLiteral("fastboot"), fields);
        QElapsedTimer timer;
        timer.start();
        const ToolRun r = fastboot({"-s", "FB1", "reboot"});
        // The 550 ms bound sits below the 600 ms scaled wait.
        QVERIFY2(timer.elapsed() >= 550, qPrintable(QString::number(timer.elapsed())));   // 3000 ms * 0.2
        QCOMPARE(r.exit, 0);
        // leftJustified(51) matches pad("Rebooting"), the 50 columns plus the space.
        QVERIFY(r.err.startsWith(QStringLiteral("Rebooting").leftJustified(51).toUtf8() + "OKAY ["));
        QVERIFY(r.err.contains("Finished. Total time: "));
        // In both rows the device is still in fastboot: it ignored the reboot or has not yet left.
        QCOMPARE(lab.mode(QStringLiteral("a")), QStringLiteral("fastboot"));
    }

    void rebootMapOverridesTarget()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("a"), QStringLiteral("android"),
                      {{QStringLiteral("serial"), QStringLiteral("S1")},
                       {QStringLiteral("rebootMap"), QJsonObject{{QStringLiteral("adb reboot bootloader"), QStringLiteral("ignore")}}}});
        QCOMPARE(ToolRun::run(DeviceLab::adbPath(), {"-s", "S1", "reboot", "bootloader"}).exit, 0);
        QCOMPARE(lab.mode(QStringLiteral("a")), QStringLiteral("android"));
        // An ignored reboot leaves nothing in the device's history.
        QVERIFY(lab.history(QStringLiteral("a")).isEmpty());
    }
};

// Runs the slots without a GUI application; the moc include is needed because the Q_OBJECT class
// lives in this .cpp.
QTEST_GUILESS_MAIN(TestFastboot)
#include "tst_fastboot.moc"
