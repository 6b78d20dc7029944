// Reading 7z's technical listing and the checks made on it before an
// archive is unpacked.

#include "ArchiveListing.h"

#include <QtTest>

#include <limits>

class TestArchiveListing : public QObject
{
    Q_OBJECT

private:
    // The shape 7z prints for "l -slt": a header block about the archive,
    // the separator, then one block per entry.
    static QByteArray listing(const QByteArray& entries)
    {
        // The header block has its own "Path =" line before the dashed separator, and the parser
        // must not take it for an entry.
        return "\n7-Zip [64] 16.02\n\nScanning the drive for archives:\n1 file, 542 bytes\n\n"
               "Listing archive: x.zip\n\n--\nPath = x.zip\nType = zip\nPhysical Size = 542\n\n"
               "----------\n" +
               entries;
    }

private slots:
    void parsesEntries()
    {
        // A folder is recognised by "Folder = +", by attributes starting with D, or by Unix
        // permissions starting with d. CRLF line ends parse as well.
        const ArchiveListing parsed = ArchiveListing::parse(listing(
            "Path = flash.xml\nFolder = -\nSize = 12\nAttributes = A_ -rw-r--r--\nEncrypted = -\n\n"
            "Path = images\nFolder = +\nAttributes = D_ drwxr-xr-x\n\n"
            "Path = images/system.img\r\nSize = 3\r\nAttributes =  -rw-r--r--\r\nEncrypted = +\r\n\r\n"
            "Path = unixdir\nAttributes =  drwxr-xr-x\n\n"
            "Path = windir\nAttributes = D\n"));
        QCOMPARE(parsed.entries().size(), 5);
        QCOMPARE(parsed.entries().at(0).path, QStringLiteral("flash.xml"));
        QVERIFY(!parsed.entries().at(0).folder);
        QVERIFY(!parsed.entries().at(0).encrypted);
        QVERIFY(parsed.entries().at(1).folder);
        QCOMPARE(parsed.entries().at(2).path, QStringLiteral("images/system.img"));
        QVERIFY(parsed.entries().at(2).encrypted);
        QVERIFY(parsed.entries().at(3).folder);
        QVERIFY(parsed.entries().at(4).folder);
        QCOMPARE(parsed.encryptedEntry(), QStringLiteral("images/system.img"));
        QVERIFY(parsed.escapingEntry().isEmpty());
    }

    void headerBlockIsNoEntry()
    {
        const ArchiveListing parsed = ArchiveListing::parse(listing(QByteArray()));
        QVERIFY(parsed.entries().isEmpty());
        // Without the separator no block counts, so a listing that is only a Path line gives no
        // entries.
        QVERIFY(ArchiveListing::parse("Path = /etc/passwd\n").entries().isEmpty());
    }

    // A path escapes when it is absolute, starts at a backslash or a drive letter, or has ".." as
    // a whole component under either separator. "a..b/..c" does not escape, because its dots
    // belong to names.
    void escapes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("escapes");
        QTest::newRow("plain") << "flash.xml" << false;
        QTest::newRow("nested") << "a/b/c.img" << false;
        QTest::newRow("dots in a name") << "a..b/..c" << false;
        QTest::newRow("absolute") << "/etc/passwd" << true;
        QTest::newRow("backslash root") << "\\evil" << true;
        QTest::newRow("parent") << "../x" << true;
        QTest::newRow("inner parent") << "a/../../x" << true;
        QTest::newRow("windows parent") << "a\\..\\x" << true;
        QTest::newRow("drive") << "C:\\x" << true;
        QTest::newRow("lone parent") << ".." << true;
    }
    void escapes()
    {
        QFETCH(QString, path);
        QFETCH(bool, escapes);
        QCOMPARE(ArchiveListing::escapes(path), escapes);
        // The escaping path comes after a harmless entry, so escapingEntry must look past the
        // first block.
        const ArchiveListing parsed =
            ArchiveListing::parse(listing("Path = ok.txt\n\nPath = " + path.toUtf8() + "\n"));
        QCOMPARE(parsed.escapingEntry(), escapes ? path : QString());
    }

    // Empty, negative and non-numeric values read as 0. A value past the qint64 range saturates at
    // the maximum instead of wrapping.
    void sizes_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<qint64>("size");
        QTest::newRow("number") << "5000" << qint64(5000);
        QTest::newRow("zero") << "0" << qint64(0);
        QTest::newRow("unknown") << "" << qint64(0);
        QTest::newRow("largest") << "9223372036854775807" << std::numeric_limits<qint64>::max();
        QTest::newRow("past 64 bits") << "9223372036854775808" << std::numeric_limits<qint64>::max();
        QTest::newRow("negative") << "-5" << qint64(0);
        QTest::newRow("not a number") << "12 MB" << qint64(0);
    }
    void sizes()
    {
        QFETCH(QString, value);
        QFETCH(qint64, size);
        QCOMPARE(ArchiveListing::parseSize(value), size);
        // "Packed Size" must not be taken for Size, and a bad value must not leak into the next
        // entry, which keeps its 7.
        const ArchiveListing parsed = ArchiveListing::parse(
            listing("Path = a.img\nSize = " + value.toUtf8() + "\nPacked Size = 3\n\nPath = b.img\nSize = 7\n"));
        QCOMPARE(parsed.entries().at(0).size, size);
        QCOMPARE(parsed.entries().at(1).size, qint64(7));
    }

    void unpackedSizeSkipsFoldersAndSaturates()
    {
        const ArchiveListing parsed = ArchiveListing::parse(
            listing("Path = a.img\nSize = 100\nPacked Size = 9999\n\nPath = d\nFolder = +\nSize = 4096\n\n"
                    "Path = d/b.img\nSize = 23\n\nPath = e\nAttributes = D_ drwxr-xr-x\nSize = 512\n"));
        // The folders d (Folder = +) and e (attributes D) and all packed sizes are left out: 100 +
        // 23 = 123.
        QCOMPARE(parsed.unpackedSize(), qint64(123));
        QCOMPARE(ArchiveListing::parse(listing(QByteArray())).unpackedSize(), qint64(0));
        // 2 × 9223372036854775000 is past the qint64 maximum, so the sum stops there, and the last
        // 1 leaves it there.
        const ArchiveListing huge = ArchiveListing::parse(
            listing("Path = a\nSize = 9223372036854775000\n\nPath = b\nSize = 9223372036854775000\n\n"
                    "Path = c\nSize = 1\n"));
        QCOMPARE(huge.unpackedSize(), std::numeric_limits<qint64>::max());
    }

    void duplicatesIgnoreFoldersAndCountOnce()
    {
        // Names are compared after the last / or \: a/x.img, b/x.img and c\x.img share x.img,
        // which is reported once. The folder x is ignored, so d/x has no partner.
        const ArchiveListing parsed = ArchiveListing::parse(
            listing("Path = a/x.img\n\nPath = b/x.img\n\nPath = c\\x.img\n\nPath = x\nFolder = +\n\n"
                    "Path = d/x\n\nPath = y.img\n"));
        QCOMPARE(parsed.duplicateNames(), QStringList{QStringLiteral("x.img")});
        // A folder and a file with the same name are not duplicates.
        QCOMPARE(ArchiveListing::parse(listing("Path = x\nFolder = +\n\nPath = x\n")).duplicateNames(),
                 QStringList());
    }
};

QTEST_GUILESS_MAIN(TestArchiveListing)
#include "tst_archivelisting.moc"
