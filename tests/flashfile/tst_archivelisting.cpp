// Reading 7z's technical listing and the checks made on it before an
// archive is unpacked.

#include "ArchiveListing.h"

#include <QtTest>

class TestArchiveListing : public QObject
{
    Q_OBJECT

private:
    // The shape 7z prints for "l -slt": a header block about the archive,
    // the separator, then one block per entry.
    static QByteArray listing(const QByteArray& entries)
    {
        return "\n7-Zip [64] 16.02\n\nScanning the drive for archives:\n1 file, 542 bytes\n\n"
               "Listing archive: x.zip\n\n--\nPath = x.zip\nType = zip\nPhysical Size = 542\n\n"
               "----------\n" +
               entries;
    }

private slots:
    void parsesEntries()
    {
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
        QVERIFY(ArchiveListing::parse("Path = /etc/passwd\n").entries().isEmpty());
    }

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
        const ArchiveListing parsed =
            ArchiveListing::parse(listing("Path = ok.txt\n\nPath = " + path.toUtf8() + "\n"));
        QCOMPARE(parsed.escapingEntry(), escapes ? path : QString());
    }

    void duplicatesIgnoreFoldersAndCountOnce()
    {
        const ArchiveListing parsed = ArchiveListing::parse(
            listing("Path = a/x.img\n\nPath = b/x.img\n\nPath = c\\x.img\n\nPath = x\nFolder = +\n\n"
                    "Path = d/x\n\nPath = y.img\n"));
        QCOMPARE(parsed.duplicateNames(), QStringList{QStringLiteral("x.img")});
        QCOMPARE(ArchiveListing::parse(listing("Path = x\nFolder = +\n\nPath = x\n")).duplicateNames(),
                 QStringList());
    }
};

QTEST_GUILESS_MAIN(TestArchiveListing)
#include "tst_archivelisting.moc"
