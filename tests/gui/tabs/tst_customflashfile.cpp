// The custom editor's model, without widgets: templates, image kinds,
// commands, GP flag, document, registration, saving and loading.

#include "CustomFlashFile.h"

#include "FileManager.h"
#include "LogCapture.h"
#include "TestFiles.h"

#include <QDomElement>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

// Exercises CustomFlashFile directly, with no widgets: each slot builds a fresh model and drives
// it through applyTemplate, selectKind, forgetKind, setCommands or the GP flag setter. It then
// checks the commands, files, type and generated XML that result. commandTexts and elementText
// reduce the model's commands and a document's top-level child to plain strings for comparison.
// The shared QTemporaryDir holds files that must exist on disk for registration, saving and
// loading. The worker QThread, started in init and stopped in cleanup, is the thread that
// registerFile gives to the FileManager it builds.
QStringList commandTexts(const CustomFlashFile& model)
{
    QStringList texts;
    for (const FlashCommand& command : model.commands())
        texts << command.string;
    return texts;
}

// Only the first direct child of the root with that tag is read; a missing tag yields an empty
// string, because a null QDomElement has empty text.
QString elementText(const QDomDocument& document, const QString& tag)
{
    return document.documentElement().firstChildElement(tag).text();
}

} // namespace

// Each slot makes its own models, so only folder and worker carry over from one slot to the next.
class TestCustomFlashFile : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every slot; the thread must be started again each time because cleanup quits it
    // and waits for it.
    void init()
    {
        QVERIFY(folder.isValid());
        worker.start();
    }
    // wait() blocks until the thread's event loop has returned, so the next init starts a stopped
    // thread rather than a running one.
    void cleanup()
    {
        worker.quit();
        worker.wait();
    }

    // Each row applies its templates in order and expects the final type and the only commands
    // left. Types follow the descriptions table: 2 is fastboot, 5 adb and 0 system. "twice
    // fastboot" shows that repeating a template leaves a single closing command. "unknown text"
    // shows that a name differing only in case ("Fastboot") leaves the adb result in place.
    void templatesSetTypeAndClosingCommand_data()
    {
        QTest::addColumn<QStringList>("templates");
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("commands");
        QTest::newRow("fastboot") << QStringList{"fastboot"} << 2 << QStringList{"fastboot continue"};
        QTest::newRow("fastboot to adb") << QStringList{"fastboot", "adb"} << 5
                                         << QStringList{"adb wait-for-device"};
        QTest::newRow("adb to system") << QStringList{"adb", "system (blankphone)"} << 0 << QStringList{};
        QTest::newRow("twice fastboot") << QStringList{"fastboot", "fastboot"} << 2
                                        << QStringList{"fastboot continue"};
        QTest::newRow("unknown text") << QStringList{"adb", "Fastboot"} << 5 << QStringList{"adb wait-for-device"};
    }
    // Whenever a closing command remains, it must carry the template defaults: a timeout of 45000,
    // 2 retries, and a description copied from the command text.
    void templatesSetTypeAndClosingCommand()
    {
        QFETCH(QStringList, templates);
        CustomFlashFile model;
        for (const QString& text : templates)
            model.applyTemplate(text);
        QTEST(model.type(), "type");
        QTEST(commandTexts(model), "commands");
        if (!model.commands().isEmpty()) {
            QCOMPARE(model.commands().first().timeout, 45000);
            QCOMPARE(model.commands().first().retry, 2);
            QCOMPARE(model.commands().first().description, model.commands().first().string);
        }
    }

    // setCommands replaces the whole list. Applying adb then drops both the plain and the embedded
    // "fastboot continue", since any command containing that text goes. It keeps "fastboot
    // reboot", appends adb's closing command and returns the AdbTemplate value.
    void templateRemovesEveryClosingCommand()
    {
        CustomFlashFile model;
        model.setCommands({CustomFlashFile::commandFromCells({"fastboot continue", "1", "1", "a"}),
                           CustomFlashFile::commandFromCells({"x fastboot continue y", "1", "1", "b"}),
                           CustomFlashFile::commandFromCells({"fastboot reboot", "1", "1", "c"})});
        QCOMPARE(model.applyTemplate("adb"), int(CustomFlashFile::AdbTemplate));
        QCOMPARE(commandTexts(model), (QStringList{"fastboot reboot", "adb wait-for-device"}));
    }

    // Each selectKind puts its commands at the front, so the kind selected last (SYSTEM) comes
    // first and the fastboot closing command stays last. Commands name files through $kind_file
    // variables, while the paths themselves are kept in files().
    void kindsPutTheirCommandsInFront()
    {
        CustomFlashFile model;
        model.applyTemplate("fastboot");
        model.selectKind("KERNEL", "/img/boot.img");
        model.selectKind("MODEM_NVM", "/img/nvm.tlv");
        model.selectKind("SYSTEM", "/img/system.img");
        QCOMPARE(commandTexts(model),
                 (QStringList{"fastboot erase system", "fastboot flash system $system_file",
                              "fastboot flash /tmp/update.tlv $modem_nvm_file", "fastboot oem nvm apply /tmp/update.tlv",
                              "fastboot flash boot $kernel_file", "fastboot continue"}));
        // Index 4 is the KERNEL command: SYSTEM's two commands and MODEM_NVM's two commands come
        // before it.
        const FlashCommand boot = model.commands().at(4);
        QCOMPARE(boot.description, QStringLiteral("fastboot flash boot"));
        QCOMPARE(boot.timeout, 400000);
        QCOMPARE(boot.retry, 2);
        QCOMPARE(boot.mandatory, 1);
        QCOMPARE(model.file("KERNEL"), QStringLiteral("/img/boot.img"));

        // A new file for a kind replaces its command, and any user command
        // containing its text, and puts it first.
        QList<FlashCommand> edited = model.commands();
        // This user command contains "fastboot flash boot", so selecting KERNEL again must remove
        // it together with the old kernel command.
        edited << CustomFlashFile::commandFromCells({"fastboot flash boot -x", "1", "1", ""});
        model.setCommands(edited);
        model.selectKind("KERNEL", "/img/boot2.img");
        QCOMPARE(commandTexts(model).count("fastboot flash boot $kernel_file"), 1);
        QCOMPARE(commandTexts(model).first(), QStringLiteral("fastboot flash boot $kernel_file"));
        QVERIFY(!commandTexts(model).contains("fastboot flash boot -x"));

        // Forgetting a kind removes its commands and its file entry and leaves the remaining
        // commands in their order.
        model.forgetKind("SYSTEM");
        model.forgetKind("MODEM_NVM");
        QCOMPARE(commandTexts(model), (QStringList{"fastboot flash boot $kernel_file", "fastboot continue"}));
        QVERIFY(!model.files().contains("SYSTEM"));
    }

    // Firmware kinds change commands only under the fastboot type: IFWI gets a flash command
    // there, while XXR_DNX reports idle and selecting it records no file.
    void firmwareKindsFollowTheType()
    {
        CustomFlashFile model;
        model.applyTemplate("fastboot");
        model.selectKind("IFWI", "/fw/ifwi.bin");
        QCOMPARE(commandTexts(model).first(), QStringLiteral("fastboot flash ifwi $ifwi_file"));
        QVERIFY(model.kindIdle("XXR_DNX"));
        model.selectKind("XXR_DNX", "/fw/xxr.bin");
        QVERIFY(!model.files().contains("XXR_DNX"));

        // Outside fastboot the box only records or forgets the file.
        model.applyTemplate("system (blankphone)");
        model.selectKind("FW_DNX", "/fw/dnx.bin");
        // Under the system type, forgetting IFWI drops only its file. Its flash command stays,
        // while the system template has removed the fastboot closing command.
        model.forgetKind("IFWI");
        QCOMPARE(commandTexts(model), QStringList{"fastboot flash ifwi $ifwi_file"});
        QVERIFY(!model.files().contains("IFWI"));
        QCOMPARE(model.file("FW_DNX"), QStringLiteral("/fw/dnx.bin"));
        model.selectKind("SOFTFUSE", "/fw/fuse.bin");
        QCOMPARE(model.file("SOFTFUSE"), QStringLiteral("/fw/fuse.bin"));
        // dropXxrSoftFuse forgets the SOFTFUSE file even though it was recorded outside fastboot.
        model.dropXxrSoftFuse();
        QVERIFY(!model.files().contains("SOFTFUSE"));
    }

    // Timeout and retry are parsed as decimal integers, each column on its own. Text that does not
    // parse, such as "abc", "0x10" or an empty cell, becomes 0, while "3" in the other column
    // still gives 3 retries.
    void cellsReadAsCommands_data()
    {
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("retry");
        QTest::newRow("numbers") << QStringList{"cmd", "5000", "2", "d"} << 5000 << 2;
        QTest::newRow("letters") << QStringList{"cmd", "abc", "x", "d"} << 0 << 0;
        QTest::newRow("hex is no decimal") << QStringList{"cmd", "0x10", "3", "d"} << 0 << 3;
        QTest::newRow("empty") << QStringList{"cmd", "", "", ""} << 0 << 0;
    }
    // Whatever the cells, mandatory is 1, and the first and fourth cells become the command text
    // and the description unchanged.
    void cellsReadAsCommands()
    {
        QFETCH(QStringList, cells);
        const FlashCommand command = CustomFlashFile::commandFromCells(cells);
        QTEST(command.timeout, "timeout");
        QTEST(command.retry, "retry");
        QCOMPARE(command.mandatory, 1);
        QCOMPARE(command.string, cells.at(0));
        QCOMPARE(command.description, cells.at(3));
    }

    // setGpFlagText prepends "0x" unless the text already starts with a lower-case "0x", so "0X1"
    // is stored as "0x0X1". Before any setting, the model reports 0x80000045.
    void gpFlagGetsItsPrefix_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        QTest::newRow("with prefix") << "0x12345678" << "0x12345678";
        QTest::newRow("without") << "12345678" << "0x12345678";
        QTest::newRow("upper-case prefix") << "0X1" << "0x0X1";
    }
    void gpFlagGetsItsPrefix()
    {
        QFETCH(QString, text);
        CustomFlashFile model;
        QCOMPARE(model.gpFlag(), QStringLiteral("0x80000045"));
        model.setGpFlagText(text);
        QTEST(model.gpFlag(), "stored");
    }

    // A complete flag is exactly eight hexadecimal digits, in either case, optionally after a
    // lower-case "0x". "0x8000004" has seven digits and "0x800000451" has nine. "0X800000" fails
    // because, with no lower-case prefix to strip, the "X" is read as a non-hexadecimal digit.
    void completeGpFlags_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("complete");
        QTest::newRow("default") << "0x80000045" << true;
        QTest::newRow("lower-case digits") << "0x1234abcd" << true;
        QTest::newRow("without prefix") << "80000045" << true;
        QTest::newRow("one digit short") << "0x8000004" << false;
        QTest::newRow("prefix alone") << "0x" << false;
        QTest::newRow("one digit more") << "0x800000451" << false;
        QTest::newRow("not hexadecimal") << "0x8000004g" << false;
        QTest::newRow("upper-case prefix") << "0X800000" << false;
        QTest::newRow("blank") << "" << false;
    }
    void completeGpFlags()
    {
        QFETCH(QString, text);
        QTEST(CustomFlashFile::isCompleteGpFlag(text), "complete");
    }

    // document() stays null and documentText() empty until regenerate builds them. The result
    // carries the id, the GP flag value, a file element for KERNEL with its TYPE attribute, and
    // the commands with their timeouts.
    void documentFollowsTheModel()
    {
        CustomFlashFile model;
        QVERIFY(model.document().isNull());
        QVERIFY(model.documentText().isEmpty());
        model.applyTemplate("fastboot");
        model.selectKind("KERNEL", "/img/boot.img");
        const QDomDocument& document = model.regenerate();
        QCOMPARE(elementText(document, "id"), QStringLiteral("fastboot"));
        QCOMPARE(document.documentElement().firstChildElement("gpflag").firstChildElement("value").text(),
                 QStringLiteral("0x80000045"));
        const QDomElement file = document.documentElement().firstChildElement("file");
        QCOMPARE(file.attribute("TYPE"), QStringLiteral("KERNEL"));
        QCOMPARE(file.firstChildElement("name").text(), QStringLiteral("/img/boot.img"));
        const QDomElement first = document.documentElement().firstChildElement("command");
        // Command text as given: the variable stays for the flashing code.
        QCOMPARE(first.firstChildElement("string").text(), QStringLiteral("fastboot flash boot $kernel_file"));
        QCOMPARE(first.firstChildElement("timeout").text(), QStringLiteral("400000"));
        // documentText indents with four spaces, so id sits one level below the root element.
        QVERIFY(model.documentText().contains("\n    <id>fastboot</id>"));
    }

    // registerFile builds a FileManager on the worker thread from the regenerated document. A
    // fastboot document registers with no files, but the system type needs DnX and IFWI firmware.
    // Without them, registration fails, logs an error, and the earlier FileManager stays
    // registered. A recorded path that does not exist on disk (removed.bin is never written) also
    // blocks registration until its kind is forgotten.
    void blankphoneNeedsItsFirmware()
    {
        LogCapture log;
        CustomFlashFile model;
        model.applyTemplate("fastboot");
        model.regenerate();
        QVERIFY(model.registerFile(&worker));
        const QSharedPointer<FileManager> fastboot = model.registered();
        QCOMPARE(fastboot->getDescription(), QStringLiteral("Custom fastboot flash"));
        QVERIFY(fastboot->isValid());
        QCOMPARE(fastboot->thread(), &worker);

        model.applyTemplate("system (blankphone)");
        model.regenerate();
        QVERIFY(!model.registerFile(&worker));
        QVERIFY(log.has(ERROR, "A required ingredient for blankphone is still missing"));
        QCOMPARE(model.registered(), fastboot);

        const QString dnx = folder.filePath("dnx.bin");
        const QString ifwi = folder.filePath("ifwi.bin");
        writeTestFile(dnx, "d");
        writeTestFile(ifwi, "i");
        model.selectKind("FW_DNX", dnx);
        model.selectKind("IFWI", ifwi);
        model.selectKind("KBOOT", folder.filePath("removed.bin"));
        model.regenerate();
        QVERIFY(!model.registerFile(&worker));
        model.forgetKind("KBOOT");
        model.regenerate();
        QVERIFY(model.registerFile(&worker));
        QCOMPARE(model.registered()->getDescription(), QStringLiteral("Custom blankphone flash"));
        // getFlashFilePath returns the fixed label "Custom flash file" rather than a location on
        // disk.
        QCOMPARE(model.registered()->getFlashFilePath(), QStringLiteral("Custom flash file"));
    }

    // Types 0 and 3 share the blankphone text, and a number outside the listed ones, such as 9,
    // gets the unknown-type text.
    void descriptions_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::newRow("system") << 0 << "Custom blankphone flash";
        QTest::newRow("ota") << 1 << "Custom OTA flash";
        QTest::newRow("fastboot") << 2 << "Custom fastboot flash";
        QTest::newRow("blankphone") << 3 << "Custom blankphone flash";
        QTest::newRow("fastboot_dnx") << 4 << "Custom fastboot DnX flash";
        QTest::newRow("adb") << 5 << "Custom ADB flash";
        QTest::newRow("other") << 9 << "Custom flash (unknown type)";
    }
    void descriptions()
    {
        QFETCH(int, type);
        QTEST(CustomFlashFile::description(type), "text");
    }

    // save writes the model's XML, and load rebuilds a fresh model from it. Commands, files, the
    // GP flag and type 5 (adb) must come back, parsed receives the file's text, and platform is
    // empty because none was set.
    void saveAndLoadRoundTrip()
    {
        const QString boot = folder.filePath("boot.img");
        writeTestFile(boot, "b");
        CustomFlashFile model;
        model.applyTemplate("adb");
        model.selectKind("KERNEL", boot);
        model.setGpFlagText("0x12345678");
        QString reason;
        const QString path = folder.filePath("custom.xml");
        QVERIFY2(model.save(path, &reason), qPrintable(reason));

        CustomFlashFile loaded;
        QString parsed;
        QVERIFY2(loaded.load(path, &parsed, &reason), qPrintable(reason));
        QVERIFY(parsed.contains("<flashfile>"));
        QCOMPARE(loaded.type(), 5);
        QCOMPARE(loaded.commands(), model.commands());
        QCOMPARE(loaded.files(), model.files());
        QCOMPARE(loaded.gpFlag(), QStringLiteral("0x12345678"));
        QCOMPARE(loaded.platform(), QStringLiteral(""));
    }

    // A lower-case ".xml" suffix is kept; anything else, including ".XML", gets ".xml" appended.
    void xmlSuffix_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("written");
        QTest::newRow("none") << "/a/custom" << "/a/custom.xml";
        QTest::newRow("xml") << "/a/custom.xml" << "/a/custom.xml";
        QTest::newRow("upper-case") << "/a/custom.XML" << "/a/custom.XML.xml";
    }
    void xmlSuffix()
    {
        QFETCH(QString, name);
        QTEST(CustomFlashFile::withXmlSuffix(name), "written");
    }

    // A path under folders that do not exist must make save return false and fill reason.
    void unwritablePathFails()
    {
        CustomFlashFile model;
        QString reason;
        QVERIFY(!model.save(folder.filePath("missing/folder/custom.xml"), &reason));
        QVERIFY(!reason.isEmpty());
    }

    // Three failures: no file, unterminated XML, and a document that is not a flash file. Each
    // must return false with a reason and leave the fastboot model's commands, its MODEM file and
    // type 2 as they were.
    void failedLoadLeavesTheModel_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::newRow("missing file") << QByteArray();
        QTest::newRow("malformed") << QByteArray("<flashfile><id>fastboot</id>");
        QTest::newRow("not a flash file") << QByteArray("<other/>");
    }
    void failedLoadLeavesTheModel()
    {
        QFETCH(QByteArray, content);
        const QString path = folder.filePath("bad.xml");
        // Removed first because folder is shared by every row, so an earlier row's bad.xml would
        // otherwise still be there for the "missing file" row.
        QFile::remove(path);
        if (!content.isEmpty())
            writeTestFile(path, content);
        CustomFlashFile model;
        model.applyTemplate("fastboot");
        model.selectKind("MODEM", "/m.bin");
        const QList<FlashCommand> before = model.commands();
        QString parsed;
        QString reason;
        QVERIFY(!model.load(path, &parsed, &reason));
        QVERIFY(!reason.isEmpty());
        QCOMPARE(model.commands(), before);
        QCOMPARE(model.file("MODEM"), QStringLiteral("/m.bin"));
        QCOMPARE(model.type(), 2);
    }

private:
    // Created once with the test object, so its files persist from slot to slot.
    QTemporaryDir folder;
    // Thread that registered FileManagers are placed on; running only between init and cleanup.
    QThread worker;
};

QTEST_GUILESS_MAIN(TestCustomFlashFile)
#include "tst_customflashfile.moc"
