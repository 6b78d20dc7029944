// What the backup and restore dialogs hand to adb and how they read the
// device's backup status: argument lists, file names made from serials,
// status values and the success rule.

#include "BackupCommands.h"

#include <QTest>

using namespace BackupCommands;

// Each slot calls a BackupCommands function with plain values and compares the result, so no
// device, adb process or event loop takes part; QTEST_GUILESS_MAIN below is enough.
class TestBackupCommands : public QObject
{
    Q_OBJECT

private slots:
    void fileNamePartKeepsOnlySafeCharacters_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("part");
        QTest::newRow("plain") << "RHB7N18" << "RHB7N18";
        QTest::newRow("allowed marks") << "emu-5554_a.b" << "emu-5554_a.b";
        QTest::newRow("slash") << "a/b" << "a_b";
        // The dots stay but the slashes go, so ".._.._etc" is a single name and can no longer step
        // out of the folder it is joined to.
        QTest::newRow("climbing") << "../../etc" << ".._.._etc";
        QTest::newRow("network") << "tcp:10.0.0.5:5555" << "tcp_10.0.0.5_5555";
        QTest::newRow("blank and quote") << "x y\"z" << "x_y_z";
        QTest::newRow("backslash") << "a\\b" << "a_b";
        // 'é' is one QChar, so it becomes a single underscore and "sé" gives "s_".
        QTest::newRow("non ascii") << QString::fromUtf8("sé") << "s_";
    }
    void fileNamePartKeepsOnlySafeCharacters()
    {
        QFETCH(QString, serial);
        // QTEST compares the returned part with the row's "part" column by name.
        QTEST(fileNamePart(serial), "part");
    }

    // Default names join the folder, a prefix, the serial part and the date as dd.MM.yyyy. For
    // example, 7 March 2024 gives "07.03.2024", and the backup file also gets ".ab".
    void defaultNamesStayInTheDocumentsFolder()
    {
        const QDate date(2024, 3, 7);
        QCOMPARE(defaultBackupFile("/home/u/Documents", "RHB7N18", date),
                 QStringLiteral("/home/u/Documents/backup_RHB7N18_07.03.2024.ab"));
        QCOMPARE(defaultFactoryFolder("/home/u/Documents", "RHB7N18", date),
                 QStringLiteral("/home/u/Documents/factory_RHB7N18_07.03.2024"));
        const QString climbing = defaultBackupFile("/home/u/Documents", "../../x/y", date);
        // The climbing serial passes through fileNamePart, so its slashes become underscores
        // inside the file name.
        QCOMPARE(climbing, QStringLiteral("/home/u/Documents/backup_.._.._x_y_07.03.2024.ab"));
        // There are four slashes: three in "/home/u/Documents" and one before the file name. The
        // serial therefore adds no folder level.
        QCOMPARE(climbing.count(QLatin1Char('/')), 4);
    }

    // Lists are compared element by element, not as joined text. A serial with a blank and quotes,
    // or a path with a blank, must each stay a single argument.
    void argumentLists()
    {
        const QString serial = QStringLiteral("odd \"serial\"");
        // Ticked boxes give -apk and -shared and cleared ones give -noapk and -noshared. Both rows
        // carry -all after the file.
        QCOMPARE(backupArguments(serial, "/tmp/my file.ab", true, true),
                 QStringList({"-s", serial, "backup", "-f", "/tmp/my file.ab", "-all", "-apk", "-shared"}));
        QCOMPARE(backupArguments(serial, "f.ab", false, false),
                 QStringList({"-s", serial, "backup", "-f", "f.ab", "-all", "-noapk", "-noshared"}));
        QCOMPARE(factoryPullArguments(serial, "out dir"), QStringList({"-s", serial, "pull", "/factory", "out dir"}));
        QCOMPARE(restoreArguments(serial, "a b.ab"), QStringList({"-s", serial, "restore", "a b.ab"}));
        QCOMPARE(setStatusDoneArguments("S"), QStringList({"-s", "S", "shell", "setprop", "sys.backup_status", "done"}));
        QCOMPARE(readStatusArguments("S"), QStringList({"-s", "S", "shell", "getprop", "sys.backup_status"}));
        // A factory restore is five adb calls in order: root, wait-for-device, remount /factory
        // read-write, push the folder onto it, then remount it read-only.
        const QList<QStringList> steps = factoryRestoreSteps("S", "/tmp/fac tory");
        QCOMPARE(steps.size(), 5);
        QCOMPARE(steps.at(0), QStringList({"-s", "S", "root"}));
        QCOMPARE(steps.at(1), QStringList({"-s", "S", "wait-for-device"}));
        QCOMPARE(steps.at(2), QStringList({"-s", "S", "shell", "mount", "-o", "remount,rw", "/factory"}));
        QCOMPARE(steps.at(3), QStringList({"-s", "S", "push", "/tmp/fac tory", "/factory"}));
        QCOMPARE(steps.at(4), QStringList({"-s", "S", "shell", "mount", "-o", "remount,ro", "/factory"}));
    }

    // Only the argument containing a blank is put in double quotes; the program path and the other
    // arguments stay bare.
    void commandTextQuotesWhereNeeded()
    {
        QCOMPARE(commandText("/usr/bin/adb", {"-s", "S", "push", "/tmp/a b", "/factory"}),
                 QStringLiteral("/usr/bin/adb -s S push \"/tmp/a b\" /factory"));
    }

    // Real answers of "adb shell getprop sys.backup_status".
    void statusValues_data()
    {
        // The columns are the raw getprop output, its normalised value, whether that output arms
        // the handshake, and whether the value means the backup is still running.
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("armed");
        QTest::addColumn<bool>("running");
        QTest::newRow("done") << "done\n" << "done" << true << false;
        // Surrounding blanks and the CR LF are trimmed and case is folded, so "  DoNe \r\n" reads
        // as "done" and still arms.
        QTest::newRow("done, other case and blanks") << "  DoNe \r\n" << "done" << true << false;
        QTest::newRow("running") << "running\n" << "running" << false << true;
        QTest::newRow("running in capitals") << "RUNNING\n" << "running" << false << true;
        // Only "done" arms and only "running" counts as running, so "completed" is neither.
        QTest::newRow("completed") << "completed\n" << "completed" << false << false;
        // An unset property answers with an empty line. Both that line and no output at all read
        // as "", which neither arms nor runs.
        QTest::newRow("not set") << "\n" << "" << false << false;
        QTest::newRow("nothing") << "" << "" << false << false;
        QTest::newRow("other") << "failed\n" << "failed" << false << false;
    }
    void statusValues()
    {
        QFETCH(QString, output);
        QTEST(statusValue(output), "status");
        QTEST(handshakeArmed(output), "armed");
        // statusStillRunning is given the normalised value, not the raw output, so it never sees
        // blanks or capitals.
        QTEST(statusStillRunning(statusValue(output)), "running");
    }

    // Only the first row succeeds: it started, did not crash, was not cancelled, exited 0, wrote
    // bytes and reads "completed". Every other row breaks one of these conditions.
    void outcomeRule_data()
    {
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("crashed");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("status");
        QTest::addColumn<BackupOutcome>("outcome");
        const BackupOutcome good = BackupOutcome::Succeeded;
        const BackupOutcome unconfirmed = BackupOutcome::Unconfirmed;
        const BackupOutcome failed = BackupOutcome::Failed;
        QTest::newRow("good") << true << false << false << 0 << qint64(1024) << "completed" << good;
        QTest::newRow("empty archive") << true << false << false << 0 << qint64(0) << "completed" << failed;
        // A status that went back to "done" after adb fails the backup even with a clean exit and
        // a non-empty archive.
        QTest::newRow("status done") << true << false << false << 0 << qint64(1024) << "done" << failed;
        QTest::newRow("status running") << true << false << false << 0 << qint64(1024) << "running" << failed;
        // An empty final status is the one case that gives Unconfirmed. Adding any other fault to
        // it, as in the next three rows, still gives Failed.
        QTest::newRow("status empty") << true << false << false << 0 << qint64(1024) << "" << unconfirmed;
        QTest::newRow("status empty, empty archive") << true << false << false << 0 << qint64(0) << "" << failed;
        QTest::newRow("status empty, exit code 1") << true << false << false << 1 << qint64(1024) << "" << failed;
        QTest::newRow("status empty, cancelled") << true << false << true << 0 << qint64(1024) << "" << failed;
        QTest::newRow("exit code 1") << true << false << false << 1 << qint64(1024) << "completed" << failed;
        QTest::newRow("crashed") << true << true << false << 0 << qint64(1024) << "completed" << failed;
        QTest::newRow("cancelled") << true << false << true << 0 << qint64(1024) << "completed" << failed;
        QTest::newRow("never started") << false << false << false << 0 << qint64(1024) << "completed" << failed;
    }
    void outcomeRule()
    {
        // BackupEnd is filled field by field from the row before backupOutcome judges it as a
        // whole.
        BackupEnd end;
        QFETCH(bool, started);
        QFETCH(bool, crashed);
        QFETCH(bool, cancelled);
        QFETCH(int, exitCode);
        QFETCH(qint64, size);
        QFETCH(QString, status);
        end.started = started;
        end.crashed = crashed;
        end.cancelled = cancelled;
        end.exitCode = exitCode;
        end.archiveSize = size;
        end.finalStatus = status;
        QTEST(backupOutcome(end), "outcome");
    }
};

// QTEST_GUILESS_MAIN makes a QCoreApplication only, which these slots need since they build no
// widgets.
QTEST_GUILESS_MAIN(TestBackupCommands)
#include "tst_backupcommands.moc"
