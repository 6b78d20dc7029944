// An archive is unpacked only when its listed content fits in the free space
// of its folder; a refused one leaves that folder and the unpack folder as
// they were.

#include "ArchiveUnpacker.h"
#include "FileManager.h"
#include "SevenZipRunner.h"

#include "FlashFileTestHelpers.h"

#include <QtTest>

#include <atomic>
#include <limits>

namespace {

// Free space the stand-in query reports; -1 is "unknown".
std::atomic<qint64> reportedFreeSpace{0};

qint64 reportFreeSpace(const QString&)
{
    return reportedFreeSpace.load();
}

// Expected "needed" size when the listed sizes overflow a qint64: both overflow rows expect the
// refusal message to show this maximum rather than a wrapped or negative sum.
constexpr qint64 LARGEST = std::numeric_limits<qint64>::max();

} // namespace

class TestArchiveSpace : public QObject
{
    Q_OBJECT

private:
    // Renewed before every test by init, so files, calls.log and unpack folders from one test
    // never reach the next.
    SevenZipTestFolder m_folder;

    QString path(const QString& name) const { return m_folder.path(name); }

    // A stand-in for 7z whose "l" prints `listing` and whose "e" writes a
    // flash.xml; every call is appended to calls.log.
    void fakeSevenZip(const QByteArray& listing)
    {
        // Every call of the fake appends its whole argument list as one line here, so a test can
        // check which 7z commands ran and in what order.
        const QByteArray log = path(QStringLiteral("calls.log")).toUtf8();
        // The listing words are spliced into the script unquoted, so callers pass them already
        // shell-quoted. "l" prints the dashed separator, then each word on its own line, which
        // gives 7z's "-slt" key = value block layout. "e" strips "-o" from its fifth argument to
        // get the output folder and touches flash.xml there. Any other command exits with 7.
        const QByteArray script = "echo \"$@\" >> '" + log + "'\n"
                                  "case \"$1\" in\n"
                                  "l) printf '%s\\n' '----------' " + listing + "; exit 0;;\n"
                                  "e) touch \"${5#-o}/flash.xml\"; exit 0;;\n"
                                  "esac\nexit 7\n";
        // From here on, SevenZipRunner runs the script at the path writeFakeTool gave back instead
        // of the real 7z.
        SevenZipRunner::setProgram(writeFakeTool(path(QStringLiteral("fake7z")), script));
    }

    // Every path below the test folder, with the size of each file.
    QStringList snapshot() const
    {
        QStringList entries;
        // Hidden and system entries are included and subfolders are walked, so any file or folder
        // a refused unpack created would show up. The size in each entry also reveals a file whose
        // content changed length.
        QDirIterator it(m_folder.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString entry = it.next();
            entries.append(entry + QLatin1Char(' ') + QString::number(QFileInfo(entry).size()));
        }
        // Sorting lets a before/after pair be compared index by index.
        entries.sort();
        return entries;
    }

    // Source folder "src" with a flash.xml and a 5000-byte system.img.
    QString realArchive(const QString& name)
    {
        // Real content for the real 7z: a 5000-byte image plus a flash.xml whose command flashes
        // it. An empty result means makeArchive failed, and the caller checks for that.
        writeFile(path(QStringLiteral("src/system.img")), QByteArray(5000, 'x'));
        writeFile(path(QStringLiteral("src/flash.xml")),
                  flashXml("<id>fastboot</id><platform>p1</platform>"
                           "<file TYPE=\"SYSTEM\"><name>system.img</name></file>"
                           "<command><string>fastboot flash system $system_file</string></command>"));
        const QString zip = path(name);
        return makeArchive(zip, path(QStringLiteral("src")), {"flash.xml", "system.img"}) ? zip : QString();
    }

private slots:
    void initTestCase()
    {
        // Fails the whole run when 7z cannot be found, since realListingIsMeasured needs the real
        // tool.
        QVERIFY2(m_folder.rememberRealSevenZip(), "7z (p7zip-full) is needed");
    }

    void init()
    {
        QVERIFY(m_folder.renew());
        ArchiveUnpacker::setFreeSpaceQuery(nullptr);
    }

    void cleanup() { ArchiveUnpacker::setFreeSpaceQuery(nullptr); }

    void fileSystemQuery()
    {
        QVERIFY(ArchiveUnpacker::freeSpace(m_folder.path()) > 0);
        QCOMPARE(ArchiveUnpacker::freeSpace(path(QStringLiteral("missing"))), qint64(-1));
        reportedFreeSpace = 77;
        ArchiveUnpacker::setFreeSpaceQuery(&reportFreeSpace);
        QCOMPARE(ArchiveUnpacker::freeSpace(m_folder.path()), qint64(77));
    }

    void contentBeyondFreeSpaceIsRefusedBeforeUnpacking_data()
    {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<qint64>("free"); // -2: the real file system
        QTest::addColumn<QString>("needed");
        // 12 + 9000000000000000000 fits in 64 bits but exceeds any real disk, so even the real
        // file-system answer refuses it.
        QTest::newRow("larger than any disk") << QByteArray("'Path = flash.xml' 'Size = 12' '' "
                                                            "'Path = system.img' 'Size = 9000000000000000000'")
                                              << qint64(-2) << "9000000000000000012 bytes";
        // LARGEST + 5 would overflow, so the needed total is expected to stop at LARGEST instead
        // of wrapping.
        QTest::newRow("sum past 64 bits")
            << QByteArray("'Path = a.img' 'Size = 9223372036854775807' '' 'Path = b.img' 'Size = 5'") << qint64(-2)
            << QString::number(LARGEST) + " bytes";
        // A size with too many digits for a qint64 is expected to count as LARGEST.
        QTest::newRow("size past 64 bits") << QByteArray("'Path = a.img' 'Size = 99999999999999999999999'")
                                           << qint64(-2) << QString::number(LARGEST) + " bytes";
        // Only files count: 600 + 401 = 1001, one byte more than the 1000 free. If the 4096 of the
        // "Folder = +" entry were added, the message would read 5097.
        QTest::newRow("one byte over") << QByteArray("'Path = flash.xml' 'Size = 600' '' "
                                                     "'Path = dir' 'Folder = +' 'Size = 4096' '' "
                                                     "'Path = dir/system.img' 'Size = 401'")
                                       << qint64(1000) << "1001 bytes";
    }
    void contentBeyondFreeSpaceIsRefusedBeforeUnpacking()
    {
        QFETCH(QByteArray, listing);
        QFETCH(qint64, free);
        QFETCH(QString, needed);
        fakeSevenZip(listing);
        // With -2, the file-system query installed by init answers.
        if (free != -2) {
            reportedFreeSpace = free;
            ArchiveUnpacker::setFreeSpaceQuery(&reportFreeSpace);
        }
        const QString zip = path(QStringLiteral("big.zip"));
        // The fake 7z never reads the archive, so it only has to exist.
        writeFile(zip, "not looked at");
        // A forced unpack into a folder that already holds files.
        writeFile(path(QStringLiteral("big/kept.txt")), "mine");
        // Emptied before the snapshot so that, afterwards, the fake's own log line is the only
        // change in the folder.
        writeFile(path(QStringLiteral("calls.log")), QByteArray());
        const QStringList before = snapshot();

        FileManager model;
        LogCapture log;
        // The second argument asks for a forced unpack, and it still fails because the space check
        // runs first.
        QVERIFY(!model.loadFlashFile(zip, true));
        QVERIFY2(log.contains(ERROR, QStringLiteral("Archive %1 refused: it unpacks to").arg(zip)), qPrintable(log.dump()));
        QVERIFY2(log.contains(ERROR, needed + ") but only"), qPrintable(log.dump()));
        QVERIFY(log.contains(ERROR, QStringLiteral("is free in %1").arg(m_folder.path())));
        QVERIFY(log.has(ERROR, QStringLiteral("cannot unzip flash file")));
        QVERIFY(!model.isValid());
        // Exactly one call, the listing. Extraction never started.
        QCOMPARE(readTestFile(path(QStringLiteral("calls.log"))), "l -slt -p " + zip.toUtf8() + "\n");
        const QStringList after = snapshot();
        // Same count means nothing was added or removed; the loop then compares name and size of
        // each entry.
        QCOMPARE(after.size(), before.size());
        for (int i = 0; i < before.size(); ++i) {
            // The calls.log entry is skipped because its size grew by the logged call.
            if (!before.at(i).startsWith(path(QStringLiteral("calls.log"))))
                QCOMPARE(after.at(i), before.at(i));
        }
    }

    void contentThatFitsIsUnpacked_data()
    {
        QTest::addColumn<qint64>("free");
        QTest::addColumn<bool>("warned");
        // 600 + 400 = 1000 equals the free space exactly and is accepted: only content larger than
        // the free space is refused.
        QTest::newRow("exactly the free space") << qint64(1000) << false;
        // Unknown free space does not block the unpack. It only adds a warning.
        QTest::newRow("free space unknown") << qint64(-1) << true;
    }
    void contentThatFitsIsUnpacked()
    {
        QFETCH(qint64, free);
        QFETCH(bool, warned);
        fakeSevenZip("'Path = flash.xml' 'Size = 600' '' 'Path = system.img' 'Size = 400'");
        reportedFreeSpace = free;
        ArchiveUnpacker::setFreeSpaceQuery(&reportFreeSpace);
        writeFile(path(QStringLiteral("fits.zip")), "fake");
        FileManager model;
        LogCapture log;
        // The fake "e" creates flash.xml in the folder given by "-o", which the next check expects
        // to be "fits" beside fits.zip.
        QVERIFY2(model.unzipWith7z(path(QStringLiteral("fits.zip"))), qPrintable(log.dump()));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("fits/flash.xml"))));
        QCOMPARE(log.contains(WARNING, QStringLiteral("Free space in %1 unknown").arg(m_folder.path())), warned);
    }

    // The real 7z's listing of a real archive: 5000 bytes of image plus the
    // flash.xml against a disk with 5000 bytes free.
    void realListingIsMeasured_data()
    {
        QTest::addColumn<qint64>("free");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("too small") << qint64(5000) << false;
        // 5000 free is below 5000 bytes of image plus flash.xml. 6000 fits only while the
        // generated flash.xml stays under 1000 bytes.
        QTest::newRow("large enough") << qint64(6000) << true;
    }
    void realListingIsMeasured()
    {
        QFETCH(qint64, free);
        QFETCH(bool, loaded);
        const QString zip = realArchive(QStringLiteral("real.zip"));
        QVERIFY(!zip.isEmpty());
        // Read from the source file, so the expected total in the error follows whatever flashXml
        // actually wrote.
        const qint64 xmlSize = QFileInfo(path(QStringLiteral("src/flash.xml"))).size();
        reportedFreeSpace = free;
        ArchiveUnpacker::setFreeSpaceQuery(&reportFreeSpace);
        FileManager model;
        LogCapture log;
        QCOMPARE(model.loadFlashFile(zip, false), loaded);
        // The unpack folder "real" exists only after a successful load, so a refusal creates no
        // folder.
        QCOMPARE(QFileInfo::exists(path(QStringLiteral("real"))), loaded);
        if (!loaded) {
            QVERIFY2(log.contains(ERROR, QStringLiteral("(%1 bytes) but only").arg(5000 + xmlSize)),
                     qPrintable(log.dump()));
        }
    }
};

QTEST_GUILESS_MAIN(TestArchiveSpace)
#include "tst_archivespace.moc"
