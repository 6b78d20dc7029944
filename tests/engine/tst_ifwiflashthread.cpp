// The firmware flash worker in both modes: the calls to the download
// library and their order, retries and allocation failure (library mode);
// the tool's arguments, its output, exit codes and a stop (tool mode).

#include "DeviceLab.h"
#include "FirmwareTestHelpers.h"
#include "GlobalValues.h"
#include "ProcessState.h"
#include "QIFWIFlashThread.h"
#include "vantixdldrapi.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <cstring>
#include <functional>

namespace {

// A download library that records the calls and fails the first
// `failures` downloads.
class RecordingDownloader final : public VantixDownloader
{
public:
    // Each library call is stored as "name|arg|..." in call order, so tests can compare the whole
    // sequence exactly.
    QStringList calls;
    // The number of downloads still to fail; finish lowers it on each failure, so 1 fails the
    // first call and lets the second succeed.
    int failures = 0;
    QList<QByteArray> statusLines;
    // Runs inside each download call.
    std::function<void()> duringCall;

    bool downloadSolo(const char* fwDnx, const char* ifwi, const char* osDnx, const char* kboot,
                      const char* gpFlag, const char* softfuse) override
    {
        calls.append(QStringLiteral("downloadSolo|%1|%2|%3|%4|%5|%6")
                         .arg(fwDnx, ifwi, osDnx, kboot, gpFlag, softfuse));
        return finish();
    }
    bool downloadMulti(const char* fwDnx, const char* ifwi, const char* osDnx, const char* kboot,
                       const char* gpFlag, const char* serial, const char* softfuse) override
    {
        calls.append(QStringLiteral("downloadMulti|%1|%2|%3|%4|%5|%6|%7")
                         .arg(fwDnx, ifwi, osDnx, kboot, gpFlag, serial, softfuse));
        return finish();
    }
    // Keeps the callback so finish can pass a status line through it during each download. Also
    // records whether a callback was given and the reserved value.
    void setStatusCallback(VantixStatusCallback cb, int reserved) override
    {
        callback = cb;
        calls.append(QStringLiteral("setStatusCallback|%1|%2").arg(cb ? "set" : "null").arg(reserved));
    }
    void setOptionA(int value) override { calls.append(QStringLiteral("setOptionA|%1").arg(value)); }
    void setMiscDnx(int enable, const char* path) override
    {
        calls.append(QStringLiteral("setMiscDnx|%1|%2").arg(enable).arg(path));
    }
    const char* getVersion() override { return "recording"; }
    void getLastError(VantixErrorInfo* info) override
    {
        calls.append(QStringLiteral("getLastError"));
        // The code and text here are what the error log in the retry tests expects.
        info->code = 4242;
        // A full buffer without its NUL: the worker reads at most the buffer.
        std::memset(info->text, 'x', sizeof(info->text));
        std::memcpy(info->text, "  cable pulled  ", 16);
    }
    void setOptionB(int value) override { calls.append(QStringLiteral("setOptionB|%1").arg(value)); }
    void setWipeIfwi(int enable) override { calls.append(QStringLiteral("setWipeIfwi|%1").arg(enable)); }

private:
    // Runs in this order: first the test's hook, so a stop can be asked for while a call is
    // running; then one status line through the callback; then a failure while any remain to be
    // spent.
    bool finish()
    {
        if (duringCall)
            duringCall();
        if (callback)
            callback("VANTIX-STATUS--Downloading FW USBSN: SOC00001");
        if (failures > 0) {
            --failures;
            return false;
        }
        return true;
    }

    VantixStatusCallback callback = nullptr;
};

// The worker with its library seams replaced (a null downloader is an
// allocation failure); pauses are recorded, not slept.
class TestableWorker : public QIFWIFlashThread
{
public:
    // The worker does not own the downloader. Each test keeps it on the stack, and runToEnd waits
    // for the pool, so the downloader outlives every call.
    TestableWorker(QObject* manager, FlashDevicePtr device, RecordingDownloader* downloader)
        : QIFWIFlashThread(manager, std::move(device)), downloader(downloader)
    {
    }
    // The real download library, pauses still recorded.
    TestableWorker(QObject* manager, FlashDevicePtr device)
        : QIFWIFlashThread(manager, std::move(device)), realLibrary(true)
    {
    }

    // Static, so the tests can still read them after the run, when the worker object may already
    // be gone; init clears them.
    static QList<int> pauses;
    static int deallocations;

protected:
    // In recording mode this returns the test's downloader, which is null for the
    // allocation-failure test.
    VantixDownloader* allocDownloader() override
    {
        return realLibrary ? QIFWIFlashThread::allocDownloader() : downloader;
    }
    // Counts every release but passes it on only in real-library mode, because the recording
    // downloader lives on the test's stack. libraryAllocationFailure expects 0, so a null
    // downloader is never released.
    void deallocDownloader(VantixDownloader* d) override
    {
        ++deallocations;
        if (realLibrary)
            QIFWIFlashThread::deallocDownloader(d);
    }
    // Records the requested milliseconds instead of waiting, so the retry tests run quickly and
    // can check for 1000 per retry.
    void pauseBeforeNextAttempt(int ms) override { pauses.append(ms); }

private:
    RecordingDownloader* downloader = nullptr;
    bool realLibrary = false;
};

QList<int> TestableWorker::pauses;
int TestableWorker::deallocations = 0;

} // namespace

// Stands in for the FlashManager: records the worker's blocking calls.
class FakeFirmwareManager : public QObject
{
    Q_OBJECT

public:
    // One entry per manager call in arrival order; runToEnd waits until the last entry starts with
    // "finished".
    QStringList events;

public slots:
    // Notes a null device separately, so a test would show if the device pointer were lost.
    void do_ifwi_flash_started(QSharedPointer<FlashDevice> device)
    {
        events.append(device ? QStringLiteral("started") : QStringLiteral("started <no device>"));
    }
    // Two booleans in a fixed format, for example "finished stopped=1 failed=1" after a stop.
    void do_ifwi_flash_finished(QSharedPointer<FlashDevice> device, bool stopped, bool failed)
    {
        events.append(QStringLiteral("finished stopped=%1 failed=%2%3")
                          .arg(stopped ? "1" : "0", failed ? "1" : "0", device ? "" : " <no device>"));
    }
};

// The tests change global mode flags and PATH. init and cleanup put them back, so each test starts
// in library mode with multi-SoC and wipe off.
class TestIfwiFlashThread : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void downloadSerial_data();
    void downloadSerial();
    void toolArguments_data();
    void toolArguments();

    void libraryCallOrderOnSuccess();
    void libraryMultiInterfaceWithSerial();
    void libraryThreeFailedAttempts_data();
    void libraryThreeFailedAttempts();
    void librarySecondAttemptSucceeds();
    void libraryStopEndsTheAttempts();
    void libraryAllocationFailure();
    void libraryWithoutBackendFailsClearly();

    void toolReceivesItsArguments();
    void toolOutputLinesAndRemainder();
    void toolNonZeroExitFails_data();
    void toolNonZeroExitFails();
    void toolBeyondTheLimitFails();
    void toolThatCannotStartFails();
    void toolWithoutBackendFailsClearly();
    void stopKillsTheTool();
    void stopBeforeTheToolStarted();

    void libraryFlashesSimulatedBoard();
    void libraryRetriesOnSimulatedFailures_data();
    void libraryRetriesOnSimulatedFailures();
    void toolFlashesSimulatedBoard_data();
    void toolFlashesSimulatedBoard();
    void stopKillsToolWaitingForBoard();

private:
    // Runs the worker on a pool thread until the manager heard of its end.
    void runToEnd(QIFWIFlashThread* worker);
    // Asks the device's running worker to stop; it must report a stopped
    // failure and leave the tool process `pid` ended.
    void stopEndsTool(const FlashDevicePtr& device, qint64 pid);
    QString writeFakeTool(const QByteArray& body);
    void putFirstOnPath(const QString& folder);

    // Created under BNX_TEST_TMP when that is set, otherwise under the system temp folder; every
    // test makes its own subfolders here.
    QTemporaryDir dir{QDir(qEnvironmentVariable("BNX_TEST_TMP", QDir::tempPath())).filePath("fw-XXXXXX")};
    FakeFirmwareManager manager;
    // A private pool, so cleanup and runToEnd wait only for this test's workers.
    QThreadPool pool;
    // Saved in init and restored in cleanup, because the tool tests put their own folders first on
    // PATH.
    QByteArray savedPath;
};

// Resets the globals and static records that earlier tests may have changed, and unsets
// DEVSIM_STATE before each test.
void TestIfwiFlashThread::init()
{
    ifwiToolMode = false;
    singleSocDeviceMode = false;
    ifwiWipeOption = false;
    manager.events.clear();
    TestableWorker::pauses.clear();
    TestableWorker::deallocations = 0;
    savedPath = qgetenv("PATH");
    qunsetenv("DEVSIM_STATE");
}

// Waits for the pool first, so no worker is still reading PATH or the timeout while they are
// restored. The timeout is reset because toolBeyondTheLimitFails lowers it.
void TestIfwiFlashThread::cleanup()
{
    QVERIFY(pool.waitForDone(60000));
    qputenv("PATH", savedPath);
    QIFWIFlashThread::toolTimeoutMs = QIFWIFlashThread::TOOL_TIMEOUT_MS;
}

// QTRY_VERIFY_WITH_TIMEOUT keeps processing events, which lets the worker's calls from the pool
// thread reach the manager. Waiting for the pool afterwards makes sure run has returned before the
// test asserts anything.
void TestIfwiFlashThread::runToEnd(QIFWIFlashThread* worker)
{
    pool.start(worker);
    QTRY_VERIFY_WITH_TIMEOUT(!manager.events.isEmpty() && manager.events.last().startsWith("finished"), 60000);
    QVERIFY(pool.waitForDone(60000));
}

// Takes the worker that is attached to the device while it runs; after the stop it expects exactly
// two events and the process gone.
void TestIfwiFlashThread::stopEndsTool(const FlashDevicePtr& device, qint64 pid)
{
    QIFWIFlashThread* worker = device->getIfwiFlashWorker();
    QVERIFY(worker);
    worker->requestStop();
    QTRY_VERIFY_WITH_TIMEOUT(manager.events.size() == 2, 30000);
    QCOMPARE(manager.events, QStringList({"started", "finished stopped=1 failed=1"}));
    QVERIFY(pool.waitForDone(30000));
    QVERIFY(!RunningTools::running(pid));
}

// One folder per test function, so tests do not overwrite each other's script. The folder is
// returned for use on PATH.
QString TestIfwiFlashThread::writeFakeTool(const QByteArray& body)
{
    const QString folder = dir.filePath(QStringLiteral("tool-%1").arg(QTest::currentTestFunction()));
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/vantixFlashTool");
    writeTestScript(path, "#!/bin/sh\n" + body);
    return folder;
}

// Putting the folder first means its tool is found before any other; the ':' separator follows the
// Unix PATH form.
void TestIfwiFlashThread::putFirstOnPath(const QString& folder)
{
    qputenv("PATH", folder.toLocal8Bit() + ':' + savedPath);
}

// In library mode the serial is passed unless it is empty or holds '&' or '?', in which case "-1"
// is used, and single-SoC mode is ignored. In tool mode, single-SoC mode and '&' both give "-1".
void TestIfwiFlashThread::downloadSerial_data()
{
    QTest::addColumn<QString>("socSerial");
    QTest::addColumn<bool>("toolMode");
    QTest::addColumn<bool>("singleSoc");
    QTest::addColumn<QString>("expected");

    QTest::newRow("library, serial") << "SOC00001" << false << false << "SOC00001";
    QTest::newRow("library ignores single-SoC mode") << "SOC00001" << false << true << "SOC00001";
    QTest::newRow("library, empty") << "" << false << false << "-1";
    QTest::newRow("library, ampersand") << "5&1A2B" << false << false << "-1";
    QTest::newRow("library, question mark") << "SOC?" << false << false << "-1";
    QTest::newRow("tool, serial") << "SOC00001" << true << false << "SOC00001";
    QTest::newRow("tool, single-SoC mode") << "SOC00001" << true << true << "-1";
    QTest::newRow("tool, ampersand") << "A&B" << true << false << "-1";
}

void TestIfwiFlashThread::downloadSerial()
{
    QFETCH(QString, socSerial);
    QFETCH(bool, toolMode);
    QFETCH(bool, singleSoc);
    QTEST(QIFWIFlashThread::downloadSerial(socSerial, toolMode, singleSoc), "expected");
}

// Nine arguments: serial, four image paths, flag, the two optional images or "none" each, and "1"
// or "0" for wipe. A path with a space and the flag "0x1 2" each stay one element.
void TestIfwiFlashThread::toolArguments_data()
{
    QTest::addColumn<bool>("extras");
    QTest::addColumn<bool>("wipe");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("no XXR_DNX, no SOFTFUSE")
        << false << false
        << QStringList{"-1", "/f/fw dnx.bin", "/f/ifwi.bin", "/f/os.bin", "/f/kboot.img", "0x1 2", "none", "none", "0"};
    QTest::newRow("all images, wipe")
        << true << true
        << QStringList{"-1", "/f/fw dnx.bin", "/f/ifwi.bin", "/f/os.bin", "/f/kboot.img", "0x1 2", "/f/xxr.bin",
                       "/f/sf.bin", "1"};
}

void TestIfwiFlashThread::toolArguments()
{
    QFETCH(bool, extras);
    QFETCH(bool, wipe);
    FlashDevice::FirmwareFiles files{"/f/fw dnx.bin", "/f/ifwi.bin", "/f/os.bin", {}, "/f/kboot.img", {}};
    if (extras) {
        files.xxrDnx = QStringLiteral("/f/xxr.bin");
        files.softfuse = QStringLiteral("/f/sf.bin");
    }
    QTEST(QIFWIFlashThread::toolArguments(QStringLiteral("-1"), files, QStringLiteral("0x1 2"), wipe), "expected");
}

// The '&' in the serial makes the worker use the solo interface with no serial. The fixed setup
// calls come before the download, misc DnX is off with an empty path, and the flag comes from the
// helper's flash file. Success leaves no pauses, one release and no worker on the device. The
// status line is logged for SOC00001, the serial from its USBSN, not the device's own serial.
void TestIfwiFlashThread::libraryCallOrderOnSuccess()
{
    const QString folder = dir.filePath(QStringLiteral("order"));
    const auto device = socDevice(QStringLiteral("5&SOC"), firmwareFlashFile(folder, {}));
    RecordingDownloader downloader;
    LogCapture logs;
    RelayLines relay;
    runToEnd(new TestableWorker(&manager, device, &downloader));

    // The worker passes absolute paths, so the expected strings are built from the absolute folder
    // plus '/'.
    const QString f = QDir(folder).absolutePath() + QLatin1Char('/');
    const QStringList expected = {
        "setOptionA|40", "setOptionB|1", "setStatusCallback|set|0", "setWipeIfwi|0", "setMiscDnx|0|",
        QStringLiteral("downloadSolo|%1fw_dnx.bin|%1ifwi.bin|%1os_dnx.bin|%1kboot.img|0x80000045|").arg(f)};
    QCOMPARE(downloader.calls, expected);
    QCOMPARE(manager.events, QStringList({"started", "finished stopped=0 failed=0"}));
    QCOMPARE(TestableWorker::deallocations, 1);
    QCOMPARE(TestableWorker::pauses, QList<int>());
    QCOMPARE(logs.countExactly(DEBUG, "Flash ifwi with GPFlag 0x80000045"), 1);
    QCOMPARE(logs.countExactly(INFO, "Disabling Vantix wipe out ifwi option"), 1);
    QCOMPARE(logs.countExactly(INFO, "Disabling Vantix Misc DnX"), 1);
    QCOMPARE(logs.countExactly(INFO, "Using Vantix Solo interface (new API)"), 1);
    QCOMPARE(logs.countExactly(INFO, "Vantix Soft Fuse not set"), 1);
    QCOMPARE(relay.all(), QStringList{QStringLiteral("log %1 SOC00001 VANTIX-STATUS Downloading FW").arg(int(INFO))});
    QVERIFY(!device->getIfwiFlashWorker());
}

// The wipe flag and these helper options bring in the xxr_dnx.bin and softfuse.bin images and flag
// 0x2, as the expected calls show. A plain serial selects the multi interface with the serial.
// mid(3) skips the three setup calls already checked in libraryCallOrderOnSuccess.
void TestIfwiFlashThread::libraryMultiInterfaceWithSerial()
{
    ifwiWipeOption = true;
    const QString folder = dir.filePath(QStringLiteral("multi"));
    const auto device = socDevice(QStringLiteral("SOC00001"), firmwareFlashFile(folder, {true, true, "0x2"}));
    RecordingDownloader downloader;
    LogCapture logs;
    runToEnd(new TestableWorker(&manager, device, &downloader));

    const QString f = QDir(folder).absolutePath() + QLatin1Char('/');
    QCOMPARE(downloader.calls.mid(3), QStringList({
        "setWipeIfwi|1", "setMiscDnx|1|" + f + "xxr_dnx.bin",
        QStringLiteral("downloadMulti|%1fw_dnx.bin|%1ifwi.bin|%1os_dnx.bin|%1kboot.img|0x2|SOC00001|%1softfuse.bin")
            .arg(f)}));
    QCOMPARE(logs.countExactly(INFO, "Enabling Vantix wipe out ifwi option"), 1);
    QCOMPARE(logs.countExactly(INFO, "Enabling Vantix Misc DnX " + f + "xxr_dnx.bin"), 1);
    QCOMPARE(logs.countExactly(INFO, "Using Vantix MT interface (new API)"), 1);
    QCOMPARE(logs.countExactly(INFO, "Vantix Soft Fuse (file: " + f + "softfuse.bin )"), 1);
    QCOMPARE(manager.events, QStringList({"started", "finished stopped=0 failed=0"}));
}

// Only the plain serial outside single-SoC mode uses the multi interface and adds the serial to
// the retry warning.
void TestIfwiFlashThread::libraryThreeFailedAttempts_data()
{
    QTest::addColumn<QString>("socSerial");
    QTest::addColumn<bool>("singleSoc");
    QTest::addColumn<QString>("retryLine");
    QTest::addColumn<QString>("call");

    QTest::newRow("serial") << "SOC00001" << false << "Port 1.2.3.4: Retry IFW Flashing - Serial: SOC00001"
                            << "downloadMulti";
    QTest::newRow("ampersand serial") << "5&SOC" << false << "Port 1.2.3.4: Retry IFW Flashing" << "downloadSolo";
    QTest::newRow("single-SoC mode") << "SOC00001" << true << "Port 1.2.3.4: Retry IFW Flashing" << "downloadSolo";
}

// Three failed downloads give three error lookups and three error logs, but only two retries and
// two 1000 ms pauses, because no pause follows the last attempt. One release shows that the
// downloader is kept across attempts.
void TestIfwiFlashThread::libraryThreeFailedAttempts()
{
    QFETCH(QString, socSerial);
    QFETCH(bool, singleSoc);
    QFETCH(QString, retryLine);
    QFETCH(QString, call);
    singleSocDeviceMode = singleSoc;
    const auto device = socDevice(socSerial, firmwareFlashFile(dir.filePath(QStringLiteral("fail3")), {}));
    RecordingDownloader downloader;
    downloader.failures = 3;
    LogCapture logs;
    runToEnd(new TestableWorker(&manager, device, &downloader));

    QCOMPARE(downloader.calls.filter(call).size(), 3);
    QCOMPARE(downloader.calls.filter("getLastError").size(), 3);
    QCOMPARE(logs.countExactly(WARNING, retryLine), 2);
    QCOMPARE(logs.count(WARNING, "Retry IFW Flashing"), 2);
    const QString error = QStringLiteral("Port 1.2.3.4: Vantix API exited with error code 4242 (cable pulled  %1)")
                              .arg(QString(128 - 16, QLatin1Char('x')));
    QCOMPARE(logs.countExactly(ERROR, error), 3);
    QCOMPARE(TestableWorker::pauses, QList<int>({1000, 1000}));
    QCOMPARE(manager.events, QStringList({"started", "finished stopped=0 failed=1"}));
    QCOMPARE(TestableWorker::deallocations, 1);
}

// One failure then success: two calls, one retry warning and one pause, and the run reports no
// failure.
void TestIfwiFlashThread::librarySecondAttemptSucceeds()
{
    const auto device = socDevice(QStringLiteral("SOC00001"), firmwareFlashFile(dir.filePath("fail1"), {}));
    RecordingDownloader downloader;
    downloader.failures = 1;
    LogCapture logs;
    runToEnd(new TestableWorker(&manager, device, &downloader));
    QCOMPARE(downloader.calls.filter("downloadMulti").size(), 2);
    QCOMPARE(logs.count(WARNING, "Retry IFW Flashing"), 1);
    QCOMPARE(TestableWorker::pauses, QList<int>({1000}));
    QCOMPARE(manager.events, QStringList({"started", "finished stopped=0 failed=0"}));
}

// The first call fails (failures is 3) after the hook has asked for a stop, and no retry follows.
// The manager still hears stopped=0 failed=1.
void TestIfwiFlashThread::libraryStopEndsTheAttempts()
{
    const auto device = socDevice(QStringLiteral("SOC00001"), firmwareFlashFile(dir.filePath("stop"), {}));
    RecordingDownloader downloader;
    downloader.failures = 3;
    auto* worker = new TestableWorker(&manager, device, &downloader);
    // The call in progress runs to its end; no other begins.
    downloader.duringCall = [worker] { worker->requestStop(); };
    runToEnd(worker);
    QCOMPARE(downloader.calls.filter("downloadMulti").size(), 1);
    QCOMPARE(manager.events, QStringList({"started", "finished stopped=0 failed=1"}));
}

// When allocation fails, the manager gets no started event, only a failed finish. One ERROR is
// logged, no INFO message mentions the library, and nothing is released.
void TestIfwiFlashThread::libraryAllocationFailure()
{
    const auto device = socDevice(QStringLiteral("SOC00001"), firmwareFlashFile(dir.filePath("alloc"), {}));
    LogCapture logs;
    runToEnd(new TestableWorker(&manager, device, nullptr));
    QCOMPARE(manager.events, QStringList({"finished stopped=0 failed=1"}));
    QCOMPARE(logs.countExactly(ERROR, "Port 1.2.3.4: Failed to allocate Vantix downloader"), 1);
    QCOMPARE(logs.count(INFO, "Vantix"), 0);
    QCOMPARE(TestableWorker::deallocations, 0);
}

// The real stand-in library on a machine without a backend.
void TestIfwiFlashThread::libraryWithoutBackendFailsClearly()
{
    // The plain worker really sleeps between attempts, so the pause is set to 0. It is restored
    // before the checks, so a failed QCOMPARE cannot leave it at 0 for later tests.
    QIFWIFlashThread::retryPauseMs = 0;
    const auto device = socDevice(QStringLiteral("SOC00001"), firmwareFlashFile(dir.filePath("nobackend"), {}));
    LogCapture logs;
    runToEnd(new QIFWIFlashThread(&manager, device));
    QIFWIFlashThread::retryPauseMs = QIFWIFlashThread::RETRY_PAUSE_MS;
    QCOMPARE(manager.events, QStringList({"started", "finished stopped=0 failed=1"}));
    QCOMPARE(logs.countExactly(ERROR, "Port 1.2.3.4: Vantix API exited with error code 4097 (no Vantix download "
                                      "backend on this machine)"),
             3);
}

// Single-SoC mode makes the serial "-1". The script writes each argument it gets on its own line,
// and the folder name with a space checks that every path arrives as one argument.
void TestIfwiFlashThread::toolReceivesItsArguments()
{
    ifwiToolMode = true;
    singleSocDeviceMode = true;
    const QString argsFile = dir.filePath(QStringLiteral("tool-args.txt"));
    putFirstOnPath(writeFakeTool("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argsFile.toLocal8Bit() +
                                 "'\nexit 0\n"));
    const QString folder = dir.filePath(QStringLiteral("tool args"));
    const auto device = socDevice(QStringLiteral("SOC00001"), firmwareFlashFile(folder, {false, false, "0x45"}));
    runToEnd(new QIFWIFlashThread(&manager, device));

    QFile recorded(argsFile);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    const QString f = QDir(folder).absolutePath() + QLatin1Char('/');
    const QStringList expected = {"-1",   f + "fw_dnx.bin", f + "ifwi.bin", f + "os_dnx.bin", f + "kboot.img",
                                  "0x45", "none",           "none",         "0"};
    // SkipEmptyParts drops the empty element after the last newline.
    QCOMPARE(QString::fromLocal8Bit(recorded.readAll()).split('\n', Qt::SkipEmptyParts), expected);
    QCOMPARE(manager.events, QStringList({"started", "finished stopped=0 failed=0"}));
}

// Lines split across reads arrive whole; the unterminated last line is
// parsed once the tool has ended.
void TestIfwiFlashThread::toolOutputLinesAndRemainder()
{
    // The script prints one line, then half a line, and waits 0.2 s so the rest comes in a later
    // read. Then it sends two empty lines, a CRLF battery line and a last line with no newline.
    // Empty lines are skipped and the '\r' is dropped. The battery line gives a battery message
    // before its log. Lines without USBSN get no device. "%%" makes printf print a single '%'.
    ifwiToolMode = true;
    putFirstOnPath(writeFakeTool("printf 'VANTIX-STATUS--one USBSN: A1\\nVANTIX-LOG--par'\n"
                                 "sleep 0.2\n"
                                 "printf 'tial\\n\\n\\nBATI 3%% USBSN: A1\\r\\nVANTIX-STATUS--last words'\n"
                                 "exit 0\n"));
    const auto device = socDevice(QStringLiteral("A1"), firmwareFlashFile(dir.filePath("out"), {}));
    RelayLines relay;
    runToEnd(new QIFWIFlashThread(&manager, device));
    const QStringList expected = {
        QStringLiteral("log %1 A1 VANTIX-STATUS one").arg(int(INFO)),
        QStringLiteral("log %1 <null> VANTIX-LOG partial").arg(int(DEBUG)),
        QStringLiteral("battery A1 BATI 3%"),
        QStringLiteral("log %1 A1 VANTIX BATI 3%").arg(int(DEBUG)),
        QStringLiteral("log %1 <null> VANTIX-STATUS last words").arg(int(INFO)),
    };
    QCOMPARE(relay.all(), expected);
    QCOMPARE(manager.events, QStringList({"started", "finished stopped=0 failed=0"}));
}

// Exit codes 2 and 1 and death by a signal all count as failure; the output before the end is
// still relayed.
void TestIfwiFlashThread::toolNonZeroExitFails_data()
{
    QTest::addColumn<QByteArray>("ending");
    QTest::newRow("exit 2") << QByteArray("exit 2");
    QTest::newRow("exit 1") << QByteArray("exit 1");
    // The shell sends the signal to itself, so the tool ends by a signal rather than an exit code.
    QTest::newRow("killed by a signal") << QByteArray("kill -SEGV $$");
}

void TestIfwiFlashThread::toolNonZeroExitFails()
{
    QFETCH(QByteArray, ending);
    ifwiToolMode = true;
    putFirstOnPath(writeFakeTool("echo 'VANTIX-STATUS--No device found'\n" + ending + "\n"));
    const auto device = socDevice(QStringLiteral("SOC00001"), firmwareFlashFile(dir.filePath("exit2"), {}));
    RelayLines relay;
    runToEnd(new QIFWIFlashThread(&manager, device));
    QCOMPARE(manager.events, QStringList({"started", "finished stopped=0 failed=1"}));
    QCOMPARE(relay.all(), QStringList{QStringLiteral("log %1 <null> VANTIX-STATUS No device found").arg(int(INFO))});
}

// A tool that outlives the limit counts as failed and is ended with its worker.
void TestIfwiFlashThread::toolBeyondTheLimitFails()
{
    // A 300 ms limit. exec makes the recorded pid the sleeping process itself, so the check shows
    // that the worker ended the real process.
    ifwiToolMode = true;
    QIFWIFlashThread::toolTimeoutMs = 300;
    const QString pidFile = dir.filePath(QStringLiteral("slow.pid"));
    putFirstOnPath(writeFakeTool("echo $$ > '" + pidFile.toLocal8Bit() + "'\nexec sleep 120\n"));
    const auto device = socDevice(QStringLiteral("SOC00001"), firmwareFlashFile(dir.filePath("slow"), {}));
    runToEnd(new QIFWIFlashThread(&manager, device));
    QCOMPARE(manager.events, QStringList({"started", "finished stopped=0 failed=1"}));
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const qint64 pid = file.readAll().trimmed().toLongLong();
    QVERIFY(pid > 0);
    QVERIFY(!RunningTools::running(pid));
}

// The script has no execute permission, and PATH holds only its folder, so no other tool of the
// same name can be started in its place.
void TestIfwiFlashThread::toolThatCannotStartFails()
{
    ifwiToolMode = true;
    const QString folder = writeFakeTool("exit 0\n");
    QFile::setPermissions(folder + "/vantixFlashTool", QFile::ReadOwner | QFile::WriteOwner);
    qputenv("PATH", folder.toLocal8Bit());
    const auto device = socDevice(QStringLiteral("SOC00001"), firmwareFlashFile(dir.filePath("nostart"), {}));
    runToEnd(new QIFWIFlashThread(&manager, device));
    QCOMPARE(manager.events, QStringList({"started", "finished stopped=0 failed=1"}));
}

// The stand-in program without a backend: a non-zero exit and the reason
// as the last line.
void TestIfwiFlashThread::toolWithoutBackendFailsClearly()
{
    // flashToolPath finds the tool through PATH. Its one line of output has no USBSN and no status
    // prefix, so it is logged at DEBUG with no device.
    ifwiToolMode = true;
    putFirstOnPath(QStringLiteral(BNX_BUILD_DIR "/platform/vantix"));
    QCOMPARE(QIFWIFlashThread::flashToolPath(), QStringLiteral(BNX_BUILD_DIR "/platform/vantix/vantixFlashTool"));
    const auto device = socDevice(QStringLiteral("SOC00001"), firmwareFlashFile(dir.filePath("standin"), {}));
    RelayLines relay;
    runToEnd(new QIFWIFlashThread(&manager, device));
    QCOMPARE(manager.events, QStringList({"started", "finished stopped=0 failed=1"}));
    QCOMPARE(relay.all(),
             QStringList{QStringLiteral("log %1 <null> VANTIX vantixFlashTool: error 4097: no Vantix download "
                                        "backend on this machine")
                             .arg(int(DEBUG))});
}

// Waiting for the first relayed line makes sure the tool is running and has written its pid before
// the stop is asked for.
void TestIfwiFlashThread::stopKillsTheTool()
{
    ifwiToolMode = true;
    const QString pidFile = dir.filePath(QStringLiteral("tool.pid"));
    putFirstOnPath(writeFakeTool("echo $$ > '" + pidFile.toLocal8Bit() +
                                 "'\necho 'VANTIX-STATUS--waiting for device'\nexec sleep 120\n"));
    const auto device = socDevice(QStringLiteral("SOC00001"), firmwareFlashFile(dir.filePath("stop"), {}));
    RelayLines relay;
    pool.start(new QIFWIFlashThread(&manager, device));
    QTRY_VERIFY_WITH_TIMEOUT(relay.all().size() == 1, 30000);
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const qint64 pid = file.readAll().trimmed().toLongLong();
    QVERIFY(RunningTools::running(pid));
    stopEndsTool(device, pid);
}

// The stop comes before the pool runs the worker. The manager still gets started and then
// stopped=1 failed=1, and the missing marker shows the tool never ran.
void TestIfwiFlashThread::stopBeforeTheToolStarted()
{
    ifwiToolMode = true;
    const QString marker = dir.filePath(QStringLiteral("started-marker"));
    putFirstOnPath(writeFakeTool("touch '" + marker.toLocal8Bit() + "'\nexit 0\n"));
    const auto device = socDevice(QStringLiteral("SOC00001"), firmwareFlashFile(dir.filePath("early"), {}));
    auto* worker = new QIFWIFlashThread(&manager, device);
    worker->requestStop();
    runToEnd(worker);
    QCOMPARE(manager.events, QStringList({"started", "finished stopped=1 failed=1"}));
    QVERIFY(!QFile::exists(marker));
}

// ---- Against the simulated device world ------------------------------------------

namespace {

// Adds one soc board with serial SOC00001 and a firmwareMs timing of 0. When asked, it also adds a
// battery-low fault for processes matching the tool's name.
void addBoard(DeviceLab& lab, bool batteryLow = false)
{
    lab.addDevice("board", "soc", {{"socSerial", "SOC00001"}, {"timing", QJsonObject{{"firmwareMs", 0}}}});
    if (batteryLow)
        lab.fault("board", R"({"on": "vantixFlashTool*", "do": "battery-low"})");
}

// The partition names in the order the lab records them being flashed.
QStringList flashedPartitions(DeviceLab& lab)
{
    QStringList partitions;
    for (const QJsonValue& entry : lab.flashed("board"))
        partitions.append(entry.toObject().value("partition").toString());
    return partitions;
}

} // namespace

// The plain worker against the simulated board with a low battery: the run succeeds through the
// multi interface, and the battery message comes just before its log. All four images are flashed
// in order, and the board reaches fastboot mode within 30 s.
void TestIfwiFlashThread::libraryFlashesSimulatedBoard()
{
    DeviceLab lab;
    addBoard(lab, true);
    const auto device = socDevice(QStringLiteral("SOC00001"), firmwareFlashFile(dir.filePath("simlib"), {}));
    RelayLines relay;
    LogCapture logs;
    runToEnd(new QIFWIFlashThread(&manager, device));

    QCOMPARE(manager.events, QStringList({"started", "finished stopped=0 failed=0"}));
    QCOMPARE(logs.countExactly(INFO, "Using Vantix MT interface (new API)"), 1);
    const QStringList lines = relay.all();
    QVERIFY(lines.contains(QStringLiteral("log %1 SOC00001 VANTIX-STATUS Downloading FW").arg(int(INFO))));
    QVERIFY(lines.contains(QStringLiteral("log %1 SOC00001 VANTIX-PROGRESS 100").arg(int(INFO))));
    // The battery warning comes before the line's log record.
    const int battery = lines.indexOf(QRegularExpression("^battery SOC00001 VANTIX-LOG--BATI.*"));
    QVERIFY2(battery >= 0, qPrintable(lines.join('\n')));
    QVERIFY(lines.value(battery + 1).startsWith(QStringLiteral("log %1 SOC00001 VANTIX-LOG BATI").arg(int(DEBUG))));
    QCOMPARE(flashedPartitions(lab), QStringList({"FW_DNX", "IFWI", "OS_DNX", "KBOOT"}));
    QVERIFY(lab.waitForMode("board", "fastboot", 30000));
}

// The fault fails the given number of attempts. With 3, every attempt fails; with 2, the third
// succeeds. Both rows show two retries and two pauses.
void TestIfwiFlashThread::libraryRetriesOnSimulatedFailures_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("retryLines");
    QTest::addColumn<QList<int>>("pauses");
    QTest::addColumn<bool>("failed");

    QTest::newRow("fails three times") << 3 << 2 << QList<int>{1000, 1000} << true;
    QTest::newRow("fails twice, then flashes") << 2 << 2 << QList<int>{1000, 1000} << false;
}

// Uses the real library with recorded pauses. The number of library runs is failures + 1, capped
// at 3 attempts: 2 failures give 3 runs, and 3 failures also give 3. Partitions are flashed only
// when some attempt succeeds.
void TestIfwiFlashThread::libraryRetriesOnSimulatedFailures()
{
    QFETCH(int, failures);
    DeviceLab lab;
    addBoard(lab);
    lab.fault("board", QStringLiteral(R"({"on": "vantixFlashTool*", "do": "fail", "message": "flash write error",
                                          "times": %1})").arg(failures));
    const auto device = socDevice(QStringLiteral("SOC00001"), firmwareFlashFile(dir.filePath("simfail"), {}));
    LogCapture logs;
    runToEnd(new TestableWorker(&manager, device));

    QFETCH(bool, failed);
    QCOMPARE(manager.events,
             QStringList({"started", QStringLiteral("finished stopped=0 failed=%1").arg(failed ? 1 : 0)}));
    QTEST(logs.countExactly(WARNING, "Port 1.2.3.4: Retry IFW Flashing - Serial: SOC00001"), "retryLines");
    QTEST(TestableWorker::pauses, "pauses");
    QCOMPARE(logs.countExactly(ERROR, "Port 1.2.3.4: Vantix API exited with error code 4100 (flash write error)"),
             failures);
    QCOMPARE(lab.argvs("vantixdldrapi").size(), qMin(failures + 1, 3));
    QCOMPARE(flashedPartitions(lab).isEmpty(), failed);
    QCOMPARE(TestableWorker::deallocations, 1);
}

// The tool's first argument is the serial, or "-1" in single-SoC mode.
void TestIfwiFlashThread::toolFlashesSimulatedBoard_data()
{
    QTest::addColumn<bool>("singleSoc");
    QTest::addColumn<QString>("serialArgument");
    QTest::newRow("by serial") << false << "SOC00001";
    QTest::newRow("single-SoC mode") << true << "-1";
}

// The stand-in vantixFlashTool, found on PATH, flashes the board.
void TestIfwiFlashThread::toolFlashesSimulatedBoard()
{
    // mid(6) skips the serial, the four images and the flag. The helper's default flash file has
    // no optional images and wipe is off, so the rest is "none", "none", "0".
    QFETCH(bool, singleSoc);
    ifwiToolMode = true;
    singleSocDeviceMode = singleSoc;
    DeviceLab lab;
    addBoard(lab);
    putFirstOnPath(QStringLiteral(BNX_BUILD_DIR "/platform/vantix"));
    const auto device = socDevice(QStringLiteral("SOC00001"), firmwareFlashFile(dir.filePath("simtool"), {}));
    RelayLines relay;
    runToEnd(new QIFWIFlashThread(&manager, device));

    QCOMPARE(manager.events, QStringList({"started", "finished stopped=0 failed=0"}));
    QVERIFY(relay.all().contains(QStringLiteral("log %1 SOC00001 VANTIX-STATUS Download completed").arg(int(INFO))));
    const QList<QStringList> calls = lab.argvs("vantixdldrapi");
    QCOMPARE(calls.size(), 1);
    QTEST(calls.first().first(), "serialArgument");
    QCOMPARE(calls.first().mid(6), QStringList({"none", "none", "0"}));
    QCOMPARE(flashedPartitions(lab), QStringList({"FW_DNX", "IFWI", "OS_DNX", "KBOOT"}));
}

// No board is added, so the tool waits. Once the lab has recorded the call as started, its pid is
// known, and the stop must end that process.
void TestIfwiFlashThread::stopKillsToolWaitingForBoard()
{
    ifwiToolMode = true;
    DeviceLab lab;
    putFirstOnPath(QStringLiteral(BNX_BUILD_DIR "/platform/vantix"));
    const auto device = socDevice(QStringLiteral("SOC00001"), firmwareFlashFile(dir.filePath("simstop"), {}));
    pool.start(new QIFWIFlashThread(&manager, device));
    // The tool waits for the board once it is journalled as started.
    QTRY_VERIFY_WITH_TIMEOUT(!lab.calls("vantixdldrapi", false).isEmpty(), 30000);
    // The pid comes from the lab's record of the started call, not from a file the tool writes.
    const qint64 pid = lab.calls("vantixdldrapi", false).first().value("pid").toInteger();
    QVERIFY(RunningTools::running(pid));
    stopEndsTool(device, pid);
}

QTEST_GUILESS_MAIN(TestIfwiFlashThread)
#include "tst_ifwiflashthread.moc"
