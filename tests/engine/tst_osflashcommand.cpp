/*
 * Unit tests for the command-line helpers that turn a script line such as "fastboot flash boot
 * b.img" into a tool, its arguments and a device selector, and for the judge that reads a finished
 * run's exit state and output into a verdict. Each data-driven check pairs a _data slot that fills
 * QTest rows with a slot that fetches them. split() feeds toolOf(), selector() and prepare(), and
 * the tests that chain these calls follow that order. The judge tests build an OsFlashOutput::Run
 * by hand, so no real process is started.
 */
#include "OsFlashCommand.h"
#include "OsFlashOutput.h"

#include <QtTest>

using namespace OsFlashCommand;

// Registers Tool with Qt's meta-type system so it can be a QTest column type and be read back with
// QFETCH; without it the Tool columns would not compile.
Q_DECLARE_METATYPE(OsFlashCommand::Tool)

namespace {

// Builds a Target with only the serial set. The tests that pass it on unchanged still get a plain
// "-s <serial>" selector, while the selector test overwrites the connection and sparsing fields
// per row.
Target usbTarget(const QString& serial)
{
    Target target;
    target.serial = serial;
    return target;
}

} // namespace

class TestOsFlashCommand : public QObject
{
    Q_OBJECT

private slots:
    // The rows pin down the split rules: word keeps its case and toolWord is lower-cased
    // ("Fastboot" gives "fastboot"). argumentsText keeps the blanks after the word but loses
    // trailing ones ("  adb   shell rm /x  " gives "   shell rm /x"). Double quotes group blanks
    // into one argument and are dropped. A word with nothing after it, even a trailing tab, gives
    // empty text and no arguments.
    void split_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("toolWord");
        QTest::addColumn<QString>("argumentsText");
        QTest::addColumn<QStringList>("arguments");

        QTest::newRow("plain") << "fastboot flash boot b.img" << "fastboot" << "fastboot" << " flash boot b.img"
                               << QStringList{"flash", "boot", "b.img"};
        QTest::newRow("upper-case word") << "Fastboot erase cache" << "Fastboot" << "fastboot" << " erase cache"
                                         << QStringList{"erase", "cache"};
        QTest::newRow("quoted path with blanks")
            << "fastboot flash system \"/img dir/sys tem.img\"" << "fastboot" << "fastboot"
            << " flash system \"/img dir/sys tem.img\"" << QStringList{"flash", "system", "/img dir/sys tem.img"};
        QTest::newRow("blanks around") << "  adb   shell rm /x  " << "adb" << "adb" << "   shell rm /x"
                                       << QStringList{"shell", "rm", "/x"};
        QTest::newRow("tab") << "sleep\t" << "sleep" << "sleep" << "" << QStringList{};
        QTest::newRow("word only") << "popup" << "popup" << "popup" << "" << QStringList{};
        // ';' and '|' are not separators: "a;reboot|x" stays one argument, so split does not act
        // as a shell.
        QTest::newRow("shell metacharacters stay text")
            << "adb shell echo a;reboot|x" << "adb" << "adb" << " shell echo a;reboot|x"
            << QStringList{"shell", "echo", "a;reboot|x"};
    }

    void split()
    {
        QFETCH(QString, line);
        const Parts parts = OsFlashCommand::split(line);
        QTEST(parts.word, "word");
        QTEST(parts.toolWord, "toolWord");
        QTEST(parts.argumentsText, "argumentsText");
        QTEST(parts.arguments, "arguments");
    }

    // Tool detection ignores a directory prefix and a ".exe" suffix. Words such as popup, sleep
    // and reboot name no external tool and map to Tool::None.
    void toolOf_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<Tool>("tool");
        QTest::newRow("fastboot") << "fastboot" << Tool::Fastboot;
        QTest::newRow("fastboot.exe") << "fastboot.exe" << Tool::Fastboot;
        QTest::newRow("adb") << "adb" << Tool::Adb;
        QTest::newRow("heimdall") << "heimdall" << Tool::Heimdall;
        QTest::newRow("path") << "/usr/bin/fastboot" << Tool::Fastboot;
        QTest::newRow("popup") << "popup" << Tool::None;
        QTest::newRow("sleep") << "sleep" << Tool::None;
        QTest::newRow("reboot") << "reboot" << Tool::None;
    }

    void toolOf()
    {
        QFETCH(QString, word);
        QTEST(OsFlashCommand::toolOf(word), "tool");
    }

    // connectionKind 1 is used for the USB rows and 2 for the ethernet rows. downloadToolFlag 1
    // drops the "-s" part, and sparsingSize is fixed at 100 by the test slot, so forced sparsing
    // shows up as "-S 100M".
    void selector_data()
    {
        QTest::addColumn<Tool>("tool");
        QTest::addColumn<int>("connectionKind");
        QTest::addColumn<int>("downloadToolFlag");
        QTest::addColumn<bool>("sparsing");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("text");

        QTest::newRow("usb fastboot") << Tool::Fastboot << 1 << 0 << false << "ABC123"
                                      << QStringList{"-s", "ABC123"} << "-s ABC123";
        QTest::newRow("usb adb") << Tool::Adb << 1 << 0 << false << "ABC123" << QStringList{"-s", "ABC123"}
                                 << "-s ABC123";
        QTest::newRow("usb fastboot sparsing") << Tool::Fastboot << 1 << 0 << true << "ABC123"
                                               << QStringList{"-s", "ABC123", "-S", "100M"} << "-s ABC123 -S 100M";
        QTest::newRow("usb adb sparsing ignored") << Tool::Adb << 1 << 0 << true << "ABC123"
                                                  << QStringList{"-s", "ABC123"} << "-s ABC123";
        // With the download-tool flag set and no sparsing, both the argument list and the text are
        // empty.
        QTest::newRow("download tool fastboot") << Tool::Fastboot << 1 << 1 << false << "ABC123" << QStringList{}
                                                << "";
        // Here the text starts with a blank (" -S 100M") while the "-s" forms do not, so callers
        // must not assume a fixed leading space.
        QTest::newRow("download tool sparsing") << Tool::Fastboot << 1 << 1 << true << "ABC123"
                                                << QStringList{"-S", "100M"} << " -S 100M";
        // Heimdall gets no selector on any connection kind or download-tool setting, and neither
        // does Tool::None, even with sparsing forced.
        QTest::newRow("heimdall never selected") << Tool::Heimdall << 1 << 0 << false << "ABC123" << QStringList{}
                                                 << "";
        QTest::newRow("heimdall on download tool") << Tool::Heimdall << 1 << 1 << false << "ABC123"
                                                   << QStringList{} << "";
        QTest::newRow("ethernet fastboot") << Tool::Fastboot << 2 << 0 << false << "127.0.0.2"
                                           << QStringList{"-s", "tcp:127.0.0.2"} << "-s tcp:127.0.0.2";
        QTest::newRow("ethernet fastboot tcp form") << Tool::Fastboot << 2 << 0 << false << "tcp:127.0.0.2"
                                                    << QStringList{"-s", "tcp:127.0.0.2"} << "-s tcp:127.0.0.2";
        QTest::newRow("ethernet adb") << Tool::Adb << 2 << 0 << false << "127.0.0.2:5555"
                                      << QStringList{"-s", "127.0.0.2:5555"} << "-s 127.0.0.2:5555";
        QTest::newRow("ethernet heimdall") << Tool::Heimdall << 2 << 0 << false << "127.0.0.2" << QStringList{}
                                           << "";
        QTest::newRow("pseudo command") << Tool::None << 1 << 0 << true << "ABC123" << QStringList{} << "";
        // The serial is passed as one list entry, so a blank inside it never splits the argument,
        // even though the display text shows it unquoted.
        QTest::newRow("serial with blank stays one argument")
            << Tool::Adb << 1 << 0 << false << "A B" << QStringList{"-s", "A B"} << "-s A B";
    }

    void selector()
    {
        QFETCH(Tool, tool);
        QFETCH(int, connectionKind);
        QFETCH(int, downloadToolFlag);
        QFETCH(bool, sparsing);
        QFETCH(QString, serial);
        Target target = usbTarget(serial);
        target.connectionKind = connectionKind;
        target.downloadToolFlag = downloadToolFlag;
        target.forceSparsing = sparsing;
        target.sparsingSize = 100;
        const Selector result = OsFlashCommand::selector(tool, target);
        QTEST(result.arguments, "arguments");
        QTEST(result.text, "text");
    }

    // prepare() places the selector before the line's own arguments. The display text is the
    // selector text " -s ABC123" followed by argumentsText " flash boot \"/i/boot.img\"", which
    // gives the double blank. The argument list holds the unquoted path.
    void labelKeepsTheLineShape()
    {
        const Parts parts = OsFlashCommand::split("fastboot flash boot \"/i/boot.img\"");
        const Invocation invocation =
            OsFlashCommand::prepare(parts, OsFlashCommand::selector(Tool::Fastboot, usbTarget("ABC123")), QString());
        QCOMPARE(parts.toolWord + invocation.argumentText, QString("fastboot -s ABC123  flash boot \"/i/boot.img\""));
        QCOMPARE(invocation.arguments, QStringList({"-s", "ABC123", "flash", "boot", "/i/boot.img"}));
    }

    // Values that a shell would split or interpret: blanks, both quote kinds, and command
    // separators or substitutions.
    void fruValueStaysOneArgument_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "0x1234";
        QTest::newRow("blanks") << "a b  c";
        QTest::newRow("quotes") << "say \"hi\" 'x'";
        QTest::newRow("shell text") << "; reboot & $(id)";
    }

    // The "$fru_value" placeholder is replaced after the line has been split, so whatever the
    // value holds becomes exactly one argument. The display text gets the raw value appended
    // without quoting.
    void fruValueStaysOneArgument()
    {
        QFETCH(QString, value);
        const Parts parts = OsFlashCommand::split("fastboot oem fru set $fru_value");
        QVERIFY(OsFlashCommand::needsFruValue(parts));
        const Invocation invocation =
            OsFlashCommand::prepare(parts, OsFlashCommand::selector(Tool::Fastboot, usbTarget("S1")), value);
        QCOMPARE(invocation.arguments, QStringList({"-s", "S1", "oem", "fru", "set", value}));
        QCOMPARE(invocation.argumentText, QString(" -s S1  oem fru set ") + value);
    }

    // The placeholder is replaced inside a larger argument too ("x=$fru_value" gives "x=v 1").
    // needsFruValue looks for the "$" form only, so a bare "fru_value" does not count.
    void fruValueInsideAnArgument()
    {
        const Parts parts = OsFlashCommand::split("adb shell setprop x=$fru_value");
        const Invocation invocation =
            OsFlashCommand::prepare(parts, OsFlashCommand::selector(Tool::Adb, usbTarget("S1")), "v 1");
        QCOMPARE(invocation.arguments.last(), QString("x=v 1"));
        QVERIFY(!OsFlashCommand::needsFruValue(OsFlashCommand::split("adb shell getprop fru_value")));
    }

    // The program path is wrapped in double quotes and the argument text is appended as is, so its
    // leading blank gives two blanks after the closing quote.
    void commandText()
    {
        QCOMPARE(OsFlashCommand::commandText("/usr/bin/fastboot", " -s A  reboot"),
                 QString("\"/usr/bin/fastboot\"  -s A  reboot"));
    }

    // Each row lists the expected success flag, log level and the start of the verdict text. Every
    // text names the tool as "fastboot" because that is the commandText the judge slot sets, even
    // for adb and heimdall rows.
    void judge_data()
    {
        QTest::addColumn<Tool>("tool");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("crashed");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("textStart");

        const QStringList flash{"-s", "A", "flash", "system", "/i/system.img"};
        const QString okay = "Sending 'system' (292 KB)                          OKAY [  0.001s]\n"
                             "Writing 'system'                                   OKAY [  0.043s]\n"
                             "Finished. Total time: 0.045s\n";
        const QString legacyOkay = "sending 'system' (292 KB)...\nOKAY [  0.001s]\nfinished. total time: 0.045s\n";
        // For fastboot, a zero exit alone is not enough: the output must contain an upper-case
        // "OKAY", in either the current or the older line format. The next rows show that
        // lower-case "okay" fails and that OKAY with exit 1 still fails.
        QTest::newRow("fastboot OKAY") << Tool::Fastboot << flash << 0 << false << okay << true << int(DEBUG)
                                       << "\"fastboot\" returns: \n";
        QTest::newRow("fastboot legacy OKAY") << Tool::Fastboot << flash << 0 << false << legacyOkay << true
                                              << int(DEBUG) << "\"fastboot\" returns: \n";
        QTest::newRow("fastboot no OKAY") << Tool::Fastboot << flash << 0 << false << "Finished. Total time: 0.0s\n"
                                          << false << int(WARNING) << "Failed to execute \"fastboot\": \n";
        QTest::newRow("fastboot lower-case okay") << Tool::Fastboot << flash << 0 << false << "okay\n" << false
                                                  << int(WARNING) << "Failed to execute";
        QTest::newRow("fastboot OKAY but exit 1") << Tool::Fastboot << flash << 1 << false << okay << false
                                                  << int(WARNING) << "Failed to execute \"fastboot\": \n";
        // reboot and reboot-bootloader print no OKAY, so a zero exit is enough for them. They are
        // matched as whole arguments, which is why a path ending in "reboot.img" gets no such
        // pass.
        QTest::newRow("fastboot reboot without OKAY")
            << Tool::Fastboot << QStringList{"-s", "A", "reboot"} << 0 << false << "" << true << int(DEBUG)
            << "\"fastboot\" returns";
        QTest::newRow("fastboot reboot-bootloader")
            << Tool::Fastboot << QStringList{"-s", "A", "reboot-bootloader"} << 0 << false << "" << true
            << int(DEBUG) << "\"fastboot\" returns";
        QTest::newRow("fastboot reboot exit 1")
            << Tool::Fastboot << QStringList{"-s", "A", "reboot"} << 1 << false << "" << false << int(WARNING)
            << "Failed to execute";
        QTest::newRow("image path naming reboot is no reboot")
            << Tool::Fastboot << QStringList{"-s", "A", "flash", "boot", "/x/reboot.img"} << 0 << false << "" << false
            << int(WARNING) << "Failed to execute";
        // For adb, empty output with exit 0 counts as success, and the verdict text notes the
        // empty message.
        QTest::newRow("adb empty") << Tool::Adb << QStringList{"-s", "A", "shell", "true"} << 0 << false << "" << true
                                   << int(DEBUG) << "\"fastboot\": message is empty";
        // From Android 7 on adb returns the command's exit code (and the
        // shell's complaint goes to stderr).
        QTest::newRow("adb empty, exit 1") << Tool::Adb << QStringList{"-s", "A", "shell", "false"} << 1 << false << ""
                                           << false << int(ERROR) << "Failed to execute \"fastboot\": \n";
        QTest::newRow("adb push ok") << Tool::Adb << QStringList{"-s", "A", "push", "a", "/data/a"} << 0 << false
                                     << "a: 1 file pushed, 0 skipped. 0.0 MB/s (3 bytes in 0.048s)\n" << true
                                     << int(DEBUG) << "\"fastboot\" returns";
        // Output containing adb's "error:" or an upper-case "Failure" fails at ERROR level even
        // with exit 0, and the output is copied into the text after the header.
        QTest::newRow("adb push error") << Tool::Adb << QStringList{"-s", "A", "push", "a", "/data/a"} << 0 << false
                                        << "adb: error: failed to copy 'a' to '/data/a'\n" << false << int(ERROR)
                                        << "Failed to execute \"fastboot\": \nadb: error";
        QTest::newRow("adb Failure upper case") << Tool::Adb << QStringList{"-s", "A", "install", "a.apk"} << 0
                                                << false << "Failure [INSTALL_FAILED_X]\n" << false << int(ERROR)
                                                << "Failed to execute";
        // A failed rm of a missing file is accepted with WARNING, in both the older "rm failed
        // for" wording and the "No such file or directory" form with exit 1. Any other rm failure,
        // such as permission denied, is an ERROR.
        QTest::newRow("adb rm of a missing file")
            << Tool::Adb << QStringList{"-s", "A", "shell", "rm", "/missing"} << 0 << false
            << "rm failed for /missing, No such file or directory\n" << true << int(WARNING)
            << "Failed to execute \"fastboot\": \nrm failed";
        QTest::newRow("adb other failure of rm")
            << Tool::Adb << QStringList{"-s", "A", "shell", "rm", "/x"} << 0 << false
            << "rm failed for /x, Permission denied\n" << false << int(ERROR) << "Failed to execute";
        QTest::newRow("adb exit 1 without failure words")
            << Tool::Adb << QStringList{"-s", "A", "shell", "rm", "/data/x"} << 1 << false
            << "rm: /data/x: Permission denied\n" << false << int(ERROR) << "Failed to execute \"fastboot\": \nrm: /data/x";
        QTest::newRow("adb rm of a missing file, exit 1")
            << Tool::Adb << QStringList{"-s", "A", "shell", "rm", "/missing"} << 1 << false
            << "rm: /missing: No such file or directory\n" << true << int(WARNING)
            << "Failed to execute \"fastboot\": \nrm: /missing";
        // Heimdall is judged on the exit code only; on failure the text carries "errorCode=1"
        // before the output.
        QTest::newRow("heimdall ok") << Tool::Heimdall << QStringList{"flash", "--KERNEL", "k"} << 0 << false
                                     << "Rebooting device...\n" << true << int(DEBUG) << "\"fastboot\" returns";
        QTest::newRow("heimdall exit 1") << Tool::Heimdall << QStringList{"flash", "--KERNEL", "k"} << 1 << false
                                         << "ERROR: Failed to detect compatible download-mode device.\n" << false
                                         << int(WARNING)
                                         << "Failed to execute \"fastboot\" errorCode=1 : \nERROR: Failed";
        // A crash fails at WARNING level even with exit code 0 and empty output.
        QTest::newRow("crash is a failure") << Tool::Adb << QStringList{"-s", "A", "shell", "x"} << 0 << true << ""
                                            << false << int(WARNING) << "Failed to execute \"fastboot\" (the tool crashed)";
    }

    // Builds the Run exactly as a caller would. Only the start of the verdict text is compared, so
    // the full text is printed when the check fails.
    void judge()
    {
        QFETCH(Tool, tool);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(bool, crashed);
        QFETCH(QString, output);
        OsFlashOutput::Run run;
        run.tool = tool;
        run.commandText = "fastboot"; // any text: it must come back quoted
        run.arguments = arguments;
        // The argument text copies the shape prepare() produces, a leading blank and single-blank
        // joins, so the judge sees realistic input.
        run.argumentText = QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
        run.exitCode = exitCode;
        // Only CrashExit marks a crash. Every other row uses NormalExit, so its outcome comes from
        // the exit code and the output.
        run.exitStatus = crashed ? QProcess::CrashExit : QProcess::NormalExit;
        run.output = output;
        const OsFlashOutput::Verdict verdict = OsFlashOutput::judge(run);
        QTEST(verdict.success, "success");
        QTEST(int(verdict.level), "level");
        QFETCH(QString, textStart);
        QVERIFY2(verdict.text.startsWith(textStart), qPrintable(verdict.text));
    }
};

// Runs the tests under a QCoreApplication, so no display or widgets are needed.
QTEST_GUILESS_MAIN(TestOsFlashCommand)
#include "tst_osflashcommand.moc"
