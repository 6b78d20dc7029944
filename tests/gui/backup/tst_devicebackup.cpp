// The device backup and restore dialogs against simulated phones: what adb
// is asked and in which order, the success rule, overwriting, the factory
// steps, Cancel while adb runs, an adb that cannot start, and the wait for
// the device's backup status.

#include "BackupStatusWait.h"
#include "DialogBackup.h"
#include "DialogRestore.h"
#include "GuiTestMain.h"
#include "LogCapture.h"
#include "QPhoneWidget.h"
#include "RunningTools.h"
#include "ScriptedInteraction.h"
#include "Screenshots.h"
#include "TestDevices.h"
#include "TestFiles.h"

#include "AppSettings.h"
#include "DeviceLab.h"
#include "Utils.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Upper bound for waiting on signals and for all simulated adb processes to end after a cancel.
constexpr int LONG_WAIT_MS = 30000;
const QString SERIAL = QStringLiteral("RHB7N18");
// The log prefix the dialogs use for the phone that phone() places at USB port {0, 2, 3}. The log
// lines checked below show that port as "0/2/3".
const QString PORT = QStringLiteral("0/2/3");

// An Android device with the given serial; the dialogs pass its serial to adb -s and name its port
// in log lines.
FlashDevicePtr phone(const QString& serial = SERIAL)
{
    return TestDevice(usbPort({0, 2, 3})).android(FlashDevice::MOS_STATUS, serial).build();
}

// Finds a named child widget. A missing name stops the whole run with qFatal instead of returning
// null, so callers use the result without checking it.
template <typename T>
T* child(QWidget& dialog, const char* name)
{
    T* found = dialog.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no %s", name);
    return found;
}

// Runs the action once the condition holds; checked while the code under
// test turns its local event loops.
void whenTrue(const std::function<bool()>& condition, const std::function<void()>& action)
{
    // Polls every 10 ms inside whatever event loop is turning at the time, such as the local loop
    // a dialog runs while adb works. The timer is stopped and scheduled for deletion before the
    // action runs, so an action that turns an event loop itself cannot trigger it a second time.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, condition, action] {
        if (!condition())
            return;
        timer->stop();
        timer->deleteLater();
        action();
    });
    timer->start();
}

// A file that cannot be opened reads as an empty array, so a missing file compares as "not this
// content" instead of failing the test outright.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True when at least one captured message of that level matches the regular expression, which lets
// a check skip parts that vary, such as the adb path.
bool logged(const LogCapture& log, LOGLEVEL level, const QString& pattern)
{
    return !log.texts(level).filter(QRegularExpression(pattern)).isEmpty();
}

// The texts of the questions the scripted user answered, in the order asked, so a test can compare
// the whole sequence of message boxes at once.
QStringList boxTexts(const ScriptedInteraction& user)
{
    QStringList texts;
    for (const ScriptedInteraction::Question& q : user.questions())
        texts << q.text;
    return texts;
}

} // namespace

// Drives the backup and restore dialogs, the phone row and BackupStatusWait against a DeviceLab
// whose adb records every call. init builds a fresh lab for each test. cleanup clears the stored
// latest paths so one test's results are never offered to the next.
class TestDeviceBackup : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DeviceLab> lab;
    // The user's Documents folder; the dialogs fall back to it when a name is left empty.
    QString documents;

    // The adb calls made so far, without the serial selector.
    QStringList adbCalls() const
    {
        // argv is a copy for each call, so dropping the leading "-s SERIAL" leaves the lab's
        // record untouched. For example, "-s RHB7N18 shell getprop sys.backup_status" becomes
        // "shell getprop sys.backup_status".
        QStringList calls;
        for (QStringList argv : lab->argvs(QStringLiteral("adb"))) {
            if (argv.size() >= 2 && argv.at(0) == QLatin1String("-s"))
                argv = argv.mid(2);
            calls << argv.join(QLatin1Char(' '));
        }
        return calls;
    }

    // Changes the simulated phone's backup behaviour. "statusAfter" is the value sys.backup_status
    // holds once adb backup has ended.
    void setDeviceBackup(const QJsonObject& backup) { lab->updateDevice("phone", {{"backup", backup}}); }

    // The tests check results right after the click, so the click returns only when the dialog's
    // whole run, including its boxes, has ended.
    static void clickBackup(DialogBackup& dialog) { child<QPushButton>(dialog, "pushButton_Backup")->click(); }
    static void clickRestore(DialogRestore& dialog) { child<QPushButton>(dialog, "pushButton_restore")->click(); }

private slots:
    void initTestCase()
    {
        // Set before any dialog exists; the box titles checked below begin with this name.
        QCoreApplication::setApplicationName(QStringLiteral("Brannox"));
        // A short pause between status reads keeps each wait quick, while the reads still repeat
        // until the value changes or the deadline passes.
        BackupStatusWait::pauseMs = 20;
    }

    void init()
    {
        lab = std::make_unique<DeviceLab>();
        QVERIFY(lab->isValid());
        // The phone carries /factory/calib.bin, so a factory pull returns a known file and its
        // content can be checked.
        lab->addDevice("phone", "android",
                       {{"serial", SERIAL}, {"files", QJsonObject{{"/factory/calib.bin", "CALIBRATION"}}}});
        // Every adb call then goes to the lab's simulated adb, which records its argument list for
        // adbCalls().
        QVERIFY(Utils::setAdbPath(DeviceLab::adbPath()));
        documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY(QDir().mkpath(documents));
        // The default deadline is long, so only the tests that lower it on purpose end a wait by
        // time.
        BackupStatusWait::deadlineMs = 180000;
    }

    void cleanup()
    {
        lab.reset();
        AppSettings::LatestBackupFile.store(QString());
        // Cleared so that DialogRestore in the next test does not find the last paths stored here.
        AppSettings::LatestFactoryBackupDir.store(QString());
    }

    void backupRunsBothPartsInOrder_data()
    {
        QTest::addColumn<bool>("apk");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<QString>("options");
        QTest::newRow("everything") << true << true << "-apk -shared";
        QTest::newRow("no apks, no shared storage") << false << false << "-noapk -noshared";
    }
    // The expected order first arms the handshake (setprop done, then read it back). It then runs
    // adb backup into the partial file and reads the status twice, once for the wait and once as
    // the final read. Next it sets the status back to done. The factory part follows: root,
    // wait-for-device, pull.
    void backupRunsBothPartsInOrder()
    {
        QFETCH(bool, apk);
        QFETCH(bool, shared);
        QFETCH(QString, options);
        ScriptedInteraction user;
        user.clickButton(QMessageBox::Ok);
        user.clickButton(QMessageBox::Ok);
        LogCapture log;
        DialogBackup dialog;
        const QString archive = documents + "/my backup.ab";
        const QString factory = documents + "/factory copy";
        dialog.setBackupFile(archive);
        dialog.setFactoryPath(factory);
        dialog.setDevice(phone());
        child<QCheckBox>(dialog, "checkBox_apk")->setChecked(apk);
        child<QCheckBox>(dialog, "checkBox_shared")->setChecked(shared);
        child<QGroupBox>(dialog, "groupBox_factory")->setChecked(true);
        clickBackup(dialog);

        // adb writes to a partial file beside the archive. Only a successful run gives the archive
        // its final name, and the partial file is then gone.
        const QString partial = DialogBackup::partialFile(archive);
        QCOMPARE(adbCalls(), QStringList({"shell setprop sys.backup_status done",
                                          "shell getprop sys.backup_status",
                                          "backup -f " + partial + " -all " + options,
                                          "shell getprop sys.backup_status",
                                          "shell getprop sys.backup_status",
                                          "shell setprop sys.backup_status done",
                                          "root",
                                          "wait-for-device",
                                          "pull /factory " + factory}));
        QVERIFY(contents(archive).startsWith("ANDROID BACKUP"));
        QVERIFY(!QFile::exists(partial));
        // adb puts the folder it pulls inside an existing one.
        QCOMPARE(contents(factory + "/factory/calib.bin"), QByteArray("CALIBRATION"));
        QCOMPARE(AppSettings::LatestBackupFile.load(), archive);
        QCOMPARE(AppSettings::LatestFactoryBackupDir.load(), factory);
        const QStringList texts = boxTexts(user);
        // One box for each part, the Android backup first and the factory backup second.
        QCOMPARE(texts.size(), 2);
        QCOMPARE(texts.at(0), QStringLiteral("Backup completed Successfully"));
        QVERIFY2(texts.at(1).startsWith("Factory backup finished with result:\n "), qPrintable(texts.at(1)));
        QCOMPARE(user.questions().at(0).title, QStringLiteral("Brannox - Device backup"));
        QVERIFY(log.has(INFO, "Port " + PORT + ": Backup completed Successfully (" + archive + ")"));
        QVERIFY(log.has(INFO, "Port " + PORT + ": Factory backup finished"));
        // After the run, the Backup button is usable again and the progress bar is hidden.
        QVERIFY(child<QPushButton>(dialog, "pushButton_Backup")->isEnabled());
        QVERIFY(!child<QWidget>(dialog, "progressBar")->isVisible());
    }

    // With both names empty, the backup goes to Documents/backup.ab and the factory copy to
    // Documents/factory. Since the pull puts /factory inside that folder, the file lands at
    // factory/factory/calib.bin, and the name field shows the chosen file.
    void emptyNamesTakeTheDocumentsFolder()
    {
        ScriptedInteraction user;
        user.clickButton(QMessageBox::Ok);
        user.clickButton(QMessageBox::Ok);
        DialogBackup dialog;
        dialog.setBackupFile(QString());
        dialog.setFactoryPath(QString());
        dialog.setDevice(phone());
        child<QGroupBox>(dialog, "groupBox_factory")->setChecked(true);
        clickBackup(dialog);
        QVERIFY(contents(documents + "/backup.ab").startsWith("ANDROID BACKUP"));
        QCOMPARE(contents(documents + "/factory/factory/calib.bin"), QByteArray("CALIBRATION"));
        QCOMPARE(child<QLineEdit>(dialog, "lineEdit_filename")->text(), documents + "/backup.ab");
    }

    // Whatever adb left in the file, only a clean end with "completed" counts;
    // a clean end whose status the device never gave is kept, unconfirmed.
    void backupOutcomes_data()
    {
        // Columns: a fault rule for the simulated adb, the status the phone reports after adb, the
        // expected box text, whether adb's file survives, and whether a folder already holds the
        // final name.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("statusAfter");
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("finalNameTaken");
        const QString success = QStringLiteral("Backup completed Successfully");
        const QString failed = QStringLiteral("Backup failed");
        const QString unconfirmed = QStringLiteral("The device did not confirm the backup.\nThe file adb wrote is kept:\n");
        // The status reads after adb: the wait's first, then the final one
        // (the read-back when the exchange is armed comes before them).
        const QString readFails = QStringLiteral(
            R"({"on": "adb shell getprop*", "do": "output", "stdout": "", "stderr": "error: closed\n", "exit": 1, "skip": %1%2})");
        QTest::newRow("completed") << "" << "completed" << success << true << false;
        // A status back at "done" means the phone did not finish. The backup fails and adb's file
        // is not kept.
        QTest::newRow("status back to done") << "" << "done" << failed << false << false;
        QTest::newRow("adb exit code 1") << R"({"on": "adb backup*", "do": "exit", "code": 1})" << "completed" << failed
                                         << false << false;
        QTest::newRow("adb crashed") << R"({"on": "adb backup*", "do": "crash"})" << "completed" << failed << false << false;
        // With skip 1 the armed read-back passes and only the wait's first read fails (times 1).
        // The wait reads again, gets "completed", and the backup succeeds.
        QTest::newRow("one read fails while waiting") << readFails.arg(1).arg(", \"times\": 1") << "completed" << success
                                                      << true << false;
        // With skip 2 the read-back and the wait's read pass, and only the final read fails. The
        // empty final status makes the result unconfirmed, and the file is kept.
        QTest::newRow("final read fails") << readFails.arg(2).arg(QString()) << "completed" << unconfirmed << true << false;
        // Here every read after the read-back fails, so the wait and the final read both see
        // nothing, and the result is again unconfirmed and kept.
        QTest::newRow("every read after adb fails") << readFails.arg(1).arg(QString()) << "completed" << unconfirmed
                                                    << true << false;
        // A device without the status property: the archive alone decides.
        QTest::newRow("no handshake")
            << R"({"on": "adb shell getprop*", "do": "output", "stdout": "\n", "exit": 0})" << "done" << success << true << false;
        // A good backup whose final name cannot be written: what adb wrote stays.
        QTest::newRow("final name taken by a folder")
            << "" << "completed"
            << QStringLiteral("The backup succeeded but could not be saved as:\n%1\nThe file adb wrote is kept:\n%2")
            << true << true;
    }
    void backupOutcomes()
    {
        QFETCH(QString, fault);
        QFETCH(QString, statusAfter);
        QFETCH(QString, box);
        QFETCH(bool, kept);
        QFETCH(bool, finalNameTaken);
        if (!fault.isEmpty())
            lab->fault("phone", fault);
        setDeviceBackup({{"statusAfter", statusAfter}});
        const QString archive = documents + "/b.ab";
        const QString partial = DialogBackup::partialFile(archive);
        ScriptedInteraction user;
        QStringList boxes;
        // A folder at the archive name makes the Overwrite question appear first, and later blocks
        // the rename. The good backup therefore stays in the partial file.
        if (finalNameTaken) {
            QVERIFY(QDir().mkpath(archive));
            user.clickButtonText(QStringLiteral("Overwrite"));
            boxes << QStringLiteral("Backup file already exists.\nOverwrite it?");
        }
        user.clickButton(QMessageBox::Ok);
        LogCapture log;
        DialogBackup dialog;
        dialog.setBackupFile(archive);
        dialog.setDevice(phone());
        clickBackup(dialog);
        const bool unconfirmed = box.startsWith("The device did not confirm");
        // The unconfirmed text ends with the archive path, the final-name text takes the archive
        // and the partial path, and the other texts are used as they are.
        boxes << (unconfirmed ? box + archive : finalNameTaken ? box.arg(archive, partial) : box);
        QCOMPARE(boxTexts(user), boxes);
        // The surviving file is the partial one when the final name is taken, and the archive
        // otherwise.
        QCOMPARE(contents(finalNameTaken ? partial : archive).startsWith("ANDROID BACKUP"), kept);
        QCOMPARE(QFile::exists(partial), finalNameTaken);
        QCOMPARE(log.has(WARNING, "Port " + PORT + ": The backup succeeded but could not be saved as " + archive +
                                      "; the file adb wrote is kept: " + partial),
                 finalNameTaken);
        QCOMPARE(log.has(INFO, "Port " + PORT + ": Backup failed"), box == QLatin1String("Backup failed"));
        QCOMPARE(log.has(WARNING, "Port " + PORT + ": The device did not confirm the backup; the file adb wrote is kept: " +
                                      archive),
                 unconfirmed);
        // Only a confirmed backup is offered for a later restore.
        QCOMPARE(AppSettings::LatestBackupFile.load() == archive, box == QLatin1String("Backup completed Successfully"));
    }

    void overwriteKeepsTheOldArchiveUntilSuccess_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("statusAfter");
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<bool>("backupRan");
        QTest::newRow("overwrite, success") << "Overwrite" << "completed" << true << true;
        QTest::newRow("overwrite, failure") << "Overwrite" << "done" << false << true;
        QTest::newRow("cancel") << "Cancel" << "completed" << false << false;
    }
    // An existing archive is replaced only by a confirmed backup. Overwrite followed by a failed
    // status leaves "OLD ARCHIVE", and Cancel stops before any adb backup call.
    void overwriteKeepsTheOldArchiveUntilSuccess()
    {
        QFETCH(QString, answer);
        QFETCH(QString, statusAfter);
        QFETCH(bool, replaced);
        QFETCH(bool, backupRan);
        setDeviceBackup({{"statusAfter", statusAfter}});
        const QString archive = documents + "/old.ab";
        writeTestFile(archive, "OLD ARCHIVE");
        ScriptedInteraction user;
        user.clickButtonText(answer);
        user.clickButton(QMessageBox::Ok);
        LogCapture log;
        DialogBackup dialog;
        dialog.setBackupFile(archive);
        dialog.setDevice(phone());
        clickBackup(dialog);
        const ScriptedInteraction::Question question = user.questions().at(0);
        QCOMPARE(question.text, QStringLiteral("Backup file already exists.\nOverwrite it?"));
        QStringList buttons = question.buttons;
        // Sorted so the check does not depend on the order in which the box lists its buttons.
        buttons.sort();
        QCOMPARE(buttons, QStringList({"Cancel", "Overwrite"}));
        QCOMPARE(contents(archive).startsWith("ANDROID BACKUP"), replaced);
        QCOMPARE(contents(archive) == "OLD ARCHIVE", !replaced);
        QCOMPARE(adbCalls().join("\n").contains("backup -f"), backupRan);
        QCOMPARE(log.has(INFO, "Port " + PORT + ": Backup canceled by user"), !backupRan);
    }

    void cancelDuringBackupSkipsTheRest()
    {
        // The hang keeps adb backup running, so Cancel arrives in the middle of the Android part.
        lab->fault("phone", R"({"on": "adb backup*", "do": "hang"})");
        ScriptedInteraction user;
        user.clickButton(QMessageBox::Ok);
        LogCapture log;
        DialogBackup dialog;
        const QString archive = documents + "/c.ab";
        dialog.setBackupFile(archive);
        dialog.setFactoryPath(documents + "/fac");
        dialog.setDevice(phone());
        child<QGroupBox>(dialog, "groupBox_factory")->setChecked(true);
        dialog.show();
        auto* info = child<QLabel>(dialog, "label_info");
        // label_info shows text only once the run has begun, so the click lands while adb is
        // running.
        whenTrue([info] { return info->isVisible() && !info->text().isEmpty(); },
                 [&dialog] { child<QPushButton>(dialog, "pushButton_Cancel")->click(); });
        clickBackup(dialog);

        // A single "Backup failed" box, with no factory box after it.
        QCOMPARE(boxTexts(user), QStringList("Backup failed"));
        QVERIFY(log.has(INFO, "Port " + PORT + ": Backup canceled by user"));
        QVERIFY(!QFile::exists(archive));
        QVERIFY(!QFile::exists(DialogBackup::partialFile(archive)));
        const QString calls = adbCalls().join("\n");
        // Cancel stops the run before the factory part, so neither root nor pull reaches adb.
        QVERIFY2(!calls.contains("pull") && !calls.contains("root"), qPrintable(calls));
        QVERIFY(!dialog.isVisible());
        // The hung adb must be ended too; the test waits until the lab has no process left.
        QTRY_VERIFY_WITH_TIMEOUT(lab->runningPids().isEmpty(), LONG_WAIT_MS);
    }

    // Escape and the window's close button while adb runs: the run is
    // cancelled as by Cancel, never left going behind a hidden dialog.
    void closingWhileAdbRunsCancels_data()
    {
        QTest::addColumn<bool>("restore");
        QTest::addColumn<bool>("escape");
        QTest::newRow("backup, Escape") << false << true;
        QTest::newRow("backup, close button") << false << false;
        QTest::newRow("restore, Escape") << true << true;
        QTest::newRow("restore, close button") << true << false;
    }
    void closingWhileAdbRunsCancels()
    {
        // Rows choose the dialog, and whether the close comes from Escape or from close().
        QFETCH(bool, restore);
        QFETCH(bool, escape);
        lab->fault("phone", restore ? R"({"on": "adb restore*", "do": "hang"})" : R"({"on": "adb backup*", "do": "hang"})");
        const QString archive = documents + "/closing.ab";
        if (restore) {
            writeTestFile(archive, "ANDROID BACKUP\n5\n0\nnone\n");
            AppSettings::LatestBackupFile.store(archive);
        }
        ScriptedInteraction user;
        LogCapture log;
        DialogBackup backup;
        DialogRestore restoreDialog;
        // Both dialogs are built, but only the chosen one runs; this reference is the one closed.
        QDialog& dialog = restore ? static_cast<QDialog&>(restoreDialog) : static_cast<QDialog&>(backup);
        backup.setBackupFile(archive);
        backup.setDevice(phone());
        restoreDialog.setDevice(phone());
        QSignalSpy backupEnded(&backup, &DialogBackup::backupAndroidDatafinished);
        QSignalSpy restoreEnded(&restoreDialog, &DialogRestore::restoreAndroidDatafinished);
        dialog.show();
        bool endedByClosing = false;
        auto* info = child<QLabel>(dialog, "label_info");
        whenTrue([info] { return info->isVisible() && !info->text().isEmpty(); },
                 [&] {
                     if (escape)
                         QTest::keyClick(&dialog, Qt::Key_Escape);
                     else
                         dialog.close();
                     // True only when the close itself ended the run, that is, when exactly one of
                     // the two finished signals fired before close returned.
                     endedByClosing = backupEnded.size() + restoreEnded.size() == 1;
                     // Ends a run that the close left going.
                     if (!endedByClosing)
                         child<QPushButton>(dialog, "pushButton_Cancel")->click();
                 });
        // The click turns the local loop in which the timer closes the dialog; the checks below
        // run after it returns.
        if (restore)
            clickRestore(restoreDialog);
        else
            clickBackup(backup);
        QVERIFY(endedByClosing);
        QVERIFY(!dialog.isVisible());
        QVERIFY(log.has(INFO, "Port " + PORT + (restore ? ": Restore canceled by user" : ": Backup canceled by user")));
        // Only the backup dialog answers a cancelled run with a box; the restore dialog closes
        // without one.
        if (!restore)
            QCOMPARE(boxTexts(user), QStringList("Backup failed"));
        QTRY_VERIFY_WITH_TIMEOUT(lab->runningPids().isEmpty(), LONG_WAIT_MS);
    }

    // The row keeps a dialog that still runs: opening it again neither
    // shows it a second time nor refills it (nor starts a second backup).
    void theRowDoesNotReopenABusyDialog()
    {
        // adb backup hangs, so the first dialog is still busy when the row is asked again.
        lab->fault("phone", R"({"on": "adb backup*", "do": "hang"})");
        QPhoneWidget row(nullptr, phone());
        ScriptedInteraction user;
        // Starts at -1, so a timer that never fires fails the compare instead of passing by
        // chance.
        int openingsDuringBackup = -1;
        QString fileDuringBackup;
        // Answers the dialog the row opens. It names the file, starts the backup, and once the run
        // shows its info asks the row for a backup again before cancelling.
        user.answer([&](QDialog& dialog) {
            auto* file = child<QLineEdit>(dialog, "lineEdit_filename");
            file->setText(documents + "/first.ab");
            auto* info = child<QLabel>(dialog, "label_info");
            whenTrue([info] { return info->isVisible() && !info->text().isEmpty(); },
                     [&, file] {
                         QVERIFY(QMetaObject::invokeMethod(&row, "backupDevice"));
                         // A count still at 1 means the second backupDevice call opened no further
                         // dialog. The unchanged file name shows it was not refilled either.
                         openingsDuringBackup = int(user.questions().size());
                         fileDuringBackup = file->text();
                         child<QPushButton>(dialog, "pushButton_Cancel")->click();
                     });
            dialog.show();
            child<QPushButton>(dialog, "pushButton_Backup")->click();
            // Returned as the dialog's result once the cancelled run is over.
            return int(QDialog::Rejected);
        });
        QVERIFY(QMetaObject::invokeMethod(&row, "backupDevice"));
        QCOMPARE(openingsDuringBackup, 1);
        QCOMPARE(fileDuringBackup, documents + "/first.ab");
        QCOMPARE(user.questions().at(0).kind, QStringLiteral("DialogBackup"));
        // Once every adb process has ended, the dialog counts as idle, so the next request opens
        // it again.
        QTRY_VERIFY_WITH_TIMEOUT(lab->runningPids().isEmpty(), LONG_WAIT_MS);
        // Once it has ended, the row opens it again.
        QVERIFY(QMetaObject::invokeMethod(&row, "backupDevice"));
        QCOMPARE(user.questions().constLast().kind, QStringLiteral("DialogBackup"));
    }

    void statusStuckAtRunningEndsAtTheDeadline()
    {
        // A 300 ms deadline against a status stuck at "running" ends the wait by time. The log
        // shows 300 ms as 0 s.
        BackupStatusWait::deadlineMs = 300;
        setDeviceBackup({{"statusAfter", "running"}});
        ScriptedInteraction user;
        user.clickButton(QMessageBox::Ok);
        LogCapture log;
        DialogBackup dialog;
        dialog.setBackupFile(documents + "/r.ab");
        dialog.setDevice(phone());
        clickBackup(dialog);
        QCOMPARE(boxTexts(user), QStringList("Backup failed"));
        QVERIFY(log.has(WARNING, "Port " + PORT +
                                     ": The device still reports its backup as running; stopped waiting after 0 s"));
        // At least three reads: the armed read-back, then at least two in the wait before the
        // deadline.
        QVERIFY(adbCalls().count("shell getprop sys.backup_status") >= 3);
        // Even after a timed-out wait, the last call resets the status to done.
        QCOMPARE(adbCalls().constLast(), QStringLiteral("shell setprop sys.backup_status done"));
    }

    void adbThatCannotStart()
    {
        QTemporaryDir dir;
        const QString adb = dir.filePath("adb");
        // setAdbPath gets the file while it is still executable; its permissions are removed
        // afterwards, so starting it fails.
        writeTestScript(adb, "#!/bin/sh\nexit 0\n");
        QVERIFY(Utils::setAdbPath(adb));
        QVERIFY(QFile::setPermissions(adb, QFile::ReadOwner | QFile::WriteOwner));
        ScriptedInteraction user;
        LogCapture log;
        DialogBackup backup;
        backup.setBackupFile(documents + "/n.ab");
        backup.setDevice(phone());
        clickBackup(backup);
        // The start failure is logged as an error. No box is shown, and the button is enabled
        // again.
        QVERIFY2(logged(log, ERROR, "^Port 0/2/3: Failed to execute .*adb -s RHB7N18 backup"),
                 qPrintable(log.dump()));
        QVERIFY(child<QPushButton>(backup, "pushButton_Backup")->isEnabled());
        QVERIFY(user.questions().isEmpty());

        const QString archive = documents + "/present.ab";
        writeTestFile(archive, "DATA");
        AppSettings::LatestBackupFile.store(archive);
        DialogRestore restore;
        restore.setDevice(phone());
        restore.show();
        clickRestore(restore);
        // The restore with the same adb ends through the timeout path, logged at debug, and the
        // dialog closes without a box.
        QVERIFY(logged(log, DEBUG, "^Port 0/2/3: Process TIMEOUT to execute .*restore"));
        QVERIFY(!restore.isVisible());
        QVERIFY(user.questions().isEmpty());
        // init sets the lab's adb again for each test, so a failed check above leaves the next
        // test unaffected.
        Utils::setAdbPath(DeviceLab::adbPath());
    }

    void restoreRunsBothPartsInOrder()
    {
        // The dialog takes its two paths from the stored latest values set below; the fields are
        // checked right after setDevice.
        const QString archive = documents + "/saved.ab";
        writeTestFile(archive, "ANDROID BACKUP\n5\n0\nnone\n");
        const QString factory = documents + "/factory saved";
        QVERIFY(QDir().mkpath(factory));
        writeTestFile(factory + "/calib.bin", "NEW");
        AppSettings::LatestBackupFile.store(archive);
        AppSettings::LatestFactoryBackupDir.store(factory);
        ScriptedInteraction user;
        user.clickButton(QMessageBox::Ok);
        DialogRestore dialog;
        dialog.setDevice(phone());
        QCOMPARE(child<QLineEdit>(dialog, "lineEdit_filename")->text(), archive);
        QCOMPARE(child<QLineEdit>(dialog, "lineEdit_factory")->text(), factory);
        child<QCheckBox>(dialog, "checkBox_factory")->setChecked(true);
        dialog.show();
        clickRestore(dialog);
        // The restore arms the handshake and runs adb restore, then reads the status once. The
        // factory steps then run in their fixed order.
        QCOMPARE(adbCalls(), QStringList({"shell setprop sys.backup_status done",
                                          "shell getprop sys.backup_status",
                                          "restore " + archive,
                                          "shell getprop sys.backup_status",
                                          "root",
                                          "wait-for-device",
                                          "shell mount -o remount,rw /factory",
                                          "push " + factory + " /factory",
                                          "shell mount -o remount,ro /factory"}));
        // The box text is compared exactly, including its double blank.
        QCOMPARE(boxTexts(user), QStringList("Restore initiated,  please press 'restore my data' on device side to "
                                             "start restore process and check your device"));
        QCOMPARE(user.questions().at(0).title, QStringLiteral("Brannox - Device restore"));
        QVERIFY(!dialog.isVisible());
    }

    void restoreTakesTheLastBackup_data()
    {
        // Columns: whether each path is stored and exists, then what the dialog is expected to
        // show and tick.
        QTest::addColumn<bool>("fileSet");
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<bool>("folderSet");
        QTest::addColumn<bool>("folderExists");
        QTest::addColumn<bool>("androidChecked");
        QTest::addColumn<bool>("fileShown");
        QTest::addColumn<bool>("folderShown");
        QTest::newRow("both present") << true << true << true << true << true << true << true;
        QTest::newRow("nothing stored") << false << false << false << false << false << false << false;
        QTest::newRow("both gone") << true << false << true << false << false << false << false;
    }
    // The dialog shows only stored paths that exist, and ticks the Android data box only when the
    // archive is present.
    void restoreTakesTheLastBackup()
    {
        QFETCH(bool, fileSet);
        QFETCH(bool, fileExists);
        QFETCH(bool, folderSet);
        QFETCH(bool, folderExists);
        const QString archive = documents + "/last.ab";
        const QString folder = documents + "/last factory";
        if (fileExists)
            writeTestFile(archive, "X");
        if (folderExists)
            QVERIFY(QDir().mkpath(folder));
        AppSettings::LatestBackupFile.store(fileSet ? archive : QString());
        AppSettings::LatestFactoryBackupDir.store(folderSet ? folder : QString());
        DialogRestore dialog;
        child<QCheckBox>(dialog, "checkBox_factory")->setChecked(true);
        dialog.setDevice(phone());
        QTEST(child<QCheckBox>(dialog, "checkBox_androiddata")->isChecked(), "androidChecked");
        // The factory box is only ever unchecked when nothing is stored.
        QCOMPARE(child<QCheckBox>(dialog, "checkBox_factory")->isChecked(), folderSet);
        QTEST(!child<QLineEdit>(dialog, "lineEdit_filename")->text().isEmpty(), "fileShown");
        QTEST(!child<QLineEdit>(dialog, "lineEdit_factory")->text().isEmpty(), "folderShown");
    }

    void cancelDuringFactoryRestoreSkipsTheRest()
    {
        // The read-write remount hangs, so Cancel lands after /factory may already be writable.
        lab->fault("phone", R"({"on": "adb shell mount -o remount,rw /factory", "do": "hang"})");
        const QString factory = documents + "/f";
        QVERIFY(QDir().mkpath(factory));
        AppSettings::LatestFactoryBackupDir.store(factory);
        ScriptedInteraction user;
        LogCapture log;
        DialogRestore dialog;
        dialog.setDevice(phone());
        child<QCheckBox>(dialog, "checkBox_factory")->setChecked(true);
        dialog.show();
        // Cancelled while the read-write remount itself runs (a step before
        // it may be running first).
        whenTrue([this] { return !RunningTools::pids(*lab, QStringLiteral("adb"), QStringLiteral("remount,rw")).isEmpty(); },
                 [&dialog] { child<QPushButton>(dialog, "pushButton_Cancel")->click(); });
        // The click turns the loop in which the timer sees the remount process running and presses
        // Cancel.
        clickRestore(dialog);
        // /factory may have been made writable: it is made read-only again.
        const QStringList calls = adbCalls();
        QVERIFY2(!calls.join("\n").contains("push"), qPrintable(calls.join("\n")));
        // The last adb call remounts /factory read-only, and no push happens.
        QCOMPARE(calls.value(calls.size() - 1), QStringLiteral("shell mount -o remount,ro /factory"));
        QVERIFY(log.has(INFO, "Port " + PORT + ": Restore canceled by user"));
        QVERIFY(!dialog.isVisible());
        // The hung remount must end as well before the next test starts.
        QTRY_VERIFY_WITH_TIMEOUT(lab->runningPids().isEmpty(), LONG_WAIT_MS);
    }

    void screenshotsOfTheDialogs()
    {
        lab->fault("phone", R"({"on": "adb backup*", "do": "hang"})");
        ScriptedInteraction user;
        user.clickButton(QMessageBox::Ok);
        DialogBackup backup;
        backup.setBackupFile(documents + "/backup_RHB7N18_07.03.2024.ab");
        backup.setFactoryPath(documents + "/factory_RHB7N18_07.03.2024");
        backup.setDevice(phone());
        // Screenshot of the idle backup dialog with dated names filled in.
        QVERIFY(!saveScreenshot(&backup, "backup-dialog").isEmpty());
        QString busyShot;
        auto* info = child<QLabel>(backup, "label_info");
        // The running screenshot is taken from the timer while adb backup hangs, then Cancel ends
        // the run.
        whenTrue([info] { return info->isVisible() && !info->text().isEmpty(); },
                 [&] {
                     busyShot = saveScreenshot(&backup, "backup-running");
                     child<QPushButton>(backup, "pushButton_Cancel")->click();
                 });
        clickBackup(backup);
        QVERIFY(!busyShot.isEmpty());

        const QString archive = documents + "/backup_RHB7N18_07.03.2024.ab";
        writeTestFile(archive, "X");
        AppSettings::LatestBackupFile.store(archive);
        // Documents is stored as the factory folder because it surely exists, so the restore
        // dialog shows both paths.
        AppSettings::LatestFactoryBackupDir.store(documents);
        DialogRestore restore;
        restore.setDevice(phone());
        QVERIFY(!saveScreenshot(&restore, "restore-dialog").isEmpty());
    }

    // The wait after adb has ended, on its own: the value the device gives,
    // the number of reads, and whether the deadline ended it.
    void statusWait_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("reads");
        QTest::addColumn<bool>("deadline");
        // Columns: a fault rule, the property value, the status the wait reports, the expected
        // number of reads (-1 is not checked), and whether the deadline ended it.
        QTest::newRow("completed") << "" << "completed" << "completed" << 1 << false;
        QTest::newRow("done") << "" << "done" << "done" << 1 << false;
        QTest::newRow("not set") << "" << "" << "" << 1 << false;
        // The reported value is lower-cased, so "Failed" comes back as "failed".
        QTest::newRow("other value") << "" << "Failed" << "failed" << 1 << false;
        // The first two reads answer "running". The third sees the property value "completed",
        // giving three reads.
        QTest::newRow("running, then completed")
            << R"({"on": "adb shell getprop*", "do": "output", "stdout": "running\n", "times": 2})" << "completed"
            << "completed" << 3 << false;
        // A failing read ends the wait after one read with an empty status, even though the
        // property says "running".
        QTest::newRow("read fails") << R"({"on": "adb shell getprop*", "do": "output", "stderr": "error: closed\n", "exit": 1})"
                                    << "running" << "" << 1 << false;
        QTest::newRow("stuck at running") << "" << "running" << "running" << -1 << true;
    }
    void statusWait()
    {
        QFETCH(QString, fault);
        QFETCH(QString, property);
        QFETCH(int, reads);
        QFETCH(bool, deadline);
        // Only the device that never stops running meets the deadline.
        BackupStatusWait::deadlineMs = deadline ? 300 : 180000;
        if (!fault.isEmpty())
            lab->fault("phone", fault);
        // Sets the property on the phone directly; this wait runs alone, with no backup before it.
        lab->updateDevice("phone", {{"props", QJsonObject{{"sys.backup_status", property}}}});
        BackupStatusWait wait;
        QSignalSpy finished(&wait, &BackupStatusWait::finished);
        wait.start(SERIAL);
        // start returns at once and the reads follow from the event loop, so the wait is active
        // until finished is emitted.
        QVERIFY(wait.isActive());
        QVERIFY(finished.wait(LONG_WAIT_MS));
        // finished carries the status value first and, second, whether the deadline ended the
        // wait.
        QTEST(finished.at(0).at(0).toString(), "status");
        QTEST(finished.at(0).at(1).toBool(), "deadline");
        // The stuck row reads a number of times that depends on timing, so its count is not
        // compared.
        if (reads > 0)
            QCOMPARE(wait.reads(), reads);
        QVERIFY(!wait.isActive());
    }
};

BNX_GUI_TEST_MAIN(TestDeviceBackup)
#include "tst_devicebackup.moc"
