/*
 * Checks how Utils::runAdb and Utils::runFastboot start the configured tool, split the argument
 * text, gather its output and report through the log. Each test writes a shell script named adb or
 * fastboot into one shared temporary folder and registers it through Utils::setAdbPath or
 * setFastbootPath. It then calls the runner and checks the returned text, the ok flag and the
 * lines LogCapture caught. The capture is created once in initTestCase and cleared before every
 * test by init, so each test sees only its own log lines.
 */
#include "FakeToolHelpers.h"
#include "Utils.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace FakeTools;

class TestUtilsRunners : public QObject
{
    Q_OBJECT

private:
    // Shared by every test. Scripts, argv records and pid files all land here, and a later test
    // writing the same name overwrites them.
    QTemporaryDir m_dir;
    // Created in initTestCase and deleted in cleanupTestCase, so tests may use it only between
    // those two.
    LogCapture* m_log = nullptr;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Installs a fake adb (and fastboot) with the given body.
    QString installAdb(const QString& body)
    {
        const QString adb = writeScript(m_dir.path(), QStringLiteral("adb"), body);
        // An empty return marks a refused path, so every caller checks it with QVERIFY before
        // running anything.
        if (!Utils::setAdbPath(adb))
            return QString();
        return adb;
    }

    // Same as installAdb, but for the fastboot runner, which keeps its own configured path.
    QString installFastboot(const QString& body)
    {
        const QString fastboot = writeScript(m_dir.path(), QStringLiteral("fastboot"), body);
        if (!Utils::setFastbootPath(fastboot))
            return QString();
        return fastboot;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_log = new LogCapture;
    }

    void cleanupTestCase() { delete m_log; }

    void init() { m_log->clear(); }

    // Each row gives the serial and argument text, the argv the tool must receive and the tail of
    // the logged command. The log keeps the text as given, blanks and quotes included, while argv
    // shows how it was split. A quoted part stays one argument, a serial with blanks or a leading
    // dash is still a single value after -s, and an empty serial drops -s altogether.
    void argv_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("commandTail");

        QTest::newRow("serial and words")
            << "RHB7N18" << "shell getprop ro.bootmode"
            << QStringList{"-s", "RHB7N18", "shell", "getprop", "ro.bootmode"}
            << " -s RHB7N18 shell getprop ro.bootmode";
        QTest::newRow("serial with a blank stays one argument")
            << "my serial; rm -rf x" << "devices"
            << QStringList{"-s", "my serial; rm -rf x", "devices"} << " -s my serial; rm -rf x devices";
        QTest::newRow("serial starting with a dash")
            << "-d" << "get-state" << QStringList{"-s", "-d", "get-state"} << " -s -d get-state";
        QTest::newRow("empty serial gives no -s")
            << "" << "devices -l" << QStringList{"devices", "-l"} << " devices -l";
        QTest::newRow("quoted argument stays together")
            << "ABC" << "shell \"echo a  b\"" << QStringList{"-s", "ABC", "shell", "echo a  b"}
            << " -s ABC shell \"echo a  b\"";
    }

    void argv()
    {
        QFETCH(QString, serial);
        QFETCH(QString, arguments);
        QFETCH(QStringList, expected);
        QFETCH(QString, commandTail);

        // recordArgv prefixes the body so the script stores its arguments in adb.argv before it
        // echoes done.
        const QString adb = installAdb(recordArgv(QStringLiteral("adb.argv")) + "echo done");
        QVERIFY(!adb.isEmpty());
        bool ok = false;
        // After the text come a 5000 ms limit, separate output channels, logging on and the ok
        // flag.
        const QString out = Utils::runAdb(serial, arguments, 5000, false, true, &ok);
        QVERIFY(ok);
        QCOMPARE(out, QStringLiteral("done\n"));
        QCOMPARE(readArgv(path("adb.argv")), expected);
        // The logged command is the quoted tool path followed by the argument text as given, for
        // example "…/adb" -s ABC shell "echo a  b".
        const QString command = "\"" + adb + "\"" + commandTail;
        // On failure the message lists every INFO line, so a mismatch shows what was logged
        // instead.
        QVERIFY2(m_log->has(INFO, "Executing " + command), qPrintable(m_log->texts(INFO).join('|')));
        // With logging on, non-empty output goes to TRACE after "return:" and a line break.
        QVERIFY(m_log->has(TRACE, command + " return:\ndone"));

        const QString fastboot = installFastboot(recordArgv(QStringLiteral("fastboot.argv")));
        QVERIFY(!fastboot.isEmpty());
        // runFastboot takes no limit and no ok flag; its third argument is the merge switch. Its
        // argv must match the adb case exactly.
        QCOMPARE(Utils::runFastboot(serial, arguments, true), QStringLiteral(""));
        QCOMPARE(readArgv(path("fastboot.argv")), expected);
    }

    // Merged output holds stdout and then stderr; separate output keeps only stdout.
    void channels_data()
    {
        QTest::addColumn<bool>("merge");
        QTest::addColumn<QString>("expected");
        QTest::newRow("merged") << true << "out\nerr\n";
        QTest::newRow("separate") << false << "out\n";
    }

    void channels()
    {
        QFETCH(bool, merge);
        QFETCH(QString, expected);
        // The pause before writing to stderr fixes the order of the two lines once they are
        // merged, so "out" then "err" is stable.
        const QString body = "echo out\nsleep 0.1\necho err >&2\n";
        QVERIFY(!installAdb(body).isEmpty());
        QVERIFY(!installFastboot(body).isEmpty());
        bool ok = false;
        QCOMPARE(Utils::runAdb("S1", "x", 5000, merge, false, &ok), expected);
        QVERIFY(ok);
        QCOMPARE(Utils::runFastboot("S1", "x", merge), expected);
    }

    // A tool that prints nothing and exits with status 1 still leaves ok true. The result must be
    // empty but not null, so callers can tell it apart from the null given on timeout or a failed
    // start.
    void emptyOutputIsNotNull()
    {
        const QString adb = installAdb("exit 1");
        QVERIFY(!adb.isEmpty());
        bool ok = false;
        const QString out = Utils::runAdb("", "reboot", 5000, true, true, &ok);
        QVERIFY(ok);
        QVERIFY(!out.isNull());
        QVERIFY(out.isEmpty());
        // Empty output is logged as OK at INFO, and nothing goes to TRACE.
        QVERIFY(m_log->has(INFO, "\"" + adb + "\" reboot OK"));
        QVERIFY(m_log->texts(TRACE).isEmpty());

        QVERIFY(!installFastboot("exit 3").isEmpty());
        const QString fbOut = Utils::runFastboot("", "reboot", true);
        QVERIFY(!fbOut.isNull());
        QVERIFY(fbOut.isEmpty());
    }

    void lineEndOnlyIsLogged()
    {
        // A lone line feed is not empty output, so it is logged at TRACE instead of as an OK line.
        const QString adb = installAdb("echo");
        QVERIFY(!adb.isEmpty());
        QCOMPARE(Utils::runAdb("", "version", 5000, false, true), QStringLiteral("\n"));
        QVERIFY(m_log->has(TRACE, "\"" + adb + "\" version return:\n"));
        QVERIFY(!m_log->has(INFO, "\"" + adb + "\" version OK"));
    }

    void outputStopsAtNul()
    {
        // printf emits a NUL byte between abc and def, and the returned text ends at that byte.
        QVERIFY(!installAdb("printf 'abc\\000def'").isEmpty());
        QCOMPARE(Utils::runAdb("", "x", 5000, false, false), QStringLiteral("abc"));
    }

    void outputTextOfBytes()
    {
        // outputText cuts the 11 bytes at the NUL after OKAY. An empty array becomes an empty but
        // non-null string.
        QCOMPARE(Utils::outputText(QByteArray("OKAY\0hidden", 11)), QString("OKAY"));
        const QString empty = Utils::outputText(QByteArray());
        QVERIFY(!empty.isNull());
        QVERIFY(empty.isEmpty());
    }

    void noLoggingWithoutLogIt()
    {
        QVERIFY(!installAdb("echo hi").isEmpty());
        QCOMPARE(Utils::runAdb("", "x", 5000, false, false), QStringLiteral("hi\n"));
        // With logging off, not even the Executing line is written.
        QVERIFY(m_log->lines().isEmpty());
    }

    void hangIsKilledAtItsLimit()
    {
        // The script stores its pid, then exec replaces the shell with sleep under that same pid.
        // The recorded pid is therefore the process the runner has to kill.
        const QString adb = installAdb("echo $$ > \"$here/adb.pid\"\nexec sleep 60");
        QVERIFY(!adb.isEmpty());
        // Removes any pid file left by an earlier run, so the read below can only see this run's
        // pid.
        QFile::remove(path("adb.pid"));
        // ok starts true, so the test proves the runner itself sets it false.
        bool ok = true;
        // A 500 ms limit against a 60 s sleep forces the timeout. The result is null rather than
        // empty.
        const QString out = Utils::runAdb("S1", "wait-for-device", 500, true, false, &ok);
        QVERIFY(out.isNull());
        QVERIFY(!ok);
        QVERIFY2(m_log->has(DEBUG, "Process TIMEOUT (500ms) wait to execute \"" + adb + "\" -s S1 wait-for-device"),
                 qPrintable(m_log->texts(DEBUG).join('|')));
        const pid_t pid = readText(path("adb.pid")).trimmed().toInt();
        QVERIFY(pid > 0);
        // RunningTools::ended confirms the hung process is gone after the runner returns.
        QVERIFY(RunningTools::ended(pid));
    }

    void fastbootHangIsKilledAtItsLimit()
    {
        const QString fastboot = installFastboot("echo $$ > \"$here/fastboot.pid\"\nexec sleep 60");
        QVERIFY(!fastboot.isEmpty());
        // runFastboot has no limit argument, yet the 60 s sleep still ends in a timeout. Its log
        // line carries no millisecond figure.
        const QString out = Utils::runFastboot("", "devices", true);
        QVERIFY(out.isNull());
        QVERIFY(m_log->has(DEBUG, "Process TIMEOUT wait to execute \"" + fastboot + "\" devices"));
        const pid_t pid = readText(path("fastboot.pid")).trimmed().toInt();
        QVERIFY(pid > 0);
        QVERIFY(RunningTools::ended(pid));
    }

    void missingProgram()
    {
        const QString adb = installAdb("echo hi");
        QVERIFY(!adb.isEmpty());
        const QString fastboot = installFastboot("echo hi");
        QVERIFY(!fastboot.isEmpty());
        // Deleting the scripts after they were accepted leaves configured paths that cannot start.
        QVERIFY(QFile::remove(adb));
        QVERIFY(QFile::remove(fastboot));

        bool ok = true;
        const QString out = Utils::runAdb("S1", "devices", 5000, true, true, &ok);
        QVERIFY(out.isNull());
        QVERIFY(!ok);
        // A program that fails to start is reported as a timeout waiting for it to start, with a
        // null result and ok false.
        QVERIFY(m_log->has(DEBUG, "Process TIMEOUT wait for started to execute \"" + adb + "\" -s S1 devices"));
        QVERIFY(Utils::runFastboot("", "devices", true).isNull());
        QVERIFY(m_log->has(DEBUG, "Process TIMEOUT wait for started to execute \"" + fastboot + "\" devices"));
    }

    void okMayBeNull()
    {
        QVERIFY(!installAdb("echo hi").isEmpty());
        // A null ok pointer is accepted, and the output is still returned.
        QCOMPARE(Utils::runAdb("", "x", 5000, false, false, nullptr), QStringLiteral("hi\n"));
    }
};

QTEST_GUILESS_MAIN(TestUtilsRunners)
#include "tst_utils_runners.moc"
