// Exit-code table, the usage text and the version line.

#include "BrannoxVersion.h"
#include "ExitCodes.h"
#include "UsageText.h"

#include <QFile>
#include <QtTest>

// Data-driven checks that the exit-code message table, the mapping from flash results to exit
// codes, the usage text and the version line all match fixed expectations.
class TestExitCodes : public QObject
{
    Q_OBJECT

private slots:
    void table_data();
    void table();
    void refillKeepsSeventeenEntries();
    void codesWithoutEntry_data();
    void codesWithoutEntry();
    void flashResults_data();
    void flashResults();
    void usageText();
    void versionLine();
};

// Lists all 17 codes that have an entry, each with its exact message. The row count must match the
// size checked in refillKeepsSeventeenEntries.
void TestExitCodes::table_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("0") << 0 << "No Error";
    QTest::newRow("11") << 11 << "CLI: Invalid Options";
    QTest::newRow("12") << 12 << "CLI: Missing Arguments";
    QTest::newRow("13") << 13 << "CLI: Missing Options";
    QTest::newRow("14") << 14 << "CLI: Invalid Flash File";
    QTest::newRow("15") << 15 << "CLI: Cannot get or install the new version";
    QTest::newRow("16") << 16 << "CLI: Timeout";
    QTest::newRow("17") << 17 << "CLI: Internal Error, Memory Alloc Failure";
    QTest::newRow("18") << 18 << "CLI: Invalid Argument";
    QTest::newRow("19") << 19 << "CLI: Unzip failed";
    QTest::newRow("30") << 30 << "Flash Error: Unknown";
    QTest::newRow("31") << 31 << "Flash Error: Timeout to start IFWI flash";
    QTest::newRow("32") << 32 << "Flash Error: IFWI flash failed";
    QTest::newRow("33") << 33 << "Flash Error: Android (fastboot or adb command) flash failed";
    QTest::newRow("34") << 34 << "Flash Error: Invalid device state";
    QTest::newRow("35") << 35 << "Flash Error: Timeout to enumerate device in POS";
    QTest::newRow("50") << 50 << "Status server Error: Server initialisation failed";
}

void TestExitCodes::table()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    // The table is filled before each lookup, so a row passes without relying on another test
    // having filled the shared map first.
    fillExitCodeMessages();
    QCOMPARE(exitCodeMessage(code), message);
}

// A stray key 99 is put in the shared map and the table is then filled twice. It still has 17
// entries and no 99, so filling clears the map first and does not grow on repeated calls.
void TestExitCodes::refillKeepsSeventeenEntries()
{
    ExitCodeMessages.insert(99, QStringLiteral("stale"));
    fillExitCodeMessages();
    fillExitCodeMessages();
    QCOMPARE(ExitCodeMessages.size(), 17);
    QVERIFY(!ExitCodeMessages.contains(99));
}

void TestExitCodes::codesWithoutEntry_data()
{
    QTest::addColumn<int>("code");
    // These codes fall outside the table: 7 is below 11, 61 is above 50, and -1 is negative. For
    // each one exitCodeMessage must return an empty string, not a fallback text.
    QTest::newRow("7") << 7;
    QTest::newRow("61") << 61;
    QTest::newRow("-1") << -1;
}

void TestExitCodes::codesWithoutEntry()
{
    QFETCH(int, code);
    fillExitCodeMessages();
    QVERIFY(exitCodeMessage(code).isEmpty());
}

void TestExitCodes::flashResults_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("code");
    // Result 0 maps to 0, results 1 to 4 map to 32 to 35, and any other value, negative included,
    // maps to 30.
    QTest::newRow("success or stopped") << 0 << 0;
    QTest::newRow("firmware") << 1 << 32;
    QTest::newRow("os flash") << 2 << 33;
    QTest::newRow("invalid state") << 3 << 34;
    QTest::newRow("adb enumeration") << 4 << 35;
    QTest::newRow("other") << 5 << 30;
    QTest::newRow("negative") << -1 << 30;
}

void TestExitCodes::flashResults()
{
    QFETCH(int, result);
    QFETCH(int, code);
    QCOMPARE(ExitCode::forFlashResult(result), code);
}

void TestExitCodes::usageText()
{
    QFile golden(QStringLiteral(BNX_TEST_DATA_DIR "/kadrel-usage.txt"));
    QVERIFY(golden.open(QIODevice::ReadOnly));
    // The golden file ends with a newline that the constant lacks, so one newline is appended
    // before comparing.
    QCOMPARE(UsageText + QLatin1Char('\n'), QString::fromUtf8(golden.readAll()));
    QVERIFY(!UsageText.contains(QStringLiteral(".exe")));
    // A '%' left in the text would mean an unfilled QString::arg placeholder.
    QVERIFY(!UsageText.contains(QLatin1Char('%')));
    // The time-out's exit code, as the run really ends.
    QVERIFY(UsageText.contains(QStringLiteral("the tool exits with code %1\n").arg(ExitCode::Timeout)));
}

void TestExitCodes::versionLine()
{
    // Compared verbatim, build stamp included, so any change to the version or build text must be
    // made here as well.
    QCOMPARE(BrannoxVersion::versionLine(),
             QStringLiteral("Brannox V 4.4.4-0 Linux External (build on Wed Apr 23 12:39:53 UTC 2014)"));
}

QTEST_GUILESS_MAIN(TestExitCodes)
#include "tst_exitcodes.moc"
