// The site's USB port map: loading, mapping, bad files and shared targets.

#include "LogCapture.h"
#include "MessageHandler.h"
#include "UsbPortMap.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

// Uses one UsbPortMap for the whole run, since a second instance throws; cleanup clears it after
// each test so every test starts from an empty map.
class TestUsbPortMap : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void emptyMapReturnsItsArgument();
    void remapsALocation();
    void missingFile();
    void garbageFile_data();
    void garbageFile();
    void sameLocationTwiceKeepsTheLastRead();
    void twoPortsMappedToOneWarn();
    void saveRoundTrip();
    void secondInstanceThrows();
    void mapDuringReloadSeesWholeMaps();

private:
    QString writeFile(const QByteArray& content);

    QTemporaryDir m_dir;
    UsbPortMap* m_map = nullptr;
    // Numbers the files map1.ini, map2.ini and so on, so no test overwrites another's file.
    int m_files = 0;
};

void TestUsbPortMap::initTestCase()
{
    QVERIFY(m_dir.isValid());
    MessageHandler::instance()->setLevel(TRACE);
    m_map = new UsbPortMap;
}

void TestUsbPortMap::cleanup()
{
    m_map->clear();
}

// Returns an empty path if the file cannot be opened; QFile closes the file when it leaves scope,
// before the path is used.
QString TestUsbPortMap::writeFile(const QByteArray& content)
{
    const QString path = m_dir.filePath(QStringLiteral("map%1.ini").arg(++m_files));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(content);
    return path;
}

// With nothing loaded, both map and the static mapLocation return their argument unchanged.
void TestUsbPortMap::emptyMapReturnsItsArgument()
{
    QCOMPARE(m_map->map(0x0200000000001002ull), 0x0200000000001002ull);
    QCOMPARE(UsbPortMap::mapLocation(42), 42ull);
}

void TestUsbPortMap::remapsALocation()
{
    // 0/3/2 becomes 0/5 for this site.
    const quint64 from = 0x0200000000001002ull;
    const quint64 to = 0x0100000000000004ull;
    // Keys and values are decimal numbers in the USB_MAP group; a target that is not itself a key
    // maps to itself.
    const QString path = writeFile(QStringLiteral("[OTHER]\n1=2\n[USB_MAP]\n%1=%2\n").arg(from).arg(to).toLatin1());
    QVERIFY(m_map->load(path));
    QCOMPARE(m_map->map(from), to);
    QCOMPARE(UsbPortMap::mapLocation(from), to);
    QCOMPARE(m_map->map(to), to);
    QCOMPARE(m_map->map(1), 1ull); // other groups are ignored
    QCOMPARE(m_map->entries().size(), 1);
}

// A failed load still drops the entries loaded before, so mapping falls back to identity, and one
// error naming the path is logged.
void TestUsbPortMap::missingFile()
{
    QVERIFY(m_map->load(writeFile("[USB_MAP]\n5=6\n")));
    LogCapture log;
    QVERIFY(!m_map->load(m_dir.filePath("absent.ini")));
    QVERIFY(m_map->entries().isEmpty());
    QCOMPARE(m_map->map(5), 5ull);
    QCOMPARE(log.texts(ERROR), QStringList{"Cannot load " + m_dir.filePath("absent.ini")});
}

// A line whose key or value is not a plain non-negative decimal that fits in 64 bits is dropped
// with one warning; text without the group gives neither entries nor warnings, and load still
// succeeds.
void TestUsbPortMap::garbageFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("warnings");
    QTest::newRow("binary noise") << QByteArray("\x01\x02\xff\xfe garbage\n\x00\x00=", 16) << 0 << 0;
    QTest::newRow("words") << QByteArray("[USB_MAP]\nport=location\n7=8\n") << 1 << 1;
    QTest::newRow("negative and hex") << QByteArray("[USB_MAP]\n-1=5\n0x10=3\n9=-2\n") << 0 << 3;
    // 2^64, one above the largest quint64, must be rejected, not wrapped.
    QTest::newRow("too big") << QByteArray("[USB_MAP]\n18446744073709551616=1\n") << 0 << 1;
    QTest::newRow("empty group") << QByteArray("[USB_MAP]\n") << 0 << 0;
}

void TestUsbPortMap::garbageFile()
{
    QFETCH(QByteArray, content);
    QFETCH(int, entries);
    QFETCH(int, warnings);
    LogCapture log;
    QVERIFY(m_map->load(writeFile(content)));
    QCOMPARE(m_map->entries().size(), entries);
    QCOMPARE(log.texts(WARNING).size(), warnings);
    // Nothing maps to 0 because a number could not be read.
    for (quint64 target : m_map->entries())
        QVERIFY(target != 0);
}

// Keys are compared as numbers, so 0123 and 123 are one key and the later line wins.
void TestUsbPortMap::sameLocationTwiceKeepsTheLastRead()
{
    QVERIFY(m_map->load(writeFile("[USB_MAP]\n0123=5\n123=6\n")));
    QCOMPARE(m_map->entries().size(), 1);
    QCOMPARE(m_map->map(123), 6ull);
}

// Both sources that share target 300 are kept, with a single warning listing them as 100, 200 next
// to the target; 400 has its own target and adds no warning.
void TestUsbPortMap::twoPortsMappedToOneWarn()
{
    LogCapture log;
    QVERIFY(m_map->load(writeFile("[USB_MAP]\n100=300\n200=300\n400=500\n")));
    QCOMPARE(m_map->map(100), 300ull);
    QCOMPARE(m_map->map(200), 300ull);
    const QStringList warnings = log.texts(WARNING);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains("100, 200") && warnings.first().contains("300"), qPrintable(warnings.first()));
}

// The largest quint64 must survive as both key and value through save and reload.
void TestUsbPortMap::saveRoundTrip()
{
    const quint64 big = 18446744073709551615ull;
    QVERIFY(m_map->load(writeFile(QStringLiteral("[USB_MAP]\n%1=7\n3=%1\n").arg(big).toLatin1())));
    QCOMPARE(m_map->map(big), 7ull);
    const QString path = m_dir.filePath("saved.ini");
    QVERIFY(m_map->save(path));
    const UsbPortMap::Map saved = m_map->entries();
    m_map->clear();
    QVERIFY(m_map->load(path));
    QCOMPARE(m_map->entries(), saved);
    QCOMPARE(m_map->map(3), big);
}

// The failed construction leaves instance pointing at the map made in initTestCase.
void TestUsbPortMap::secondInstanceThrows()
{
    QVERIFY_THROWS_EXCEPTION(SingletonException, UsbPortMap());
    QCOMPARE(UsbPortMap::instance(), m_map);
}

// A reader thread maps keys 1 and 2 while the main thread reloads the two files 50 times, so the
// targets alternate between 11, 12 and 21, 22; a key returned unchanged counts as torn.
void TestUsbPortMap::mapDuringReloadSeesWholeMaps()
{
    const QString first = writeFile("[USB_MAP]\n1=11\n2=12\n");
    const QString second = writeFile("[USB_MAP]\n1=21\n2=22\n");
    QVERIFY(m_map->load(first));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    QFuture<void> reader = QtConcurrent::run([&] {
        while (!done.load()) {
            const quint64 a = m_map->map(1);
            const quint64 b = m_map->map(2);
            // Each load replaces the map as a whole: never a half-empty map.
            if (a == 1 || b == 2)
                torn.fetch_add(1);
        }
    });
    for (int i = 0; i < 50; ++i)
        QVERIFY(m_map->load(i % 2 ? first : second));
    done.store(true);
    reader.waitForFinished();
    QCOMPARE(torn.load(), 0);
}

QTEST_GUILESS_MAIN(TestUsbPortMap)
#include "tst_usbportmap.moc"
