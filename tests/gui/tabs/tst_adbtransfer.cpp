// The install and push commands of the provisioning jobs: how they are built
// and logged, and how a run is judged, from tables of what adb prints.

#include "AdbTransfer.h"

#include <QtTest>

class TestAdbTransfer : public QObject
{
    Q_OBJECT

private slots:
    void commands();
    void judge_data();
    void judge();
    void outcomeLines_data();
    void outcomeLines();
};

void TestAdbTransfer::commands()
{
    // A path with a space and double quotes goes into the argument list unchanged. Only the
    // printed text wraps the program and the file path in quotes, leaving serial and verb bare.
    const QString apk = QStringLiteral("/tmp/my apps/say \"hi\".apk");
    const AdbTransfer::Command install = AdbTransfer::install(QStringLiteral("/usr/bin/adb"), QStringLiteral("SN1"), apk);
    QCOMPARE(install.program, QStringLiteral("/usr/bin/adb"));
    QCOMPARE(install.arguments, (QStringList{QStringLiteral("-s"), QStringLiteral("SN1"), QStringLiteral("install"), apk}));
    QCOMPARE(install.text, QStringLiteral("\"/usr/bin/adb\" -s SN1 install \"/tmp/my apps/say \"hi\".apk\""));

    const AdbTransfer::Command push =
        AdbTransfer::push(QStringLiteral("adb"), QStringLiteral("SN1"), QStringLiteral("/tmp/a b.bin"), QString());
    // An empty destination is still passed as its own last argument.
    QCOMPARE(push.arguments, (QStringList{QStringLiteral("-s"), QStringLiteral("SN1"), QStringLiteral("push"),
                                          QStringLiteral("/tmp/a b.bin"), QString()}));
    // An empty destination still reads as a pair of quotes.
    QCOMPARE(push.text, QStringLiteral("\"adb\" -s SN1 push \"/tmp/a b.bin\" \"\""));
}

void TestAdbTransfer::judge_data()
{
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QString>("text");

    // A run is judged from the crash flag, the exit code and what adb printed; a clean run yields
    // no text at all.
    QTest::newRow("install, streamed") << false << 0 << QByteArray("Performing Streamed Install\nSuccess\n")
                                       << QByteArray() << false << QString();
    QTest::newRow("install, push") << false << 0
                                   << QByteArray("Performing Push Install\n/tmp/a.apk: 1 file pushed, 0 skipped. "
                                                 "21.4 MB/s (1234 bytes in 0.000s)\n\tpkg: /data/local/tmp/a.apk\n"
                                                 "Success\n")
                                   << QByteArray() << false << QString();
    // With a nonzero exit, the whole standard error, newline included, becomes the text.
    QTest::newRow("install refused, Android 7 client")
        << false << 1 << QByteArray("Performing Streamed Install\n")
        << QByteArray("adb: failed to install /tmp/a.apk: Failure [INSTALL_FAILED_OLDER_SDK: Requires newer sdk "
                      "version #30 (current version is #28)]\n")
        << true
        << QStringLiteral("adb: failed to install /tmp/a.apk: Failure [INSTALL_FAILED_OLDER_SDK: Requires newer sdk "
                          "version #30 (current version is #28)]\n");
    // At exit 0, a stdout line starting with "Failure" still fails the run. The text is that line
    // alone without its newline, and the pkg line before it is dropped.
    QTest::newRow("install refused, legacy, exit 0")
        << false << 0 << QByteArray("\tpkg: /data/local/tmp/a.apk\nFailure [INSTALL_FAILED_ALREADY_EXISTS]\n")
        << QByteArray() << true << QStringLiteral("Failure [INSTALL_FAILED_ALREADY_EXISTS]");
    QTest::newRow("install, missing file") << false << 1 << QByteArray("Performing Push Install\n")
                                           << QByteArray("adb: failed to stat /tmp/x.apk: No such file or directory\n")
                                           << true
                                           << QStringLiteral("adb: failed to stat /tmp/x.apk: No such file or directory\n");
    QTest::newRow("push") << false << 0
                          << QByteArray("/tmp/a.bin: 1 file pushed, 0 skipped. 0.3 MB/s (12 bytes in 0.000s)\n")
                          << QByteArray() << false << QString();
    // Error words count only at the start of a line, so a pushed file named error.log does not
    // fail the run.
    QTest::newRow("push of a file named error.log")
        << false << 0 << QByteArray("/tmp/error.log: 1 file pushed, 0 skipped. 0.1 MB/s (3 bytes in 0.000s)\n")
        << QByteArray() << false << QString();
    // Standard error at exit 0 without an error word is not a failure but is kept as the text, for
    // rate lines and daemon start-up notes alike.
    QTest::newRow("push, legacy rate on stderr") << false << 0 << QByteArray()
                                                 << QByteArray("1234 KB/s (5678 bytes in 0.004s)\n") << false
                                                 << QStringLiteral("1234 KB/s (5678 bytes in 0.004s)\n");
    QTest::newRow("push, server started first")
        << false << 0 << QByteArray("/tmp/a.bin: 1 file pushed, 0 skipped.\n")
        << QByteArray("* daemon not running; starting now at tcp:5037\n* daemon started successfully\n") << false
        << QStringLiteral("* daemon not running; starting now at tcp:5037\n* daemon started successfully\n");
    QTest::newRow("push, read-only")
        << false << 1 << QByteArray()
        << QByteArray("adb: error: failed to copy '/tmp/a.bin' to '/system/a.bin': remote couldn't create file: "
                      "Read-only file system\n")
        << true
        << QStringLiteral("adb: error: failed to copy '/tmp/a.bin' to '/system/a.bin': remote couldn't create file: "
                          "Read-only file system\n");
    QTest::newRow("device not found") << false << 1 << QByteArray() << QByteArray("adb: device 'XYZ' not found\n")
                                      << true << QStringLiteral("adb: device 'XYZ' not found\n");
    QTest::newRow("device unplugged") << false << 1 << QByteArray() << QByteArray("error: closed\n") << true
                                      << QStringLiteral("error: closed\n");
    // A line starting "error:" on stdout fails the run even at exit 0, and its text loses the
    // newline like the "Failure" line.
    QTest::newRow("legacy error on stdout, exit 0") << false << 0 << QByteArray("error: device offline\n")
                                                    << QByteArray() << true << QStringLiteral("error: device offline");
    // The error prefix matches in upper case as well as lower case.
    QTest::newRow("upper-case ERROR") << false << 0 << QByteArray() << QByteArray("ERROR: protocol fault\n") << true
                                      << QStringLiteral("ERROR: protocol fault\n");
    // With nothing printed, the text falls back to the exit code, here "adb exited with code 1".
    QTest::newRow("exit code alone") << false << 1 << QByteArray() << QByteArray() << true
                                     << QStringLiteral("adb exited with code 1");
    // A crashed run fails with a fixed text whatever its exit code, here 9.
    QTest::newRow("killed") << true << 9 << QByteArray() << QByteArray() << true
                            << QStringLiteral("adb did not end normally (stopped or crashed)");
    // Standard error is read only up to its first NUL byte, so the word after it is ignored.
    QTest::newRow("text after a NUL byte is ignored") << false << 0 << QByteArray() << QByteArray("\0error", 6)
                                                      << false << QString();
}

void TestAdbTransfer::judge()
{
    QFETCH(bool, crashed);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    AdbTransfer::Run run;
    run.crashed = crashed;
    run.exitCode = exitCode;
    run.standardOutput = out;
    run.standardError = err;
    const AdbTransfer::Outcome outcome = AdbTransfer::judge(run);
    QTEST(outcome.failed, "failed");
    QTEST(outcome.text, "text");
}

void TestAdbTransfer::outcomeLines_data()
{
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    // The line is "Executing " plus the command, then for a failure ":" and the text. For a
    // success it is " OK ", preceded by "at " and the text when there is any, so the text "12
    // KB/s" gives a line ending in "pushat 12 KB/s OK ".
    QTest::newRow("quiet success") << false << QString() << QStringLiteral("Executing \"adb\" -s S push OK ");
    QTest::newRow("success with notes") << false << QStringLiteral("12 KB/s")
                                        << QStringLiteral("Executing \"adb\" -s S pushat 12 KB/s OK ");
    QTest::newRow("failure") << true << QStringLiteral("error: closed")
                             << QStringLiteral("Executing \"adb\" -s S push:error: closed");
}

void TestAdbTransfer::outcomeLines()
{
    QFETCH(bool, failed);
    QFETCH(QString, text);
    // The command is passed as it would be logged, quotes included.
    QTEST(AdbTransfer::outcomeLine(QStringLiteral("\"adb\" -s S push"), {failed, text}), "line");
}

QTEST_GUILESS_MAIN(TestAdbTransfer)
#include "tst_adbtransfer.moc"
