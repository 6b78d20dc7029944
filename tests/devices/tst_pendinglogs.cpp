/*
 * Data-driven checks of two PendingLogs parsers: rootFailed, which judges what adbd prints when
 * asked to run as root, and evaluateEvents, which reduces the line-by-line JSON output of faultrec
 * getevent to one result constant. Each _data slot adds named rows, and Qt runs the paired slot
 * once per row to compare the parser's answer with the expected column.
 */
#include "PendingLogs.h"

#include <QtTest>

class TestPendingLogs : public QObject
{
    Q_OBJECT

private slots:
    void rootAnswer_data();
    void rootAnswer();
    void events_data();
    void events();
};

// Only the letters error, in any case and even inside a word as in terrors, mark a failure; the
// other adbd answers, a missing device and empty output all count as success.
void TestPendingLogs::rootAnswer_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("failed");
    QTest::newRow("already root") << "adbd is already running as root\n" << false;
    QTest::newRow("restarting") << "restarting adbd as root\n" << false;
    QTest::newRow("production build") << "adbd cannot run as root in production builds\n" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("device not found") << "adb: unable to connect for root: device 'X' not found\n" << false;
    QTest::newRow("Error capitalised") << "Error: closed\n" << true;
    QTest::newRow("error lower case") << "error: device offline\n" << true;
    QTest::newRow("ERROR upper case") << "ERROR\n" << true;
    QTest::newRow("inside a word") << "terrors\n" << true;
}

void TestPendingLogs::rootAnswer()
{
    QFETCH(QString, output);
    QFETCH(bool, failed);
    QCOMPARE(PendingLogs::rootFailed(output), failed);
}

void TestPendingLogs::events_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("result");

    const int toolFailed = PendingLogs::TOOL_FAILED;
    const int unsupported = PendingLogs::UNSUPPORTED;
    const int malformed = PendingLogs::MALFORMED;
    const int uploaded = PendingLogs::ALL_UPLOADED;
    const int pending = PendingLogs::NOT_UPLOADED;

    // Tool answers are matched with exact case: the capitalised not-found and Usage lines fall
    // through to malformed rather than getting their own codes.
    QTest::newRow("no faultrec") << "/system/bin/sh: faultrec: not found\n" << toolFailed;
    QTest::newRow("not found, other case") << "/system/bin/sh: Faultrec: not found\n" << malformed;
    QTest::newRow("checkArgs") << "checkArgs failed\n" << unsupported;
    QTest::newRow("usage") << "usage: faultrec getevent [--full] [-j]\n" << unsupported;
    QTest::newRow("usage, other case") << "Usage: faultrec getevent\n" << malformed;
    // Empty output, or lines made only of CR and LF, means nothing is pending.
    QTest::newRow("no lines") << "" << uploaded;
    QTest::newRow("blank lines only") << "\r\n\n\r\r\n" << uploaded;
    // An empty crashdir makes logsuploaded irrelevant, so this event passes; with a crash folder,
    // logs that are not uploaded keep it pending.
    QTest::newRow("uploaded, no crash folder, logs not uploaded")
        << "{\"uploaded\":1,\"logsuploaded\":0,\"crashdir\":\"\"}\n" << uploaded;
    QTest::newRow("uploaded, crash folder, logs uploaded")
        << "{\"uploaded\":1,\"logsuploaded\":1,\"crashdir\":\"/data/logs/crash0\"}\n" << uploaded;
    QTest::newRow("uploaded, crash folder, logs not uploaded")
        << "{\"uploaded\":1,\"logsuploaded\":0,\"crashdir\":\"/data/logs/crash0\"}\n" << pending;
    QTest::newRow("event not uploaded") << "{\"uploaded\":0,\"logsuploaded\":1,\"crashdir\":\"\"}\n" << pending;
    // uploaded 2 passes although the logs are not uploaded, so the logs check is tied to the value
    // 1, not to any non-zero value.
    QTest::newRow("uploaded 2 passes")
        << "{\"uploaded\":2,\"logsuploaded\":0,\"crashdir\":\"/data/logs/crash0\"}\n" << uploaded;
    // uploaded must be a JSON number with a whole value: any string and 0.5 are malformed, while
    // 1.0 reads as 1.
    QTest::newRow("uploaded as text") << "{\"uploaded\":\"yes\",\"logsuploaded\":1,\"crashdir\":\"\"}\n" << malformed;
    QTest::newRow("uploaded as numeric text") << "{\"uploaded\":\"0\",\"logsuploaded\":1,\"crashdir\":\"\"}\n"
                                              << malformed;
    QTest::newRow("uploaded not whole") << "{\"uploaded\":0.5,\"logsuploaded\":1,\"crashdir\":\"\"}\n" << malformed;
    QTest::newRow("uploaded 1.0 is 1") << "{\"uploaded\":1.0,\"logsuploaded\":0,\"crashdir\":\"c\"}\n" << pending;
    // logsuploaded is type-checked only when a crash folder makes it matter, so the text no passes
    // with an empty crashdir.
    QTest::newRow("logsuploaded as text, crash folder")
        << "{\"uploaded\":1,\"logsuploaded\":\"no\",\"crashdir\":\"c\"}\n" << malformed;
    QTest::newRow("logsuploaded as text, no crash folder")
        << "{\"uploaded\":1,\"logsuploaded\":\"no\",\"crashdir\":\"\"}\n" << uploaded;
    // All three keys must be present even when a value is unused, while extra keys are ignored.
    QTest::newRow("missing crashdir") << "{\"uploaded\":1,\"logsuploaded\":1}\n" << malformed;
    QTest::newRow("missing uploaded") << "{\"logsuploaded\":1,\"crashdir\":\"\"}\n" << malformed;
    QTest::newRow("missing logsuploaded") << "{\"uploaded\":0,\"crashdir\":\"\"}\n" << malformed;
    QTest::newRow("extra keys ignored")
        << "{\"id\":\"e1\",\"uploaded\":1,\"logsuploaded\":1,\"crashdir\":\"c\",\"type\":\"TOMBSTONE\"}\n" << uploaded;
    QTest::newRow("not JSON") << "Segmentation fault\n" << malformed;
    QTest::newRow("JSON array") << "[1,2]\n" << malformed;
    QTest::newRow("truncated object") << "{\"uploaded\":1,\n" << malformed;
    // Lines are read in order and the first pending line decides at once, so later garbage is
    // never seen; a passing line lets the scan go on to the garbage.
    QTest::newRow("second line not JSON, first decides")
        << "{\"uploaded\":0,\"logsuploaded\":0,\"crashdir\":\"\"}\nnot json\n" << pending;
    QTest::newRow("first passes, second malformed")
        << "{\"uploaded\":1,\"logsuploaded\":1,\"crashdir\":\"\"}\nnot json\n" << malformed;
    QTest::newRow("several lines with CR LF, last pending")
        << "{\"uploaded\":1,\"logsuploaded\":1,\"crashdir\":\"a\"}\r\n"
           "{\"uploaded\":1,\"logsuploaded\":1,\"crashdir\":\"\"}\r\n\r\n"
           "{\"uploaded\":1,\"logsuploaded\":0,\"crashdir\":\"b\"}\r\n" << pending;
    QTest::newRow("UTF-8 crash folder")
        << QString::fromUtf8("{\"uploaded\":1,\"logsuploaded\":1,\"crashdir\":\"/data/\xc3\xa9v\"}\n") << uploaded;
}

void TestPendingLogs::events()
{
    QFETCH(QString, output);
    QFETCH(int, result);
    QCOMPARE(int(PendingLogs::evaluateEvents(output)), result);
}

QTEST_GUILESS_MAIN(TestPendingLogs)
#include "tst_pendinglogs.moc"
