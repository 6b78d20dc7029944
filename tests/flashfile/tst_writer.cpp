// The custom flash-file writer and its round trip through the reader.

#include "FileManager.h"

#include "FlashFileTestHelpers.h"

#include <QDomElement>
#include <QtTest>

// Checks the shape of the document createFlashFileXml builds, and that the document loads back
// through loadFlashFile and loadCustomFlashFile. Each test gets its own temporary directory from
// init.
class TestWriter : public QObject
{
    Q_OBJECT

private:
    // Replaced in init before each test, so a file saved by one test never reaches the next; the
    // previous directory object is destroyed when the pointer is reassigned.
    std::unique_ptr<QTemporaryDir> m_dir;

    // Lists the tag names of the direct child elements in document order, skipping text and other
    // non-element nodes, so QCOMPARE checks both which children exist and their order.
    static QStringList childTags(const QDomElement& element)
    {
        QStringList tags;
        for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
            tags.append(child.tagName());
        return tags;
    }

    // Every call writes the same custom.xml, indented by four spaces, so a test keeps only one
    // saved document at a time; the returned path is what loadFlashFile reads.
    QString save(const QDomDocument& document)
    {
        const QString path = m_dir->filePath(QStringLiteral("custom.xml"));
        writeFile(path, document.toByteArray(4));
        return path;
    }

private slots:
    void init()
    {
        m_dir = makeTempDir();
        // A directory that could not be made fails the test here, before any slot writes into it.
        QVERIFY(m_dir->isValid());
    }

    void emptyModelStillGivesADocument()
    {
        int type = 0;
        // Type 0 with no platform, commands, files or flag is the smallest input the writer takes.
        const QDomDocument document = FileManager::createFlashFileXml(QString(), {}, {}, QString(), type);
        // The first child is the XML declaration, carried as a processing instruction named xml
        // that holds only the version.
        QCOMPARE(document.firstChild().nodeName(), QStringLiteral("xml"));
        QCOMPARE(document.firstChild().toProcessingInstruction().data(), QStringLiteral("version=\"1.0\""));
        const QDomElement root = document.documentElement();
        QCOMPARE(root.tagName(), QStringLiteral("flashfile"));
        QVERIFY(!root.hasAttribute(QStringLiteral("version")));
        // With no files or commands the root holds just id, platform and gpflag, in that order,
        // and gpflag still gets a value child.
        QCOMPARE(childTags(root), (QStringList{"id", "platform", "gpflag"}));
        QCOMPARE(root.firstChildElement(QStringLiteral("platform")).text(), QString());
        QCOMPARE(childTags(root.firstChildElement(QStringLiteral("gpflag"))), QStringList{"value"});

        // The capture is created before loading, so it records the error the load logs.
        LogCapture log;
        FileManager model;
        // A document without commands is refused.
        QVERIFY(!model.loadCustomFlashFile(document, QString()));
        QVERIFY(log.has(ERROR, QStringLiteral("Invalid flash file")));
    }

    void documentLayout()
    {
        // The keys are inserted out of alphabetical order, but the file elements come out sorted
        // by key (FW_DNX, IFWI, OS_DNX), as the check below shows.
        FlashFileMap files;
        files.insert(QStringLiteral("OS_DNX"), QStringLiteral("C:\\img\\os.bin"));
        files.insert(QStringLiteral("IFWI"), QStringLiteral("/img/ifwi.bin"));
        files.insert(QStringLiteral("FW_DNX"), QStringLiteral("rel/fw.bin"));
        // The fields are string, description, timeout, retry and mandatory; the second command's
        // negative timeout is written unchanged as -5.
        const QList<FlashCommand> commands{
            {QStringLiteral("fastboot flash radio $modem_file"), QStringLiteral("Radio"), 30000, 2, 0},
            {QStringLiteral("adb reboot $fru_value"), QStringLiteral("Reboot"), -5, 0, 1}};
        // Type 4 is written as the id fastboot_dnx.
        int type = 4;
        const QDomDocument document =
            FileManager::createFlashFileXml(QStringLiteral("plat"), commands, files, QStringLiteral("0x3"), type);
        const QDomElement root = document.documentElement();
        // File elements come before command elements, and gpflag is last.
        QCOMPARE(childTags(root),
                 (QStringList{"id", "platform", "file", "file", "file", "command", "command", "gpflag"}));
        QCOMPARE(root.firstChildElement(QStringLiteral("id")).text(), QStringLiteral("fastboot_dnx"));
        QStringList order;
        // Each file element carries its key in the TYPE attribute and its path as a single name
        // child.
        for (QDomElement file = root.firstChildElement(QStringLiteral("file")); !file.isNull();
             file = file.nextSiblingElement(QStringLiteral("file"))) {
            order.append(file.attribute(QStringLiteral("TYPE")));
            QCOMPARE(childTags(file), QStringList{"name"});
        }
        QCOMPARE(order, (QStringList{"FW_DNX", "IFWI", "OS_DNX"}));
        // Paths are written as given: relative, Unix-style and Windows-style alike.
        QCOMPARE(root.firstChildElement(QStringLiteral("file")).text(), QStringLiteral("rel/fw.bin"));
        QCOMPARE(root.elementsByTagName(QStringLiteral("file")).at(2).toElement().text(),
                 QStringLiteral("C:\\img\\os.bin"));
        const QDomElement first = root.firstChildElement(QStringLiteral("command"));
        // Commands are numbered from 1, in list order, through the id attribute.
        QCOMPARE(first.attribute(QStringLiteral("id")), QStringLiteral("1"));
        QCOMPARE(childTags(first), (QStringList{"string", "timeout", "description", "retry", "mandatory"}));
        QCOMPARE(first.firstChildElement(QStringLiteral("string")).text(),
                 QStringLiteral("fastboot flash radio $modem_file"));
        QCOMPARE(first.firstChildElement(QStringLiteral("timeout")).text(), QStringLiteral("30000"));
        QCOMPARE(first.firstChildElement(QStringLiteral("mandatory")).text(), QStringLiteral("0"));
        const QDomElement second = first.nextSiblingElement(QStringLiteral("command"));
        QCOMPARE(second.attribute(QStringLiteral("id")), QStringLiteral("2"));
        QCOMPARE(second.firstChildElement(QStringLiteral("timeout")).text(), QStringLiteral("-5"));
        QCOMPARE(root.firstChildElement(QStringLiteral("gpflag")).text(), QStringLiteral("0x3"));
    }

    void flashTypeIds_data()
    {
        // Each row gives the type passed to the writer, the id it writes and the type
        // loadFlashFile reads back. Type 3 is written as system and so reads back as 0. Type 7
        // gets an empty id that the reader refuses, which readBack -1 marks.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("readBack");
        QTest::newRow("system") << 0 << "system" << 0;
        QTest::newRow("ota") << 1 << "ota" << 1;
        QTest::newRow("fastboot") << 2 << "fastboot" << 2;
        QTest::newRow("blankphone") << 3 << "system" << 0;
        QTest::newRow("fastboot_dnx") << 4 << "fastboot_dnx" << 4;
        QTest::newRow("adb") << 5 << "adb" << 5;
        QTest::newRow("7") << 7 << "" << -1;
    }
    void flashTypeIds()
    {
        QFETCH(int, type);
        QFETCH(QString, id);
        QFETCH(int, readBack);
        // One command is enough for the reader to accept the file, so only the id decides whether
        // the load succeeds.
        const QList<FlashCommand> commands{{QStringLiteral("fastboot reboot"), QString(), 1000, 1, 1}};
        const QDomDocument document = FileManager::createFlashFileXml(QString(), commands, {}, QString(), type);
        QCOMPARE(document.documentElement().firstChildElement(QStringLiteral("id")).text(), id);
        LogCapture log;
        FileManager model;
        const bool ok = model.loadFlashFile(save(document), false);
        QCOMPARE(ok, readBack >= 0);
        if (ok)
            QCOMPARE(model.getFlashType(), readBack);
        else
            QVERIFY(log.has(ERROR, QStringLiteral("Invalid flash file type: ")));
    }

    void roundTripGivesAnEqualModel()
    {
        FileManager original;
        QVERIFY(original.loadFlashFile(QStringLiteral(BNX_TEST_DATA_DIR "/flash-full.xml"), false));
        // The command list comes from the static readFlashFile rather than from the loaded model;
        // its other outputs are thrown away.
        const QList<FlashCommand> commands = [&] {
            QList<FlashCommand> list;
            QString platform;
            QList<FruConfig> fru;
            FlashFileMap files;
            QString gp;
            int type = 0;
            FileManager::readFlashFile(QStringLiteral(BNX_TEST_DATA_DIR "/flash-full.xml"), platform, list, fru, files,
                                       gp, type);
            return list;
        }();
        int type = original.getFlashType();
        const QDomDocument document = FileManager::createFlashFileXml(
            QStringLiteral("tolvex-m1"), commands, original.getFiles(), original.getGpFlag(), type);

        FileManager copy;
        QVERIFY(copy.loadFlashFile(save(document), false));
        QCOMPARE(copy.getFlashType(), original.getFlashType());
        QCOMPARE(copy.getFiles(), original.getFiles());
        QCOMPARE(copy.getGpFlag(), original.getGpFlag());
        // Comparing both command lists checks that the rewritten file loads into the same commands
        // as the original.
        QCOMPARE(copy.getCommandsForFlash(), original.getCommandsForFlash());
        QCOMPARE(copy.getCommands(), original.getCommands());
        QVERIFY(copy.getFruConfigs().isEmpty()); // not written
        QVERIFY(copy.getBuildProperties().isEmpty());

        // the editor's own registration: the document loaded as it is
        FileManager custom;
        // The document is loaded directly with an empty path, and the model then reports the fixed
        // text Custom flash file as its path.
        QVERIFY(custom.loadCustomFlashFile(document, QString()));
        QCOMPARE(custom.getFlashFilePath(), QStringLiteral("Custom flash file"));
        QCOMPARE(custom.getFiles(), original.getFiles());
    }

    void roundTripNormalises()
    {
        // A real file is written so that the MODEM entry points at an existing path.
        writeFile(m_dir->filePath(QStringLiteral("m.bin")), "m");
        FlashFileMap files;
        files.insert(QStringLiteral("MODEM"), m_dir->filePath(QStringLiteral("m.bin")));
        // The first command has an empty string and is dropped on load; the second is written with
        // timeout 0, retry -1 and mandatory 3.
        const QList<FlashCommand> commands{{QString(), QStringLiteral("dropped"), 5, 5, 1},
                                           {QStringLiteral("fastboot flash radio $modem_file"), QString(), 0, -1, 3}};
        int type = 3;
        const QDomDocument document = FileManager::createFlashFileXml(QString(), commands, files, QString(), type);
        LogCapture log;
        FileManager model;
        QVERIFY(model.loadFlashFile(save(document), false));
        QCOMPARE(model.getFlashType(), 0);
        QCOMPARE(model.getGpFlag(), QStringLiteral("0x80000045"));
        QVERIFY(log.has(INFO, QStringLiteral("GP_Flag is set to 0x80000045")));
        QCOMPARE(model.getCommands().size(), 1);
        const FlashCommand command = model.getCommandsForFlash().first();
        QCOMPARE(command.string,
                 QStringLiteral("fastboot flash radio \"%1\"").arg(m_dir->filePath(QStringLiteral("m.bin"))));
        // After loading, the second command holds timeout 200000, retry 1 and mandatory 1 instead
        // of the written 0, -1 and 3.
        QCOMPARE(command.timeout, 200000);
        QCOMPARE(command.retry, 1);
        QCOMPARE(command.mandatory, 1);
    }
};

QTEST_GUILESS_MAIN(TestWriter)
#include "tst_writer.moc"
