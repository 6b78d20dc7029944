// The provisioning configuration file: round trips, keys removed and left
// out, a missing key, and a file that cannot be written.

#include "Configuration.h"

#include "LogCapture.h"
#include "TestFiles.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class TestConfiguration : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void roundTrip_data();
    void roundTrip();
    void emptyListsLeaveNoKeys();
    void savingRemovesOtherKeys();
    void missingKeyOrFile();
    void unwritablePath();

private:
    QString iniFile() const { return dir->filePath(QStringLiteral("config.ini")); }
    QStringList keys() const { return QSettings(iniFile(), QSettings::IniFormat).allKeys(); }

    std::unique_ptr<QTemporaryDir> dir;
};

void TestConfiguration::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestConfiguration::roundTrip_data()
{
    QTest::addColumn<QStringList>("apks");
    QTest::addColumn<QStringList>("datas");
    QTest::addColumn<QStringList>("dests");
    QTest::newRow("one path each") << QStringList{QStringLiteral("/a/x.apk")} << QStringList{QStringLiteral("/a/d")}
                                   << QStringList{QStringLiteral("/sdcard/")};
    QTest::newRow("several, odd characters")
        << QStringList{QStringLiteral("/a/one.apk"), QStringLiteral("/a/two, \"quoted\" = 2.apk")}
        << QStringList{QStringLiteral("/a/b c.bin"), QStringLiteral("/a/;semi#hash.txt"), QStringLiteral("/a/é.dat")}
        << QStringList{QStringLiteral("/sdcard/"), QStringLiteral("/data/local/tmp/x y"), QString()};
    QTest::newRow("only data") << QStringList() << QStringList{QStringLiteral("/a/d")}
                               << QStringList{QStringLiteral("/sdcard/")};
}

void TestConfiguration::roundTrip()
{
    QFETCH(QStringList, apks);
    QFETCH(QStringList, datas);
    QFETCH(QStringList, dests);
    QVERIFY(Configuration(apks, datas, dests).save(iniFile()));
    const Configuration loaded(iniFile());
    QCOMPARE(loaded.apks, apks);
    QCOMPARE(loaded.datas, datas);
    QCOMPARE(loaded.dataDests, dests);
    QCOMPARE(keys().contains(QStringLiteral("apks")), !apks.isEmpty());
}

void TestConfiguration::emptyListsLeaveNoKeys()
{
    QVERIFY(Configuration({QStringLiteral("/x.apk")}, {}, {}).save(iniFile()));
    QCOMPARE(keys(), QStringList{QStringLiteral("apks")});
    QVERIFY(Configuration({}, {}, {}).save(iniFile()));
    QVERIFY(keys().isEmpty());
    QVERIFY(QFile::exists(iniFile()));
}

void TestConfiguration::savingRemovesOtherKeys()
{
    writeTestFile(iniFile(), "[General]\nother=1\napks=/old.apk\n[Section]\nkey=value\n");
    QVERIFY(Configuration({}, {QStringLiteral("/d")}, {QStringLiteral("/sdcard/")}).save(iniFile()));
    QCOMPARE(keys(), (QStringList{QStringLiteral("dataDests"), QStringLiteral("datas")}));
    QVERIFY(Configuration(iniFile()).apks.isEmpty());
}

void TestConfiguration::missingKeyOrFile()
{
    writeTestFile(iniFile(), "[General]\ndatas=/a, /b\ndataDests=/sdcard/, /data/\n");
    const Configuration loaded(iniFile());
    QVERIFY(loaded.apks.isEmpty());
    QCOMPARE(loaded.datas, (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
    QCOMPARE(loaded.dataDests, (QStringList{QStringLiteral("/sdcard/"), QStringLiteral("/data/")}));

    const Configuration none(dir->filePath(QStringLiteral("missing.ini")));
    QVERIFY(none.apks.isEmpty() && none.datas.isEmpty() && none.dataDests.isEmpty());
}

void TestConfiguration::unwritablePath()
{
    // A folder that cannot exist: its parent is a file (root may write anywhere else).
    writeTestFile(dir->filePath(QStringLiteral("plain-file")), "x");
    const QString path = dir->filePath(QStringLiteral("plain-file/sub/config.ini"));
    LogCapture logs;
    QVERIFY(!Configuration({QStringLiteral("/x.apk")}, {}, {}).save(path));
    QVERIFY(logs.has(WARNING, QStringLiteral("Cannot write the provisioning configuration ") + path));
}

QTEST_GUILESS_MAIN(TestConfiguration)
#include "tst_configuration.moc"
