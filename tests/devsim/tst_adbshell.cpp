// The device side of the adb persona: the shell (Android 7 and later, and
// older phones), properties, battery, shutdown, adbd restarts.

#include "DeviceLab.h"
#include "ToolRun.h"

#include <QElapsedTimer>
#include <QtTest>

namespace {
// Runs devsim's adb as a separate process and checks the device side it fakes: shell replies for
// the current and the legacy shell, setprop and getprop, the battery report, the shutdown intent,
// and root and unroot with the adbd restart. The adb helper wraps ToolRun::run with
// DeviceLab::adbPath() and the default time limit. Each test builds its own DeviceLab and adds
// devices from JSON fields. It then runs adb and compares the captured stdout, stderr and exit
// code, or reads the lab's device state. Device state lives in the lab, so a later adb run in the
// same test sees what an earlier run changed.
ToolRun adb(const QStringList& args, int limitMs = ToolRun::kLimitMs) { return ToolRun::run(DeviceLab::adbPath(), args, limitMs); }
}

class TestAdbShell : public QObject
{
    Q_OBJECT

private slots:
    void shell_data()
    {
        // legacy picks the old-phone shell; out, err and exit are the expected stdout, stderr and
        // exit code of the adb run.
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("exit");
        // Adds one row for each shell style with the same stdout, empty stderr and exit 0, for
        // commands whose reply does not depend on the shell.
        const auto both = [](const char* name, const QString& command, const QByteArray& out) {
            QTest::newRow(name) << false << command << out << QByteArray() << 0;
            QTest::newRow((QByteArray(name) + " (old phone)").constData()) << true << command << out << QByteArray() << 0;
        };
        both("getprop", "getprop ro.bootmode", "charger\n");
        // An unset property still prints an empty line, not nothing.
        both("getprop unset", "getprop sys.nothing", "\n");
        both("cat", "cat /sys/spid/vendor_id", "0001\n");
        both("mount", "mount -o remount,rw /factory", QByteArray());
        // Matches the canned "shell" entry by its exact text; that entry has only stdout, so this
        // row expects empty stderr and exit 0.
        both("faultrec canned", "faultrec getevent --full -j", "{\"uploaded\":1}\n");
        // The "re:ls /data/.*" key is a regular expression; "ls /data/x" matches it, and its plain
        // string value becomes stdout.
        both("canned regex", "ls /data/x", "/data/x\n");
        both("pm install", "pm install /data/local/tmp/a.apk", "Success\n");
        // On the current shell an error goes to stderr and sets a non-zero exit.
        QTest::newRow("cat missing") << false << "cat /nope" << QByteArray() << QByteArray("cat: /nope: No such file or directory\n") << 1;
        // On the old phone the same message arrives on stdout and the exit is 0, as the other
        // legacy rows also show.
        QTest::newRow("cat missing (old phone)") << true << "cat /nope" << QByteArray("cat: /nope: No such file or directory\n") << QByteArray() << 0;
        QTest::newRow("rm missing") << false << "rm /missing" << QByteArray() << QByteArray("rm: /missing: No such file or directory\n") << 1;
        // The legacy rm words its error differently: "rm failed for PATH, reason".
        QTest::newRow("rm missing (old phone)") << true << "rm /missing" << QByteArray("rm failed for /missing, No such file or directory\n")
                                                << QByteArray() << 0;
        QTest::newRow("rm -f missing") << false << "rm -f /missing" << QByteArray() << QByteArray() << 0;
        // /x is in the device's "denied" list, so removing it fails although the file exists.
        QTest::newRow("rm denied") << false << "rm /x" << QByteArray() << QByteArray("rm: /x: Permission denied\n") << 1;
        QTest::newRow("rm denied (old phone)") << true << "rm /x" << QByteArray("rm failed for /x, Permission denied\n") << QByteArray() << 0;
        // 127 is the shell's status for a command it cannot find.
        QTest::newRow("not found") << false << "frobnicate now" << QByteArray()
                                   << QByteArray("/system/bin/sh: frobnicate: inaccessible or not found\n") << 127;
        QTest::newRow("not found (old phone)") << true << "frobnicate now" << QByteArray("/system/bin/sh: frobnicate: not found\n")
                                               << QByteArray() << 0;
        // Served by the "failing" canned object: all three parts come from it, exit 3.
        QTest::newRow("canned error") << false << "cmd fail" << QByteArray("partial\n") << QByteArray("cmd: broken\n") << 3;
        // The legacy shell puts the canned stdout and then the canned stderr into one stdout
        // stream.
        QTest::newRow("canned error (old phone)") << true << "cmd fail" << QByteArray("partial\ncmd: broken\n") << QByteArray() << 0;
    }

    void shell()
    {
        QFETCH(bool, legacy);
        QFETCH(QString, command);
        DeviceLab lab;
        const QJsonObject failing{{QStringLiteral("stdout"), QStringLiteral("partial\n")},
                                  {QStringLiteral("stderr"), QStringLiteral("cmd: broken\n")},
                                  {QStringLiteral("exit"), 3}};
        // A single device answers every row: serial S1 for -s, the row's shell style, the /x
        // denial, one property, two files and three canned shell replies.
        lab.addDevice(QStringLiteral("a"), QStringLiteral("android"),
                      {{QStringLiteral("serial"), QStringLiteral("S1")},
                       {QStringLiteral("legacyShell"), legacy},
                       {QStringLiteral("denied"), QJsonArray{QStringLiteral("/x")}},
                       {QStringLiteral("props"), QJsonObject{{QStringLiteral("ro.bootmode"), QStringLiteral("charger")}}},
                       {QStringLiteral("files"), QJsonObject{{QStringLiteral("/sys/spid/vendor_id"), QStringLiteral("0001\n")},
                                                             {QStringLiteral("/x"), QStringLiteral("kept\n")}}},
                       {QStringLiteral("shell"), QJsonObject{{QStringLiteral("faultrec getevent --full -j"), QJsonObject{{QStringLiteral("stdout"), QStringLiteral("{\"uploaded\":1}\n")}}},
                                                             {QStringLiteral("re:ls /data/.*"), QStringLiteral("/data/x\n")},
                                                             {QStringLiteral("cmd fail"), failing}}}});
        // The command is split on spaces after "shell", so each word reaches adb as its own
        // argument.
        const ToolRun r = adb(QStringList{QStringLiteral("-s"), QStringLiteral("S1"), QStringLiteral("shell")} + command.split(QLatin1Char(' ')));
        QTEST(r.out, "out");
        QTEST(r.err, "err");
        QTEST(r.exit, "exit");
        // A denied file stays.
        QVERIFY(lab.device(QStringLiteral("a")).value(QStringLiteral("files")).toObject().contains(QStringLiteral("/x")));
    }

    void propertiesAndBattery()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("a"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("S1")}, {QStringLiteral("battery"), 42}});
        // setprop writes to the lab's device state, so the next, separate adb process reads the
        // value back.
        QCOMPARE(adb({"-s", "S1", "shell", "setprop", "sys.backup_status", "done"}).exit, 0);
        QCOMPARE(adb({"-s", "S1", "shell", "getprop", "sys.backup_status"}).out, QByteArray("done\n"));
        // The "battery" field of 42 shows up as an indented level line in the dumpsys report.
        const QByteArray battery = adb({"-s", "S1", "shell", "dumpsys", "battery"}).out;
        QVERIFY(battery.startsWith("Current Battery Service state:\n"));
        QVERIFY(battery.contains("\n  level: 42\n"));
    }

    void shutdownTurnsDeviceOff()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("a"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("S1")}});
        // adb prints the Starting line for the shutdown intent and returns; the device goes off
        // afterwards.
        const ToolRun r = adb({"-s", "S1", "shell", "am", "start", "-a", "android.intent.action.ACTION_REQUEST_SHUTDOWN"});
        QCOMPARE(r.out, QByteArray("Starting: Intent { act=android.intent.action.ACTION_REQUEST_SHUTDOWN }\n"));
        // waitForMode polls up to 5000 ms, because the device is not yet off when adb returns.
        QVERIFY(lab.waitForMode(QStringLiteral("a"), QStringLiteral("off"), 5000));
    }

    void rootAnswers()
    {
        DeviceLab lab;
        // Device "a" can restart adbd as root; device "b" is a production build that refuses.
        lab.addDevice(QStringLiteral("a"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("S1")}, {QStringLiteral("root"), QStringLiteral("restart")}});
        lab.addDevice(QStringLiteral("b"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("S2")}, {QStringLiteral("root"), QStringLiteral("production")}});
        QCOMPARE(adb({"-s", "S1", "root"}).out, QByteArray("restarting adbd as root\n"));
        // adb pauses longer than adbd takes to come back.
        QCOMPARE(adb({"devices"}).out, QByteArray("List of devices attached\nS1\tdevice\nS2\tdevice\n\n"));
        // The root state persists between adb runs, so a second root only reports it.
        QCOMPARE(adb({"-s", "S1", "root"}).out, QByteArray("adbd is already running as root\n"));
        QCOMPARE(adb({"-s", "S1", "unroot"}).out, QByteArray("restarting adbd as non root\n"));
        // Unroot on a device that is not root only reports that.
        QCOMPARE(adb({"-s", "S1", "unroot"}).out, QByteArray("adbd not running as root\n"));
        QCOMPARE(adb({"-s", "S1", "root"}).out, QByteArray("restarting adbd as root\n"));
        QCOMPARE(adb({"-s", "S2", "root"}).out, QByteArray("adbd cannot run as root in production builds\n"));
        // A device refused root is never root, so unroot gives the same not-running line.
        QCOMPARE(adb({"-s", "S2", "unroot"}).out, QByteArray("adbd not running as root\n"));
    }

    // adb root prints, then waits about 3 s while adbd restarts (scaled by
    // the world's timeScale); adbd is back before it returns.
    void rootWaitsWhileAdbdRestarts()
    {
        DeviceLab lab;
        // A timeScale of 0.2 cuts the roughly 3 s restart pause to about 600 ms.
        lab.setConfig(QStringLiteral("timeScale"), 0.2);
        lab.addDevice(QStringLiteral("a"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("S1")}, {QStringLiteral("root"), QStringLiteral("restart")}});
        // A QProcess rather than ToolRun, so stdout can be read while adb is still waiting.
        QProcess root;
        root.start(DeviceLab::adbPath(), {"-s", "S1", "root"});
        QVERIFY(root.waitForStarted());
        QElapsedTimer timer;
        timer.start();
        QByteArray out;
        // Gathers stdout until the whole line is there; it is printed before the pause, so it
        // arrives long before adb ends.
        QVERIFY(QTest::qWaitFor(
            [&] {
                out += root.readAllStandardOutput();
                return out == "restarting adbd as root\n";
            },
            30000));
        QVERIFY(root.waitForFinished(30000));
        QCOMPARE(root.exitCode(), 0);
        // A lower bound only: it proves the pause took place, while a slow machine may take
        // longer.
        QVERIFY2(timer.elapsed() >= 600, qPrintable(QString::number(timer.elapsed())));   // 3000 ms * 0.2
        // adbd was away for a while (listed offline), and is back.
        QVERIFY(lab.device(QStringLiteral("a")).value(QStringLiteral("offlineUntil")).toDouble() > 0);
        // get-state right after root returns reports "device", so adbd is already back.
        QCOMPARE(adb({"-s", "S1", "get-state"}).out, QByteArray("device\n"));
    }
};

// Runs the slots without a GUI application; the moc include is needed because the Q_OBJECT class
// lives in this .cpp.
QTEST_GUILESS_MAIN(TestAdbShell)
#include "tst_adbshell.moc"
