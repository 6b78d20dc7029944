// Loading flash files from .xml files and .zip archives unpacked with 7z,
// hostile archives included, and stopping a running unpack.

#include "FileManager.h"
#include "FolderLock.h"
#include "SevenZipRunner.h"
#include "UnpackRecord.h"

#include "FlashFileTestHelpers.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <thread>

// Drives FileManager through loading flash files: plain .xml files, .zip archives unpacked with
// the real 7z, and archives fed through a shell script put in 7z's place to produce hostile
// listings, links, pipes and failures. Every test works inside a folder that init renews, builds
// its inputs there with the shared helpers, and checks results through FileManager's getters, its
// signals caught by QSignalSpy, and the log lines LogCapture gathers. Tests that swap in the
// script or a missing program call SevenZipRunner::setProgram first, so the 7z runs after that in
// the test go to it. After unpacks, leftovers checks that no hidden work folder stays beside the
// archive. The two stop tests run the unpack on another thread and end it with
// requestStopUnpacking or the process-wide abortUnpacking.
class TestLoading : public QObject
{
    Q_OBJECT

private:
    // Renewed before each test; every input, archive, unpack folder and calls.log of a test lives
    // in it.
    SevenZipTestFolder m_folder;

    QString path(const QString& name) const { return m_folder.path(name); }

    // Source folder "src" with a flash.xml naming src/images/system.img.
    void writeSource(const QString& xmlName = QStringLiteral("flash.xml"),
                     const QByteArray& imageName = QByteArrayLiteral("system.img"))
    {
        writeFile(path(QStringLiteral("src/") + QString::fromUtf8(imageName)), "system image");
        writeFile(path(QStringLiteral("src/") + xmlName),
                  flashXml("<id>fastboot</id><platform>p1</platform>"
                           "<file TYPE=\"SYSTEM\"><name>" +
                           imageName +
                           "</name></file>"
                           "<command><string>fastboot flash system $system_file</string></command>"));
    }

    // Packs the named entries from the src folder into a zip in the test folder, passing extra as
    // further 7z switches; returns an empty string when packing fails, which callers check.
    QString archive(const QString& name, const QStringList& entries, const QStringList& extra = QStringList())
    {
        const QString zip = path(name);
        if (!makeArchive(zip, path(QStringLiteral("src")), entries, extra))
            return QString();
        return zip;
    }

    // A stand-in for 7z: "l" prints `listing`, "e" runs `extract` with $OUT
    // set to the output folder. Every call is appended to calls.log.
    QString fakeSevenZip(const QByteArray& listing, const QByteArray& extract)
    {
        // calls.log lets a test tell whether, and with which arguments, the tool was called.
        const QByteArray log = path(QStringLiteral("calls.log")).toUtf8();
        // The script logs each call, then switches on its first argument: for "l" it prints the
        // separator line of a technical listing followed by each quoted item of listing on its own
        // line; for "e" it strips "-o" from the fifth argument to get the output folder, so
        // "-o/tmp/x" gives OUT=/tmp/x; any other command exits 7.
        QByteArray script = "echo \"$@\" >> '" + log + "'\n"
                            "case \"$1\" in\n"
                            "l) printf '%s\\n' '----------' " +
                            listing +
                            "; exit 0;;\n"
                            "e) OUT=\"${5#-o}\"; " +
                            extract +
                            "\n exit 0;;\n"
                            "esac\nexit 7\n";
        const QString fake = writeFakeTool(path(QStringLiteral("fake7z")), script);
        // From here on in this test, FileManager runs the script instead of 7z.
        SevenZipRunner::setProgram(fake);
        return fake;
    }

    QStringList leftovers(const QString& folder) const
    {
        // Work folders are hidden, named like .build.unpack-Ab12Cd, so the filter needs
        // QDir::Hidden; an empty list means no unpack left one behind.
        return QDir(folder).entryList(QStringList{QStringLiteral(".*.unpack-*")},
                                      QDir::AllEntries | QDir::Hidden | QDir::System);
    }

private slots:
    void initTestCase()
    {
        // If 7z cannot be found, initTestCase fails and QtTest runs none of the tests.
        QVERIFY2(m_folder.rememberRealSevenZip(), "7z (p7zip-full) is needed");
    }

    void init()
    {
        // Runs before every test function, so one test's files, links and unpack records do not
        // reach the next.
        QVERIFY(m_folder.renew());
    }

    void plainXml()
    {
        // flash.xml with id fastboot and platform p1, naming system.img.
        writeSource();
        FileManager model;
        QSignalSpy updated(&model, &FileManager::flashFileUpdated);
        QSignalSpy loaded(&model, &FileManager::flashFileLoaded);
        QStringList order;
        // Records the order the two signals arrive in: flashFileUpdated must come before
        // flashFileLoaded.
        connect(&model, &FileManager::flashFileUpdated, this, [&] { order << "updated"; });
        connect(&model, &FileManager::flashFileLoaded, this, [&] { order << "loaded"; });
        LogCapture log;
        QVERIFY(model.loadFlashFile(path(QStringLiteral("src/flash.xml")), true));
        QVERIFY(model.isValid());
        QCOMPARE(model.getFlashFilePath(), path(QStringLiteral("src/flash.xml")));
        QCOMPARE(model.getArchiveDir(), path(QStringLiteral("src")));
        // flashFileUpdated's first argument holds the id and platform read from the xml, here
        // fastboot and p1.
        QCOMPARE(updated.first().first().toStringList(), (QStringList{"fastboot", "p1"}));
        QCOMPARE(loaded.first().first().toString(), path(QStringLiteral("src/flash.xml")));
        QCOMPARE(order, (QStringList{"updated", "loaded"}));
        // The log starts with the loading line for the given path and ends with Ready to flash!.
        QCOMPARE(log.lines().first(),
                 qMakePair(INFO, QStringLiteral("Loading Flash file (%1)").arg(path(QStringLiteral("src/flash.xml")))));
        QCOMPARE(log.lines().last(), qMakePair(INFO, QStringLiteral("Ready to flash!")));
        QVERIFY(log.contains(DEBUG, QStringLiteral("Flash image type: fastboot")));
    }

    // A plain xml may name an image by an absolute path outside its own folder, and that path is
    // used as given; the second entry climbs out with ../ under a TYPE that is not checked here,
    // and the load still succeeds.
    void directXmlKeepsAbsolutePathsOutsideItsFolder()
    {
        writeFile(path(QStringLiteral("elsewhere/k.img")), "k");
        writeFile(path(QStringLiteral("custom/flash.xml")),
                  flashXml("<file TYPE=\"KERNEL\"><name>" + path(QStringLiteral("elsewhere/k.img")).toUtf8() +
                           "</name></file><file TYPE=\"X\"><name>../elsewhere/k.img</name></file>"));
        FileManager model;
        QVERIFY(model.loadFlashFile(path(QStringLiteral("custom/flash.xml")), false));
        QCOMPARE(model.getKernelFile(), path(QStringLiteral("elsewhere/k.img")));
    }

    void missingXml()
    {
        FileManager model;
        LogCapture log;
        // A missing file logs exactly one INFO line and no error.
        QVERIFY(!model.loadFlashFile(path(QStringLiteral("none.xml")), false));
        QCOMPARE(log.lines().size(), 1);
        QCOMPARE(log.lines().first().first, INFO);
        QVERIFY(!model.isValid());
    }

    void badXmlAndReaderFailure()
    {
        // bad.xml is not well-formed XML; empty.xml parses but holds only a platform, with no file
        // or command entry, and fails with the parsing message.
        writeFile(path(QStringLiteral("bad.xml")), "<flashfile>");
        writeFile(path(QStringLiteral("empty.xml")), flashXml("<platform>x</platform>"));
        FileManager model;
        LogCapture log;
        QVERIFY(!model.loadFlashFile(path(QStringLiteral("bad.xml")), false));
        QVERIFY(log.has(ERROR, QStringLiteral("Cannot open flash file")));
        QVERIFY(!model.loadFlashFile(path(QStringLiteral("empty.xml")), false));
        QVERIFY(log.has(ERROR, QStringLiteral("Error in parsing xml file please check the contents of xml file!")));
        QVERIFY(!model.isValid());
    }

    void archiveChoosesItsXml_data()
    {
        // Rows give the xml names in the archive, the one that must be loaded, and whether the
        // fallback INFO line must appear. An exact flash.xml wins silently; otherwise a.xml comes
        // before B.xml, which plain byte order would not give (B is 0x42, a is 0x61); Flash.xml
        // does not count as flash.xml.
        QTest::addColumn<QStringList>("xmlNames");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("infoLine");
        QTest::newRow("flash.xml wins") << QStringList{"a.xml", "flash.xml"} << "flash.xml" << false;
        QTest::newRow("first by name") << QStringList{"B.xml", "a.xml"} << "a.xml" << true;
        QTest::newRow("Flash.xml is not flash.xml") << QStringList{"Flash.xml"} << "Flash.xml" << true;
    }
    void archiveChoosesItsXml()
    {
        QFETCH(QStringList, xmlNames);
        QFETCH(QString, chosen);
        QFETCH(bool, infoLine);
        // Only the xml that should be chosen names system.img; the others name missing.img, so
        // loading a wrong one would change getSystemFile or fail.
        for (const QString& name : xmlNames)
            writeSource(name, name == chosen ? "system.img" : "missing.img");
        const QString zip = archive(QStringLiteral("build-1.2.zip"), xmlNames + QStringList{"system.img"});
        QVERIFY(!zip.isEmpty());
        FileManager model;
        LogCapture log;
        QVERIFY2(model.loadFlashFile(zip, false), qPrintable(log.dump()));
        // The unpack folder is the archive name without .zip: build-1.2.zip unpacks into
        // build-1.2, its inner dot kept.
        const QString folder = path(QStringLiteral("build-1.2"));
        // After an archive load the flash file path is the archive itself, while the archive dir
        // is the unpack folder.
        QCOMPARE(model.getFlashFilePath(), zip);
        QCOMPARE(model.getArchiveDir(), folder);
        QCOMPARE(model.getSystemFile(), folder + QStringLiteral("/system.img"));
        QCOMPARE(log.has(INFO, QStringLiteral("No flash.xml file found in archive, loading ") + folder + "/" + chosen),
                 infoLine);
        QVERIFY(log.has(INFO, QStringLiteral("Unzip Flash Archive \"%1\" ").arg(zip)));
        QVERIFY(leftovers(path(QString())).isEmpty());
    }

    void archiveWithoutXmlFails()
    {
        writeFile(path(QStringLiteral("src/readme.txt")), "no xml");
        // A zip holding only readme.txt unpacks but offers no xml to load.
        const QString zip = archive(QStringLiteral("noxml.zip"), {QStringLiteral("readme.txt")});
        FileManager model;
        LogCapture log;
        QVERIFY(!model.loadFlashFile(zip, false));
        QVERIFY(!model.isValid());
        QVERIFY(log.contains(ERROR, QStringLiteral("No flash file (.xml) found in")));
    }

    void existingFolderIsReused()
    {
        writeSource();
        const QString zip = archive(QStringLiteral("build.zip"), {"flash.xml", "system.img"});
        FileManager model;
        QVERIFY(model.loadFlashFile(zip, false));
        // 7z must not run again: make it unavailable
        SevenZipRunner::setProgram(path(QStringLiteral("no-such-7z")));
        LogCapture log;
        // The folder exists and is complete, so an unforced load serves it without 7z.
        QVERIFY(model.loadFlashFile(zip, false));
        QVERIFY(!log.contains(INFO, QStringLiteral("Unzip Flash Archive")));
        // alwaysUnzip true forces 7z, which now cannot start; the load fails, yet getFlashFilePath
        // keeps the archive path.
        QVERIFY(!model.loadFlashFile(zip, true));
        QVERIFY(log.has(ERROR, QStringLiteral("Failed to start 7z")));
        QVERIFY(log.has(ERROR, QStringLiteral("cannot unzip flash file")));
        QCOMPARE(model.getFlashFilePath(), zip);
    }

    void forcedUnpackOverwritesAndKeepsOtherFiles()
    {
        writeSource();
        const QString zip = archive(QStringLiteral("build.zip"), {"flash.xml", "system.img"});
        FileManager model;
        QVERIFY(model.loadFlashFile(zip, false));
        const QString folder = path(QStringLiteral("build"));
        writeFile(folder + "/system.img", "changed");
        writeFile(folder + "/extra.txt", "mine");
        // Unforced: the folder is reused as it stands, so the edited system.img is not checked
        // against the archive.
        QVERIFY(model.loadFlashFile(zip, false));
        QCOMPARE(readTestFile(folder + "/system.img"), QByteArray("changed"));
        // Forced: archive entries overwrite their files, but extra.txt, which the archive lacks,
        // is kept.
        QVERIFY(model.loadFlashFile(zip, true));
        QCOMPARE(readTestFile(folder + "/system.img"), QByteArray("system image"));
        QCOMPARE(readTestFile(folder + "/extra.txt"), QByteArray("mine"));
        QDir(folder).removeRecursively();
        QVERIFY(model.loadFlashFile(zip, false)); // a missing folder forces the unpack
        QVERIFY(QFileInfo::exists(folder + "/flash.xml"));
    }

    // A folder whose last unpack did not end, or that holds another archive
    // than the one now beside it (a newer download whose unpack was cut
    // short), is unpacked anew and clean: no file of the old build or of the
    // half merge stays beside the new build's.
    void halfDoneFolderIsUnpackedClean_data()
    {
        QTest::addColumn<bool>("mergeCutShort"); // else: the archive changed since
        QTest::addColumn<bool>("alwaysUnzip");
        QTest::newRow("merge cut short") << true << false;
        QTest::newRow("merge cut short, unpack asked") << true << true;
        QTest::newRow("another archive") << false << false;
        QTest::newRow("another archive, unpack asked") << false << true;
    }
    void halfDoneFolderIsUnpackedClean()
    {
        QFETCH(bool, mergeCutShort);
        QFETCH(bool, alwaysUnzip);
        writeSource();
        writeFile(path(QStringLiteral("src/old.img")), "old build");
        // The first archive holds old.img, which the rebuilt archive of the other case lacks.
        const QString zip = archive(QStringLiteral("build.zip"), {"flash.xml", "system.img", "old.img"});
        FileManager model;
        QVERIFY(model.loadFlashFile(zip, false));
        const QString folder = path(QStringLiteral("build"));
        QVERIFY(QFileInfo::exists(folder + "/old.img"));
        if (mergeCutShort) {
            // A file that the archive does not hold, and a merge that began.
            writeFile(folder + "/stray.img", "stray");
            QVERIFY(UnpackRecord::markHalf(folder));
        } else {
            // The same name, a new file: a later build downloaded over the first.
            QVERIFY(QFile::remove(zip));
            writeFile(path(QStringLiteral("src/system.img")), "new build");
            QVERIFY(!archive(QStringLiteral("build.zip"), {"flash.xml", "system.img"}).isEmpty());
        }
        LogCapture log;
        // Whatever alwaysUnzip says, the half or mismatched folder is rebuilt: with the merge cut
        // short, stray.img goes and old.img comes back from the same archive; with the new
        // archive, old.img goes and system.img holds the new build.
        QVERIFY2(model.loadFlashFile(zip, alwaysUnzip), qPrintable(log.dump()));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                 mergeCutShort ? (QStringList{"flash.xml", "old.img", "system.img"})
                               : (QStringList{"flash.xml", "system.img"}));
        QCOMPARE(readTestFile(folder + "/system.img"),
                 mergeCutShort ? QByteArray("system image") : QByteArray("new build"));
        // Complete now: it serves as it is.
        SevenZipRunner::setProgram(path(QStringLiteral("no-such-7z")));
        // Passes only if the folder is served without 7z, which shows the unpack above left it
        // recorded as complete.
        QVERIFY(model.loadFlashFile(zip, false));
        QVERIFY(leftovers(path(QString())).isEmpty());
    }

    // The work folders of unpacks that a killed run left behind go before the
    // next unpack in their folder; one that an unpack at work holds stays.
    void leftoverWorkFoldersGoBeforeAnUnpack()
    {
        writeSource();
        const QString zip = archive(QStringLiteral("build.zip"), {"flash.xml", "system.img"});
        // .build.unpack belongs to this archive's name, .other.unpack to another; both are
        // unlocked, while .busy is locked below.
        writeFile(path(QStringLiteral(".build.unpack-Ab12Cd/unpacked/system.img")), "half");
        writeFile(path(QStringLiteral(".other.unpack-Ef34Gh/replaced/boot.img")), "old");
        writeFile(path(QStringLiteral(".busy.unpack-Ij56Kl/unpacked/system.img")), "at work");
        // Held to the end of the test, so the unpack finds .busy locked.
        const FolderLock atWork(path(QStringLiteral(".busy.unpack-Ij56Kl")), FolderLock::Mode::Try);
        QVERIFY(atWork.isHeld());
        FileManager model;
        QVERIFY(model.loadFlashFile(zip, true));
        // Both unlocked work folders went, .other too though its name is not this archive's; only
        // the locked one stays, its file untouched.
        QCOMPARE(leftovers(path(QString())), QStringList{".busy.unpack-Ij56Kl"});
        QCOMPARE(readTestFile(path(QStringLiteral(".busy.unpack-Ij56Kl/unpacked/system.img"))), QByteArray("at work"));
    }

    // An archive entry named like the unpack record never stands for one.
    void archiveCannotBringARecord()
    {
        writeSource();
        // A file with the record's own name and content "half", packed into the archive.
        writeFile(path(QStringLiteral("src/") + UnpackRecord::FILE_NAME), "half\n");
        const QString zip = archive(QStringLiteral("build.zip"), {"flash.xml", "system.img", UnpackRecord::FILE_NAME});
        FileManager model;
        LogCapture log;
        QVERIFY(model.loadFlashFile(zip, false));
        QVERIFY(log.contains(WARNING, QStringLiteral("the name is the unpack record's")));
        const QString folder = path(QStringLiteral("build"));
        // The entry was set aside with a warning; the record in build reads Complete for this
        // zip's identity, not half.
        QCOMPARE(UnpackRecord::read(folder, UnpackRecord::identityOf(zip)), UnpackRecord::State::Complete);
    }

    void upperCaseZipIsNoArchive()
    {
        writeSource();
        const QString zip = archive(QStringLiteral("BUILD.ZIP"), {"flash.xml", "system.img"});
        FileManager model;
        LogCapture log;
        // An upper-case .ZIP is not taken as an archive: the load treats it as xml, fails to open
        // it, and the archive dir becomes the folder holding it.
        QVERIFY(!model.loadFlashFile(zip, false));
        QVERIFY(log.has(ERROR, QStringLiteral("Cannot open flash file")));
        QCOMPARE(model.getArchiveDir(), m_folder.path());
        // unzipFlashArchive reports the existing BUILD.ZIP as not found.
        QVERIFY(!model.unzipFlashArchive(zip, false));
        QVERIFY(log.has(INFO, QStringLiteral("File %1 not found").arg(zip)));
    }

    void unzipFlashArchiveThenLoad()
    {
        writeSource();
        const QString zip = archive(QStringLiteral("build.zip"), {"flash.xml", "system.img"});
        FileManager model;
        // A valid xml loaded first makes the model valid, so the drop to invalid below comes from
        // the unzip.
        QVERIFY(model.loadFlashFile(QStringLiteral(BNX_TEST_DATA_DIR "/flash-system.xml"), false));
        QSignalSpy loaded(&model, &FileManager::flashFileLoaded);
        // Unzipping alone loads no xml: flashFileLoaded fires once with a null path, and the
        // folder's xml names are offered instead.
        QVERIFY(model.unzipFlashArchive(zip, false));
        QVERIFY(!model.isValid());
        QCOMPARE(loaded.size(), 1);
        QVERIFY(loaded.first().first().toString().isNull());
        QCOMPARE(model.getArchiveDir(), path(QStringLiteral("build")));
        QCOMPARE(model.getXmlFilesInArchiveDir(), QStringList{"flash.xml"});
        QVERIFY(model.loadFlashFile(model.getArchiveDir() + "/flash.xml", false));
        QVERIFY(model.isValid());
    }

    void unzipWithSignal()
    {
        FileManager model;
        QSignalSpy unzipped(&model, &FileManager::flashArchiveUnzipped);
        LogCapture log;
        bool result = true;
        // Called through the meta-object system, as a queued connection would call it; the signal
        // fires even on failure and carries the path exactly as passed.
        QVERIFY(QMetaObject::invokeMethod(&model, "unzipFlashArchiveWithSignal", Q_RETURN_ARG(bool, result),
                                          Q_ARG(QString, QStringLiteral("missing/../x.zip")), Q_ARG(bool, false)));
        QVERIFY(!result);
        QCOMPARE(unzipped.size(), 1);
        QCOMPARE(unzipped.first().first().toString(), QStringLiteral("missing/../x.zip"));
        QVERIFY(log.contains(INFO, QStringLiteral("not found")));

        writeSource();
        const QString zip = archive(QStringLiteral("ok.zip"), {"flash.xml", "system.img"});
        // A successful unpack emits the signal as well.
        QVERIFY(model.unzipFlashArchiveWithSignal(zip, true));
        QCOMPARE(unzipped.size(), 2);
    }

    void absoluteEntryIsRefused()
    {
        writeSource();
        // -spf stores the entry under its full absolute path.
        const QString zip = archive(QStringLiteral("abs.zip"), {path(QStringLiteral("src/flash.xml"))},
                                    {QStringLiteral("-spf")});
        QVERIFY(!zip.isEmpty());
        FileManager model;
        LogCapture log;
        QVERIFY(!model.loadFlashFile(zip, false));
        QVERIFY2(log.contains(ERROR, QStringLiteral("would be unpacked outside its folder")), qPrintable(log.dump()));
        QVERIFY(log.has(ERROR, QStringLiteral("cannot unzip flash file")));
        // No unpack folder named abs was made.
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("abs"))));
        QVERIFY(leftovers(path(QString())).isEmpty());
    }

    void climbingEntryIsRefusedBeforeUnpacking()
    {
        // sub/.. returns to the folder's top and the second .. leaves it, so escape.txt would land
        // one level above the unpack folder.
        fakeSevenZip("'Path = flash.xml' '' 'Path = sub/../../escape.txt'", "touch \"$OUT/flash.xml\"");
        // Its content is never read: the script answers the listing.
        writeFile(path(QStringLiteral("evil.zip")), "not looked at");
        FileManager model;
        LogCapture log;
        QVERIFY(!model.unzipFlashArchive(path(QStringLiteral("evil.zip")), false));
        QVERIFY(log.contains(ERROR, QStringLiteral("its entry \"sub/../../escape.txt\"")));
        QVERIFY(log.has(ERROR, QStringLiteral("cannot unzip flash file \"%1\"").arg(path(QStringLiteral("evil.zip")))));
        // No "e " in calls.log: the entry was refused from the listing, before any extraction.
        QVERIFY(!readTestFile(path(QStringLiteral("calls.log"))).contains("e "));
    }

    void linksOutsideAreRemoved()
    {
        writeSource();
        // plink points to an absolute path outside any unpack folder; inlink names a sibling
        // inside it.
        QVERIFY(QFile::link(QStringLiteral("/etc/passwd"), path(QStringLiteral("src/plink"))));
        QVERIFY(QFile::link(QStringLiteral("system.img"), path(QStringLiteral("src/inlink"))));
        const QString zip =
            archive(QStringLiteral("links.zip"), {"flash.xml", "system.img", "plink", "inlink"}, {"-snl"});
        FileManager model;
        LogCapture log;
        QVERIFY2(model.loadFlashFile(zip, false), qPrintable(log.dump()));
        const QString folder = path(QStringLiteral("links"));
        // plink is gone entirely, with a warning; inlink stays a link.
        QVERIFY(!QFileInfo(folder + "/plink").isSymLink());
        QVERIFY(!QFileInfo::exists(folder + "/plink"));
        QVERIFY(QFileInfo(folder + "/inlink").isSymLink());
        QVERIFY(log.contains(WARNING, QStringLiteral("Removed plink from the unpacked archive")));
    }

    void sanitiserRemovesWhatToolsLetThrough()
    {
        writeFile(path(QStringLiteral("outside/secret")), "secret");
        const QString outside = path(QStringLiteral("outside"));
        // The extraction leaves up, a relative link out of the folder; abs, an absolute link to
        // the secret; dangling, to nothing; ok, to flash.xml beside it; chain, through up to the
        // secret; pipe, a fifo; hard, a hard link to the secret; and suid, a file with the
        // set-user-ID bit.
        fakeSevenZip("'Path = flash.xml'",
                     "printf '<flashfile><command><string>x</string></command></flashfile>' > \"$OUT/flash.xml\"; "
                     "ln -s ../outside \"$OUT/up\"; ln -s '" +
                         outside.toUtf8() +
                         "/secret' \"$OUT/abs\"; ln -s missing \"$OUT/dangling\"; "
                         "ln -s flash.xml \"$OUT/ok\"; ln -s up/secret \"$OUT/chain\"; mkfifo \"$OUT/pipe\"; "
                         "ln '" + outside.toUtf8() + "/secret' \"$OUT/hard\"; "
                         "echo x > \"$OUT/suid\"; chmod 4755 \"$OUT/suid\"");
        writeFile(path(QStringLiteral("pack.zip")), "fake");
        FileManager model;
        LogCapture log;
        QVERIFY2(model.loadFlashFile(path(QStringLiteral("pack.zip")), false), qPrintable(log.dump()));
        const QString folder = path(QStringLiteral("pack"));
        // Kept are flash.xml, ok and suid; removed are up, abs, dangling, chain, pipe and hard,
        // the six warnings counted below.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                 (QStringList{"flash.xml", "ok", "suid"}));
        QCOMPARE(log.count(WARNING, QStringLiteral("from the unpacked archive")), 6);
        // Removing the hard link leaves the outside file and its content alone.
        QCOMPARE(readTestFile(outside + "/secret"), QByteArray("secret"));
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(folder + "/suid").constData(), &info), 0);
        // suid stays but loses its set-user-ID bit: 04755 masked with 07777 leaves 0755.
        QCOMPARE(info.st_mode & 07777, mode_t(0755));
    }

    void linkAtTheTargetIsReplaced()
    {
        writeFile(path(QStringLiteral("outside/keep.txt")), "keep");
        // build, where the archive would unpack, is a link to outside.
        QVERIFY(QFile::link(path(QStringLiteral("outside")), path(QStringLiteral("build"))));
        writeSource();
        const QString zip = archive(QStringLiteral("build.zip"), {"flash.xml", "system.img"});
        FileManager model;
        QVERIFY(model.loadFlashFile(zip, true));
        QVERIFY(!QFileInfo(path(QStringLiteral("build"))).isSymLink());
        // Nothing was written through the link: outside still holds only keep.txt.
        QCOMPARE(QDir(path(QStringLiteral("outside"))).entryList(QDir::Files), QStringList{"keep.txt"});
    }

    void imagesMustStayInsideTheUnpackFolder_data()
    {
        // Rows: an absolute path out of the unpack folder, a path climbing out of it, and a name
        // that becomes a link pointing out.
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("absolute") << QByteArray("%OUTSIDE%");
        QTest::newRow("climbing") << QByteArray("../outside.img");
        QTest::newRow("link") << QByteArray("link.img");
    }
    void imagesMustStayInsideTheUnpackFolder()
    {
        QFETCH(QByteArray, name);
        const QString outside = path(QStringLiteral("outside.img"));
        writeFile(outside, "outside");
        // The absolute row's placeholder becomes the real path of outside.img in the test folder.
        name.replace("%OUTSIDE%", outside.toUtf8());
        writeFile(path(QStringLiteral("src/flash.xml")),
                  flashXml("<file TYPE=\"SYSTEM\"><name>" + name + "</name></file>"));
        // A relative link to the archive's parent survives 7z and the
        // sanitiser only when it stays inside: build the link after unpacking.
        const QString zip = archive(QStringLiteral("build.zip"), {"flash.xml"});
        FileManager model;
        // Unzip only, so the folder exists for the link and no image is checked yet.
        QVERIFY(model.unzipFlashArchive(zip, false));
        QFile::link(QStringLiteral("../outside.img"), path(QStringLiteral("build/link.img")));
        LogCapture log;
        // An unforced load reuses the folder, link included, and the image check refuses each of
        // the three names.
        QVERIFY(!model.loadFlashFile(zip, false));
        QVERIFY2(log.contains(ERROR, QStringLiteral("is outside the unpacked archive folder")), qPrintable(log.dump()));
        QVERIFY(!model.isValid());
        // the same file opened from the unpack folder is held to the same rule
        QVERIFY(!model.loadFlashFile(path(QStringLiteral("build/flash.xml")), false));
    }

    void duplicateEntriesAreReported()
    {
        writeSource();
        writeFile(path(QStringLiteral("src/a/x.img")), "first");
        writeFile(path(QStringLiteral("src/b/x.img")), "second");
        // a/x.img and b/x.img both become x.img, since 7z e drops the folder part of entries.
        const QString zip = archive(QStringLiteral("dup.zip"), {"flash.xml", "system.img", "a", "b"});
        FileManager model;
        LogCapture log;
        QVERIFY(model.loadFlashFile(zip, false));
        QVERIFY2(log.has(WARNING, QStringLiteral("Archive %1 holds more than one entry named \"x.img\": the last one "
                                                 "is kept")
                                      .arg(zip)),
                 qPrintable(log.dump()));
        // One warning per clashing name, not one per entry.
        QCOMPARE(log.count(WARNING, QStringLiteral("more than one entry")), 1);
    }

    void wildcardNamesAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("star") << "bu*ild.zip";
        QTest::newRow("question") << "build?.zip";
    }
    void wildcardNamesAreRefused()
    {
        QFETCH(QString, name);
        fakeSevenZip("'Path = flash.xml'", "touch \"$OUT/flash.xml\"");
        writeFile(path(name), "zip");
        FileManager model;
        LogCapture log;
        QVERIFY(!model.loadFlashFile(path(name), true));
        QVERIFY(log.contains(ERROR, QStringLiteral("'*' and '?' are not allowed")));
        // The script logs every call, so no calls.log means neither listing nor extraction ran.
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("calls.log"))));
        QVERIFY(!model.unzipWith7z(path(name)));
    }

    void archiveWithoutBaseName()
    {
        writeSource();
        // ".zip" has an empty base name, so there is no folder name to unpack into.
        const QString zip = archive(QStringLiteral(".zip"), {"flash.xml", "system.img"});
        QVERIFY(!zip.isEmpty());
        const QStringList before = QDir(m_folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        FileManager model;
        LogCapture log;
        QVERIFY(!model.unzipWith7z(zip));
        QVERIFY(log.contains(ERROR, QStringLiteral("leaves no folder to unpack into")));
        // Equal to the listing taken before: no folder and no hidden work folder was made.
        QCOMPARE(QDir(m_folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    }

    void corruptArchive()
    {
        // 4096 bytes of 'z' are no archive, so the listing fails.
        writeFile(path(QStringLiteral("corrupt.zip")), QByteArray(4096, 'z'));
        FileManager model;
        LogCapture log;
        QVERIFY(!model.loadFlashFile(path(QStringLiteral("corrupt.zip")), false));
        QVERIFY(log.contains(ERROR, QStringLiteral("Fail to unzip! \n\t Message: \n")));
        // The logged command shows the listing runs with -slt and a bare -p, an empty password, so
        // 7z does not stop to ask for one.
        QVERIFY(log.contains(DEBUG, QStringLiteral("Fail to execute: 7z \"l\" \"-slt\" \"-p\" \"")));
        QVERIFY(log.has(ERROR, QStringLiteral("cannot unzip flash file")));
        QVERIFY(leftovers(path(QString())).isEmpty());
    }

    void encryptedArchiveDoesNotWaitForAPassword()
    {
        writeSource();
        // -pSecret encrypts the zip's entries, while their names stay readable.
        const QString zip = archive(QStringLiteral("locked.zip"), {"flash.xml", "system.img"},
                                    {QStringLiteral("-pSecret")});
        QVERIFY(!zip.isEmpty());
        FileManager model;
        LogCapture log;
        QVERIFY(!model.loadFlashFile(zip, false));
        // The encryption is reported without waiting on a password, and no unpack folder is made.
        QVERIFY2(log.contains(ERROR, QStringLiteral("is encrypted")), qPrintable(log.dump()));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("locked"))));
    }

    void encryptedHeadersDoNotWaitForAPassword()
    {
        writeSource();
        // A 7z-format archive with encrypted headers: even the listing needs the password, so it
        // fails with the plain unzip error.
        const QString zip = archive(QStringLiteral("hidden.zip"), {"flash.xml"},
                                    {QStringLiteral("-t7z"), QStringLiteral("-mhe=on"), QStringLiteral("-pSecret")});
        QVERIFY(!zip.isEmpty());
        FileManager model;
        LogCapture log;
        QVERIFY(!model.loadFlashFile(zip, false));
        QVERIFY2(log.contains(ERROR, QStringLiteral("Fail to unzip!")), qPrintable(log.dump()));
    }

    void failedExtractionLeavesNothing()
    {
        // Extraction makes flash.xml, prints disk|full and exits with status 2.
        fakeSevenZip("'Path = flash.xml'", "touch \"$OUT/flash.xml\"; echo 'disk|full'; exit 2");
        writeFile(path(QStringLiteral("half.zip")), "fake");
        FileManager model;
        LogCapture log;
        QVERIFY(!model.unzipWith7z(path(QStringLiteral("half.zip"))));
        // The | in the tool's output shows up as a line break in the logged message.
        QVERIFY(log.has(ERROR, QStringLiteral("Fail to unzip! \n\t Message: \ndisk\nfull")));
        // The half-made folder, flash.xml and all, is not kept.
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("half"))));
        QVERIFY(leftovers(path(QString())).isEmpty());
    }

    void missingArchive()
    {
        FileManager model;
        LogCapture log;
        // A relative path is reported as given.
        QVERIFY(!model.unzipWith7z(QStringLiteral("rel/none.zip")));
        QVERIFY(log.has(INFO, QStringLiteral("File rel/none.zip not found")));
        // A folder named like an archive fails too.
        QDir().mkpath(path(QStringLiteral("folder.zip")));
        QVERIFY(!model.unzipWith7z(path(QStringLiteral("folder.zip"))));
    }

    void stopEndsALongUnpack_data()
    {
        QTest::addColumn<bool>("processWide");
        QTest::newRow("this object") << false;
        QTest::newRow("every unpack") << true;
    }
    void stopEndsALongUnpack()
    {
        QFETCH(bool, processWide);
        const QString pidFile = path(QStringLiteral("pid"));
        // exec lets the sleep keep the script's pid, so the pid file names the very process that
        // must end.
        fakeSevenZip("'Path = flash.xml'", "echo $$ > '" + pidFile.toUtf8() + "'; exec sleep 300");
        writeFile(path(QStringLiteral("slow.zip")), "fake");
        FileManager model;
        bool result = true;
        // The unpack blocks in 7z for up to 300 s, so it runs on its own thread while this one
        // stops it.
        std::thread worker([&] { result = model.unzipWith7z(path(QStringLiteral("slow.zip"))); });
        // Waits until the script has written its pid, that is, until extraction is under way.
        QTRY_VERIFY_WITH_TIMEOUT(!readTestFile(pidFile).trimmed().isEmpty(), 30000);
        if (processWide)
            FileManager::abortUnpacking();
        else
            model.requestStopUnpacking();
        worker.join();
        QVERIFY(!result);
        const pid_t pid = pid_t(readTestFile(pidFile).trimmed().toInt());
        QVERIFY(pid > 0);
        // Signal 0 only probes; a zombie would still answer 0, so -1 shows the process was ended
        // and also waited on.
        QCOMPARE(::kill(pid, 0), -1); // killed and reaped
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("slow"))));
        QVERIFY(leftovers(path(QString())).isEmpty());
    }

    // As the tabs use it: the unpacker lives on a worker thread and takes
    // requests queued to it. A stop ends the running unpack and the ones
    // requested before it; an unpack requested afterwards runs.
    void aStopEndsTheUnpacksRequestedBeforeIt()
    {
        const QString pidFile = path(QStringLiteral("pid"));
        // Only an extraction whose second argument ends in slow.zip records its pid and sleeps;
        // any other writes a bare flash.xml and ends.
        fakeSevenZip("'Path = flash.xml'", "case \"$2\" in *slow.zip) echo $$ > '" + pidFile.toUtf8()
                                               + "'; exec sleep 300;; esac\n"
                                                 "echo '<flashfile/>' > \"$OUT/flash.xml\"");
        for (const char* name : {"slow.zip", "queued.zip", "later.zip"})
            writeFile(path(QString::fromLatin1(name)), "fake");
        QThread worker;
        FileManager unpacker(&worker);
        worker.start();
        // The thread ends before the unpacker goes.
        const auto stopWorker = qScopeGuard([&worker] {
            worker.quit();
            worker.wait();
        });
        // Queued, so requests run on the worker thread in emit order, one after another.
        connect(this, &TestLoading::unpackRequested, &unpacker, &FileManager::unzipFlashArchiveWithSignal,
                Qt::QueuedConnection);
        QStringList answered;
        // Answers come back queued to this thread and collect archive file names in the order
        // answered.
        connect(&unpacker, &FileManager::flashArchiveUnzipped, this, [&answered](const QString& archive) {
            answered << QFileInfo(archive).fileName();
        }, Qt::QueuedConnection);

        emit unpackRequested(path(QStringLiteral("slow.zip")), true);
        // Waits until slow.zip is inside extraction before queuing more.
        QTRY_VERIFY_WITH_TIMEOUT(!readTestFile(pidFile).trimmed().isEmpty(), 30000);
        emit unpackRequested(path(QStringLiteral("queued.zip")), true);
        // Called directly from this thread, not queued, so it lands while slow.zip runs and
        // queued.zip waits behind it.
        unpacker.requestStopUnpacking();
        emit unpackRequested(path(QStringLiteral("later.zip")), true);

        // Every request answers, stopped ones included.
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 3, 60000);
        QCOMPARE(answered, (QStringList{"slow.zip", "queued.zip", "later.zip"}));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("slow"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("queued"))));
        // queued.zip never reached the tool, not even for its listing.
        QVERIFY(!readTestFile(path(QStringLiteral("calls.log"))).contains("queued.zip"));
        // later.zip, requested after the stop, was unpacked.
        QVERIFY(QFileInfo::exists(path(QStringLiteral("later/flash.xml"))));
        QVERIFY(leftovers(path(QString())).isEmpty());
    }

signals:
    // Emitted by the threaded stop test; the queued connection carries the path and flag to
    // unzipFlashArchiveWithSignal on the worker thread.
    void unpackRequested(QString path, bool alwaysUnzip);
};

// Starts a QCoreApplication without GUI; its event loop, spun by the QTRY macros, delivers the
// queued signals.
QTEST_GUILESS_MAIN(TestLoading)
#include "tst_loading.moc"
