/*
 * Qt tests for the shared globals in Constants.h: their default values, the order of the
 * flash-type names, the partition lists and how AtomicText behaves on lazy and concurrent reads.
 * QTest runs the slots in declaration order, so the defaults are checked before later slots touch
 * anything.
 */
#include "Constants.h"

#include <QTest>
#include <QThread>

class TestConstants : public QObject
{
    Q_OBJECT

private slots:
    void initialValuesBeforeAnyLoad()
    {
        QCOMPARE(GP_FLAG.load(), QStringLiteral("0x80000045"));
        QCOMPARE(DEFAULT_GP_FLAG, QStringLiteral("0x80000045"));
        QVERIFY(!OVERRIDE_GP_FLAG);
        QCOMPARE(THREAD_PARALLEL.load(), 16);
        QCOMPARE(OS_FLASH_STUCK.load(), 300);
        QCOMPARE(IFW_FLASH_STUCK.load(), 180);
        QCOMPARE(OS_NO_ENUM.load(), 180);
        QCOMPARE(DEVICE_SCAN_PERIOD.load(), 3000);
        QVERIFY(ALWAYS_UNZIP_FLAG);
        QVERIFY(popupsEnabled);
        QVERIFY(!ifwiToolMode);
        QVERIFY(globalFlashManager.load() == nullptr);
        QVERIFY(USB_MAP_FILE.load().isEmpty());
        QCOMPARE(DOWNLOAD_DIR_WARN_SIZE, Q_UINT64_C(6442450944));
    }

    // Each row runs flashTypesInEnumOrder once with its own name and expected index.
    void flashTypesInEnumOrder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("value");
        QTest::newRow("system") << "system" << 0;
        QTest::newRow("ota") << "ota" << 1;
        QTest::newRow("fastboot") << "fastboot" << 2;
        QTest::newRow("blankphone") << "blankphone" << 3;
        QTest::newRow("fastboot_dnx") << "fastboot_dnx" << 4;
        QTest::newRow("adb") << "adb" << 5;
    }

    void flashTypesInEnumOrder()
    {
        QFETCH(QString, name);
        QFETCH(int, value);
        // indexOf returns -1 for a missing name, so a missing or misplaced entry fails the
        // comparison.
        QCOMPARE(FLASH_TYPE_NAMES.indexOf(name), value);
    }

    void partitionTypesAndImageVariables()
    {
        QCOMPARE(PARTITION_TYPES.size(), 12);
        QCOMPARE(PARTITION_TYPES.first(), QStringLiteral("IFWI"));
        QCOMPARE(PARTITION_TYPES.last(), QStringLiteral("OTA"));
        QCOMPARE(FIRMWARE_PARTITION_TYPES.last(), QStringLiteral("KBOOT"));
        QCOMPARE(imageVariableName(PARTITION_MODEM_NVM), QStringLiteral("$modem_nvm_file"));
    }

    void atomicTextProviderRunsOnFirstReadOnly()
    {
        // Static, so the captureless lambda can count calls without a capture.
        static int calls = 0;
        AtomicText text{[] {
            ++calls;
            return QStringLiteral("computed");
        }};
        QCOMPARE(calls, 0);
        QCOMPARE(text.load(), QStringLiteral("computed"));
        // A second read through the QString conversion must not run the provider again, which the
        // later calls check confirms.
        QCOMPARE(QString(text), QStringLiteral("computed"));
        QCOMPARE(calls, 1);
        // Assigning replaces the computed value for later reads.
        text = QStringLiteral("set");
        QCOMPARE(text.load(), QStringLiteral("set"));
    }

    // Readers always see one whole value while another thread replaces it.
    void atomicTextReadsWholeValues()
    {
        const QString a(200, QLatin1Char('a'));
        // The two strings differ in length and letter, so any torn mix would match neither.
        const QString b(300, QLatin1Char('b'));
        AtomicText text{"start"};
        text = a;
        std::atomic<bool> stop{false};
        QThread* writer = QThread::create([&] {
            for (int i = 0; i < 20000; ++i)
                text = (i % 2) ? a : b;
            stop = true;
        });
        writer->start();
        int torn = 0;
        // The main thread keeps reading until the writer raises the atomic stop flag.
        while (!stop) {
            const QString seen = text;
            if (seen != a && seen != b)
                ++torn;
        }
        // Wait before deleting, because deleting a QThread that is still running is not allowed.
        writer->wait();
        delete writer;
        QCOMPARE(torn, 0);
    }
};

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestConstants)
#include "tst_constants.moc"
