// Download-folder housekeeping: removal, purge by age, unpacked folders,
// size report and image names of a downloaded flash.xml. Links met on the
// way are never followed.

#include "Constants.h"
#include "FileManager.h"
#include "FolderLock.h"
#include "PartFile.h"

#include "FlashFileTestHelpers.h"

#include <QtTest>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

class TestHousekeeping : public QObject
{
    Q_OBJECT

private:
    // A fresh temporary folder for each test, made in init.
    std::unique_ptr<QTemporaryDir> m_dir;

    QString path(const QString& name) const { return m_dir->filePath(name); }

    static void setLastRead(const QString& file, int daysAgo)
    {
        // Opened first because setFileTime works only on an open file. Purge judges downloads by
        // this last-read time.
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addDays(-daysAgo), QFileDevice::FileAccessTime));
    }

    static void setModified(const QString& folder, int daysAgo)
    {
        // A folder cannot be opened through QFile, so utimes sets both its access and modification
        // times directly.
        const time_t when = QDateTime::currentDateTime().addDays(-daysAgo).toSecsSinceEpoch();
        const struct timeval times[2] = {{when, 0}, {when, 0}};
        QCOMPARE(::utimes(QFile::encodeName(folder).constData(), times), 0);
    }

    static bool isLink(const QString& file)
    {
        struct stat info;
        // lstat does not follow the link, so this is true even for a link whose target is missing.
        return ::lstat(QFile::encodeName(file).constData(), &info) == 0 && S_ISLNK(info.st_mode);
    }

    static QStringList entries(const QString& folder)
    {
        // Hidden and system entries are included, so any leftover fifo or dot-file counts.
        return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // An archive with its unpacked folder holding flash.xml.
    void makeDownload(const QString& name, int archiveDays, int xmlDays)
    {
        // The archive and its flash.xml get separate last-read ages, so a test can make either one
        // look recently used.
        const QString zip = path(name + QStringLiteral(".zip"));
        writeFile(zip, "zip");
        writeFile(path(name + QStringLiteral("/flash.xml")), "<flashfile/>");
        writeFile(path(name + QStringLiteral("/system.img")), "img");
        setLastRead(zip, archiveDays);
        setLastRead(path(name + QStringLiteral("/flash.xml")), xmlDays);
    }

    // A folder outside the download folder that links may point to.
    QString makeOutside()
    {
        // Read-only file in a restricted folder. A removal that followed a link into here would
        // delete the file or change these modes, and checkOutsideUntouched compares both.
        const QString outside = path(QStringLiteral("outside"));
        writeFile(outside + "/precious.txt", "precious");
        ::chmod(QFile::encodeName(outside + "/precious.txt").constData(), 0440);
        ::chmod(QFile::encodeName(outside).constData(), 0750);
        return outside;
    }

    static mode_t modeOf(const QString& file)
    {
        struct stat info;
        // 0 when stat fails, so a missing file fails the mode comparison.
        return ::stat(QFile::encodeName(file).constData(), &info) == 0 ? info.st_mode : 0;
    }

    void checkOutsideUntouched(const QString& outside)
    {
        QCOMPARE(readTestFile(outside + "/precious.txt"), QByteArray("precious"));
        // 07777 keeps the permission bits and drops the file-type bits that st_mode also holds.
        QCOMPARE(modeOf(outside + "/precious.txt") & 07777, mode_t(0440));
        QCOMPARE(modeOf(outside) & 07777, mode_t(0750));
    }

private slots:
    void init()
    {
        m_dir = makeTempDir();
        QVERIFY(m_dir->isValid());
        // The timeout tests set the walk limit to -1, so the default is restored before every
        // test.
        FileManager::setWalkTimeLimit(FileManager::WALK_TIME_LIMIT_MS);
    }

    void removeMissingFolder()
    {
        LogCapture log;
        // A missing folder counts as removed in both modes, and nothing is logged.
        QVERIFY(FileManager::removeDirectory(path(QStringLiteral("none")), true));
        QVERIFY(FileManager::removeDirectory(path(QStringLiteral("none")), false));
        QCOMPARE(log.lines().size(), 0);
    }

    void removeEverythingWithoutFollowingLinks_data()
    {
        QTest::addColumn<bool>("removeSelf");
        QTest::newRow("content only") << false;
        QTest::newRow("with the folder") << true;
    }
    void removeEverythingWithoutFollowingLinks()
    {
        QFETCH(bool, removeSelf);
        const QString outside = makeOutside();
        const QString folder = path(QStringLiteral("dl"));
        writeFile(folder + "/a.zip", "a");
        writeFile(folder + "/.hidden", "h");
        writeFile(folder + "/sub/deep/b.img", "b");
        // A link to a folder, a link to a file, a dangling link and a fifo must all be removed as
        // themselves.
        QVERIFY(QFile::link(outside, folder + "/folderlink"));
        QVERIFY(QFile::link(outside + "/precious.txt", folder + "/sub/filelink"));
        QVERIFY(QFile::link(folder + "/missing", folder + "/dangling"));
        QCOMPARE(::mkfifo(QFile::encodeName(folder + "/pipe").constData(), 0600), 0);
        // An owner-only r-x folder and a read-only file: their entries cannot be deleted as they
        // are, yet the call must still succeed.
        QFile::setPermissions(folder + "/sub/deep", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QFile::setPermissions(folder + "/a.zip", QFileDevice::ReadOwner);

        QVERIFY(FileManager::removeDirectory(folder, removeSelf));
        QCOMPARE(QFileInfo::exists(folder), !removeSelf);
        if (!removeSelf)
            QCOMPARE(entries(folder), QStringList());
        checkOutsideUntouched(outside);
    }

    void linkAsTheFolderItself()
    {
        const QString outside = makeOutside();
        const QString link = path(QStringLiteral("dl"));
        QVERIFY(QFile::link(outside, link));
        LogCapture log;
        // When the path itself is a link, emptying it is refused with a warning and the link
        // stays. Removing it with the folder deletes only the link.
        QVERIFY(!FileManager::removeDirectory(link, false));
        QVERIFY(log.contains(WARNING, QStringLiteral("is not a folder")));
        QVERIFY(isLink(link));
        QVERIFY(FileManager::removeDirectory(link, true));
        QVERIFY(!isLink(link));
        checkOutsideUntouched(outside);
    }

    void protectedTargetsAreRefused_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("empty") << "";
        QTest::newRow("root") << "/";
        // "/tmp/.." resolves to root and must be refused like "/".
        QTest::newRow("root again") << "/tmp/..";
        QTest::newRow("home") << QDir::homePath();
        QTest::newRow("home with slash") << QDir::homePath() + "/";
    }
    void protectedTargetsAreRefused()
    {
        QFETCH(QString, target);
        writeFile(QDir::homePath() + "/keep.txt", "keep");
        const QString previous = QDir::currentPath();
        // An empty path resolved against the current folder would hit home, and keep.txt would
        // show that.
        QDir::setCurrent(QDir::homePath()); // "" must not become the current folder
        LogCapture log;
        QVERIFY(!FileManager::removeDirectory(target, false));
        QVERIFY(!FileManager::removeDirectory(target, true));
        QVERIFY(!FileManager::purgeDownloadDir(target, 0));
        QVERIFY(!FileManager::purgeDownloadDir(target, 14));
        QVERIFY(!FileManager::removeUnzippedDirectories(target));
        QDir::setCurrent(previous);
        // Each of the five calls is refused with its own error, whatever the age argument.
        QCOMPARE(log.count(ERROR, QStringLiteral("Refusing to delete the content of")), 5);
        QVERIFY(QFileInfo::exists(QDir::homePath() + "/keep.txt"));
    }

    void purgeByLastUse()
    {
        const QString outside = makeOutside();
        // The archive is 20 days unread, but its flash.xml was read yesterday, so with a 14-day
        // limit both stay.
        makeDownload(QStringLiteral("used-yesterday"), 20, 1);
        // Both 20 days old: the archive and its folder go, links inside are removed, and their
        // targets are kept.
        makeDownload(QStringLiteral("old"), 20, 20);
        // A 2-day-old archive keeps the download even though its flash.xml is 30 days unread.
        makeDownload(QStringLiteral("recent"), 2, 30);
        QVERIFY(QFile::link(outside, path(QStringLiteral("old/outside-link"))));
        QVERIFY(QFile::link(outside + "/precious.txt", path(QStringLiteral("old/file-link"))));
        // 100 days unread but with no archive beside it, this file stays.
        writeFile(path(QStringLiteral("lonely.xml")), "x");
        setLastRead(path(QStringLiteral("lonely.xml")), 100);
        QVERIFY(FileManager::purgeDownloadDir(m_dir->path(), 14));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("used-yesterday.zip"))));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("used-yesterday/flash.xml"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("old.zip"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("old"))));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("recent/system.img"))));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("lonely.xml"))));
        checkOutsideUntouched(outside);
    }

    void purgeMatchesTheExactUnpackedFolder()
    {
        makeDownload(QStringLiteral("build-1.2"), 30, 30);
        // The folder of build-1.2.zip is matched by its exact name. So the old build-1.2 goes,
        // while the recent build-1 is not mistaken for it.
        makeDownload(QStringLiteral("build-1"), 1, 1);
        writeFile(path(QStringLiteral("orphan/content.img")), "keep");
        // A folder with no archive and content stays, while a tree of empty folders goes.
        QDir().mkpath(path(QStringLiteral("empty/inner")));
        QVERIFY(FileManager::purgeDownloadDir(m_dir->path(), 14));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("build-1.2"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("build-1.2.zip"))));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("build-1/flash.xml"))));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("orphan/content.img"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("empty"))));
    }

    void purgeNeverEntersLinkedFolders()
    {
        const QString other = path(QStringLiteral("other"));
        writeFile(other + "/old.zip", "zip");
        setLastRead(other + "/old.zip", 40);
        const QString downloads = path(QStringLiteral("downloads"));
        QDir().mkpath(downloads);
        // A link to a folder is not entered, so the 40-day-old archive behind it stays, and the
        // link stays too.
        QVERIFY(QFile::link(other, downloads + "/linked"));
        QVERIFY(QFile::link(other + "/old.zip", downloads + "/alias.zip"));
        QVERIFY(FileManager::purgeDownloadDir(downloads, 14));
        QVERIFY(QFileInfo::exists(other + "/old.zip"));
        QVERIFY(isLink(downloads + "/linked"));
    }

    void purgeOfEmptyFoldersRemovesTheTopFolder()
    {
        const QString downloads = path(QStringLiteral("downloads"));
        // The folder holds only empty folders, so everything goes, the top folder included.
        QDir().mkpath(downloads + "/a/b");
        QDir().mkpath(downloads + "/c");
        QVERIFY(FileManager::purgeDownloadDir(downloads, 3));
        QVERIFY(!QFileInfo::exists(downloads));
        // a later purge of the missing folder touches nothing, not even the
        // current folder
        makeDownload(QStringLiteral("current"), 50, 50);
        const QString previous = QDir::currentPath();
        // The current folder holds a 50-day-old download, which must survive a purge of the
        // now-missing folder.
        QDir::setCurrent(m_dir->path());
        QVERIFY(FileManager::purgeDownloadDir(downloads, 3));
        QDir::setCurrent(previous);
        QVERIFY(QFileInfo::exists(path(QStringLiteral("current.zip"))));
        QVERIFY(!QFileInfo::exists(downloads));
    }

    // Folders an interrupted unpack left behind go once they are older than
    // the limit; a recent one, or one that an unpack at work holds, is
    // neither removed nor entered.
    void purgeRemovesStaleUnpackFolders()
    {
        writeFile(path(QStringLiteral(".held.unpack-Ij56Kl/unpacked/system.img")), "img");
        // Set after writing, because adding an entry updates the folder's modification time.
        setModified(path(QStringLiteral(".held.unpack-Ij56Kl")), 20);
        // Held by a lock, this 20-day-old unpack folder must stay, with its content.
        const FolderLock atWork(path(QStringLiteral(".held.unpack-Ij56Kl")), FolderLock::Mode::Try);
        QVERIFY(atWork.isHeld());
        writeFile(path(QStringLiteral(".old-build.unpack-Ab12Cd/system.img")), "img");
        setModified(path(QStringLiteral(".old-build.unpack-Ab12Cd")), 20);
        // Unpack folders are also found in subfolders. Once this one goes, "sub" is left empty and
        // goes too.
        writeFile(path(QStringLiteral("sub/.other.unpack-xY34zW/boot.img")), "img");
        setModified(path(QStringLiteral("sub/.other.unpack-xY34zW")), 20);
        // Just written to, so this unpack folder is recent. It is not entered, and the 40-day-old
        // archive inside stays.
        writeFile(path(QStringLiteral(".new-build.unpack-Ef56Gh/old.zip")), "zip");
        setLastRead(path(QStringLiteral(".new-build.unpack-Ef56Gh/old.zip")), 40);
        // Old but without the unpack name pattern, this folder stays.
        writeFile(path(QStringLiteral(".hidden/keep.img")), "img");
        setModified(path(QStringLiteral(".hidden")), 20);
        QVERIFY(FileManager::purgeDownloadDir(m_dir->path(), 14));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral(".old-build.unpack-Ab12Cd"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("sub"))));
        QVERIFY(QFileInfo::exists(path(QStringLiteral(".new-build.unpack-Ef56Gh/old.zip"))));
        QVERIFY(QFileInfo::exists(path(QStringLiteral(".hidden/keep.img"))));
        QVERIFY(QFileInfo::exists(path(QStringLiteral(".held.unpack-Ij56Kl/unpacked/system.img"))));
    }

    // What downloads that never ended left goes, whatever its age; the
    // temporary of a download at work stays, and so does every other file.
    void purgeRemovesLeftoversOfDownloads()
    {
        // Just written, yet ".part" leftovers go whatever their age.
        writeFile(path(QStringLiteral("fresh.img.part")), "cut");
        writeFile(path(QStringLiteral("sub/flash.zip.part")), "cut");
        setLastRead(path(QStringLiteral("sub/flash.zip.part")), 40);
        writeFile(path(QStringLiteral("sub/keep.img")), "img");
        // A PartFile still open for writing: its ".part" temporary must survive the purge.
        PartFile running(path(QStringLiteral("sub/running.img")));
        QVERIFY(running.openForWriting());
        running.write("at work");
        QVERIFY(running.flush());
        QVERIFY(FileManager::purgeDownloadDir(m_dir->path(), 14));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("fresh.img.part"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("sub/flash.zip.part"))));
        QCOMPARE(readTestFile(path(QStringLiteral("sub/running.img.part"))), QByteArray("at work"));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("sub/keep.img"))));
        // After the purge, commit still gives running.img with the bytes written before.
        QVERIFY(running.commit());
        QCOMPARE(readTestFile(path(QStringLiteral("sub/running.img"))), QByteArray("at work"));
    }

    // A negative age would put the limit in the future and purge everything.
    void purgeRefusesANegativeAge()
    {
        LogCapture log;
        makeDownload(QStringLiteral("fresh"), 0, 0);
        // Refused with a warning, and both the archive and its folder stay.
        QVERIFY(!FileManager::purgeDownloadDir(m_dir->path(), -1));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("fresh.zip"))));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("fresh/flash.xml"))));
        QVERIFY(log.hasStart(WARNING, QStringLiteral("Refusing to purge ")));
    }

    void purgeWithAgeZeroEmptiesTheFolder()
    {
        makeDownload(QStringLiteral("fresh"), 0, 0);
        writeFile(path(QStringLiteral("other.txt")), "x");
        QVERIFY(FileManager::purgeDownloadDir(m_dir->path(), 0));
        // Age zero removes every entry, even a file unrelated to any download, but keeps the top
        // folder itself.
        QCOMPARE(entries(m_dir->path()), QStringList());
        QVERIFY(QFileInfo::exists(m_dir->path()));
    }

    void removeUnzippedDirectories()
    {
        const QString outside = makeOutside();
        makeDownload(QStringLiteral("a"), 0, 0);
        writeFile(path(QStringLiteral("sub/b.zip")), "zip");
        writeFile(path(QStringLiteral("sub/b/flash.xml")), "x");
        // A link inside an unpacked folder is deleted, not followed.
        QVERIFY(QFile::link(outside, path(QStringLiteral("sub/b/link"))));
        writeFile(path(QStringLiteral("linked/c.zip")), "zip");
        writeFile(path(QStringLiteral("linked/c/flash.xml")), "x");
        // Through the link, linked/c is not entered, so the first call leaves it.
        QVERIFY(QFile::link(path(QStringLiteral("linked")), path(QStringLiteral("sub/via-link"))));
        writeFile(path(QStringLiteral("keep/x.img")), "x");
        // A folder goes only when an archive of the same name sits beside it. The archive stays.
        QVERIFY(FileManager::removeUnzippedDirectories(path(QStringLiteral("sub"))));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("sub/b.zip"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("sub/b"))));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("linked/c/flash.xml"))));
        QVERIFY(FileManager::removeUnzippedDirectories(m_dir->path()));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("a"))));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("a.zip"))));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("keep/x.img"))));
        // The second call, on the top folder, reaches linked/c by its real path and removes it.
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("linked/c")))); // reached by its real path
        checkOutsideUntouched(outside);
    }

    void removeUnzippedDirectoriesTimeout()
    {
        makeDownload(QStringLiteral("a"), 0, 0);
        writeFile(path(QStringLiteral("sub/b.zip")), "zip");
        // A limit of -1 makes the walk time out at once.
        FileManager::setWalkTimeLimit(-1);
        LogCapture log;
        QVERIFY(!FileManager::removeUnzippedDirectories(m_dir->path()));
        QVERIFY(log.has(WARNING, QStringLiteral("Timeout deletting unzipped directories in %1").arg(m_dir->path())));
        QVERIFY(log.has(WARNING,
                        QStringLiteral("Please check if there is no invalid shortcut in the directory %1").arg(m_dir->path())));
        // The timeout gives exactly two warnings and a false result, and nothing is removed.
        QCOMPARE(log.count(WARNING), 2);
        QVERIFY(QFileInfo::exists(path(QStringLiteral("a/flash.xml"))));
    }

    void downloadSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("warning");
        QTest::newRow("at the limit") << qint64(DOWNLOAD_DIR_WARN_SIZE) << false;
        // A warning only when the total is strictly above DOWNLOAD_DIR_WARN_SIZE.
        QTest::newRow("one byte more") << qint64(DOWNLOAD_DIR_WARN_SIZE) + 1 << true;
    }
    void downloadSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(bool, warning);
        // sparse files: the size counts, not the blocks
        QFile big(path(QStringLiteral("dl/sub/big.img")));
        QDir().mkpath(path(QStringLiteral("dl/sub")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // resize makes a sparse file of bytes - 100 without writing blocks. With small.txt, the
        // total is exactly bytes.
        QVERIFY(big.resize(bytes - 100));
        big.close();
        writeFile(path(QStringLiteral("dl/small.txt")), QByteArray(100, 's'));
        writeFile(path(QStringLiteral("elsewhere/huge")), QByteArray(5000, 'h'));
        // The hidden link adds nothing to the total, and the 5000 bytes behind it are not counted.
        QVERIFY(QFile::link(path(QStringLiteral("elsewhere")), path(QStringLiteral("dl/.hidden-link"))));
        LogCapture log;
        const double size = FileManager::logDownloadDirSize(path(QStringLiteral("dl")));
        QCOMPARE(size, double(bytes));
        const QString line = QStringLiteral("Total size of downloaded flash files: %1")
                                 .arg(FileManager::sizeToString(double(bytes), 2));
        // Above the limit, the total is logged at WARNING along with a hint on how to delete.
        // Otherwise it is logged at INFO with no hint.
        QCOMPARE(log.has(WARNING, line), warning);
        QCOMPARE(log.has(INFO, line), !warning);
        QCOMPARE(log.contains(WARNING, QStringLiteral("Downloaded flash files can be deleted from the settings "
                                                      "(File->Options, press the \"Delete...\" button of the "
                                                      "\"Download Directory\" line)")),
                 warning);
    }

    void downloadSizeCountsLinksAsThemselves()
    {
        writeFile(path(QStringLiteral("elsewhere/huge")), QByteArray(5000, 'h'));
        writeFile(path(QStringLiteral("dl/a")), QByteArray(10, 'a'));
        QVERIFY(QFile::link(path(QStringLiteral("elsewhere")), path(QStringLiteral("dl/folder-link"))));
        QVERIFY(QFile::link(path(QStringLiteral("elsewhere/huge")), path(QStringLiteral("dl/file-link"))));
        // A symbolic link's own size is the length of the path it holds, so each link adds that
        // and not its target's size.
        const double linkSizes = double(path(QStringLiteral("elsewhere")).toUtf8().size() +
                                        path(QStringLiteral("elsewhere/huge")).toUtf8().size());
        QCOMPARE(FileManager::logDownloadDirSize(path(QStringLiteral("dl"))), 10 + linkSizes);
    }

    void downloadSizeTimeout()
    {
        writeFile(path(QStringLiteral("dl/a")), "a");
        FileManager::setWalkTimeLimit(-1);
        LogCapture log;
        // On timeout the size is 0 and a single timeout warning is logged.
        QCOMPARE(FileManager::logDownloadDirSize(path(QStringLiteral("dl"))), 0.0);
        QVERIFY(log.has(WARNING, QStringLiteral("Timeout computing the size of %1 directory").arg(path("dl"))));
        QCOMPARE(log.count(WARNING, QStringLiteral("Timeout")), 1);
    }

    void flashFileNames()
    {
        writeFile(path(QStringLiteral("flash.xml")),
                  flashXml("<file TYPE=\"A\"><name>a.img</name></file>"
                           "<file TYPE=\"B\"/>"
                           "<group><file TYPE=\"C\"><x><name>../c.img</name></x></file></group>"));
        // The list is cleared before being filled, so "stale" must disappear.
        QStringList names{QStringLiteral("stale")};
        QVERIFY(FileManager::getFlashFileNames(path(QStringLiteral("flash.xml")), names));
        // A file without a name gives an empty entry. A name nested under a group and an inner
        // element is still found, and "../c.img" is kept as written.
        QCOMPARE(names, (QStringList{"a.img", "", "../c.img"}));
        LogCapture log;
        // A missing file returns false with an empty list and logs nothing. Malformed XML also
        // empties the list but logs an error.
        QVERIFY(!FileManager::getFlashFileNames(path(QStringLiteral("none.xml")), names));
        QVERIFY(names.isEmpty());
        QCOMPARE(log.lines().size(), 0);
        writeFile(path(QStringLiteral("bad.xml")), "<flashfile>");
        names << QStringLiteral("stale");
        QVERIFY(!FileManager::getFlashFileNames(path(QStringLiteral("bad.xml")), names));
        QVERIFY(names.isEmpty());
        QVERIFY(log.has(ERROR, QStringLiteral("Cannot open flash file")));
    }
};

QTEST_GUILESS_MAIN(TestHousekeeping)
#include "tst_housekeeping.moc"
