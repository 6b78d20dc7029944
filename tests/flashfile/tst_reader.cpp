// The flash.xml reader: versions, every element and attribute, each error.

#include "FileManager.h"
#include "FlashFileVersion.h"

#include "FlashFileTestHelpers.h"

#include <QtTest>

// Covers the static flash.xml readers and FlashFileVersion. Each test writes its XML into a fresh
// temporary folder next to two small images.
class TestReader : public QObject
{
    Q_OBJECT

private:
    // Bundles every output the readers fill, with defaults, so a test can preset fields and then
    // check which ones the reader overwrites, appends to or leaves alone.
    struct Read
    {
        bool ok = false;
        QString platform;
        QList<FlashCommand> commands;
        QList<FruConfig> fruConfigs;
        FlashFileMap files;
        QString gpFlag;
        int flashType = 0;
        QVariantMap properties;
    };

    // Recreated by init before every test function, so files written by one test never reach
    // another.
    std::unique_ptr<QTemporaryDir> m_dir;

    QString dataPath(const QString& name) const { return QStringLiteral(BNX_TEST_DATA_DIR "/") + name; }

    // Uses flash.xml by default, so a test that writes twice overwrites the same file.
    QString write(const QByteArray& content, const QString& name = QStringLiteral("flash.xml"))
    {
        const QString path = m_dir->filePath(name);
        writeFile(path, content);
        return path;
    }

    // Passes each field by reference to openFlashFile; ok holds its return value.
    Read open(const QString& path)
    {
        Read r;
        r.ok = FileManager::openFlashFile(path, r.platform, r.commands, r.fruConfigs, r.files, r.gpFlag,
                                          r.flashType, r.properties);
        return r;
    }

    // With no rootAttributes the root element carries no version attribute, which the reader
    // accepts.
    Read openBody(const QByteArray& body, const QByteArray& rootAttributes = QByteArray())
    {
        return open(write(flashXml(body, rootAttributes)));
    }

    static QByteArray command(const QByteArray& children) { return "<command>" + children + "</command>"; }

private slots:
    // Qt Test calls init before each test function; img/system.img and img/kernel.img are the
    // images that relative names in the bodies refer to.
    void init()
    {
        m_dir = makeTempDir();
        QVERIFY(m_dir->isValid());
        writeFile(m_dir->filePath(QStringLiteral("img/system.img")), "system");
        writeFile(m_dir->filePath(QStringLiteral("img/kernel.img")), "kernel");
    }

    // Valid text is major and minor digits joined by one dot, with surrounding whitespace trimmed.
    // A bare major, a third part, a comma, letters or empty text are invalid and print as empty.
    void versionText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("shown");
        QTest::newRow("1.0") << "1.0" << true << "1.0";
        QTest::newRow("spaces") << "  1.0 \t" << true << "1.0";
        QTest::newRow("2.13") << "2.13" << true << "2.13";
        QTest::newRow("1") << "1" << false << "";
        QTest::newRow("1.0.0") << "1.0.0" << false << "";
        QTest::newRow("comma") << "1,0" << false << "";
        QTest::newRow("letters") << "abc" << false << "";
        QTest::newRow("empty") << "" << false << "";
        QTest::newRow("too large") << "99999999999.1" << true << "0.1";
    }
    void versionText()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, shown);
        const FlashFileVersion version(text);
        QCOMPARE(version.isValid(), valid);
        QCOMPARE(version.toString(), shown);
        // Invalid text leaves major at Unset.
        if (!valid)
            QCOMPARE(version.major, FlashFileVersion::Unset);
    }

    void versionOrderAndRanges()
    {
        // Major is compared first and minor only on a tie, so 1.9 < 2.0 and 2.0 > 1.99.
        QVERIFY(FlashFileVersion(1, 0) < FlashFileVersion(1, 1));
        QVERIFY(FlashFileVersion(1, 9) < FlashFileVersion(2, 0));
        QVERIFY(FlashFileVersion(2, 0) > FlashFileVersion(1, 99));
        QVERIFY(FlashFileVersion(1, 0) == FlashFileVersion(QStringLiteral("1.0")));
        QVERIFY(!FlashFileVersion().isValid());
        // For the range 1.0 to 1.5, 1.3 lies inside, 1.6 is not contained and 0.9 is outside.
        const FlashFileParserRange range(FlashFileVersion(1, 0), FlashFileVersion(1, 5), FlashFileParser());
        QVERIFY(range.contains(FlashFileVersion(1, 3)));
        QVERIFY(!range.contains(FlashFileVersion(1, 6)));
        QVERIFY(range.isOutside(FlashFileVersion(0, 9)));
        QString platform;
        QList<FlashCommand> commands;
        QList<FruConfig> fru;
        FlashFileMap files;
        QString gp;
        int type = 0;
        QVariantMap props;
        // A range built on a default FlashFileParser reports failure from parse, even for an empty
        // document.
        QVERIFY(!range.parse(QDomDocument(), QString(), platform, commands, fru, files, gp, type, props));
        // Exactly one parser is registered, and it covers 1.0 but not 1.1.
        QCOMPARE(flashFileParsers().size(), 1);
        QVERIFY(flashFileParsers().first().contains(FlashFileVersion(1, 0)));
        QVERIFY(!flashFileParsers().first().contains(FlashFileVersion(1, 1)));
    }

    // A missing version, "1" and a padded "1.0" are all accepted; "1" passes here although
    // FlashFileVersion alone rejects it. A well-formed version with no parser logs "No parser
    // found", and malformed text logs "Invalid flash file version".
    void versionAttribute_data()
    {
        QTest::addColumn<QByteArray>("attributes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::newRow("absent") << QByteArray() << true << "";
        QTest::newRow("1") << QByteArray("version=\"1\"") << true << "";
        QTest::newRow("1.0") << QByteArray("version=\"1.0\"") << true << "";
        QTest::newRow("spaced 1.0") << QByteArray("version=\" 1.0 \"") << true << "";
        QTest::newRow("1.1") << QByteArray("version=\"1.1\"") << false
                             << "No parser found for this flash file version (1.1)";
        QTest::newRow("2.0") << QByteArray("version=\"2.0\"") << false
                             << "No parser found for this flash file version (2.0)";
        QTest::newRow("1.0.0") << QByteArray("version=\"1.0.0\"") << false << "Invalid flash file version '1.0.0'";
        QTest::newRow("1,0") << QByteArray("version=\"1,0\"") << false << "Invalid flash file version '1,0'";
        QTest::newRow("abc") << QByteArray("version=\"abc\"") << false << "Invalid flash file version 'abc'";
    }
    void versionAttribute()
    {
        QFETCH(QByteArray, attributes);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        LogCapture log;
        // The body holds one valid command, so only the version attribute decides the result.
        const Read r = openBody(command("<string>fastboot reboot</string>"), attributes);
        QCOMPARE(r.ok, ok);
        if (!ok)
            QVERIFY2(log.has(ERROR, error), qPrintable(log.dump()));
        else
            QCOMPARE(log.count(ERROR), 0);
    }

    // The root must be named exactly "flashfile", so FlashFile and flash are rejected. A root with
    // neither command nor image is invalid even if it has a platform. The id text is not trimmed,
    // so " system" fails. Image names with a double quote or control character are rejected, and
    // the tab is printed as '?'.
    void readerErrors_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");
        QTest::newRow("not xml") << QByteArray("<flashfile><id>") << "Cannot open flash file";
        QTest::newRow("root case") << QByteArray("<FlashFile><command><string>x</string></command></FlashFile>")
                                   << "Invalid flash file";
        QTest::newRow("other root") << QByteArray("<flash><command><string>x</string></command></flash>")
                                    << "Invalid flash file";
        QTest::newRow("empty") << flashXml("<platform>p</platform>") << "Invalid flash file";
        QTest::newRow("bad type") << flashXml("<id> system</id>" + command("<string>x</string>"))
                                  << "Invalid flash file type:  system";
        QTest::newRow("missing image") << flashXml("<file TYPE=\"SYSTEM\"><name>img/none.img</name></file>")
                                       << "File %DIR%/img/none.img not found";
        QTest::newRow("quote in name")
            << flashXml("<file TYPE=\"SYSTEM\"><name>img/a\"b.img</name></file>")
            << "Invalid image file name img/a\"b.img: double quotes and control characters are not allowed";
        QTest::newRow("control in name")
            << flashXml("<file TYPE=\"SYSTEM\"><name>img/a&#9;b.img</name></file>")
            << "Invalid image file name img/a?b.img: double quotes and control characters are not allowed";
    }
    void readerErrors()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        // The missing-image message holds the absolute path resolved against this run's temporary
        // folder.
        error.replace(QStringLiteral("%DIR%"), m_dir->path());
        LogCapture log;
        const Read r = open(write(content));
        QVERIFY(!r.ok);
        QVERIFY2(log.has(ERROR, error), qPrintable(log.dump()));
    }

    // 200 levels of nesting read, 300 are refused, so the limit lies between them.
    void nestingDepthIsLimited_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("ok");
        QTest::newRow("deep enough") << 200 << true;
        QTest::newRow("too deep") << 300 << false;
    }
    void nestingDepthIsLimited()
    {
        QFETCH(int, depth);
        QFETCH(bool, ok);
        // depth - 2 wrappers between the root and the command's children
        const QByteArray open = QByteArray("<a>").repeated(depth - 3);
        const QByteArray close = QByteArray("</a>").repeated(depth - 3);
        LogCapture log;
        const Read r = openBody(open + command("<string>x</string>") + close);
        QCOMPARE(r.ok, ok);
        // A too-deep file fails with the same message as unparsable XML.
        QCOMPARE(log.has(ERROR, QStringLiteral("Cannot open flash file")), !ok);
        QStringList names;
        // getFlashFileNames applies the same depth limit and agrees with openFlashFile.
        QCOMPARE(FileManager::getFlashFileNames(m_dir->filePath(QStringLiteral("flash.xml")), names), ok);
    }

    // A file that does not exist makes the reader return false without writing any log line,
    // unlike malformed files.
    void unreadableFileFailsSilently()
    {
        LogCapture log;
        const Read r = open(m_dir->filePath(QStringLiteral("absent.xml")));
        QVERIFY(!r.ok);
        QCOMPARE(log.lines().size(), 0);
    }

    void fullFixture()
    {
        LogCapture log;
        const Read r = open(dataPath(QStringLiteral("flash-full.xml")));
        QVERIFY2(r.ok, qPrintable(log.dump()));
        QCOMPARE(r.flashType, int(FlashFileType::fastboot_dnx));
        QCOMPARE(r.platform, QStringLiteral("tolvex-m1"));
        QCOMPARE(r.gpFlag, QStringLiteral("0x80000C47"));
        // Twelve images are keyed by their TYPE text, each resolved under the fixture's images
        // folder.
        QCOMPARE(r.files.size(), 12);
        QCOMPARE(r.files.value(QStringLiteral("MODEM_NVM")), QStringLiteral(BNX_TEST_DATA_DIR "/images/modem_nvm.bin"));
        QCOMPARE(r.commands.size(), 3);
        // The first of three commands is compared field by field.
        QCOMPARE(r.commands.at(0), (FlashCommand{QStringLiteral("fastboot flash dnx $fw_dnx_file"),
                                                 QStringLiteral("Flash the firmware DnX"), 60000, 2, 1}));
        // The third command is marked not mandatory.
        QCOMPARE(r.commands.at(2).mandatory, 0);
        QCOMPARE(r.fruConfigs.size(), 2);
        // The second FRU entry is compared in the aggregate order name, description, value.
        QCOMPARE(r.fruConfigs.at(1), (FruConfig{QStringLiteral("DVT"), QStringLiteral("Design board"),
                                                QStringLiteral("C3D4")}));
        QCOMPARE(r.properties.value(QStringLiteral("ro.build.id")).toString(), QStringLiteral("BRX.42"));
        QCOMPARE(r.properties.size(), 2);
        QCOMPARE(log.count(ERROR), 0);
    }

    // Each fixture has one image of the listed type and one command, and its id maps to the type
    // numbers that flashTypeName names.
    void flashTypeFixtures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("imageType");
        QTest::newRow("system") << "flash-system.xml" << 0 << "SYSTEM";
        QTest::newRow("ota") << "flash-ota.xml" << 1 << "OTA";
        QTest::newRow("fastboot") << "flash-fastboot.xml" << 2 << "RECOVERY";
        QTest::newRow("blankphone") << "flash-blankphone.xml" << 3 << "MODEM";
        QTest::newRow("fastboot_dnx") << "flash-fastboot_dnx.xml" << 4 << "OS_DNX";
        QTest::newRow("adb") << "flash-adb.xml" << 5 << "MODEM_NVM";
    }
    void flashTypeFixtures()
    {
        QFETCH(QString, file);
        QFETCH(int, type);
        QFETCH(QString, imageType);
        Read r;
        // Presetting 42 shows that readFlashFile overwrites the type from the id; unlike
        // openFlashFile, it takes no properties map.
        r.flashType = 42;
        r.ok = FileManager::readFlashFile(dataPath(file), r.platform, r.commands, r.fruConfigs, r.files, r.gpFlag,
                                          r.flashType);
        QVERIFY(r.ok);
        QCOMPARE(r.flashType, type);
        QCOMPARE(r.files.keys(), QStringList{imageType});
        // Relative image names come back as absolute paths.
        QVERIFY(QFileInfo(r.files.value(imageType)).isAbsolute());
        QCOMPARE(r.commands.size(), 1);
    }

    void idTextIgnoresCase_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("type");
        QTest::newRow("Blankphone") << "Blankphone" << 3;
        QTest::newRow("FASTBOOT_DNX") << "FASTBOOT_DNX" << 4;
        QTest::newRow("Adb") << "Adb" << 5;
        QTest::newRow("oTa") << "oTa" << 1;
    }
    // The id text is matched ignoring case, for example "oTa" reads as 1.
    void idTextIgnoresCase()
    {
        QFETCH(QString, id);
        QFETCH(int, type);
        const Read r = openBody("<id>" + id.toUtf8() + "</id>" + command("<string>x</string>"));
        QVERIFY(r.ok);
        QCOMPARE(r.flashType, type);
    }

    // Without platform, gpflag or id elements, the caller's values are kept. Because the preset
    // flag "0x1" is not empty, no GP flag default is applied or logged.
    void absentElementsKeepCallerValues()
    {
        Read r;
        r.platform = QStringLiteral("old platform");
        r.gpFlag = QStringLiteral("0x1");
        r.flashType = 4;
        LogCapture log;
        r.ok = FileManager::openFlashFile(write(flashXml(command("<string>x</string>"))), r.platform, r.commands,
                                          r.fruConfigs, r.files, r.gpFlag, r.flashType, r.properties);
        QVERIFY(r.ok);
        QCOMPARE(r.platform, QStringLiteral("old platform"));
        QCOMPARE(r.gpFlag, QStringLiteral("0x1"));
        QCOMPARE(r.flashType, 4);
        QVERIFY(!log.contains(INFO, QStringLiteral("GP_Flag is set to")));
    }

    // When no usable value is read and the caller's flag is empty, it becomes 0x80000045 and is
    // logged at INFO. An empty value, a gpflag with no value and a missing element all end the
    // same way.
    void gpFlagDefault_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::newRow("empty value") << QByteArray("<gpflag><value></value></gpflag>");
        QTest::newRow("no value") << QByteArray("<gpflag/>");
        QTest::newRow("no element") << QByteArray();
    }
    void gpFlagDefault()
    {
        QFETCH(QByteArray, element);
        LogCapture log;
        const Read r = openBody(element + command("<string>x</string>"));
        QVERIFY(r.ok);
        QCOMPARE(r.gpFlag, QStringLiteral("0x80000045"));
        QVERIFY(log.has(INFO, QStringLiteral("GP_Flag is set to 0x80000045")));
    }

    // Only the first gpflag element counts, and within it the first value in document order, so
    // 0x11 nested under wrap beats the direct child 0x22.
    void gpFlagFirstValueOfFirstElement()
    {
        const Read r = openBody("<gpflag><wrap><value>0x11</value></wrap><value>0x22</value></gpflag>"
                                "<gpflag><value>0x33</value></gpflag>" +
                                command("<string>x</string>"));
        QCOMPARE(r.gpFlag, QStringLiteral("0x11"));
    }

    // A timeout of zero or text that is not a number gives 200000, and a retry below 1 gives 1.
    // For mandatory, a missing element or a non-zero number gives 1, while "0" or non-numeric text
    // such as "yes" gives 0.
    void commandNormalisation_data()
    {
        QTest::addColumn<QByteArray>("children");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("retry");
        QTest::addColumn<int>("mandatory");
        QTest::newRow("defaults") << QByteArray("<string>x</string>") << 200000 << 1 << 1;
        QTest::newRow("timeout 0") << QByteArray("<string>x</string><timeout>0</timeout>") << 200000 << 1 << 1;
        QTest::newRow("timeout letters") << QByteArray("<string>x</string><timeout>ten</timeout>") << 200000 << 1
                                         << 1;
        QTest::newRow("retry -3") << QByteArray("<string>x</string><retry>-3</retry>") << 200000 << 1 << 1;
        QTest::newRow("mandatory 2") << QByteArray("<string>x</string><mandatory>2</mandatory>") << 200000 << 1
                                     << 1;
        QTest::newRow("mandatory yes") << QByteArray("<string>x</string><mandatory>yes</mandatory>") << 200000 << 1
                                       << 0;
        QTest::newRow("mandatory 0") << QByteArray("<string>x</string><mandatory>0</mandatory>") << 200000 << 1
                                     << 0;
        // When a child repeats, the later one wins: timeout 5 then 7 gives 7.
        QTest::newRow("later child wins")
            << QByteArray("<string>x</string><timeout>5</timeout><timeout>7</timeout><retry>4</retry>") << 7 << 4
            << 1;
    }
    void commandNormalisation()
    {
        QFETCH(QByteArray, children);
        QFETCH(int, timeout);
        QFETCH(int, retry);
        QFETCH(int, mandatory);
        const Read r = openBody(command(children));
        QVERIFY(r.ok);
        QCOMPARE(r.commands.size(), 1);
        QCOMPARE(r.commands.first().timeout, timeout);
        QCOMPARE(r.commands.first().retry, retry);
        QCOMPARE(r.commands.first().mandatory, mandatory);
    }

    // Commands without a string, or with an empty one, are dropped. String and description keep
    // their whitespace, unknown children are ignored, and commands nested at any depth are read. A
    // string's text joins the text of nested elements, so "adb <b>devices</b>" reads as "adb
    // devices".
    void commandTextsAndDropping()
    {
        const Read r = openBody(command("<description>no string</description>") +
                                command("<string></string><description>empty</description>") +
                                command("<string> fastboot  reboot </string><description> Re boot </description>"
                                        "<other>ignored</other>") +
                                "<group><nested>" + command("<string>adb <b>devices</b></string>") +
                                "</nested></group>");
        QVERIFY(r.ok);
        QCOMPARE(r.commands.size(), 2);
        QCOMPARE(r.commands.at(0).string, QStringLiteral(" fastboot  reboot "));
        QCOMPARE(r.commands.at(0).description, QStringLiteral(" Re boot "));
        QCOMPARE(r.commands.at(1).string, QStringLiteral("adb devices"));
    }

    // FRU configs without a name are dropped, the last name wins (C over B), unknown children are
    // ignored and nested configs are read. $fru_value stays unexpanded in the command at read
    // time.
    void fruConfigs()
    {
        const Read r = openBody(
            "<fru_config><name>A</name><value>1</value><description>first</description></fru_config>"
            "<fru_config><value>2</value></fru_config>"
            "<x><fru_config><name>B</name><name>C</name><value>3</value><note>n</note></fru_config></x>" +
            command("<string>x $fru_value</string>"));
        QVERIFY(r.ok);
        QCOMPARE(r.fruConfigs.size(), 2);
        QCOMPARE(r.fruConfigs.at(0), (FruConfig{QStringLiteral("A"), QStringLiteral("first"), QStringLiteral("1")}));
        QCOMPARE(r.fruConfigs.at(1), (FruConfig{QStringLiteral("C"), QString(), QStringLiteral("3")}));
        QCOMPARE(r.commands.first().string, QStringLiteral("x $fru_value"));
    }

    // The first platform element in document order wins, even when a later one is nested deeper.
    void platformFirstElement()
    {
        const Read r = openBody("<platform>one</platform><x><platform>two</platform></x>" +
                                command("<string>x</string>"));
        QCOMPARE(r.platform, QStringLiteral("one"));
    }

    // Entries are keyed by the TYPE text exactly as written, and a later entry with the same key
    // replaces an earlier one, so SYSTEM ends up at system.img rather than kernel.img.
    void imageFiles()
    {
        writeFile(m_dir->filePath(QStringLiteral("abs.img")), "abs");
        const QString absolute = m_dir->filePath(QStringLiteral("abs.img"));
        const Read r = openBody("<file TYPE=\"SYSTEM\"><name>img/kernel.img</name></file>"
                                "<file TYPE=\"SYSTEM\"><name>img/system.img</name></file>"
                                "<file TYPE=\"system\"><name>img/kernel.img</name></file>"
                                "<file TYPE=\"KERNEL\"><name>" +
                                absolute.toUtf8() +
                                "</name></file>"
                                "<file><name>img/kernel.img</name></file>"
                                "<file TYPE=\"FOLDER\"/>");
        QVERIFY(r.ok);
        QCOMPARE(r.files.value(QStringLiteral("SYSTEM")), m_dir->filePath(QStringLiteral("img/system.img")));
        // Keys are case sensitive, so "system" is a separate entry from "SYSTEM".
        QCOMPARE(r.files.value(QStringLiteral("system")), m_dir->filePath(QStringLiteral("img/kernel.img")));
        QCOMPARE(r.files.value(QStringLiteral("KERNEL")), absolute);
        // A file element with no TYPE is stored under the empty key.
        QCOMPARE(r.files.value(QString()), m_dir->filePath(QStringLiteral("img/kernel.img")));
        // The FOLDER element has no name and maps to the XML file's own folder with a trailing
        // slash.
        QCOMPARE(r.files.value(QStringLiteral("FOLDER")), m_dir->path() + QLatin1Char('/'));
        // The five keys are SYSTEM, system, KERNEL, the empty key and FOLDER.
        QCOMPARE(r.files.size(), 5);
    }

    // Relative names are resolved against the folder of the XML file, not the process working
    // folder. The working folder is restored right after the read, so a failed check cannot leave
    // it changed.
    void relativeNamesUseXmlFolderNotWorkingFolder()
    {
        const QString previous = QDir::currentPath();
        QDir::setCurrent(QDir::tempPath());
        const Read r = openBody("<file TYPE=\"SYSTEM\"><name>img/system.img</name></file>");
        QDir::setCurrent(previous);
        QVERIFY(r.ok);
        QCOMPARE(r.files.value(QStringLiteral("SYSTEM")), m_dir->filePath(QStringLiteral("img/system.img")));
    }

    // Reading stops at the first missing image. b.img is never checked, so only one "not found"
    // error is logged, KERNEL from before the failure stays in the map, and the later build
    // properties are never read.
    void firstMissingImageStopsTheRead()
    {
        LogCapture log;
        const Read r = openBody("<file TYPE=\"KERNEL\"><name>img/kernel.img</name></file>"
                                "<file TYPE=\"A\"><name>img/a.img</name></file>"
                                "<file TYPE=\"B\"><name>img/b.img</name></file>"
                                "<buildproperties><property name=\"n\" value=\"v\"/></buildproperties>");
        QVERIFY(!r.ok);
        QCOMPARE(log.count(ERROR, QStringLiteral("not found")), 1);
        QVERIFY(log.contains(ERROR, QStringLiteral("img/a.img not found")));
        QCOMPARE(r.files.keys(), QStringList{QStringLiteral("KERNEL")});
        QVERIFY(r.properties.isEmpty());
    }

    // A file with only images, or only commands, is valid.
    void imagesOnlyOrCommandsOnly()
    {
        QVERIFY(openBody("<file TYPE=\"SYSTEM\"><name>img/system.img</name></file>").ok);
        QVERIFY(openBody(command("<string>fastboot reboot</string>")).ok);
    }

    // Only direct property children of the first buildproperties element are read. For a duplicate
    // name the later value wins (a becomes 2), entries missing a name or a value are skipped, and
    // an empty value is kept as empty text.
    void buildProperties()
    {
        const Read r = openBody(command("<string>x</string>") +
                                "<buildproperties>"
                                "<property name=\"a\" value=\"1\"/>"
                                "<property name=\"a\" value=\"2\"/>"
                                "<property name=\"no value\"/>"
                                "<property value=\"no name\"/>"
                                "<group><property name=\"nested\" value=\"x\"/></group>"
                                "<property name=\"empty\" value=\"\"/>"
                                "</buildproperties>"
                                "<buildproperties><property name=\"second\" value=\"y\"/></buildproperties>");
        QVERIFY(r.ok);
        QVariantMap expected;
        expected.insert(QStringLiteral("a"), QStringLiteral("2"));
        expected.insert(QStringLiteral("empty"), QString());
        QCOMPARE(r.properties, expected);
    }

    // Commands, FRU configs and properties are appended to what the caller passed in: 3 + 1 = 4
    // commands, 2 + 1 = 3 FRU configs and 2 + 1 = 3 properties.
    void readersAddWithoutEmptying()
    {
        Read r;
        r.commands.append(FlashCommand{QStringLiteral("old"), QString(), 1, 1, 1});
        r.fruConfigs.append(FruConfig{QStringLiteral("old"), QString(), QString()});
        r.files.insert(QStringLiteral("OLD"), QStringLiteral("/old"));
        r.properties.insert(QStringLiteral("old"), QStringLiteral("1"));
        r.ok = FileManager::openFlashFile(dataPath(QStringLiteral("flash-full.xml")), r.platform, r.commands,
                                          r.fruConfigs, r.files, r.gpFlag, r.flashType, r.properties);
        QVERIFY(r.ok);
        QCOMPARE(r.commands.size(), 4);
        QCOMPARE(r.fruConfigs.size(), 3);
        QVERIFY(!r.files.contains(QStringLiteral("OLD"))); // openFlashFile empties the image map
        QCOMPARE(r.properties.size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestReader)
#include "tst_reader.moc"
