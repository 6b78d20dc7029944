// The FileManager model: construction, queries, setters, clear, getCommands,
// listing helpers and size texts.

#include "FileManager.h"
#include "PathGuard.h"

#include "FlashFileTestHelpers.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

class TestModel : public QObject
{
    Q_OBJECT

private:
    static QString data(const QString& name) { return QStringLiteral(BNX_TEST_DATA_DIR "/") + name; }

private slots:
    // A default-built model is invalid, reports flash type 0 (named "system" by flashTypeName),
    // has null path, GP flag and FRU name, holds no files or commands, has no parent and lives on
    // the thread that created it.
    void construction()
    {
        FileManager model;
        QVERIFY(!model.isValid());
        QCOMPARE(model.getFlashType(), 0);
        QVERIFY(model.getFlashFilePath().isNull());
        QVERIFY(model.getGpFlag().isNull());
        QVERIFY(model.getFiles().isEmpty());
        QVERIFY(model.getCommands().isEmpty());
        QVERIFY(model.getFruConfig().name.isNull());
        QVERIFY(model.parent() == nullptr);
        QCOMPARE(model.thread(), QThread::currentThread());
    }

    void movesToTheGivenThread()
    {
        QThread worker;
        // The constructor argument is a thread, not a parent: the model is moved to it, so
        // thread() reports the worker even though the worker is never started.
        FileManager model(&worker);
        QCOMPARE(model.thread(), &worker);
    }

    void metaObjectOrder()
    {
        // methodOffset skips the methods inherited from QObject, so the comparison covers exactly
        // the seven signals and slots FileManager declares, in declaration order; adding, removing
        // or reordering one breaks this test.
        const QMetaObject* meta = &FileManager::staticMetaObject;
        const int offset = meta->methodOffset();
        const QStringList expected{
            QStringLiteral("flashFileUpdated(QStringList)"), QStringLiteral("flashFileLoaded(QString)"),
            QStringLiteral("flashArchiveUnzipped(QString)"), QStringLiteral("setGpFlagUser(bool,QString)"),
            QStringLiteral("logInfos(LOGLEVEL)"),           QStringLiteral("logInfos()"),
            QStringLiteral("unzipFlashArchiveWithSignal(QString,bool)")};
        QCOMPARE(meta->methodCount() - offset, expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(QString::fromLatin1(meta->method(offset + i).methodSignature()), expected.at(i));
    }

    // Type numbers 0 to 5 map to names; any other number, whether below or above that range, falls
    // back to "unknown".
    void flashTypeName_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::newRow("0") << 0 << "system";
        QTest::newRow("1") << 1 << "ota";
        QTest::newRow("2") << 2 << "fastboot";
        QTest::newRow("3") << 3 << "blankphone";
        QTest::newRow("4") << 4 << "fastboot_dnx";
        QTest::newRow("5") << 5 << "adb";
        QTest::newRow("6") << 6 << "unknown";
        QTest::newRow("-1") << -1 << "unknown";
    }
    void flashTypeName()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        QCOMPARE(FileManager::flashTypeName(type), name);
    }

    void perTypeGetters()
    {
        FileManager model;
        // flash-full.xml lists one image of each type under images/, and each getter must return
        // the absolute path the reader built from the fixture folder.
        QVERIFY(model.loadFlashFile(data(QStringLiteral("flash-full.xml")), false));
        const QString images = QStringLiteral(BNX_TEST_DATA_DIR "/images/");
        QCOMPARE(model.getIfwiFile(), images + "ifwi.bin");
        QCOMPARE(model.getFwDnxFile(), images + "fw_dnx.bin");
        QCOMPARE(model.getOsDnxFile(), images + "os_dnx.bin");
        QCOMPARE(model.getXxrDnxFile(), images + "xxr_dnx.bin");
        QCOMPARE(model.getSoftfuseFile(), images + "softfuse.bin");
        QCOMPARE(model.getKbootFile(), images + "kboot.img");
        QCOMPARE(model.getKernelFile(), images + "kernel.img");
        QCOMPARE(model.getRecoveryFile(), images + "recovery.img");
        QCOMPARE(model.getSystemFile(), images + "system.img");
        QCOMPARE(model.getModemFile(), images + "modem.bin");
        QCOMPARE(model.getModemNvmFile(), images + "modem_nvm.bin");
        QCOMPARE(model.getOtaFile(), images + "ota-update.bin");
        QCOMPARE(model.getBuildProperties().value(QStringLiteral("ro.build.type")).toString(),
                 QStringLiteral("userdebug"));
    }

    // The typed getters look up the upper-case type keys only. A file declared with TYPE "ifwi" is
    // kept under that exact key in getFiles(), but getIfwiFile() stays null both before and after
    // the load.
    void lowerCaseTypeHasNoGetter()
    {
        FileManager model;
        model.setSystemFile(QStringLiteral("/a"));
        QCOMPARE(model.getSystemFile(), QStringLiteral("/a"));
        QVERIFY(model.getIfwiFile().isNull());
        auto dir = makeTempDir();
        writeFile(dir->filePath(QStringLiteral("i.bin")), "i");
        writeFile(dir->filePath(QStringLiteral("flash.xml")),
                  flashXml("<file TYPE=\"ifwi\"><name>i.bin</name></file>"));
        QVERIFY(model.loadFlashFile(dir->filePath(QStringLiteral("flash.xml")), false));
        QVERIFY(model.getIfwiFile().isNull());
        QCOMPARE(model.getFiles().value(QStringLiteral("ifwi")), dir->filePath(QStringLiteral("i.bin")));
    }

    // Setters store values as given, with no checks: type 9 has no name, the image path need not
    // exist, and marking the model valid adds no commands.
    void settersKeepTextsAsGiven()
    {
        FileManager model;
        model.setFlashType(9);
        model.setGpFlag(QStringLiteral("0x7"));
        model.setDescription(QStringLiteral("Local\nflash.xml"));
        // setFruConfig takes name, value, description, while the FruConfig aggregate is ordered
        // name, description, value, which is why "V" and "D" swap places in the comparison.
        model.setFruConfig(QStringLiteral("N"), QStringLiteral("V"), QStringLiteral("D"));
        model.setValid(true);
        model.setIfwiFile(QStringLiteral("no/such file"));
        QCOMPARE(model.getFlashType(), 9);
        QCOMPARE(model.getGpFlag(), QStringLiteral("0x7"));
        QCOMPARE(model.getDescription(), QStringLiteral("Local\nflash.xml"));
        QCOMPARE(model.getFruConfig(), (FruConfig{QStringLiteral("N"), QStringLiteral("D"), QStringLiteral("V")}));
        QVERIFY(model.isValid());
        QCOMPARE(model.getIfwiFile(), QStringLiteral("no/such file"));
        QCOMPARE(model.getCommands().size(), 0);
    }

    // Both rows check that clear leaves the user GP flag setting exactly as it was set.
    void clearResetsTheModel_data()
    {
        QTest::addColumn<bool>("useUserFlag");
        QTest::newRow("user flag in force") << true;
        QTest::newRow("user flag unused") << false;
    }
    void clearResetsTheModel()
    {
        QFETCH(bool, useUserFlag);
        FileManager model;
        QVERIFY(model.loadFlashFile(data(QStringLiteral("flash-full.xml")), false));
        // Selecting "EVT" sets the FRU value A1B2 that clear is expected to keep.
        model.selectFruConfig(QStringLiteral("EVT"));
        model.setDescription(QStringLiteral("kept"));
        model.setGpFlagUser(useUserFlag, QStringLiteral("0x99"));
        QSignalSpy updated(&model, &FileManager::flashFileUpdated);
        QSignalSpy loaded(&model, &FileManager::flashFileLoaded);
        // clear sets type 3 (blankphone), not the constructor's 0. It empties files, commands,
        // paths and the FRU list, and emits flashFileUpdated with an empty list and
        // flashFileLoaded with a null path, exactly once each.
        model.clear();
        QVERIFY(!model.isValid());
        QCOMPARE(model.getFlashType(), 3);
        QVERIFY(model.getFiles().isEmpty());
        QVERIFY(model.getCommands().isEmpty());
        QVERIFY(model.getGpFlag().isNull());
        QVERIFY(model.getFlashFilePath().isNull());
        QVERIFY(model.getArchiveDir().isNull());
        QVERIFY(model.getFruConfigs().isEmpty());
        QVERIFY(model.getFruConfig().name.isNull());
        // The selected FRU value, the description, both build properties and the user GP flag all
        // survive clear; only the FRU name is dropped.
        QCOMPARE(model.getFruConfig().value, QStringLiteral("A1B2"));
        QCOMPARE(model.getDescription(), QStringLiteral("kept"));
        QCOMPARE(model.getBuildProperties().size(), 2);
        QCOMPARE(model.isUserGpFlagUsed(), useUserFlag);
        QCOMPARE(model.getUserGpFlag(), useUserFlag ? QStringLiteral("0x99") : QString());
        QCOMPARE(updated.size(), 1);
        QCOMPARE(updated.first().first().toStringList(), QStringList());
        QCOMPARE(loaded.size(), 1);
        QVERIFY(loaded.first().first().toString().isNull());
    }

    void getCommandsQuotesPaths()
    {
        FileManager model;
        // Even though a system file is set before the load, $system_file is still left as written
        // in the loaded commands afterwards.
        model.setKernelFile(QStringLiteral("/img/k.img"));
        model.setSystemFile(QStringLiteral("/img/with space/s.img"));
        auto dir = makeTempDir();
        writeFile(dir->filePath(QStringLiteral("k.img")), "k");
        writeFile(dir->filePath(QStringLiteral("flash.xml")),
                  flashXml("<file TYPE=\"KERNEL\"><name>k.img</name></file>"
                           "<command><string>fastboot flash boot $kernel_file $kernel_file</string></command>"
                           "<command><string>fastboot flash boot $KERNEL_file $system_file $fru_value</string>"
                           "</command>"));
        QVERIFY(model.loadFlashFile(dir->filePath(QStringLiteral("flash.xml")), false));
        const QString k = dir->filePath(QStringLiteral("k.img"));
        const QList<FlashCommand> commands = model.getCommands();
        // Every occurrence of $kernel_file is replaced with the loaded kernel path wrapped in
        // double quotes, so a path containing spaces stays a single argument.
        QCOMPARE(commands.at(0).string,
                 QStringLiteral("fastboot flash boot \"%1\" \"%1\"").arg(k));
        // Placeholder names match case-sensitively, so $KERNEL_file is kept; $fru_value is also
        // kept because no FRU has been selected.
        QCOMPARE(commands.at(1).string, QStringLiteral("fastboot flash boot $KERNEL_file $system_file $fru_value"));
        // the model itself is unchanged
        QVERIFY(model.getCommands().at(0).string.contains(QStringLiteral("\"")));
        QVERIFY(model.getCommandsForFlash().at(1).string.contains(QStringLiteral("$KERNEL_file")));
    }

    // Each unit step divides by 1024, and sizes stay in bytes up to 1023. For example, 1536 / 1024
    // gives 1.50 KB and 6442450944 / 1024^3 gives 6.00 GB. TB is the largest unit, so 1024^5 shows
    // as 1024.00 TB. Negative sizes keep their sign, and with zero decimals 1.5 rounds to "2".
    void sizeToString_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0.0 << 2 << "0.00 bytes";
        QTest::newRow("1023") << 1023.0 << 2 << "1023.00 bytes";
        QTest::newRow("1536") << 1536.0 << 2 << "1.50 KB";
        QTest::newRow("1 MiB") << 1048576.0 << 2 << "1.00 MB";
        QTest::newRow("6 GiB") << 6442450944.0 << 2 << "6.00 GB";
        QTest::newRow("1024^5") << 1125899906842624.0 << 2 << "1024.00 TB";
        QTest::newRow("negative") << -2048.0 << 1 << "-2.0 KB";
        QTest::newRow("no decimals") << 1536.0 << 0 << "2 KB";
    }
    void sizeToString()
    {
        QFETCH(double, size);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        QCOMPARE(FileManager::sizeToString(size, quint16(decimals)), text);
    }

    void listFilesMatchesSubstringsCaseSensitively()
    {
        auto dir = makeTempDir();
        for (const char* name : {"flash.xml", "flash.xml.orig", "FLASH.XML", "b.xml", "A.xml", "notes.txt"})
            writeFile(dir->filePath(QString::fromLatin1(name)), "x");
        QDir(dir->path()).mkdir(QStringLiteral("folder.xml"));
        QFile::link(dir->filePath(QStringLiteral("b.xml")), dir->filePath(QStringLiteral("link.xml")));
        // The expected list pins these rules: flash.xml.orig is listed, so "*.xml" is not anchored
        // to the end. FLASH.XML is left out because matching is case sensitive, the directory and
        // the symbolic link are excluded, and names come back sorted.
        const QStringList names = FileManager::listFiles(QDir(dir->path()), QStringLiteral("*.xml"));
        QCOMPARE(names, (QStringList{QStringLiteral("A.xml"), QStringLiteral("b.xml"), QStringLiteral("flash.xml"),
                                     QStringLiteral("flash.xml.orig")}));
    }

    void xmlFilesInArchiveDir()
    {
        FileManager model;
        QVERIFY(model.getXmlFilesInArchiveDir().isEmpty());
        auto dir = makeTempDir();
        writeFile(dir->filePath(QStringLiteral("pack/flash.xml")),
                  flashXml("<command><string>fastboot reboot</string></command>"));
        writeFile(dir->filePath(QStringLiteral("pack/other.xml")), "x");
        QVERIFY(model.loadFlashFile(dir->filePath(QStringLiteral("pack/flash.xml")), false));
        // The archive dir is the folder that holds the loaded flash file, not the file path
        // itself.
        QCOMPARE(model.getArchiveDir(), dir->filePath(QStringLiteral("pack")));
        QCOMPARE(model.getXmlFilesInArchiveDir(),
                 (QStringList{QStringLiteral("flash.xml"), QStringLiteral("other.xml")}));
        QDir(dir->filePath(QStringLiteral("pack"))).removeRecursively();
        // The listing is read from disk on every call, so after the folder is removed the result
        // is empty even though the model still points at it.
        QVERIFY(model.getXmlFilesInArchiveDir().isEmpty());
    }

    void listAbsoluteFiles()
    {
        auto dir = makeTempDir();
        writeFile(dir->filePath(QStringLiteral("b")), "b");
        writeFile(dir->filePath(QStringLiteral("a")), "a");
        // Paths are absolute and sorted by name, whatever the order in which the files were
        // created.
        QCOMPARE(FileManager::listAbsoluteFiles(dir->path()),
                 (QStringList{dir->filePath(QStringLiteral("a")), dir->filePath(QStringLiteral("b"))}));
        QVERIFY(FileManager::listAbsoluteFiles(dir->filePath(QStringLiteral("none"))).isEmpty());
    }

    void destructorLogs()
    {
        LogCapture log;
        {
            FileManager model;
            QVERIFY(model.loadFlashFile(data(QStringLiteral("flash-system.xml")), false));
        }
        // When a file was loaded, the destruction message carries its full path in parentheses.
        QVERIFY(log.has(TRACE, QStringLiteral("FileManager instance removed (File " BNX_TEST_DATA_DIR
                                              "/flash-system.xml)")));
        // has matches the whole message, so the bare message must not have been logged yet.
        QVERIFY(!log.has(TRACE, QStringLiteral("FileManager instance removed")));
        {
            FileManager empty;
        }
        // A model that never loaded anything logs the bare message with no file part.
        QVERIFY(log.has(TRACE, QStringLiteral("FileManager instance removed")));
    }

    // A name is accepted only if it is non-empty and relative. It must have no ".." path
    // component, no backslash, no leading colon, no drive-style prefix, and no NUL or newline. A
    // ".." inside a component name and a colon later in the name are allowed.
    void safeRelativeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "system.img" << true;
        QTest::newRow("nested") << "images/a/system.img" << true;
        QTest::newRow("dots in name") << "a..b/c" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("parent") << "../x" << false;
        QTest::newRow("inner parent") << "a/../../x" << false;
        QTest::newRow("trailing parent") << "a/.." << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("drive") << "C:x" << false;
        QTest::newRow("resource") << ":/flash.xml" << false;
        QTest::newRow("resource without slash") << ":flash.xml" << false;
        QTest::newRow("colon alone") << ":" << false;
        QTest::newRow("colon inside") << "build:2/flash.xml" << true;
        QTest::newRow("nul") << QString::fromUtf8("a\0b", 3) << false;
        QTest::newRow("newline") << "a\nb" << false;
    }
    void safeRelativeNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(PathGuard::isSafeRelativeName(name), safe);
    }

    void insideChecksResolveLinks()
    {
        auto dir = makeTempDir();
        const QString root = dir->filePath(QStringLiteral("root"));
        writeFile(root + "/in.img", "x");
        writeFile(dir->filePath(QStringLiteral("out.img")), "y");
        QFile::link(dir->filePath(QStringLiteral("out.img")), root + "/link.img");
        // The root itself counts as inside.
        QVERIFY(PathGuard::isInside(root, root + "/in.img"));
        QVERIFY(PathGuard::isInside(root, root));
        // The link sits under the root but its target does not, so the check resolves links before
        // comparing.
        QVERIFY(!PathGuard::isInside(root, root + "/link.img"));
        QVERIFY(!PathGuard::isInside(root, root + "/../out.img"));
        // A path that does not exist is never inside.
        QVERIFY(!PathGuard::isInside(root, root + "/missing.img"));
        // A path that only shares the root as a text prefix does not count as inside.
        QVERIFY(!PathGuard::isInside(root + "x", root + "x/in.img"));
    }
};

QTEST_GUILESS_MAIN(TestModel)
#include "tst_model.moc"
