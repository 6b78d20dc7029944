#include "AppSettings.h"
#include "AutoUpdater.h"
#include "GuiTestMain.h"
#include "LogCapture.h"
#include "Screenshots.h"
#include "ScriptedInteraction.h"
#include "TestFiles.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>

namespace {

constexpr int WAIT_MS = 30000;

QLabel* info(AutoUpdater& dialog)
{
    return dialog.findChild<QLabel*>(QStringLiteral("info"));
}

QPushButton* updateButton(AutoUpdater& dialog)
{
    return dialog.findChild<QPushButton*>(QStringLiteral("update"));
}

QProgressBar* bar(AutoUpdater& dialog)
{
    return dialog.findChild<QProgressBar*>(QStringLiteral("progressBar"));
}

QTextEdit* terminal(AutoUpdater& dialog)
{
    return dialog.findChild<QTextEdit*>(QStringLiteral("textEditUpdate"));
}

bool finishedLook(AutoUpdater& dialog)
{
    return bar(dialog)->maximum() == 1 && bar(dialog)->value() == 1;
}

} // namespace

// The updater program is a shell script written by each test: it records its
// arguments in "args", may wait for a file the test creates ("waitfor go"),
// and ends with the exit code the test wants.
class TestAutoUpdater : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    QString path(const QString& name) const { return dir.filePath(name); }

    QString writeUpdater(const QByteArray& body)
    {
        const QString program = path(QStringLiteral("AutoUpdater"));
        QFile::remove(program);
        writeTestScript(program, "#!/bin/sh\n"
                                 "DIR='" + dir.path().toUtf8() + "'\n"
                                 "printf '%s\\n' \"$@\" > \"$DIR/args\"\n"
                                 "waitfor() { i=0; while [ ! -e \"$DIR/$1\" ] && [ $i -lt 600 ]; do sleep 0.05; "
                                 "i=$((i+1)); done; }\n" +
                                     body + "\n");
        return program;
    }

    void touch(const QString& name) { writeTestFile(path(name), QByteArray()); }

    QStringList recordedArguments() const
    {
        QFile file(path(QStringLiteral("args")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Runs a check to its end (visible: the scripted user closes the dialog).
    void check(AutoUpdater& dialog, bool silent)
    {
        dialog.startCheck(silent);
        QTRY_VERIFY_WITH_TIMEOUT(finishedLook(dialog) && updateButton(dialog)->isEnabled(), WAIT_MS);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        AppSettings::ensureFlasherDir();
    }

    void init()
    {
        QFile::remove(path(QStringLiteral("args")));
        QFile::remove(path(QStringLiteral("go")));
        QFile::remove(path(QStringLiteral("go2")));
        AppSettings::remoteAutoUpdateFile = QStringLiteral("https://updates.example.test/bnx/update.xml");
    }

    void formAndStart()
    {
        AutoUpdater dialog;
        QCOMPARE(dialog.windowTitle(), QCoreApplication::applicationName());
        QVERIFY(!dialog.isVisible());
        QVERIFY(terminal(dialog)->isHidden());
        QCOMPARE(updateButton(dialog)->text(), QStringLiteral("&Update"));
        QVERIFY(!updateButton(dialog)->isEnabled());
        QCOMPARE(AutoUpdater::defaultUpdaterProgram(),
                 QCoreApplication::applicationDirPath() + QStringLiteral("/AutoUpdater"));
        auto* showTerminal = dialog.findChild<QCheckBox*>(QStringLiteral("checkBoxShowTerminal"));
        showTerminal->setChecked(true);
        QVERIFY(!terminal(dialog)->isHidden());
    }

    void checkArgumentsAndVisibleCheckOpensTheDialog()
    {
        ScriptedInteraction user;
        AutoUpdater dialog;
        dialog.setUpdaterProgram(writeUpdater("waitfor go; exit 0"));
        dialog.startCheck(false);
        QTRY_COMPARE_WITH_TIMEOUT(info(dialog)->text(), QStringLiteral("Checking for update, please wait."), WAIT_MS);
        QVERIFY(updateButton(dialog)->isHidden());
        QCOMPARE(bar(dialog)->maximum(), 0);
        // Opens while the check runs.
        QTRY_COMPARE_WITH_TIMEOUT(user.questions().size(), 1, WAIT_MS);
        QCOMPARE(user.questions().at(0).kind, QStringLiteral("AutoUpdater"));
        QTRY_VERIFY_WITH_TIMEOUT(!recordedArguments().isEmpty(), WAIT_MS);
        const QStringList expected{"--project-name", "Brannox", "--remote-xml",
                                   "https://updates.example.test/bnx/update.xml", "--log-progress", "--check",
                                   "--gui", "--log-level", QString::number(MessageHandler::instance()->logLevel())};
        QCOMPARE(recordedArguments(), expected);
        touch(QStringLiteral("go"));
        QTRY_VERIFY_WITH_TIMEOUT(finishedLook(dialog), WAIT_MS);
    }

    void checkResult_data()
    {
        QTest::addColumn<QByteArray>("end");
        QTest::addColumn<QString>("infoText");
        QTest::addColumn<bool>("updateShown");
        QTest::addColumn<QString>("updateText");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("logText");
        QTest::newRow("0 up to date") << QByteArray("exit 0") << "Brannox is up to date!" << true
                                      << "Download and &re-install latest version" << int(INFO)
                                      << "Brannox is up to date!";
        QTest::newRow("1 update available")
            << QByteArray("echo 'Message Version 4.5.0 is out' >&2; exit 1")
            << "Version 4.5.0 is out\nClick update to download and install the new version." << true << "&Update"
            << int(INFO) << "Update is available";
        QTest::newRow("2 no network") << QByteArray("exit 2") << "Network is not accessible" << false << "&Update"
                                      << int(ERROR) << "AutoUpdater: Network is not accessible";
        QTest::newRow("3 download failed") << QByteArray("exit 3") << "Failed to download remote xml file" << false
                                           << "&Update" << int(ERROR)
                                           << "AutoUpdater: Failed to download remote xml file";
        QTest::newRow("4 invalid description") << QByteArray("exit 4") << "Invalid format of remote xml file" << false
                                               << "&Update" << int(ERROR)
                                               << "AutoUpdater: Invalid format of remote xml file";
        QTest::newRow("other code") << QByteArray("exit 9") << "Failed to check update" << false << "&Update"
                                    << int(ERROR) << "AutoUpdater: Failed to check update";
        QTest::newRow("crash") << QByteArray("kill -9 $$") << "Failed to check update" << false << "&Update"
                               << int(ERROR) << "AutoUpdater: Failed to check update";
    }

    void checkResult()
    {
        QFETCH(QByteArray, end);
        QFETCH(int, level);
        QFETCH(QString, logText);
        ScriptedInteraction user;
        LogCapture log;
        AutoUpdater dialog;
        dialog.setUpdaterProgram(writeUpdater(end));
        check(dialog, false);
        QTEST(info(dialog)->text(), "infoText");
        QTEST(!updateButton(dialog)->isHidden(), "updateShown");
        QTEST(updateButton(dialog)->text(), "updateText");
        QTRY_VERIFY_WITH_TIMEOUT(log.has(LOGLEVEL(level), logText), WAIT_MS);
        QVERIFY(log.hasStart(DEBUG, QStringLiteral("AutoUpdater exited with status ")));
    }

    void silentCheckOpensOnlyForAnUpdate_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("opened");
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("1") << 1 << 1;
        QTest::newRow("2") << 2 << 0;
        QTest::newRow("3") << 3 << 0;
        QTest::newRow("4") << 4 << 0;
    }

    void silentCheckOpensOnlyForAnUpdate()
    {
        QFETCH(int, code);
        QFETCH(int, opened);
        ScriptedInteraction user;
        LogCapture log;
        AutoUpdater dialog;
        dialog.setUpdaterProgram(writeUpdater("exit " + QByteArray::number(code)));
        dialog.startCheck(true);
        QTRY_VERIFY_WITH_TIMEOUT(log.hasStart(DEBUG, QStringLiteral("AutoUpdater exited")), WAIT_MS);
        if (opened) {
            QVERIFY(bar(dialog)->isHidden());
            QTRY_COMPARE_WITH_TIMEOUT(user.questions().size(), 1, WAIT_MS);
            QCOMPARE(updateButton(dialog)->text(), QStringLiteral("&Update"));
        } else {
            // A timer of the same delay started now fires after any opening
            // that the end of the check could have scheduled.
            bool markerFired = false;
            QTimer::singleShot(AutoUpdater::OPEN_DELAY_MS, &dialog, [&markerFired] { markerFired = true; });
            QTRY_VERIFY_WITH_TIMEOUT(markerFired, WAIT_MS);
            QCOMPARE(user.questions().size(), 0);
        }
    }

    void progressMessagesAndTerminal()
    {
        ScriptedInteraction user;
        AutoUpdater dialog;
        dialog.setUpdaterProgram(writeUpdater(
            "printf 'Progress 5 10\\nProgress 5\\nProgress a 10\\nMessage    \\nMessage Downloading <b>4.5.0</b>\\n' >&2\n"
            "printf 'not a command\\n<i>tag</i>\\n' >&2\n"
            "printf 'out <b>line</b>   kept\\nlast line without end'\n"
            "waitfor go; exit 1"));
        dialog.startCheck(false);
        QTRY_COMPARE_WITH_TIMEOUT(info(dialog)->text(), QStringLiteral("Downloading <b>4.5.0</b>"), WAIT_MS);
        QCOMPARE(bar(dialog)->maximum(), 10);
        QCOMPARE(bar(dialog)->value(), 5);
        QTRY_VERIFY_WITH_TIMEOUT(terminal(dialog)->toPlainText().contains(QStringLiteral("out <b>line</b>   kept")),
                                 WAIT_MS);
        const QString html = terminal(dialog)->toHtml();
        QVERIFY(terminal(dialog)->toPlainText().contains(QStringLiteral("<i>tag</i>")));
        QVERIFY(terminal(dialog)->toPlainText().contains(QStringLiteral("not a command")));
        QVERIFY(!terminal(dialog)->toPlainText().contains(QStringLiteral("Progress")));
        QVERIFY(!terminal(dialog)->toPlainText().contains(QStringLiteral("last line without end")));
        QVERIFY(html.contains(QStringLiteral("#ff0000"))); // commands that are none, in red
        QVERIFY(html.contains(QStringLiteral("#ffffff")));
        touch(QStringLiteral("go"));
        QTRY_VERIFY_WITH_TIMEOUT(finishedLook(dialog), WAIT_MS);
        // The unterminated last line is shown when the program ends.
        QVERIFY(terminal(dialog)->toPlainText().endsWith(QStringLiteral("last line without end")));
        QCOMPARE(info(dialog)->text(),
                 QStringLiteral("Downloading <b>4.5.0</b>\nClick update to download and install the new version."));
    }

    void aLineSplitOverTwoReadsIsHandledOnce()
    {
        ScriptedInteraction user;
        AutoUpdater dialog;
        dialog.setUpdaterProgram(writeUpdater("printf 'Message first\\nProgr' >&2; waitfor go;"
                                              "printf 'ess 3 4\\n' >&2; waitfor go2; exit 0"));
        dialog.startCheck(true);
        QTRY_COMPARE_WITH_TIMEOUT(info(dialog)->text(), QStringLiteral("first"), WAIT_MS);
        QCOMPARE(bar(dialog)->maximum(), 0);
        touch(QStringLiteral("go"));
        QTRY_COMPARE_WITH_TIMEOUT(bar(dialog)->maximum(), 4, WAIT_MS);
        QCOMPARE(bar(dialog)->value(), 3);
        QVERIFY(!terminal(dialog)->toPlainText().contains(QStringLiteral("Progr")));
        touch(QStringLiteral("go2"));
        QTRY_VERIFY_WITH_TIMEOUT(finishedLook(dialog), WAIT_MS);
    }

    void updateLineStoresAnHttpsAddressOnly()
    {
        ScriptedInteraction user;
        LogCapture log;
        AutoUpdater dialog;
        const QString fresh = QStringLiteral("https://mirror.example.test/bnx/update2.xml");
        dialog.setUpdaterProgram(writeUpdater("echo 'Update http://plain.example.test/x.xml' >&2\n"
                                              "echo 'Update  " + fresh.toUtf8() + " ' >&2\n"
                                              "echo 'Update file:///tmp/x.xml' >&2\nexit 0"));
        check(dialog, true);
        QCOMPARE(AppSettings::remoteAutoUpdateFile.load(), fresh);
        QCOMPARE(QSettings(AppSettings::optionsFile(), QSettings::IniFormat).value("remoteAutoUpdateFile").toString(),
                 fresh);
        QCOMPARE(log.count(WARNING, QStringLiteral("only https addresses are accepted")), 2);
        // The next check asks the new address.
        dialog.setUpdaterProgram(writeUpdater("exit 0"));
        QFile::remove(path(QStringLiteral("args")));
        check(dialog, true);
        QTRY_VERIFY_WITH_TIMEOUT(recordedArguments().contains(fresh), WAIT_MS);
    }

    void updateRunStartsTheInstaller()
    {
        ScriptedInteraction user;
        user.clickButton(QMessageBox::Ok);
        LogCapture log;
        AutoUpdater dialog;
        dialog.setUpdaterProgram(writeUpdater(
            "case \" $* \" in *' --force '*) printf 'installing\\n'; echo 'Progress 1 2' >&2; exit 6;; esac; exit 0"));
        check(dialog, true);
        QCOMPARE(updateButton(dialog)->text(), QStringLiteral("Download and &re-install latest version"));
        QFile::remove(path(QStringLiteral("args")));
        updateButton(dialog)->click();
        QTRY_COMPARE_WITH_TIMEOUT(user.questions().size(), 1, WAIT_MS);
        QCOMPARE(user.questions().at(0).text,
                 QStringLiteral("Brannox installer started, Brannox will be closed by the installer"));
        QCOMPARE(user.questions().at(0).title, QCoreApplication::applicationName());
        const QStringList expected{"--project-name", "Brannox", "--remote-xml",
                                   "https://updates.example.test/bnx/update.xml", "--log-level",
                                   QString::number(MessageHandler::instance()->logLevel()), "--log-progress",
                                   "--force", "--gui"};
        QCOMPARE(recordedArguments(), expected);
        QVERIFY(terminal(dialog)->toPlainText().contains(QStringLiteral("installing")));
        QVERIFY(updateButton(dialog)->isEnabled());
        QVERIFY(finishedLook(dialog));
        QVERIFY(log.hasStart(DEBUG, QStringLiteral("Starting \"")));
    }

    void updateRunWithAnotherCodeLeavesTheDialog()
    {
        ScriptedInteraction user;
        AutoUpdater dialog;
        dialog.setUpdaterProgram(writeUpdater("case \" $* \" in *' --force '*) exit 5;; esac; exit 1"));
        check(dialog, true);
        QTRY_COMPARE_WITH_TIMEOUT(user.questions().size(), 1, WAIT_MS); // the silent check found an update
        updateButton(dialog)->click();
        QVERIFY(!updateButton(dialog)->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(updateButton(dialog)->isEnabled(), WAIT_MS);
        QCOMPARE(user.questions().size(), 1);
    }

    void missingUpdater_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("missing") << "/nonexistent/folder/AutoUpdater";
        QTest::newRow("relative") << "AutoUpdater";
    }

    // A relative name is not looked up in PATH, even where PATH has one.
    void missingUpdater()
    {
        QFETCH(QString, program);
        ScriptedInteraction user;
        LogCapture log;
        writeUpdater("exit 0");
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", dir.path().toUtf8() + ':' + oldPath);
        AutoUpdater dialog;
        dialog.setUpdaterProgram(program);
        dialog.startCheck(true);
        QTRY_VERIFY_WITH_TIMEOUT(log.hasStart(ERROR, QStringLiteral("Cannot start \"") + program + "\""), WAIT_MS);
        qputenv("PATH", oldPath);
        QCOMPARE(info(dialog)->text(), QStringLiteral("Failed to check update"));
        QVERIFY(finishedLook(dialog));
        QVERIFY(recordedArguments().isEmpty());
        // An update run says so too, and gives the button back.
        updateButton(dialog)->setEnabled(true);
        updateButton(dialog)->click();
        QTRY_COMPARE_WITH_TIMEOUT(log.count(ERROR, QStringLiteral("Cannot start")), 2, WAIT_MS);
        QVERIFY(updateButton(dialog)->isEnabled());
    }

    void hangingUpdaterTimesOutAndIsStoppedWithTheDialog()
    {
        ScriptedInteraction user;
        LogCapture log;
        QString pid;
        {
            AutoUpdater dialog;
            dialog.setCheckTimeout(300);
            dialog.setUpdaterProgram(writeUpdater("echo $$ > \"$DIR/pid\"; exec sleep 120"));
            dialog.startCheck(false);
            QTRY_VERIFY_WITH_TIMEOUT(info(dialog)->text().startsWith(QStringLiteral("Error!\n\nNetwork connection timeout")),
                                     WAIT_MS);
            QVERIFY(finishedLook(dialog));
            QVERIFY(log.has(WARNING, QStringLiteral("AutoUpdater: Network connection timeout, please check the url of "
                                                    "the auto-update xml file in the settings.")));
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path(QStringLiteral("pid"))), WAIT_MS);
            QFile file(path(QStringLiteral("pid")));
            QVERIFY(file.open(QIODevice::ReadOnly));
            pid = QString::fromLatin1(file.readAll()).trimmed();
            QVERIFY(QFile::exists(QStringLiteral("/proc/") + pid));
            QVERIFY(!log.hasStart(DEBUG, QStringLiteral("AutoUpdater exited")));
        }
        QVERIFY(!QFile::exists(QStringLiteral("/proc/") + pid));
    }

    void cancelStopsTheRun()
    {
        ScriptedInteraction user;
        LogCapture log;
        AutoUpdater dialog;
        dialog.setUpdaterProgram(writeUpdater("exec sleep 120"));
        dialog.startCheck(true);
        QTRY_VERIFY_WITH_TIMEOUT(log.hasStart(DEBUG, QStringLiteral("Starting ")), WAIT_MS);
        dialog.findChild<QPushButton*>(QStringLiteral("close"))->click();
        QVERIFY(log.has(DEBUG, QStringLiteral("Stopping AutoUpdater process ...")));
        QVERIFY(log.has(DEBUG, QStringLiteral("AutoUpdater process stopped")));
        QVERIFY(!log.hasStart(DEBUG, QStringLiteral("AutoUpdater exited")));
    }

    void screenshotOfAnAvailableUpdate()
    {
        ScriptedInteraction user;
        AutoUpdater dialog;
        dialog.setUpdaterProgram(writeUpdater(
            "printf 'Reading https://updates.example.test/bnx/update.xml\\nlocal 4.4.4-0, remote 4.5.0-12\\n'\n"
            "printf 'Message Brannox 4.5.0 (build 12) is available.\\nwarning: mirror slow\\n' >&2; exit 1"));
        check(dialog, false);
        dialog.findChild<QCheckBox*>(QStringLiteral("checkBoxShowTerminal"))->setChecked(true);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(!saveScreenshot(&dialog, screenshotName(QStringLiteral("auto-updater"))).isEmpty());
    }
};

BNX_GUI_TEST_MAIN(TestAutoUpdater)
#include "tst_autoupdater.moc"
