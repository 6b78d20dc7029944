// The status lines of the Vantix download library and flash tool: how each
// line is taken apart, and what the process-wide relay emits for it.

#include "FirmwareTestHelpers.h"
#include "QIFWIFlashThread.h"
#include "VantixStatusLine.h"

#include <QTest>
#include <QThread>

class TestVantixStatusLine : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void batteryLine_data();
    void batteryLine();
    void relayEmitsBatteryBeforeLog();
    void relayEmitsNothingForEmptyText_data();
    void relayEmitsNothingForEmptyText();
    void relayNullSerialWhenLineNamesNone();
    void relayParsesLinesOfManyThreadsWhole();
};

// Together the rows fix the parser's rules. The serial follows a case-sensitive "USBSN:" after any
// whitespace and ends at the first non-alphanumeric character; every copy of it is cut out, and
// "-1" means none. The kind comes from the marker: VANTIX-LOG (DEBUG) before VANTIX-STATUS before
// VANTIX-PROGRESS (both INFO), otherwise "VANTIX" at DEBUG. Only the chosen marker is cut; the
// text is then trimmed and its leading dashes dropped.
void TestVantixStatusLine::parse_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("text");

    QTest::newRow("status with serial") << "VANTIX-STATUS--Downloading FW USBSN: ABC123" << "ABC123"
                                        << "VANTIX-STATUS" << int(INFO) << "Downloading FW";
    QTest::newRow("progress") << "VANTIX-PROGRESS--50 USBSN: SOC00001" << "SOC00001" << "VANTIX-PROGRESS"
                              << int(INFO) << "50";
    QTest::newRow("log without serial") << "VANTIX-LOG--usb handle opened" << "-1" << "VANTIX-LOG" << int(DEBUG)
                                        << "usb handle opened";
    QTest::newRow("serial first, tabs and CR") << " \tUSBSN:\t\r\nX9y8 VANTIX-STATUS--FW done\r" << "X9y8"
                                               << "VANTIX-STATUS" << int(INFO) << "FW done";
    QTest::newRow("no marker") << "  opening device  " << "-1" << "VANTIX" << int(DEBUG) << "opening device";
    QTest::newRow("no marker keeps inner dashes") << "a--b USBSN: S1" << "S1" << "VANTIX" << int(DEBUG) << "a--b";
    QTest::newRow("markers are case-sensitive") << "vantix-status--x" << "-1" << "VANTIX" << int(DEBUG)
                                                << "vantix-status--x";
    // Cutting VANTIX-LOG from "VANTIX-STATUS VANTIX-LOG--both" leaves "VANTIX-STATUS --both".
    // Those dashes are not at the start, so they stay.
    QTest::newRow("log marker wins over status") << "VANTIX-STATUS VANTIX-LOG--both" << "-1" << "VANTIX-LOG"
                                                 << int(DEBUG) << "VANTIX-STATUS --both";
    QTest::newRow("status wins over progress") << "VANTIX-PROGRESS VANTIX-STATUS 7" << "-1" << "VANTIX-STATUS"
                                               << int(INFO) << "VANTIX-PROGRESS  7";
    // The serial is AB. Cutting "USBSN: AB" and the marker leaves "--x -12", whose leading dashes
    // go, giving "x -12".
    QTest::newRow("serial stops at a non-alphanumeric") << "VANTIX-LOG--x USBSN: AB-12" << "AB" << "VANTIX-LOG"
                                                        << int(DEBUG) << "x -12";
    QTest::newRow("every copy of the serial goes") << "USBSN: A1 VANTIX-LOG--x USBSN: A1" << "A1" << "VANTIX-LOG"
                                                   << int(DEBUG) << "x";
    // The dashes go but the space after them stays, because trimming comes before the dashes are
    // dropped.
    QTest::newRow("leading dashes after the marker") << "VANTIX-STATUS ---- - done" << "-1" << "VANTIX-STATUS"
                                                     << int(INFO) << " - done";
    QTest::newRow("lower-case usbsn is text") << "VANTIX-LOG--usbsn: A1" << "-1" << "VANTIX-LOG" << int(DEBUG)
                                              << "usbsn: A1";
}

// Every row must parse as valid, and none of them counts as a battery line.
void TestVantixStatusLine::parse()
{
    QFETCH(QString, line);
    const VantixStatusLine parsed = parseVantixStatusLine(line);
    QVERIFY(parsed.valid);
    QTEST(parsed.serial, "serial");
    QTEST(parsed.kind, "kind");
    QTEST(int(parsed.level), "level");
    QTEST(parsed.text, "text");
    QVERIFY(!parsed.batteryLow);
}

// A case-sensitive BATI anywhere marks a line low. batteryText is then the whole line, marker
// kept, with the serial part cut off; otherwise it is empty.
void TestVantixStatusLine::batteryLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("low");
    QTest::addColumn<QString>("batteryText");

    QTest::newRow("BATI with serial") << "VANTIX-STATUS--BATI: battery too low (3%) USBSN: SOC1" << true
                                      << "VANTIX-STATUS--BATI: battery too low (3%)";
    QTest::newRow("BATI without marker") << "BATI 2%" << true << "BATI 2%";
    QTest::newRow("bati is not BATI") << "VANTIX-STATUS--bati low" << false << "";
    QTest::newRow("no battery word") << "VANTIX-STATUS--Downloading FW" << false << "";
}

void TestVantixStatusLine::batteryLine()
{
    QFETCH(QString, line);
    const VantixStatusLine parsed = parseVantixStatusLine(line);
    QVERIFY(parsed.valid);
    QTEST(parsed.batteryLow, "low");
    QTEST(parsed.batteryText, "batteryText");
}

// Each line emits its battery signal before its log signal. The second line shows that a
// VANTIX-LOG line with BATI also gets one. For a line with no serial, the battery signal carries
// "-1" while the log signal carries a null string, written <null>.
void TestVantixStatusLine::relayEmitsBatteryBeforeLog()
{
    RelayLines relay;
    QIFWIFlashThread::parseVantixLine(QStringLiteral("VANTIX-STATUS--BATI low battery USBSN: SOC7"));
    QIFWIFlashThread::parseVantixLine(QStringLiteral("VANTIX-LOG--BATI unknown board"));
    const QStringList expected = {
        QStringLiteral("battery SOC7 VANTIX-STATUS--BATI low battery"),
        QStringLiteral("log %1 SOC7 VANTIX-STATUS BATI low battery").arg(int(INFO)),
        QStringLiteral("battery -1 VANTIX-LOG--BATI unknown board"),
        QStringLiteral("log %1 <null> VANTIX-LOG BATI unknown board").arg(int(DEBUG)),
    };
    QCOMPARE(relay.all(), expected);
}

// A line whose text is empty once blanks and every copy of the serial are cut is invalid, and the
// relay emits nothing for it.
void TestVantixStatusLine::relayEmitsNothingForEmptyText_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("empty") << "";
    QTest::newRow("blanks") << " \t\r\n ";
    QTest::newRow("only a serial") << "  USBSN: SOC00001 ";
    QTest::newRow("the same serial twice") << "USBSN: A1 USBSN: A1";
}

void TestVantixStatusLine::relayEmitsNothingForEmptyText()
{
    QFETCH(QString, line);
    RelayLines relay;
    QIFWIFlashThread::parseVantixLine(line);
    QVERIFY(!parseVantixStatusLine(line).valid);
    QCOMPARE(relay.all(), QStringList());
}

void TestVantixStatusLine::relayNullSerialWhenLineNamesNone()
{
    // Starting from a non-null value makes the check fail if the signal never arrives. The direct
    // connection runs the lambda inside vantixStatusCallback, before disconnect.
    QString serial = QStringLiteral("unset");
    const auto connection = connect(ifwiRelay(), &QIFWIFlashThread::ifwi_log_vantix, this,
                                    [&serial](LOGLEVEL, const QString& s, const QString&, const QString&) { serial = s; },
                                    Qt::DirectConnection);
    vantixStatusCallback("VANTIX-STATUS--no serial here");
    disconnect(connection);
    QVERIFY(serial.isNull());
}

// Lines parsed from several threads at once each arrive whole.
void TestVantixStatusLine::relayParsesLinesOfManyThreadsWhole()
{
    RelayLines relay;
    // 4 threads of 200 lines make 800 signals. Each thread's lines must arrive whole and in that
    // thread's own order.
    constexpr int threads = 4;
    constexpr int linesPerThread = 200;
    QList<QThread*> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop variable moves on before the threads run.
        workers.append(QThread::create([t] {
            for (int i = 0; i < linesPerThread; ++i) {
                const QByteArray line = QStringLiteral("VANTIX-PROGRESS--%1 USBSN: DEV%2").arg(i).arg(t).toLocal8Bit();
                vantixStatusCallback(line.constData());
            }
        }));
        workers.last()->start();
    }
    for (QThread* worker : workers) {
        QVERIFY(worker->wait(30000));
        delete worker;
    }
    const QStringList lines = relay.all();
    QCOMPARE(lines.size(), threads * linesPerThread);
    for (int t = 0; t < threads; ++t) {
        // The spaces around the name keep each filter to one device, so DEV1 cannot match another
        // name that contains it.
        const QStringList ofDevice = lines.filter(QStringLiteral(" DEV%1 ").arg(t));
        QCOMPARE(ofDevice.size(), linesPerThread);
        for (int i = 0; i < linesPerThread; ++i)
            QCOMPARE(ofDevice.at(i), QStringLiteral("log %1 DEV%2 VANTIX-PROGRESS %3").arg(int(INFO)).arg(t).arg(i));
    }
}

QTEST_GUILESS_MAIN(TestVantixStatusLine)
#include "tst_vantixstatusline.moc"
