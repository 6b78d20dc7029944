// Command resolution for a device, short copies of long image paths, FRU
// and GP flag choices, and the log summary.

#include "Constants.h"
#include "FileManager.h"
#include "Utils.h"

#include "FlashFileTestHelpers.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

class TestCommands : public QObject
{
    Q_OBJECT

private:
    // A fresh temporary folder for each test, made in init.
    std::unique_ptr<QTemporaryDir> m_dir;

    // Writes a flash.xml naming one image per given TYPE and the commands.
    bool load(FileManager& model, const QStringList& types, const QStringList& commandLines,
              const QByteArray& extra = QByteArray())
    {
        QByteArray body;
        for (const QString& type : types) {
            // One image per TYPE at images/<type in lower case>.img, holding the TYPE name as its
            // bytes, so a short copy can later be checked by content.
            const QString name = QStringLiteral("images/%1.img").arg(type.toLower());
            writeFile(m_dir->filePath(name), type.toUtf8());
            body += "<file TYPE=\"" + type.toUtf8() + "\"><name>" + name.toUtf8() + "</name></file>\n";
        }
        // Escaped so that characters like & and < in a command line stay valid XML.
        for (const QString& line : commandLines)
            body += "<command><string>" + line.toHtmlEscaped().toUtf8() + "</string></command>\n";
        writeFile(m_dir->filePath(QStringLiteral("flash.xml")), flashXml(body + extra));
        return model.loadFlashFile(m_dir->filePath(QStringLiteral("flash.xml")), false);
    }

    QString image(const QString& type) const
    {
        // The same path load wrote for this TYPE, which is what a resolved placeholder is expected
        // to contain.
        return m_dir->filePath(QStringLiteral("images/%1.img").arg(type.toLower()));
    }

private slots:
    void init()
    {
        m_dir = makeTempDir();
        QVERIFY(m_dir->isValid());
        // setLongPathLimit is static and several tests lower it, so the default is restored before
        // every test.
        FileManager::setLongPathLimit(Utils::LONG_PATH_LIMIT);
    }

    void eachPartitionTypeResolves_data()
    {
        QTest::addColumn<QString>("type");
        for (const QString& type : PARTITION_TYPES)
            QTest::newRow(qPrintable(type)) << type;
        // A TYPE outside PARTITION_TYPES resolves too.
        QTest::newRow("other TYPE") << QStringLiteral("VENDOR_BOOT");
    }
    void eachPartitionTypeResolves()
    {
        QFETCH(QString, type);
        FileManager model;
        // The placeholder that stands for this TYPE's image. Once resolved, it becomes the image
        // path in double quotes.
        const QString variable = imageVariableName(type);
        QVERIFY(load(model, {type}, {QStringLiteral("fastboot flash part ") + variable}));
        const QList<FlashCommand> commands = model.getCommandsForFlash();
        QCOMPARE(commands.first().string, QStringLiteral("fastboot flash part \"%1\"").arg(image(type)));
    }

    void resolutionTable_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("twice") << "x $system_file $system_file" << "x \"%SYSTEM%\" \"%SYSTEM%\"";
        // Placeholders match only in lower case, so an upper-case name stays literal.
        QTest::newRow("capitals stay") << "x $SYSTEM_file" << "x $SYSTEM_file";
        // A placeholder whose TYPE was not loaded is left as written, while the known one on the
        // same line is still replaced.
        QTest::newRow("no image stays") << "x $kernel_file $system_file" << "x $kernel_file \"%SYSTEM%\"";
        // $fru_value is not an image placeholder and is never resolved here.
        QTest::newRow("fru stays") << "oem fru $fru_value" << "oem fru $fru_value";
        // The longer placeholder must not be read as $modem_file followed by "_nvm_file".
        QTest::newRow("modem_nvm not modem") << "x $modem_nvm_file" << "x \"%MODEM_NVM%\"";
        QTest::newRow("modem") << "x $modem_file" << "x \"%MODEM%\"";
        // Text glued in front of the placeholder does not stop it from matching.
        QTest::newRow("glued") << "x a$system_file" << "x a\"%SYSTEM%\"";
        // Of "$$", the first dollar stays and the second begins the placeholder.
        QTest::newRow("dollar before") << "x $$system_file" << "x $\"%SYSTEM%\"";
    }
    void resolutionTable()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        FileManager model;
        QVERIFY(load(model, {QStringLiteral("SYSTEM"), QStringLiteral("MODEM"), QStringLiteral("MODEM_NVM")},
                     {line}));
        expected.replace(QStringLiteral("%SYSTEM%"), image(QStringLiteral("SYSTEM")));
        expected.replace(QStringLiteral("%MODEM_NVM%"), image(QStringLiteral("MODEM_NVM")));
        expected.replace(QStringLiteral("%MODEM%"), image(QStringLiteral("MODEM")));
        // The second call must give the same result, because resolving never rewrites the stored
        // command text.
        QCOMPARE(model.getCommandsForFlash().first().string, expected);
        // the model keeps the command text as read
        QCOMPARE(model.getCommandsForFlash().first().string, expected);
    }

    void resolvedPathStaysOneArgument()
    {
        FileManager model;
        writeFile(m_dir->filePath(QStringLiteral("my images/sys tem.img")), "s");
        writeFile(m_dir->filePath(QStringLiteral("flash.xml")),
                  flashXml("<file TYPE=\"SYSTEM\"><name>my images/sys tem.img</name></file>"
                           "<command><string>fastboot flash system $system_file</string></command>"));
        QVERIFY(model.loadFlashFile(m_dir->filePath(QStringLiteral("flash.xml")), false));
        const QString resolved = model.getCommandsForFlash().first().string;
        // The path holds spaces, so it is quoted. splitCommand must then give exactly four
        // arguments, the last being the whole path.
        const QStringList arguments = QProcess::splitCommand(resolved);
        QCOMPARE(arguments, (QStringList{QStringLiteral("fastboot"), QStringLiteral("flash"), QStringLiteral("system"),
                                         m_dir->filePath(QStringLiteral("my images/sys tem.img"))}));
    }

    void longPathsGetOneShortCopy()
    {
        FileManager model;
        QVERIFY(load(model, {QStringLiteral("SYSTEM")},
                     {QStringLiteral("fastboot flash system $system_file"), QStringLiteral("md5 $system_file")}));
        const QString longPath = image(QStringLiteral("SYSTEM"));
        // One below the image path's length, so that path counts as too long and gets a short
        // copy.
        FileManager::setLongPathLimit(int(longPath.size()) - 1);
        LogCapture log;
        const QList<FlashCommand> first = model.getCommandsForFlash();
        // Two commands use the same image, but only one copy is made and logged.
        QCOMPARE(log.count(INFO, QStringLiteral("to get a shorter path")), 1);
        // The copy's path is the text between the first pair of double quotes in the resolved
        // command.
        const QString copy = first.at(0).string.section(QLatin1Char('"'), 1, 1);
        QVERIFY(copy != longPath);
        QVERIFY(copy.startsWith(Utils::shortPathFolder()));
        // The copy holds the image's bytes, which load set to the TYPE name.
        QCOMPARE(readTestFile(copy), QByteArray("SYSTEM"));
        QCOMPARE(first.at(1).string, QStringLiteral("md5 \"%1\"").arg(copy));
        // Expected log text exactly as the model writes it, with no space before "to".
        QVERIFY(log.has(INFO, QStringLiteral("\"%1\" moved to \"%2\"to get a shorter path (length < %3)")
                                  .arg(longPath, copy)
                                  .arg(longPath.size() - 1)));
        log.clear();
        const QList<FlashCommand> second = model.getCommandsForFlash();
        // A second resolution reuses the existing copy: same commands and no new log line. The
        // model's file map still holds the long path.
        QCOMPARE(second, first);
        QCOMPARE(log.count(INFO, QStringLiteral("to get a shorter path")), 0);
        QCOMPARE(model.getFiles().value(QStringLiteral("SYSTEM")), longPath);

        // the next load deletes the copy
        QVERIFY(model.loadFlashFile(m_dir->filePath(QStringLiteral("flash.xml")), false));
        // Loading again deletes the earlier copy, and the next resolution makes a new one.
        QVERIFY(!QFileInfo::exists(copy));
        const QString secondCopy = model.getCommandsForFlash().first().string.section(QLatin1Char('"'), 1, 1);
        QVERIFY(QFileInfo::exists(secondCopy));
    }

    void copiesGoWithTheModel()
    {
        QString copy;
        {
            FileManager model;
            QVERIFY(load(model, {QStringLiteral("KERNEL")}, {QStringLiteral("fastboot flash boot $kernel_file")}));
            // With a limit of 10, every image path in the temporary folder is long enough to need
            // a copy.
            FileManager::setLongPathLimit(10);
            copy = model.getCommandsForFlash().first().string.section(QLatin1Char('"'), 1, 1);
            QVERIFY(QFileInfo::exists(copy));
        }
        // Destroying the model deletes its copies.
        QVERIFY(!QFileInfo::exists(copy));
    }

    void failedCopyKeepsTheLongPath()
    {
        FileManager model;
        // No TYPE is loaded here. The system image is set afterwards to a path that does not
        // exist, so the copy must fail.
        QVERIFY(load(model, {}, {QStringLiteral("a $system_file"), QStringLiteral("b $system_file")}));
        const QString missing = m_dir->filePath(QStringLiteral("gone/system.img"));
        model.setSystemFile(missing);
        FileManager::setLongPathLimit(10);
        LogCapture log;
        const QList<FlashCommand> commands = model.getCommandsForFlash();
        const QString warning =
            QStringLiteral("Failed to copy \"%1\" to a shorter path. May cause flash issues.").arg(missing);
        // The failed copy is retried for each command that uses it: one warning per command. Each
        // command keeps the long path, quoted.
        QCOMPARE(log.count(WARNING, warning), 2);
        QCOMPARE(commands.at(0).string, QStringLiteral("a \"%1\"").arg(missing));
        QCOMPARE(commands.at(1).string, QStringLiteral("b \"%1\"").arg(missing));
    }

    void pathOfExactlyTheLimitIsKept()
    {
        FileManager model;
        QVERIFY(load(model, {QStringLiteral("SYSTEM")}, {QStringLiteral("x $system_file")}));
        // A path exactly as long as the limit is not copied and nothing is logged: only longer
        // paths are.
        FileManager::setLongPathLimit(int(image(QStringLiteral("SYSTEM")).size()));
        LogCapture log;
        QCOMPARE(model.getCommandsForFlash().first().string,
                 QStringLiteral("x \"%1\"").arg(image(QStringLiteral("SYSTEM"))));
        QCOMPARE(log.lines().size(), 0);
    }

    void firmwareSettersFillBothMaps()
    {
        FileManager model;
        // After clear, the four setters fill the file map with four entries. The model stays
        // invalid with no flash file loaded.
        model.clear();
        model.setIfwiFile(QStringLiteral("/fw/ifwi.bin"));
        model.setFwDnxFile(QStringLiteral("/fw/fw dnx.bin"));
        model.setOsDnxFile(QStringLiteral("relative/os.bin"));
        model.setKbootFile(QStringLiteral("/fw/kboot.img"));
        QVERIFY(!model.isValid());
        QCOMPARE(model.getFiles().size(), 4);
        QCOMPARE(model.getFwDnxFile(), QStringLiteral("/fw/fw dnx.bin"));
        QCOMPARE(model.getOsDnxFile(), QStringLiteral("relative/os.bin"));
        QVERIFY(load(model, {}, {QStringLiteral("x")}));
        model.setKbootFile(QStringLiteral("/k"));
        // A new load drops a KBOOT file set before it, and getKbootFile becomes null.
        QVERIFY(load(model, {}, {QStringLiteral("x")}) && model.getKbootFile().isNull());
    }

    void settersAreSeenByTheResolution()
    {
        FileManager model;
        QVERIFY(load(model, {}, {QStringLiteral("x $kboot_file $ifwi_file")}));
        model.setKbootFile(QStringLiteral("/k.img"));
        model.setIfwiFile(QStringLiteral("/i.img"));
        // Setter values set after loading are used by the resolution, and each is quoted even
        // without spaces.
        QCOMPARE(model.getCommandsForFlash().first().string, QStringLiteral("x \"/k.img\" \"/i.img\""));
    }

    void selectFruConfig()
    {
        FileManager model;
        QVERIFY(model.loadFlashFile(QStringLiteral(BNX_TEST_DATA_DIR "/flash-full.xml"), false));
        LogCapture log;
        // An exact name selects the config with its description and value from flash-full.xml.
        model.selectFruConfig(QStringLiteral("DVT"));
        QCOMPARE(model.getFruConfig(),
                 (FruConfig{QStringLiteral("DVT"), QStringLiteral("Design board"), QStringLiteral("C3D4")}));
        QVERIFY(log.has(INFO, QStringLiteral("FRU Configuration is set to DVT (value=C3D4)")));
        // Names match case-sensitively: "dvt" finds nothing and clears the selection, so name and
        // value become null.
        model.selectFruConfig(QStringLiteral("dvt"));
        QVERIFY(log.has(DEBUG, QStringLiteral("FRU Configuration cleared")));
        QVERIFY(model.getFruConfig().name.isNull());
        QVERIFY(model.getFruConfig().value.isNull());
        model.selectFruConfig(QStringLiteral("EVT"));
        QVERIFY(model.loadFlashFile(QStringLiteral(BNX_TEST_DATA_DIR "/flash-system.xml"), false));
        // The chosen name is kept across loading a different flash file.
        QCOMPARE(model.getFruConfigName(), QStringLiteral("EVT")); // survives a later load
    }

    void gpFlagUser_data()
    {
        QTest::addColumn<bool>("use");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("line");
        // With use true, the user flag is logged at INFO.
        QTest::newRow("use") << true << true << int(INFO) << "Using user GP_Flag: 0x1";
        // Otherwise, the file's flag is logged at DEBUG when a file is loaded, and a line without
        // a value when none is.
        QTest::newRow("file flag") << false << true << int(DEBUG) << "Using GP_Flag: 0x80000C47";
        QTest::newRow("no file flag") << false << false << int(DEBUG) << "Using GP_Flag from flash file";
    }
    void gpFlagUser()
    {
        QFETCH(bool, use);
        QFETCH(bool, loaded);
        QFETCH(int, level);
        QFETCH(QString, line);
        FileManager model;
        if (loaded)
            QVERIFY(model.loadFlashFile(QStringLiteral(BNX_TEST_DATA_DIR "/flash-full.xml"), false));
        LogCapture log;
        model.setGpFlagUser(use, QStringLiteral("0x1"));
        QVERIFY2(log.has(LOGLEVEL(level), line), qPrintable(log.dump()));
        // The user flag is stored whether or not it is used, while getGpFlag only reports the
        // file's flag.
        QCOMPARE(model.getUserGpFlag(), QStringLiteral("0x1"));
        QCOMPARE(model.isUserGpFlagUsed(), use);
        QCOMPARE(model.getGpFlag(), loaded ? QStringLiteral("0x80000C47") : QString());
    }

    void logInfosSummary()
    {
        FileManager model;
        QVERIFY(model.loadFlashFile(QStringLiteral(BNX_TEST_DATA_DIR "/flash-full.xml"), false));
        const QString images = QStringLiteral(BNX_TEST_DATA_DIR "/images/");
        LogCapture log;
        model.logInfos(DEBUG);
        // Order logged: image type, firmware files, images, FRU configs, then each command with
        // its timeout, retry count and m flag, and last the GP flag. Commands appear resolved,
        // except $fru_value.
        const QStringList expected{
            "Flash image type: fastboot_dnx",
            "FW_DNX : " + images + "fw_dnx.bin",
            "IFWI : " + images + "ifwi.bin",
            "OS_DNX : " + images + "os_dnx.bin",
            "XXR_DNX : " + images + "xxr_dnx.bin",
            "KBOOT : " + images + "kboot.img",
            "SOFTFUSE : " + images + "softfuse.bin",
            "KERNEL : " + images + "kernel.img",
            "RECOVERY : " + images + "recovery.img",
            "SYSTEM : " + images + "system.img",
            "MODEM : " + images + "modem.bin",
            "MODEM_NVM : " + images + "modem_nvm.bin",
            "OTA : " + images + "ota-update.bin",
            "fru_cfg[0] {name=EVT, value=A1B2} : Engineering board",
            "fru_cfg[1] {name=DVT, value=C3D4} : Design board",
            "cmd[0] {timeout=60000, retry=2, m=1} : fastboot flash dnx \"" + images + "fw_dnx.bin\"",
            "cmd[1] {timeout=120000, retry=3, m=1} : fastboot flash boot \"" + images + "kernel.img\"",
            "cmd[2] {timeout=5000, retry=1, m=0} : fastboot oem fru set $fru_value",
            "Using GPFlag from flash file : 0x80000C47"};
        // Equal counts mean no line beyond the expected ones, and the loop checks that each line
        // uses the requested level.
        QCOMPARE(log.lines().size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(log.lines().at(i).second, expected.at(i));
            QCOMPARE(log.lines().at(i).first, DEBUG);
        }
    }

    void logInfosEndsWithWarningForUserFlag()
    {
        FileManager model;
        model.setGpFlagUser(true, QStringLiteral("0x5"));
        LogCapture log;
        model.logInfos(DEBUG);
        // With no file loaded, the type is "system" and FW_DNX has an empty path.
        QCOMPARE(log.lines().first(), qMakePair(DEBUG, QStringLiteral("Flash image type: system")));
        QCOMPARE(log.lines().at(1), qMakePair(DEBUG, QStringLiteral("FW_DNX : ")));
        // The user-flag line comes last at WARNING, whatever level was requested.
        QCOMPARE(log.lines().last(), qMakePair(WARNING, QStringLiteral("Using user GPFlag: 0x5")));
        log.clear();
        // Invoked without an argument through the meta-object system, logInfos logs at INFO.
        QMetaObject::invokeMethod(&model, "logInfos");
        QCOMPARE(log.lines().first(), qMakePair(INFO, QStringLiteral("Flash image type: system")));
    }
};

QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
