/*
 * Tests the flash statistics: how a result message and exit code are sorted into a kind, how a
 * kind becomes one semicolon-separated line, the counters and signals each result moves, and how
 * results are appended to a statistics file. The helpers build a device with a chosen serial, read
 * a file back as lines, and collect the first argument of each captured signal. Every test makes
 * its own FlashStats on the stack and lets it die at the end, because a second live instance
 * throws. File output is switched on through setSaveStatsFile or openStatsFile, and the tests
 * check it through the log messages that LogCapture collects.
 */
#include "FlashDevice.h"
#include "FlashStats.h"
#include "LogCapture.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Builds a device with SOC status, the given serial and a fixed port, so the statistics line shows
// that serial in its device column.
FlashDevicePtr deviceWithSocSerial(const QString& serial)
{
    FlashDevice::DeviceProp prop;
    prop.serial = serial;
    prop.port = FlashDevice::PortNumber(0x1012u, 0x02000000u, 2);
    prop.status = FlashDevice::SOC_STATUS;
    return FlashDevicePtr(new FlashDevice(prop, 0));
}

// Gives an empty list when the file cannot be opened. Splitting text that ends in a newline leaves
// one empty last element, which is dropped, so "a\nb\n" gives two lines, not three.
QStringList fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // after the final line end
    return lines;
}

// Keeps the int first argument of every captured emission in arrival order; emissions carrying 1
// and then 2 give {1, 2}.
QList<int> values(const QSignalSpy& spy)
{
    QList<int> result;
    for (const auto& call : spy)
        result << call.at(0).toInt();
    return result;
}

} // namespace

class TestFlashStats : public QObject
{
    Q_OBJECT

private slots:
    // Registers the types once, so signals that carry FlashDevice and LOGLEVEL values can be
    // recorded and queued.
    void initTestCase()
    {
        FlashDevice::registerMetaTypes();
        qRegisterMetaType<LOGLEVEL>("LOGLEVEL");
    }

    // Result 0 gives success unless the text holds "stopped" in any case (rows 64 to 66). The
    // failure rows map 1 to the IFWI detail and 4 to the ADB ENUM detail. With 2, the command
    // decides: a fastboot flash of radio, or the modem script, gives the modem detail; another
    // fastboot command, even by full path, gives the OS detail; an adb push gives none. Result 3
    // gives a plain FAIL with no detail.
    void classify_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("detail");

        QTest::newRow("success") << "Flash success" << 0 << "SUCCESS" << "SUCCESS";
        QTest::newRow("stopped") << "Flash stopped" << 0 << "INTERRUPTED" << "INTERRUPTED";
        QTest::newRow("stopped any case") << "flash STOPPED by user" << 0 << "INTERRUPTED" << "INTERRUPTED";
        QTest::newRow("ifwi") << "IFWI failed" << 1 << "FAIL" << "FAIL_IFWI";
        QTest::newRow("adb enum") << "ADB ENUM failed" << 4 << "FAIL" << "FAIL_ADB_ENUM";
        QTest::newRow("os command") << "fastboot -s ABC flash system \"/i/system.img\"" << 2 << "FAIL" << "FAIL_OS";
        QTest::newRow("radio before fastboot")
            << "fastboot -s ABC flash radio \"/i/radio.img\"" << 2 << "FAIL" << "FAIL_MODEM";
        QTest::newRow("modem script") << "adb -s ABC shell loadfw_modem.sh" << 2 << "FAIL" << "FAIL_MODEM";
        QTest::newRow("adb command") << "adb -s ABC push a /data/a" << 2 << "FAIL" << "";
        QTest::newRow("invalid state") << "Wrong device state" << 3 << "FAIL" << "";
        // Capitalised words with result 2 give no detail, so the command words match only in lower
        // case here, unlike the "stopped" check.
        QTest::newRow("words are case-sensitive") << "Fastboot ifwi adb enum" << 2 << "FAIL" << "";
        QTest::newRow("retry path") << "/usr/bin/fastboot -s ABC flash boot b.img" << 2 << "FAIL" << "FAIL_OS";
        // The same text as row 65 with a non-zero result is a plain failure, so the interrupted
        // kind needs result 0.
        QTest::newRow("stopped failure is a failure") << "Flash stopped" << 2 << "FAIL" << "";
    }

    // statusText supplies the status column and detailText the detail column, which is empty for
    // failures with no known cause.
    void classify()
    {
        QFETCH(QString, message);
        QFETCH(int, result);
        QFETCH(QString, status);
        QFETCH(QString, detail);
        const FlashStats::Kind kind = FlashStats::classify(message, result);
        QCOMPARE(FlashStats::statusText(kind), status);
        QCOMPARE(FlashStats::detailText(kind), detail);
    }

    // A line is date;time;device;status;detail. In the device column a ';' becomes ',' and each
    // '\n' or '\r' becomes a space, so "SOC\n0001\r" turns into "SOC 0001 " and the line keeps
    // five fields. "?" and an empty serial pass through unchanged, and an empty detail leaves a
    // trailing ';'.
    void lineFormat_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("line");

        QTest::newRow("success") << "SOC00001" << int(FlashStats::Success)
                                 << "2026.03.07;09:05:01;SOC00001;SUCCESS;SUCCESS";
        QTest::newRow("interrupted") << "SOC00001" << int(FlashStats::Interrupted)
                                     << "2026.03.07;09:05:01;SOC00001;INTERRUPTED;INTERRUPTED";
        QTest::newRow("unknown failure") << "SOC00001" << int(FlashStats::OtherFailure)
                                         << "2026.03.07;09:05:01;SOC00001;FAIL;";
        QTest::newRow("no device") << "?" << int(FlashStats::OsFailure) << "2026.03.07;09:05:01;?;FAIL;FAIL_OS";
        QTest::newRow("empty serial") << "" << int(FlashStats::ModemFailure)
                                      << "2026.03.07;09:05:01;;FAIL;FAIL_MODEM";
        QTest::newRow("semicolon") << "SOC;0001" << int(FlashStats::IfwiFailure)
                                   << "2026.03.07;09:05:01;SOC,0001;FAIL;FAIL_IFWI";
        QTest::newRow("newline") << "SOC\n0001\r" << int(FlashStats::AdbEnumFailure)
                                 << "2026.03.07;09:05:01;SOC 0001 ;FAIL;FAIL_ADB_ENUM";
    }

    void lineFormat()
    {
        QFETCH(QString, device);
        QFETCH(int, kind);
        QFETCH(QString, line);
        // Date and time are passed in so the expected text is fixed; the kind travels through the
        // table as int and is cast back.
        QCOMPARE(FlashStats::statsLine(QDate(2026, 3, 7), QTime(9, 5, 1), device, FlashStats::Kind(kind)), line);
    }

    // A second construction while one FlashStats lives throws SingletonException, and the
    // registered instance still points at the first object.
    void secondInstanceThrows()
    {
        FlashStats stats;
        QVERIFY_THROWS_EXCEPTION(SingletonException, FlashStats());
        QCOMPARE(Singleton<FlashStats>::instance(), &stats);
    }

    // With nothing configured, the path is a fixed file name directly under the home directory.
    void defaultPathIsInHome()
    {
        FlashStats stats;
        QCOMPARE(stats.getStatsFilePath(), QDir::homePath() + "/zandor-stats.csv");
    }

    // Five results go in: success, interrupted, a radio flash (modem), an adb push (plain failure)
    // and an IFWI failure with a null device. phoneFlashed sends the running total each time, 1 to
    // 5. phoneFlashFailure counts every failure kind, 1 to 3. Each specific signal fires only for
    // its own kind, so the OS and ADB ENUM spies stay empty.
    void countsAndSignals()
    {
        FlashStats stats;
        QSignalSpy flashed(&stats, &FlashStats::phoneFlashed);
        QSignalSpy success(&stats, &FlashStats::phoneFlashedSuccessfully);
        QSignalSpy interrupted(&stats, &FlashStats::phoneFlashInterrupted);
        QSignalSpy failure(&stats, &FlashStats::phoneFlashFailure);
        QSignalSpy modem(&stats, &FlashStats::phoneFlashModemFailure);
        QSignalSpy os(&stats, &FlashStats::phoneFlashOsFailure);
        QSignalSpy ifwi(&stats, &FlashStats::phoneFlashIFWIFailure);
        QSignalSpy adbEnum(&stats, &FlashStats::phoneFlashAdbEnumFailure);

        const FlashDevicePtr device = deviceWithSocSerial("SOC00001");
        stats.handleResult(device, "Flash success", 0);
        stats.handleResult(device, "Flash stopped", 0);
        stats.handleResult(device, "fastboot -s X flash radio r.img", 2);
        stats.handleResult(device, "adb -s X push a b", 2);
        // A null device is accepted and still counted.
        stats.handleResult(FlashDevicePtr(), "IFWI failed", 1);

        QCOMPARE(values(flashed), QList<int>({1, 2, 3, 4, 5}));
        QCOMPARE(values(success), QList<int>({1}));
        QCOMPARE(values(interrupted), QList<int>({1}));
        QCOMPARE(values(failure), QList<int>({1, 2, 3}));
        QCOMPARE(values(modem), QList<int>({1}));
        QCOMPARE(values(ifwi), QList<int>({1}));
        QVERIFY(os.isEmpty());
        QVERIFY(adbEnum.isEmpty());
        QCOMPARE(stats.getFailureCount(), 3);
        QCOMPARE(stats.getModemFailureCount(), 1);
        QCOMPARE(stats.getOsFailureCount(), 0);
    }

    void resetEmitsEveryCounterInOrder()
    {
        FlashStats stats;
        stats.handleResult(FlashDevicePtr(), "fastboot x", 2);
        QStringList order;
        // Makes one slot per signal that appends "name=value", for example "failure=0".
        const auto record = [&order](const char* name) { return [&order, name](int v) { order << QString("%1=%2").arg(name).arg(v); }; };
        connect(&stats, &FlashStats::phoneFlashed, this, record("flashed"));
        connect(&stats, &FlashStats::phoneFlashedSuccessfully, this, record("success"));
        connect(&stats, &FlashStats::phoneFlashInterrupted, this, record("interrupted"));
        connect(&stats, &FlashStats::phoneFlashFailure, this, record("failure"));
        connect(&stats, &FlashStats::phoneFlashIFWIFailure, this, record("ifwi"));
        connect(&stats, &FlashStats::phoneFlashAdbEnumFailure, this, record("adbEnum"));
        connect(&stats, &FlashStats::phoneFlashModemFailure, this, record("modem"));
        connect(&stats, &FlashStats::phoneFlashOsFailure, this, record("os"));
        stats.do_reset();
        QCOMPARE(order, QStringList({"flashed=0", "success=0", "interrupted=0", "failure=0", "ifwi=0", "adbEnum=0",
                                     "modem=0", "os=0"}));
        QCOMPARE(stats.getFlashedCount(), 0);
        QCOMPARE(stats.getOsFailureCount(), 0);
    }

    // The result given before the file is enabled is not written: three lines and three pairs of
    // write messages come from the three later results. A null device writes "?", and a serial
    // with ';' and a newline comes out as "SOC,0002 X".
    void fileReceivesOneLinePerResult()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("stats.csv");
        FlashStats stats;
        LogCapture log;
        stats.handleResult(deviceWithSocSerial("BEFORE"), "Flash success", 0); // no file yet
        stats.setSaveStatsFile(true, path);
        QCOMPARE(log.count(INFO, "FlashStats saves the logs into " + path), 1);

        stats.handleResult(deviceWithSocSerial("SOC00001"), "Flash stopped", 0);
        stats.handleResult(FlashDevicePtr(), "ADB ENUM failed", 4);
        stats.handleResult(deviceWithSocSerial("SOC;0002\nX"), "adb -s X push a b", 2);

        const QStringList lines = fileLines(path);
        QCOMPARE(lines.size(), 3);
        // Checks only the shape of the stamp, because the real time is the clock at the moment of
        // writing.
        const QRegularExpression stamp("^\\d{4}\\.\\d{2}\\.\\d{2};\\d{2}:\\d{2}:\\d{2};");
        for (const QString& line : lines)
            QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
        QVERIFY(lines.at(0).endsWith(";SOC00001;INTERRUPTED;INTERRUPTED"));
        QVERIFY(lines.at(1).endsWith(";?;FAIL;FAIL_ADB_ENUM"));
        QVERIFY2(lines.at(2).endsWith(";SOC,0002 X;FAIL;"), qPrintable(lines.at(2)));
        QCOMPARE(log.count(INFO, "Writing flash result to the statistic file ..."), 3);
        QCOMPARE(log.count(INFO, "added to the statistic file"), 3);
    }

    // openStatsFile appends and does not truncate: the existing line stays first and the new
    // result becomes the second line.
    void appendsToAnExistingFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("stats.csv");
        writeTestFile(path, "old line\n");
        FlashStats stats;
        QVERIFY(stats.openStatsFile(path));
        stats.handleResult(FlashDevicePtr(), "Flash success", 0);
        const QStringList lines = fileLines(path);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), QString("old line"));
    }

    // Opening the same path again only logs that it is already in use, and one handle is kept, so
    // one result writes exactly one line and not two.
    void sameFileTwiceKeepsIt()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("stats.csv");
        FlashStats stats;
        LogCapture log;
        QVERIFY(stats.openStatsFile(path));
        QVERIFY(stats.openStatsFile(path));
        QCOMPARE(log.count(INFO, "FlashStats already saves the logs into " + path), 1);
        stats.handleResult(FlashDevicePtr(), "Flash success", 0);
        QCOMPARE(fileLines(path).size(), 1);
    }

    // A path inside a folder that does not exist fails to open. The call returns false and logs an
    // ERROR, and the earlier file stays the target.
    void unopenableFileKeepsThePreviousOne()
    {
        QTemporaryDir dir;
        const QString good = dir.filePath("stats.csv");
        const QString bad = dir.filePath("missing-folder/stats.csv");
        FlashStats stats;
        LogCapture log;
        QVERIFY(stats.openStatsFile(good));
        QVERIFY(!stats.openStatsFile(bad));
        QCOMPARE(log.count(ERROR, "FlashStats cannot open " + bad + " file"), 1);
        QCOMPARE(stats.getStatsFilePath(), good);
        stats.handleResult(FlashDevicePtr(), "Flash success", 0);
        QCOMPARE(fileLines(good).size(), 1);
    }

    // Turning saving off stops the writing but not the counting: two results are counted and only
    // the first is in the file.
    void disablingStopsWriting()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("stats.csv");
        FlashStats stats;
        LogCapture log;
        stats.setSaveStatsFile(true, path);
        stats.handleResult(FlashDevicePtr(), "Flash success", 0);
        stats.setSaveStatsFile(false, QString());
        QCOMPARE(log.count(INFO, "FlashStats saving the logs disabled"), 1);
        stats.handleResult(FlashDevicePtr(), "Flash success", 0);
        QCOMPARE(fileLines(path).size(), 1);
        QCOMPARE(stats.getFlashedCount(), 2);
    }
};

QTEST_GUILESS_MAIN(TestFlashStats)
#include "tst_flashstats.moc"
