// heimdall, the Vantix flash tool (program and library backend) and ping.

#include "DeviceLab.h"
#include "FirmwareBackend.h"
#include "ToolRun.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// TestTools starts each simulated tool as a separate process against a fresh DeviceLab per test.
// It then checks the tool's stdout, stderr and exit code, and the device state the lab records
// afterwards. Tests share only tmp and file, which initTestCase sets up before any test slot runs.
class TestTools : public QObject
{
    Q_OBJECT

private:
    // Holds the image file and any PIT file the tests write. It lives as long as the test object,
    // so paths built from it stay valid across slots.
    QTemporaryDir tmp;
    // Path of the 4096-byte image written by initTestCase. It is empty until then, so every test
    // that passes it to a tool relies on initTestCase running first.
    QString file;

    // Builds the nine positional arguments for the tool at flashToolPath(): the serial, the image
    // path twice, two empty strings, and four fixed values. flashToolClaimsBlankBoard checks that
    // the lab recorded exactly nine. With serial "-1" the tool still reports the board it found,
    // as flashToolCatchesPlainReboot shows.
    QStringList flashToolArgs(const QString& serial) const
    {
        return {serial, file, file, QString(), QString(), QStringLiteral("0x80000807"), QStringLiteral("none"), QStringLiteral("none"),
                QStringLiteral("0")};
    }

private slots:
    // Writes 4096 bytes of 'k' so the image exists and is non-empty for every flash and for each
    // "@" substitution in heimdallErrors.
    void initTestCase()
    {
        file = tmp.filePath(QStringLiteral("kernel.img"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'k'));
    }

    // A device already in dltool mode is flashed with two partitions. Without --no-reboot it must
    // end in android mode, and the lab must hold one flashed entry per partition.
    void heimdallFlashesDownloadToolDevice()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("dl"), QStringLiteral("dltool"), {{QStringLiteral("serial"), QStringLiteral("DL1")}});
        const ToolRun r = ToolRun::run(DeviceLab::heimdallPath(), {"flash", "--KERNEL", file, "--SYSTEM", file});
        QCOMPARE(r.exit, 0);
        QVERIFY(r.out.startsWith("Heimdall v1.4.2\n\nCopyright"));
        // Each line is checked with contains, not in sequence, so the order among these messages
        // is not asserted. Each string doubles as its own failure message.
        for (const char* line : {"Initialising connection...\n", "Detecting device...\n", "Claiming interface...\n",
                                 "Protocol initialisation successful.\n", "Session begun.\n", "Uploading KERNEL\n",
                                 "KERNEL upload successful\n", "SYSTEM upload successful\n", "Ending session...\n", "Rebooting device...\n",
                                 "Releasing device interface...\n"})
            QVERIFY2(r.out.contains(line), line);
        QCOMPARE(lab.flashed(QStringLiteral("dl")).size(), 2);
        // Entry 0 is the partition named first on the command line, KERNEL.
        QCOMPARE(lab.flashed(QStringLiteral("dl")).at(0).toObject().value(QStringLiteral("partition")).toString(), QStringLiteral("KERNEL"));
        // waitForMode is given up to 5000 ms, since the switch to android need not be finished
        // when the tool exits.
        QVERIFY(lab.waitForMode(QStringLiteral("dl"), QStringLiteral("android"), 5000));
    }

    void heimdallNoRebootStays()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("dl"), QStringLiteral("dltool"), {{QStringLiteral("serial"), QStringLiteral("DL1")}});
        // With --no-reboot the flash still succeeds with exit 0.
        QCOMPARE(ToolRun::run(DeviceLab::heimdallPath(), {"flash", "--KERNEL", file, "--no-reboot"}).exit, 0);
        // mode() is read right after the tool exits, without waiting, so any switch away from
        // dltool would already fail here.
        QCOMPARE(lab.mode(QStringLiteral("dl")), QStringLiteral("dltool"));
    }

    // Runs three actions in turn against one device. download-pit and print-pit use --no-reboot
    // and leave it in dltool. close-pc-screen, without that flag, ends the session with a reboot
    // to android. None of them uploads a partition, so flashed() stays empty.
    void heimdallSessionActions()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("dl"), QStringLiteral("dltool"), {{QStringLiteral("serial"), QStringLiteral("DL1")}});
        const QString pit = tmp.filePath(QStringLiteral("device.pit"));
        const ToolRun download = ToolRun::run(DeviceLab::heimdallPath(), {"download-pit", "--output", pit, "--no-reboot"});
        QCOMPARE(download.exit, 0);
        // The exact blank-line layout of the session output is asserted, so changing the tool's
        // message spacing breaks this check.
        QVERIFY(download.out.contains("Session begun.\n\nDownloading device's PIT file...\nPIT file download successful.\n\n"
                                      "Ending session...\nReleasing device interface...\n"));
        QVERIFY(QFileInfo(pit).size() > 0);
        const ToolRun print = ToolRun::run(DeviceLab::heimdallPath(), {"print-pit", "--no-reboot"});
        QCOMPARE(print.exit, 0);
        // print-pit was not given the saved file, and its output shows a fresh PIT download before
        // the entry count.
        QVERIFY(print.out.contains("PIT file download successful.\n\nEntry Count: 0\n"));
        QCOMPARE(lab.mode(QStringLiteral("dl")), QStringLiteral("dltool"));
        const ToolRun close = ToolRun::run(DeviceLab::heimdallPath(), {"close-pc-screen"});
        QCOMPARE(close.exit, 0);
        QVERIFY(close.out.contains("Attempting to close connect to pc screen...\nAttempt complete\n\nEnding session...\nRebooting device...\n"));
        QVERIFY(lab.waitForMode(QStringLiteral("dl"), QStringLiteral("android"), 5000));
        QCOMPARE(lab.flashed(QStringLiteral("dl")).size(), 0);
    }

    // Each row gives the arguments, the expected stdout prefix, the exact stderr and the exit
    // code. "@" is replaced with the image path at run time, because file is only known after
    // initTestCase. An empty outStart puts no constraint on stdout.
    void heimdallErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("outStart");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("exit");
        // heimdallErrors adds no device, so every action that needs one prints the banner, fails
        // detection on stderr and exits with 1.
        QTest::newRow("no device") << QStringList{"flash", "--SYSTEM", "@"} << QByteArray("Heimdall v1.4.2\n")
                                   << QByteArray("ERROR: Failed to detect compatible download-mode device.\n") << 1;
        // Here only stderr and the exit code constrain the result, because the stdout prefix is
        // empty.
        QTest::newRow("missing file") << QStringList{"flash", "--KERNEL", "/missing"} << QByteArray()
                                      << QByteArray("ERROR: Failed to open file \"/missing\"\n") << 1;
        // "-s" is not an action, so the tool prints its usage on stdout and exits with 0, with
        // nothing on stderr.
        QTest::newRow("selector is no action") << QStringList{"-s", "ABC", "flash", "--KERNEL", "@"}
                                               << QByteArray("Usage: heimdall <action> <action arguments>\n") << QByteArray() << 0;
        QTest::newRow("detect") << QStringList{"detect"} << QByteArray() << QByteArray("ERROR: Failed to detect compatible download-mode device.\n") << 1;
        // With --stdout-errors the error appears on both streams. Because outStart starts with
        // "ERROR", the end-of-output check in heimdallErrors is skipped for this row.
        QTest::newRow("stdout errors") << QStringList{"detect", "--stdout-errors"}
                                       << QByteArray("ERROR: Failed to detect compatible download-mode device.\n")
                                       << QByteArray("ERROR: Failed to detect compatible download-mode device.\n") << 1;
        // print-pit and close-pc-screen share one row shape. Each row name is the action followed
        // by " no device".
        for (const char* action : {"print-pit", "close-pc-screen"})
            QTest::newRow((QByteArray(action) + " no device").constData())
                << QStringList{QString::fromLatin1(action)} << QByteArray("Heimdall v1.4.2\n")
                << QByteArray("ERROR: Failed to detect compatible download-mode device.\n") << 1;
        QTest::newRow("download-pit no device") << QStringList{"download-pit", "--output", "@.pit"} << QByteArray("Heimdall v1.4.2\n")
                                                << QByteArray("ERROR: Failed to detect compatible download-mode device.\n") << 1;
        // Without --output, download-pit reports the missing option on stdout and exits with 0,
        // before any device detection.
        QTest::newRow("download-pit without output") << QStringList{"download-pit"}
                                                     << QByteArray("Output file was not specified.\n\nAction: download-pit\n") << QByteArray() << 0;
        QTest::newRow("print-pit missing file") << QStringList{"print-pit", "--file", "/missing"} << QByteArray()
                                                << QByteArray("ERROR: Failed to open file \"/missing\"\n") << 1;
        // version prints only the version line, without the banner.
        QTest::newRow("version") << QStringList{"version"} << QByteArray("v1.4.2\n") << QByteArray() << 0;
    }

    // Runs each row against an empty lab. Rows whose stdout must start with the banner must also
    // end right after "Detecting device...", so the tool printed nothing more on stdout after
    // detection failed.
    void heimdallErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, outStart);
        QFETCH(QByteArray, err);
        QFETCH(int, exit);
        DeviceLab lab;
        // Substitution happens inside each argument, so "@.pit" becomes the image path plus
        // ".pit".
        args.replaceInStrings(QStringLiteral("@"), file);
        const ToolRun r = ToolRun::run(DeviceLab::heimdallPath(), args);
        // On failure, shows at most the first 200 bytes of the actual stdout.
        QVERIFY2(r.out.startsWith(outStart), r.out.left(200).constData());
        QCOMPARE(r.err, err);
        QCOMPARE(r.exit, exit);
        if (outStart.startsWith("Heimdall"))
            QVERIFY(r.out.endsWith("Initialising connection...\nDetecting device...\n"));
    }

    // A board already in soc mode is targeted by its socSerial. Every tagged status, progress and
    // log line carries that serial, and the completed status must be the very last line. The lab
    // records two flashes, with IFWI second, and the board then moves to fastboot.
    void flashToolClaimsBlankBoard()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("b"), QStringLiteral("soc"), {{QStringLiteral("serial"), QStringLiteral("B1")}, {QStringLiteral("socSerial"), QStringLiteral("SOC00001")}});
        const ToolRun r = ToolRun::run(DeviceLab::flashToolPath(), flashToolArgs(QStringLiteral("SOC00001")));
        QCOMPARE(r.exit, 0);
        QVERIFY(r.out.contains("VANTIX-STATUS--Downloading FW USBSN: SOC00001\n"));
        QVERIFY(r.out.contains("VANTIX-PROGRESS--50 USBSN: SOC00001\n"));
        QVERIFY(r.out.contains("VANTIX-LOG--"));
        QVERIFY(r.out.endsWith("VANTIX-STATUS--Download completed USBSN: SOC00001\n"));
        const QJsonArray flashed = lab.flashed(QStringLiteral("b"));
        QCOMPARE(flashed.size(), 2);
        QCOMPARE(flashed.at(1).toObject().value(QStringLiteral("partition")).toString(), QStringLiteral("IFWI"));
        // The first flashed entry stores the tool's argument list, whose size must match the nine
        // from flashToolArgs.
        QCOMPARE(flashed.at(0).toObject().value(QStringLiteral("args")).toArray().size(), 9);
        QVERIFY(lab.waitForMode(QStringLiteral("b"), QStringLiteral("fastboot"), 5000));
    }

    // The device starts in android and the tool is started asynchronously with serial "-1". A
    // plain adb reboot follows, and the tool must catch the board during it, report its socSerial
    // and exit with 0. The history must include a move to soc before the board settles in
    // fastboot.
    void flashToolCatchesPlainReboot()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("p"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("P1")}, {QStringLiteral("socSerial"), QStringLiteral("SOCP1")}});
        QProcess tool;
        tool.start(DeviceLab::flashToolPath(), flashToolArgs(QStringLiteral("-1")));
        QVERIFY(tool.waitForStarted());
        // Waits up to 30000 ms for the lab to list a vantixFlashTool call, so the reboot is not
        // issued before the tool is running.
        QTRY_VERIFY_WITH_TIMEOUT(!lab.calls(QStringLiteral("vantixFlashTool"), false).isEmpty(), 30000);
        QCOMPARE(ToolRun::run(DeviceLab::adbPath(), {"-s", "P1", "reboot"}).exit, 0);
        // The wait is bounded by ToolRun::kLimitMs, so a tool that never finishes fails the test
        // instead of blocking it.
        QVERIFY(tool.waitForFinished(ToolRun::kLimitMs));
        QCOMPARE(tool.exitCode(), 0);
        QVERIFY(tool.readAllStandardOutput().contains("USBSN: SOCP1"));
        QVERIFY(lab.waitForMode(QStringLiteral("p"), QStringLiteral("fastboot"), 5000));
        bool sawSoc = false;
        // Scans every history entry and sets the flag if any has "to" equal to soc, so the order
        // and count of the other moves do not matter.
        for (const auto& h : lab.history(QStringLiteral("p")))
            sawSoc = sawSoc || h.toObject().value(QStringLiteral("to")).toString() == QLatin1String("soc");
        QVERIFY(sawSoc);
    }

    // The timing makes the reboot take 100 ms and opens a 60000 ms soc window. After a plain
    // reboot the device sits in soc, shown in the tree as product e005. Left unclaimed, the window
    // lapses and the device returns to android. In a second window, the flash tool claims the
    // board and it ends in fastboot.
    void socWindowOnPlainReboot()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("p"), QStringLiteral("android"),
                      {{QStringLiteral("serial"), QStringLiteral("P1")}, {QStringLiteral("socSerial"), QStringLiteral("SOCW1")},
                       {QStringLiteral("timing"), QJsonObject{{QStringLiteral("rebootMs"), 100}, {QStringLiteral("socWindowMs"), 60000}}}});
        QCOMPARE(ToolRun::run(DeviceLab::adbPath(), {"-s", "P1", "reboot"}).exit, 0);
        QVERIFY(lab.waitForMode(QStringLiteral("p"), QStringLiteral("soc"), 5000));
        // 1-1.1 is where this device appears, since addDevice gives it no usb placement.
        QFile product(lab.usbRoot() + QStringLiteral("/bus/usb/devices/") + QStringLiteral("1-1.1/idProduct"));
        QVERIFY(product.open(QIODevice::ReadOnly));
        QCOMPARE(product.readAll(), QByteArray("e005\n"));
        // Nobody claimed it: the window closes and the phone boots on.
        lab.fastForward();
        // mode() is read right after fastForward, so the window must already have lapsed by then,
        // not 60000 ms later.
        QCOMPARE(lab.mode(QStringLiteral("p")), QStringLiteral("android"));

        // A flash tool started during the window claims the board instead.
        QCOMPARE(ToolRun::run(DeviceLab::adbPath(), {"-s", "P1", "reboot"}).exit, 0);
        QVERIFY(lab.waitForMode(QStringLiteral("p"), QStringLiteral("soc"), 5000));
        // Targets the board by its socSerial while it is in the second window.
        const ToolRun tool = ToolRun::run(DeviceLab::flashToolPath(), flashToolArgs(QStringLiteral("SOCW1")));
        QCOMPARE(tool.exit, 0);
        QVERIFY(lab.waitForMode(QStringLiteral("p"), QStringLiteral("fastboot"), 5000));
    }

    // With no device and waitForSocMs lowered to 300, stdout must be exactly the one no-device
    // status line, with exit code 2.
    void flashToolWithoutDevice()
    {
        DeviceLab lab;
        lab.setConfig(QStringLiteral("waitForSocMs"), 300);
        const ToolRun r = ToolRun::run(DeviceLab::flashToolPath(), flashToolArgs(QStringLiteral("-1")));
        QCOMPARE(r.out, QByteArray("VANTIX-STATUS--No device found\n"));
        QCOMPARE(r.exit, 2);
    }

    // Drives FirmwareBackend in-process with the tool name vantixdldrapi while a battery-low fault
    // is set on vantixFlashTool. The callback collects every output line. The fault's log line
    // must appear, yet the code stays 0, exactly one vantixdldrapi call is recorded, and the board
    // reaches fastboot.
    void libraryBackendSharesTheFlow()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("b"), QStringLiteral("soc"), {{QStringLiteral("serial"), QStringLiteral("B1")}, {QStringLiteral("socSerial"), QStringLiteral("SOC7")}});
        lab.fault(QStringLiteral("b"), R"({"on": "vantixFlashTool", "do": "battery-low"})");
        // configured() must be true while a lab exists; libraryBackendFailsWithoutState covers the
        // case where it is false.
        QVERIFY(FirmwareBackend::configured());
        FirmwareRequest request;
        request.tool = QStringLiteral("vantixdldrapi");
        request.serial = QStringLiteral("SOC7");
        // Six file slots, of which only the first two hold the image.
        request.files = {file, file, QString(), QString(), QString(), QString()};
        request.argv = {QStringLiteral("downloadMulti"), QStringLiteral("SOC7")};
        QStringList lines;
        const FirmwareResult result = FirmwareBackend().download(request, [&](const QByteArray& l) { lines.append(QString::fromUtf8(l)); });
        QCOMPARE(result.code, 0);
        QVERIFY(lines.contains(QStringLiteral("VANTIX-LOG--BATI: battery level too low for flashing USBSN: SOC7")));
        QCOMPARE(lab.calls(QStringLiteral("vantixdldrapi")).size(), 1);
        QVERIFY(lab.waitForMode(QStringLiteral("b"), QStringLiteral("fastboot"), 5000));
    }

    // With hangCapMs at 300 and a hang fault, download must return 124 with an error naming the
    // hang cap. Afterwards claimedBy is "0", waiters.json no longer mentions SOCH, and exactly one
    // vantixFlashTool call is recorded. So a capped hang leaves no claim or waiter behind.
    void libraryBackendHangEndsAtCap()
    {
        DeviceLab lab;
        lab.setConfig(QStringLiteral("hangCapMs"), 300);
        lab.addDevice(QStringLiteral("b"), QStringLiteral("soc"), {{QStringLiteral("socSerial"), QStringLiteral("SOCH")}});
        lab.fault(QStringLiteral("b"), R"({"on": "vantixFlashTool*", "do": "hang"})");
        FirmwareRequest request;
        // Only serial is set; tool, files and argv keep their defaults.
        request.serial = QStringLiteral("SOCH");
        const FirmwareResult r = FirmwareBackend().download(request, [](const QByteArray&) {});
        QCOMPARE(r.code, 124);
        QVERIFY(r.error.contains(QStringLiteral("hang cap")));
        // Going through toVariant().toString() makes a JSON number 0 and a JSON string "0" both
        // compare equal to "0".
        QVERIFY(lab.device(QStringLiteral("b")).value(QStringLiteral("claimedBy")).toVariant().toString() == QLatin1String("0"));
        QFile waiters(lab.statePath() + QStringLiteral("/waiters.json"));
        QVERIFY(waiters.open(QIODevice::ReadOnly));
        QVERIFY(!waiters.readAll().contains("SOCH"));
        QCOMPARE(lab.calls(QStringLiteral("vantixFlashTool")).size(), 1);
    }

    void libraryBackendFailsWithoutState()
    {
        FirmwareRequest request;
        request.serial = QStringLiteral("-1");
        // The backend is built with an empty string, and this test creates no DeviceLab.
        const FirmwareResult r = FirmwareBackend(QString()).download(request, [](const QByteArray&) {});
        // The checks run only when configured() is false; otherwise the test passes without
        // asserting anything.
        if (!FirmwareBackend::configured()) {
            QCOMPARE(r.code, 2);
            QVERIFY(r.error.contains(QStringLiteral("no device")));
        }
    }

    // Each row is one address pinged in pingAnswers: an android device, an off device, and an
    // unclaimed loopback address. It also covers an unclaimed non-loopback address, a device with
    // pingable false, a non-loopback device that answers, and a faulted device that prints
    // Destination Host Unreachable yet exits with 0.
    void pingAnswers_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QByteArray>("contains");
        QTest::newRow("reachable") << "127.0.0.21" << 0 << QByteArray("2 packets transmitted, 2 received, 0% packet loss");
        QTest::newRow("off") << "127.0.0.22" << 1 << QByteArray("2 packets transmitted, 0 received, 100% packet loss");
        // The kernel answers for every loopback address nobody claims.
        QTest::newRow("nobody on loopback") << "127.0.0.23" << 0 << QByteArray("2 packets transmitted, 2 received, 0% packet loss");
        QTest::newRow("nobody elsewhere") << "10.200.0.23" << 1 << QByteArray("2 packets transmitted, 0 received, 100% packet loss");
        QTest::newRow("not pingable") << "127.0.0.25" << 1 << QByteArray("2 packets transmitted, 0 received, 100% packet loss");
        QTest::newRow("reachable elsewhere") << "10.200.0.26" << 0 << QByteArray("2 packets transmitted, 2 received, 0% packet loss");
        QTest::newRow("unreachable exit 0") << "127.0.0.24" << 0 << QByteArray("Destination Host Unreachable");
    }

    // Every row adds the same five devices, a through e, then pings twice with a 1 s wait. The
    // output must start with the PING header that repeats the numeric host, as -n gives.
    void pingAnswers()
    {
        QFETCH(QString, host);
        QFETCH(int, exit);
        QFETCH(QByteArray, contains);
        DeviceLab lab;
        // Builds an ethernet object holding only an ip. Device d then has pingable set to false on
        // top of it.
        const auto eth = [](const char* ip) { return QJsonObject{{QStringLiteral("ip"), QLatin1String(ip)}}; };
        lab.addDevice(QStringLiteral("a"), QStringLiteral("android"), {{QStringLiteral("ethernet"), eth("127.0.0.21")}});
        lab.addDevice(QStringLiteral("b"), QStringLiteral("off"), {{QStringLiteral("ethernet"), eth("127.0.0.22")}});
        lab.addDevice(QStringLiteral("c"), QStringLiteral("android"), {{QStringLiteral("ethernet"), eth("127.0.0.24")}});
        QJsonObject silent = eth("127.0.0.25");
        silent.insert(QStringLiteral("pingable"), false);
        lab.addDevice(QStringLiteral("d"), QStringLiteral("android"), {{QStringLiteral("ethernet"), silent}});
        lab.addDevice(QStringLiteral("e"), QStringLiteral("android"), {{QStringLiteral("ethernet"), eth("10.200.0.26")}});
        lab.fault(QStringLiteral("c"), R"({"on": "ping", "do": "unreachable-exit0"})");
        const ToolRun r = ToolRun::run(DeviceLab::pingPath(), {"-n", "-c", "2", "-W", "1", "--", host});
        QCOMPARE(r.exit, exit);
        QVERIFY2(r.out.contains(contains), r.out.constData());
        // arg fills both %1 markers with the same host.
        QVERIFY(r.out.startsWith(QStringLiteral("PING %1 (%1) 56(84) bytes of data.\n").arg(host).toUtf8()));
    }

    // As the real ping: one echo a second, so two take a second; a silent
    // host costs the -W wait on top. Unscaled here (timeScale 1).
    void pingTakesRealTime_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("atLeastMs");
        QTest::newRow("answers") << "127.0.0.5" << 1000;
        QTest::newRow("silent") << "10.200.0.5" << 1500;
    }

    // Checks both the wall time of the whole run and the time ping reports in its summary line;
    // both must reach their bounds.
    void pingTakesRealTime()
    {
        QFETCH(QString, host);
        QFETCH(int, atLeastMs);
        DeviceLab lab;
        lab.setConfig(QStringLiteral("timeScale"), 1.0);
        QElapsedTimer timer;
        timer.start();
        const ToolRun r = ToolRun::run(DeviceLab::pingPath(), {"-n", "-c", "2", "-W", "0.5", "--", host});
        QVERIFY2(timer.elapsed() >= atLeastMs, qPrintable(QString::number(timer.elapsed())));
        // Static, so the pattern is compiled once. It captures the millisecond figure after "time"
        // on the summary line, which must be at least 1000.
        static const QRegularExpression time(QStringLiteral("packets transmitted, .* time (\\d+)ms\n"));
        const QRegularExpressionMatch m = time.match(QString::fromUtf8(r.out));
        QVERIFY2(m.hasMatch(), r.out.constData());
        QVERIFY(m.captured(1).toInt() >= 1000);
    }
};

// Runs every TestTools slot without a GUI application object; the moc include supplies the
// Q_OBJECT code.
QTEST_GUILESS_MAIN(TestTools)
#include "tst_tools.moc"
