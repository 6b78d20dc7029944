/*
 * Tests the QOSFlashThread worker by running it in a QThreadPool against a DeviceLab that
 * simulates devices and the fastboot, adb and heimdall tools, with faults injected per command.
 * Each test adds a simulated device, builds a flash file of commands, starts the worker in the
 * pool and waits while pumping main-thread events. It then checks the recorded progress and
 * results, the argument lists the tools received, and the log lines. Recorder captures signals in
 * the worker's own thread, while BoxReceiver and FakeManager receive them in the main thread.
 * cleanup waits for the pool before it destroys the lab and the temporary files, because a worker
 * that is still running uses them.
 */
#include "DeviceLab.h"
#include "FlashDevice.h"
#include "GlobalValues.h"
#include "LogCapture.h"
#include "OsFlashTestHelpers.h"
#include "QOSFlashThread.h"
#include "RunningTools.h"
#include "ScanPause.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <memory>

namespace {

// Limit of a hung command: far longer than a loaded machine takes to start
// the tool, which the test must see running before the limit ends it.
constexpr int HUNG_TOOL_LIMIT_MS = 10000;

// One os_flash_progress emission: the step number, the step count and the label of the command
// being run.
struct Progress
{
    int step;
    int total;
    QString label;
};

// What a worker reported, recorded in the worker's thread.
class Recorder
{
public:
    // Must be called before the worker is handed to the pool, or signals sent early are lost.
    // DirectConnection runs the lambdas in the worker's thread while it emits, so the mutex guards
    // the lists against the main thread. With the worker as context object, the connections end
    // when the worker is destroyed.
    void attach(QOSFlashThread* worker)
    {
        QObject::connect(
            worker, &QOSFlashThread::os_flash_progress, worker,
            [this](FlashDevicePtr, int step, int total, QString label) {
                QMutexLocker locker(&mutex);
                progress.append({step, total, label});
            },
            Qt::DirectConnection);
        QObject::connect(
            worker, &QOSFlashThread::flash_finished, worker,
            [this](FlashDevicePtr, QString message, bool failed) {
                QMutexLocker locker(&mutex);
                results.append({message, failed});
            },
            Qt::DirectConnection);
    }

    // Held by each append. The tests read the lists only after the pool has finished.
    QMutex mutex;
    QList<Progress> progress;
    QList<QPair<QString, bool>> results;
};

// Receives message-box requests in the main thread, like the window.
class BoxReceiver : public QObject
{
    Q_OBJECT
public:
    std::function<void(const QString&)> onBox;
    QStringList texts;
public slots:
    // Behind a BlockingQueuedConnection this runs in the main thread while the worker waits, so
    // onBox sees the state at the moment the box is open.
    void show(QString text)
    {
        texts << text;
        if (onBox)
            onBox(text);
    }
};

// Stands in for the FlashManager: the signal and slot names the worker binds to.
class FakeManager : public QObject
{
    Q_OBJECT
public:
    QList<int> steps;
    QList<QPair<QString, bool>> results;
    QList<QThread*> resultThreads;
signals:
    void flash_progress(QSharedPointer<FlashDevice>, int, int, QString);
    void messageBoxInformation(QString);
public slots:
    // Re-emits the worker's progress as flash_progress so a test connection can record the steps.
    void do_os_flash_progress(QSharedPointer<FlashDevice> device, int step, int total, QString text)
    {
        emit flash_progress(device, step, total, text);
    }
    // Records the receiving thread so a test can check the result was queued into the manager's
    // thread.
    void do_flash_finished(QSharedPointer<FlashDevice>, QString message, bool failed)
    {
        results.append({message, failed});
        resultThreads << QThread::currentThread();
    }
};

// Polls in 20 ms slices and processes events between them, so queued and blocking-queued signals
// into the main thread are delivered. Without this, a worker blocked on a BlockingQueuedConnection
// would never finish. The last processEvents delivers events posted just before the final run
// ended.
void waitForPool(QThreadPool& pool)
{
    while (!pool.waitForDone(20))
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

class TestOsFlashThread : public QObject
{
    Q_OBJECT

    std::unique_ptr<DeviceLab> lab;
    // Temporary directory holding the flash file and its images. It is recreated in init, so each
    // test starts empty.
    std::unique_ptr<QTemporaryDir> files;
    QThreadPool pool;

    QSharedPointer<FileManager> flashFile(const QList<TestCommand>& commands)
    {
        return makeFlashFile(files->path(), commands);
    }

    // The image path contains spaces, which lets the tests tell the quoted form in labels and logs
    // from the single raw argument passed to the tool.
    QString kernelPath() const { return QFileInfo(files->path() + "/img dir/kernel 1.img").absoluteFilePath(); }

    // The worker has no parent and is owned by the pool. The returned pointer lets tests call
    // requestStop or isToolRunning while it runs.
    QOSFlashThread* start(const FlashDevicePtr& device, Recorder& recorder)
    {
        auto* worker = new QOSFlashThread(nullptr, device);
        recorder.attach(worker);
        pool.start(worker);
        return worker;
    }

    void run(const FlashDevicePtr& device, Recorder& recorder)
    {
        start(device, recorder);
        waitForPool(pool);
    }

private slots:
    // The attempt pause is cut to 20 ms, so retries are fast and the logs read "Waiting 20 ms
    // after the tool run". Two pool threads are enough for one worker at a time.
    void initTestCase()
    {
        FlashDevice::registerMetaTypes();
        qRegisterMetaType<LOGLEVEL>("LOGLEVEL");
        MessageHandler::instance()->setLevel(TRACE);
        QOSFlashThread::setAttemptPauseMs(20);
        pool.setMaxThreadCount(2);
    }

    // Gives each test a fresh lab and points the tool paths at its simulated tools. Popups, forced
    // sparsing and the Android device counter are reset, so a row that changes them cannot leak
    // into the next.
    void init()
    {
        lab = std::make_unique<DeviceLab>();
        QVERIFY(lab->isValid());
        files = std::make_unique<QTemporaryDir>();
        QVERIFY(Utils::setFastbootPath(DeviceLab::fastbootPath()));
        QVERIFY(Utils::setAdbPath(DeviceLab::adbPath()));
        popupsEnabled = false;
        FORCE_FASTBOOT_SPARSING = false;
        QOSFlashThread::setAndroidDeviceCounter(nullptr);
    }

    // Waits for the pool before resetting the lab and files, because a worker still running uses
    // them. The counter is cleared because its lambdas capture row data.
    void cleanup()
    {
        waitForPool(pool);
        QOSFlashThread::setAndroidDeviceCounter(nullptr);
        lab.reset();
        files.reset();
    }

    // Three commands report steps 3, 4 and 5 of a total of 6. Labels show the serial selector
    // followed by a double space and the quoted image path, while the tool receives the path as
    // one unquoted argument. The result message is the label of the last command. Afterwards the
    // flash state is still OS_FLASHING, the device is no longer busy and its worker is cleared.
    void progressStepsAndArguments()
    {
        lab->addDevice("dev1", "fastboot", {{"serial", "ABC123"}});
        const auto device = makeDevice({}, flashFile({{"fastboot erase system"},
                                                      {"fastboot flash boot $kernel_file"},
                                                      {"fastboot erase cache"}}));
        Recorder recorder;
        run(device, recorder);

        QCOMPARE(recorder.progress.size(), 3);
        const QString quoted = "\"" + kernelPath() + "\"";
        const QStringList labels{"fastboot -s ABC123  erase system", "fastboot -s ABC123  flash boot " + quoted,
                                 "fastboot -s ABC123  erase cache"};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(recorder.progress.at(i).step, 3 + i);
            QCOMPARE(recorder.progress.at(i).total, 6);
            QCOMPARE(recorder.progress.at(i).label, labels.at(i));
        }
        QCOMPARE(recorder.results.size(), 1);
        QCOMPARE(recorder.results.at(0).second, false);
        QCOMPARE(recorder.results.at(0).first, labels.at(2));

        const QList<QStringList> argvs = lab->argvs("fastboot");
        QCOMPARE(argvs.size(), 3);
        QCOMPARE(argvs.at(1), QStringList({"-s", "ABC123", "flash", "boot", kernelPath()}));
        QCOMPARE(lab->flashed("dev1").size(), 1);
        QCOMPARE(device->getFlashState(), int(FlashDevice::OS_FLASHING));
        QVERIFY(!device->isBusy());
        QCOMPARE(device->getOsFlashWorker(), nullptr);
    }

    // No device is added: an empty list runs no tool and succeeds with an empty message and no
    // progress.
    void emptyListSucceeds()
    {
        const auto device = makeDevice({}, flashFile({}));
        LogCapture log;
        Recorder recorder;
        run(device, recorder);
        QCOMPARE(log.count(INFO, "There is no fastboot command to execute"), 1);
        QCOMPARE(recorder.results.size(), 1);
        QCOMPARE(recorder.results.at(0), qMakePair(QString(""), false));
        QVERIFY(recorder.progress.isEmpty());
    }

    // In the reboot row the missing OKAY is injected on the reboot itself and still does not fail
    // the run. The two flash rows differ only in whether OKAY is withheld.
    void okayRule_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("faultOn");
        QTest::addColumn<bool>("failed");
        QTest::newRow("flash with OKAY") << "fastboot erase cache" << "" << false;
        QTest::newRow("flash without OKAY") << "fastboot erase cache" << "fastboot erase cache" << true;
        QTest::newRow("reboot without OKAY") << "fastboot reboot bootloader" << "fastboot reboot" << false;
    }

    // The warning quotes the tool path inside the quoted command. It is expected only in the
    // failing row, since the reboot row runs a different command.
    void okayRule()
    {
        QFETCH(QString, command);
        QFETCH(QString, faultOn);
        lab->addDevice("dev1", "fastboot", {{"serial", "ABC123"}});
        if (!faultOn.isEmpty())
            lab->fault("dev1", QJsonObject{{"on", faultOn}, {"do", "no-okay"}});
        const auto device = makeDevice({}, flashFile({{command}}));
        LogCapture log;
        Recorder recorder;
        run(device, recorder);
        QCOMPARE(recorder.results.size(), 1);
        QTEST(recorder.results.at(0).second, "failed");
        QFETCH(bool, failed);
        QCOMPARE(log.count(WARNING, "Failed to execute \"\"" + DeviceLab::fastbootPath() + "\"  -s ABC123  erase cache\""), failed ? 1 : 0);
    }

    // The level column is an int because it is cast back to LOGLEVEL in the test. An rm of a
    // missing file only warns, a push printing an error with exit 1 fails at ERROR level, and
    // empty output logs at DEBUG.
    void adbOutputRules_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<int>("level");
        QTest::newRow("rm of a missing file") << "adb shell rm /data/missing" << QJsonObject() << false << int(WARNING);
        QTest::newRow("push reporting an error")
            << "adb push $kernel_file /data/k"
            << QJsonObject{{"on", "adb push*"}, {"do", "output"}, {"stdout", "adb: error: failed to copy\n"}, {"exit", 1}}
            << true << int(ERROR);
        QTest::newRow("empty output") << "adb shell setprop a b" << QJsonObject() << false << int(DEBUG);
    }

    // For DEBUG the expected log marker is the empty-message line, otherwise it is the failure
    // line. On a mismatch the whole log is printed.
    void adbOutputRules()
    {
        QFETCH(QString, command);
        QFETCH(QJsonObject, fault);
        QFETCH(int, level);
        // A phone before Android 7: the rm rule knows the wording of its shell.
        lab->addDevice("dev1", "android", {{"serial", "ABC123"}, {"legacyShell", true}});
        if (!fault.isEmpty())
            lab->fault("dev1", fault);
        const auto device = makeDevice({.status = FlashDevice::MOS_STATUS}, flashFile({{command}}));
        LogCapture log;
        Recorder recorder;
        run(device, recorder);
        QCOMPARE(recorder.results.size(), 1);
        QTEST(recorder.results.at(0).second, "failed");
        const QString marker = level == DEBUG ? QString("message is empty") : QString("Failed to execute \"");
        QVERIFY2(log.count(LOGLEVEL(level), marker) == 1, qPrintable(log.all().join('\n')));
    }

    // The fault fails the first two runs and lets the third succeed, with three attempts allowed.
    // That gives three tool runs, two retry warnings and one pause per run, yet only one progress
    // report, because progress is per command, not per attempt.
    void retriesUntilSuccess()
    {
        lab->addDevice("dev1", "fastboot", {{"serial", "ABC123"}});
        lab->fault("dev1", QJsonObject{{"on", "fastboot flash boot"}, {"do", "fail"}, {"message", "busy"}, {"times", 2}});
        const auto device = makeDevice({}, flashFile({{"fastboot flash boot $kernel_file", 10000, 3}}));
        LogCapture log;
        Recorder recorder;
        run(device, recorder);
        QCOMPARE(lab->argvs("fastboot").size(), 3);
        QCOMPARE(log.count(WARNING, "Retry to execute fastboot -s ABC123  flash boot"), 2);
        QCOMPARE(log.count(TRACE, "Waiting 20 ms after the tool run"), 3);
        QCOMPARE(recorder.progress.size(), 1);
        QCOMPARE(recorder.results.at(0).second, false);
        QCOMPARE(lab->flashed("dev1").size(), 1);
    }

    // The fourth TestCommand field set to 1 makes the command mandatory. With all three attempts
    // failing, the run stops with a failure before the erase.
    void retriesSpentOnAMandatoryCommand()
    {
        lab->addDevice("dev1", "fastboot", {{"serial", "ABC123"}});
        lab->fault("dev1", QJsonObject{{"on", "fastboot flash boot"}, {"do", "fail"}, {"message", "broken"}});
        const auto device = makeDevice({}, flashFile({{"fastboot flash boot $kernel_file", 10000, 3, 1},
                                                      {"fastboot erase cache"}}));
        LogCapture log;
        Recorder recorder;
        run(device, recorder);
        QCOMPARE(lab->argvs("fastboot").size(), 3); // the second command never runs
        QCOMPARE(log.count(WARNING, "Retry to execute "), 2);
        QCOMPARE(log.count(TRACE, "Waiting 20 ms after the tool run"), 3);
        QCOMPARE(recorder.results.size(), 1);
        QCOMPARE(recorder.results.at(0).second, true);
        // After a retry the message names the executable.
        QCOMPARE(recorder.results.at(0).first,
                 DeviceLab::fastbootPath() + " -s ABC123  flash boot \"" + kernelPath() + "\"");
    }

    // Mandatory field 0 and one attempt: the failure is logged as ignored and the erase still
    // runs, so fastboot is called twice and the run succeeds.
    void nonMandatoryFailureIsIgnored()
    {
        lab->addDevice("dev1", "fastboot", {{"serial", "ABC123"}});
        lab->fault("dev1", QJsonObject{{"on", "fastboot flash boot"}, {"do", "fail"}, {"message", "broken"}});
        const auto device = makeDevice({}, flashFile({{"fastboot flash boot $kernel_file", 10000, 1, 0},
                                                      {"fastboot erase cache"}}));
        LogCapture log;
        Recorder recorder;
        run(device, recorder);
        QCOMPARE(lab->argvs("fastboot").size(), 2);
        QCOMPARE(log.count(WARNING, "Failed to execute non mandatory command fastboot -s ABC123  flash boot"), 1);
        QCOMPARE(log.count(WARNING, ", ignoring error"), 1);
        QCOMPARE(recorder.results.at(0).second, false);
    }

    // Waiting for the tool's pid proves the hung process really started before the limit ended it.
    // After the run, that process is gone and the lab reports nothing running.
    void hungToolTimesOutAndIsGone()
    {
        lab->addDevice("dev1", "fastboot", {{"serial", "ABC123"}});
        lab->fault("dev1", QJsonObject{{"on", "fastboot flash boot"}, {"do", "hang"}});
        // The limit leaves the hung tool time to start on a loaded machine.
        const auto device = makeDevice({}, flashFile({{"fastboot flash boot $kernel_file", HUNG_TOOL_LIMIT_MS}}));
        LogCapture log;
        Recorder recorder;
        start(device, recorder);
        const qint64 pid = RunningTools::waitFor(*lab, "fastboot");
        QVERIFY(pid > 0);
        waitForPool(pool);
        QCOMPARE(log.count(WARNING, "Process TIMEOUT Failed to execute \"\"" + DeviceLab::fastbootPath() + "\"  -s ABC123  flash boot"), 1);
        QCOMPARE(recorder.results.size(), 1);
        QCOMPARE(recorder.results.at(0).second, true);
        QVERIFY(RunningTools::ended(pid));
        QVERIFY(lab->runningPids().isEmpty());
        QVERIFY(!device->isBusy());
    }

    // The link is created and set as the tool path while it exists, then removed, so the tool
    // fails to start instead of being rejected at configuration.
    void toolThatCannotStart()
    {
        // A path that was a tool when it was configured and is gone now.
        const QString path = files->path() + "/fastboot";
        QVERIFY(QFile::link(DeviceLab::fastbootPath(), path));
        QVERIFY(Utils::setFastbootPath(path));
        QVERIFY(QFile::remove(path));
        lab->addDevice("dev1", "fastboot", {{"serial", "ABC123"}});
        const auto device = makeDevice({}, flashFile({{"fastboot erase cache", 1000, 2}}));
        LogCapture log;
        Recorder recorder;
        run(device, recorder);
        // Each of the two attempts logs one start timeout, and no call ever reaches the simulated
        // tool.
        QCOMPARE(log.count(WARNING, "Process TIMEOUT \"wait for started\" to execute \"\"" + path + "\"  -s ABC123  erase cache\" "), 2);
        QCOMPARE(recorder.results.at(0).second, true);
        QVERIFY(lab->calls("fastboot", false).isEmpty());
        QVERIFY(!device->isBusy());
    }

    // The 600000 ms limit means only the stop can end the hung tool. Waiting for isToolRunning
    // makes the stop hit a running tool rather than one still starting. A stopped run emits no
    // result, and the erase that followed never starts.
    void stopKillsTheRunningTool()
    {
        lab->addDevice("dev1", "fastboot", {{"serial", "ABC123"}});
        lab->fault("dev1", QJsonObject{{"on", "fastboot flash boot"}, {"do", "hang"}});
        const auto device = makeDevice({}, flashFile({{"fastboot flash boot $kernel_file", 600000}, {"fastboot erase cache"}}));
        Recorder recorder;
        QOSFlashThread* worker = start(device, recorder);
        const qint64 pid = RunningTools::waitFor(*lab, "fastboot");
        QVERIFY(pid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(worker->isToolRunning(), 30000);
        worker->requestStop();
        waitForPool(pool);
        QCOMPARE(device->getOsFlashWorker(), nullptr); // gone with its pool run
        QVERIFY(recorder.results.isEmpty());
        QVERIFY(RunningTools::ended(pid));
        QVERIFY(lab->runningPids().isEmpty());
        QCOMPARE(lab->calls("fastboot", false).size(), 1); // erase never started
        QVERIFY(!device->isBusy());
    }

    // A stop requested before the pool starts the worker means no tool is called and no result is
    // emitted.
    void stopBeforeTheRunStartsNothing()
    {
        lab->addDevice("dev1", "fastboot", {{"serial", "ABC123"}});
        const auto device = makeDevice({}, flashFile({{"fastboot erase cache"}}));
        auto* worker = new QOSFlashThread(nullptr, device);
        Recorder recorder;
        recorder.attach(worker);
        worker->requestStop();
        pool.start(worker);
        waitForPool(pool);
        QVERIFY(recorder.results.isEmpty());
        QVERIFY(lab->calls("fastboot", false).isEmpty());
    }

    // With popups disabled the text is only logged, and no box request reaches the receiver. The
    // single pause logged comes from the fastboot run, so the popup neither waits nor retries
    // despite its three attempts. Its progress label joins the word, a caption and the text with
    // no separators.
    void popupInTheConsoleOnlyLogs()
    {
        lab->addDevice("dev1", "fastboot", {{"serial", "ABC123"}});
        TestCommand popup{"popup", 1000, 3, 1, "Unplug the battery"};
        const auto device = makeDevice({}, flashFile({popup, {"fastboot erase cache"}}));
        LogCapture log;
        Recorder recorder;
        auto* worker = new QOSFlashThread(nullptr, device);
        recorder.attach(worker);
        BoxReceiver box;
        connect(worker, &QOSFlashThread::messageBoxInformation, &box, &BoxReceiver::show, Qt::BlockingQueuedConnection);
        pool.start(worker);
        waitForPool(pool);
        QVERIFY(box.texts.isEmpty());
        QCOMPARE(log.count(INFO, "User information: Unplug the battery"), 1);
        QCOMPARE(log.count(TRACE, "Waiting"), 1); // only after the fastboot run
        QCOMPARE(recorder.progress.at(0).label, QString("popupUser informationUnplug the battery"));
        QCOMPARE(recorder.results.at(0).second, false);
    }

    // onBox counts fastboot calls while the box is open. A count of 0 proves the erase starts only
    // after the blocking request returns.
    void popupInTheWindowBlocksUntilClosed()
    {
        lab->addDevice("dev1", "fastboot", {{"serial", "ABC123"}});
        popupsEnabled = true;
        TestCommand popup{"popup", 1000, 1, 1, "Unplug the battery"};
        const auto device = makeDevice({}, flashFile({popup, {"fastboot erase cache"}}));
        Recorder recorder;
        auto* worker = new QOSFlashThread(nullptr, device);
        recorder.attach(worker);
        BoxReceiver box;
        int fastbootRunsWhileOpen = -1;
        box.onBox = [&](const QString&) { fastbootRunsWhileOpen = lab->calls("fastboot", false).size(); };
        connect(worker, &QOSFlashThread::messageBoxInformation, &box, &BoxReceiver::show, Qt::BlockingQueuedConnection);
        pool.start(worker);
        waitForPool(pool);
        QCOMPARE(box.texts, QStringList({"Unplug the battery"}));
        QCOMPARE(fastbootRunsWhileOpen, 0);
        QCOMPARE(lab->argvs("fastboot").size(), 1);
        QCOMPARE(recorder.results.at(0).second, false);
    }

    // Built with the manager as parent, the worker binds to the manager's slot and signal names,
    // and its constructor already registers it on the device. Results are queued into the main
    // thread, so QTRY keeps processing events until they arrive. The two commands report steps 3
    // and 4.
    void managerBindings()
    {
        lab->addDevice("dev1", "fastboot", {{"serial", "ABC123"}});
        popupsEnabled = true;
        TestCommand popup{"popup", 1000, 1, 1, "Press the key"};
        const auto device = makeDevice({}, flashFile({popup, {"fastboot erase cache"}}));
        FakeManager manager;
        QThread* boxThread = nullptr;
        connect(&manager, &FakeManager::flash_progress, &manager,
                [&](QSharedPointer<FlashDevice>, int step, int, QString) { manager.steps << step; });
        auto* worker = new QOSFlashThread(&manager, device);
        connect(worker, &QOSFlashThread::messageBoxInformation, &manager,
                [&](QString) { boxThread = QThread::currentThread(); }, Qt::DirectConnection);
        QCOMPARE(device->getOsFlashWorker(), worker);
        pool.start(worker);
        waitForPool(pool);
        QTRY_COMPARE_WITH_TIMEOUT(manager.results.size(), 1, 30000);
        QCOMPARE(manager.results.at(0).second, false);
        QCOMPARE(manager.resultThreads.at(0), QThread::currentThread()); // queued into the manager's thread
        QTRY_COMPARE_WITH_TIMEOUT(manager.steps, QList<int>({3, 4}), 30000);
        // The request goes out in the worker's thread: the manager's thread
        // never waits for the box.
        QVERIFY(boxThread != nullptr);
        QVERIFY(boxThread != QThread::currentThread());
    }

    // A sleep is not a tool run: its three attempts cause no retry and no pause, and the result
    // message is the duration with a leading space.
    void sleepCommand()
    {
        const auto device = makeDevice({}, flashFile({{"sleep", 300, 3}}));
        LogCapture log;
        Recorder recorder;
        run(device, recorder);
        QCOMPARE(log.count(INFO, "sleep 300 ms"), 1);
        QCOMPARE(log.count(WARNING, "Retry"), 0);
        QCOMPARE(log.count(TRACE, "Waiting"), 0);
        QCOMPARE(recorder.progress.at(0).label, QString("sleep 300 ms"));
        QCOMPARE(recorder.results.at(0), qMakePair(QString(" 300 ms"), false));
    }

    // Waits until the sleep has started, then stops it. The pool draining long before 600 s shows
    // the stop interrupts the sleep, and no result is emitted.
    void stopDuringALongSleep()
    {
        const auto device = makeDevice({}, flashFile({{"sleep", 600000}}));
        LogCapture log;
        Recorder recorder;
        QOSFlashThread* worker = start(device, recorder);
        QTRY_COMPARE_WITH_TIMEOUT(log.count(INFO, "sleep 600000 ms"), 1, 30000);
        worker->requestStop();
        QTRY_VERIFY_WITH_TIMEOUT(pool.activeThreadCount() == 0, 30000);
        waitForPool(pool);
        QVERIFY(recorder.results.isEmpty());
    }

    // An unknown first word is skipped with a warning, and the list goes on to run the erase and
    // succeed.
    void unknownWordIsSkipped()
    {
        lab->addDevice("dev1", "fastboot", {{"serial", "ABC123"}});
        const auto device = makeDevice({}, flashFile({{"reboot now", 1000, 2}, {"fastboot erase cache"}}));
        LogCapture log;
        Recorder recorder;
        run(device, recorder);
        QCOMPARE(log.count(WARNING, "Ignoring unknown command reboot"), 1);
        QCOMPARE(lab->argvs("fastboot").size(), 1);
        QCOMPARE(recorder.results.at(0).second, false);
    }

    // The FRU value has quotes and a semicolon, and it still reaches adb as one argument,
    // unchanged and not split.
    void fruValueIsOneArgument()
    {
        lab->addDevice("dev1", "android", {{"serial", "ABC123"}});
        const auto file = flashFile({{"adb shell setprop persist.fru $fru_value"}});
        file->setFruConfig("EVT", "A1 \"B2\"; reboot", "board");
        const auto device = makeDevice({.status = FlashDevice::MOS_STATUS}, file);
        Recorder recorder;
        run(device, recorder);
        QCOMPARE(lab->argvs("adb").value(0),
                 QStringList({"-s", "ABC123", "shell", "setprop", "persist.fru", "A1 \"B2\"; reboot"}));
    }

    // With no FRU configuration set, the substitution logs an error, fails the run and calls adb
    // not at all.
    void emptyFruValueEndsTheList()
    {
        lab->addDevice("dev1", "android", {{"serial", "ABC123"}});
        const auto device = makeDevice({.status = FlashDevice::MOS_STATUS},
                                       flashFile({{"adb shell setprop persist.fru $fru_value"}}));
        LogCapture log;
        Recorder recorder;
        run(device, recorder);
        QCOMPARE(log.count(ERROR, "FRU value is empty"), 1);
        QCOMPARE(recorder.results.at(0).second, true);
        QVERIFY(lab->calls("adb", false).isEmpty());
    }

    // Connection kind 1 is the USB row and 2 the Ethernet row, matching selectors_data.
    void deviceWithoutSerialIsNotSelectedByAccident_data()
    {
        QTest::addColumn<int>("connectionKind");
        QTest::newRow("usb") << 1;
        QTest::newRow("ethernet") << 2;
    }

    // The lab device has serial ABC123, so a command sent without a selector could reach it. An
    // empty serial must instead fail before any tool call.
    void deviceWithoutSerialIsNotSelectedByAccident()
    {
        QFETCH(int, connectionKind);
        lab->addDevice("dev1", "fastboot", {{"serial", "ABC123"}});
        TestDevice wanted;
        wanted.serial = "";
        wanted.connectionKind = connectionKind;
        const auto device = makeDevice(wanted, flashFile({{"fastboot erase cache"}}));
        LogCapture log;
        Recorder recorder;
        run(device, recorder);
        QCOMPARE(log.count(ERROR, "No serial to select the device for \"fastboot erase cache\""), 1);
        QCOMPARE(recorder.results.at(0).second, true);
        QVERIFY(lab->calls("fastboot", false).isEmpty());
    }

    // USB uses "-s serial". Ethernet fastboot uses "-s tcp:ip". Ethernet adb uses the ip:5555 form
    // given as the device serial. Sparsing inserts "-S 100M" after the selector.
    void selectors_data()
    {
        QTest::addColumn<QJsonObject>("simDevice");
        QTest::addColumn<int>("connectionKind");
        QTest::addColumn<QString>("osSerial");
        QTest::addColumn<bool>("sparsing");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("argv");

        const QJsonObject usbFastboot{{"id", "dev1"}, {"mode", "fastboot"}, {"serial", "ABC123"}};
        QTest::newRow("usb fastboot") << usbFastboot << 1 << "ABC123" << false << "fastboot erase cache"
                                      << "fastboot" << QStringList{"-s", "ABC123", "erase", "cache"};
        QTest::newRow("usb fastboot sparsing") << usbFastboot << 1 << "ABC123" << true << "fastboot erase cache"
                                               << "fastboot"
                                               << QStringList{"-s", "ABC123", "-S", "100M", "erase", "cache"};
        QTest::newRow("usb adb") << QJsonObject{{"id", "dev1"}, {"mode", "android"}, {"serial", "ABC123"}} << 1
                                 << "ABC123" << false << "adb shell getprop ro.bootmode" << "adb"
                                 << QStringList{"-s", "ABC123", "shell", "getprop", "ro.bootmode"};
        QTest::newRow("ethernet fastboot")
            << QJsonObject{{"id", "dev1"}, {"mode", "fastboot"}, {"serial", "ETH1"}, {"ethernet", QJsonObject{{"ip", "127.0.0.2"}}}}
            << 2 << "127.0.0.2" << false << "fastboot erase cache" << "fastboot"
            << QStringList{"-s", "tcp:127.0.0.2", "erase", "cache"};
        QTest::newRow("ethernet adb")
            << QJsonObject{{"id", "dev1"}, {"mode", "android"}, {"serial", "ETH1"},
                           {"ethernet", QJsonObject{{"ip", "127.0.0.3"}, {"adbConnected", true}}}}
            << 2 << "127.0.0.3:5555" << false << "adb shell getprop ro.bootmode" << "adb"
            << QStringList{"-s", "127.0.0.3:5555", "shell", "getprop", "ro.bootmode"};
    }

    // The row object is both the lab device's configuration and the source of its id and mode.
    void selectors()
    {
        QFETCH(QJsonObject, simDevice);
        QFETCH(int, connectionKind);
        QFETCH(QString, osSerial);
        QFETCH(bool, sparsing);
        QFETCH(QString, command);
        QFETCH(QString, tool);
        lab->addDevice(simDevice.value("id").toString(), simDevice.value("mode").toString(), simDevice);
        FORCE_FASTBOOT_SPARSING = sparsing;
        TestDevice wanted;
        wanted.serial = osSerial;
        wanted.connectionKind = connectionKind;
        const auto device = makeDevice(wanted, flashFile({{command}}));
        LogCapture log;
        Recorder recorder;
        run(device, recorder);
        QTEST(lab->argvs(tool).value(0), "argv");
        QVERIFY2(!recorder.results.at(0).second, qPrintable(log.all().join('\n')));
    }

    // The counter reports how many Android devices are attached. Only exactly one in the rows lets
    // the tool run. -1 leaves the counter null, which is refused like a count of two.
    void downloadToolDevice_data()
    {
        QTest::addColumn<int>("attached"); // -1: nobody counts
        QTest::addColumn<bool>("runs");
        QTest::newRow("alone") << 1 << true;
        QTest::newRow("two attached") << 2 << false;
        QTest::newRow("count unknown") << -1 << false;
    }

    // When the tool runs, its argv has no serial selector and the image is flashed. When it is
    // refused, an error is logged and no call is made.
    void downloadToolDevice()
    {
        QFETCH(int, attached);
        QFETCH(bool, runs);
        lab->addDevice("dev1", "dltool", {{"serial", "DL0001"}});
        if (attached >= 0)
            QOSFlashThread::setAndroidDeviceCounter([attached] { return attached; });
        TestDevice wanted;
        wanted.serial = "DL0001";
        wanted.downloadToolFlag = 1;
        const auto device = makeDevice(wanted, flashFile({{"heimdall flash --KERNEL $kernel_file --no-reboot"}}));
        LogCapture log;
        Recorder recorder;
        run(device, recorder);
        QCOMPARE(recorder.results.at(0).second, !runs);
        if (runs) {
            QCOMPARE(lab->argvs("heimdall").value(0), QStringList({"flash", "--KERNEL", kernelPath(), "--no-reboot"}));
            QCOMPARE(lab->flashed("dev1").size(), 1);
        } else {
            QVERIFY(lab->calls("heimdall", false).isEmpty());
            QCOMPARE(log.count(ERROR, "Refusing to run \"heimdall"), 1);
        }
    }

    // Even with a serial set, heimdall's argv carries no selector.
    void heimdallNeverGetsASelector()
    {
        lab->addDevice("dev1", "dltool", {{"serial", "DL0001"}});
        QOSFlashThread::setAndroidDeviceCounter([] { return 1; });
        const auto device = makeDevice({.serial = "DL0001"}, flashFile({{"heimdall flash --KERNEL $kernel_file"}}));
        Recorder recorder;
        run(device, recorder);
        QCOMPARE(lab->argvs("heimdall").value(0), QStringList({"flash", "--KERNEL", kernelPath()}));
        QCOMPARE(recorder.results.at(0).second, false);
    }

    // The pause count is 1 while heimdall hangs and drops back to 0 once the stop ends the run.
    void heimdallPausesTheScan()
    {
        lab->addDevice("dev1", "dltool", {{"serial", "DL0001"}});
        lab->fault("dev1", QJsonObject{{"on", "heimdall flash*"}, {"do", "hang"}});
        QOSFlashThread::setAndroidDeviceCounter([] { return 1; });
        const auto device = makeDevice({.serial = "DL0001", .downloadToolFlag = 1},
                                       flashFile({{"heimdall flash --KERNEL $kernel_file", 600000}}));
        QCOMPARE(deviceScanPaused.count(), 0);
        Recorder recorder;
        QOSFlashThread* worker = start(device, recorder);
        QVERIFY(RunningTools::waitFor(*lab, "heimdall") > 0);
        QCOMPARE(deviceScanPaused.count(), 1);
        worker->requestStop();
        waitForPool(pool);
        QCOMPARE(deviceScanPaused.count(), 0);
        QVERIFY(lab->runningPids().isEmpty());
    }

    // Both failing attempts log exit code 1, and the pause count is back to 0 after the failed
    // run.
    void heimdallRunEndsThePause()
    {
        lab->addDevice("dev1", "dltool", {{"serial", "DL0001"}});
        lab->fault("dev1", QJsonObject{{"on", "heimdall flash*"}, {"do", "fail"}, {"message", "no"}});
        QOSFlashThread::setAndroidDeviceCounter([] { return 1; });
        const auto device = makeDevice({.serial = "DL0001", .downloadToolFlag = 1},
                                       flashFile({{"heimdall flash --KERNEL $kernel_file", 10000, 2}}));
        LogCapture log;
        Recorder recorder;
        run(device, recorder);
        QCOMPARE(lab->argvs("heimdall").size(), 2);
        QCOMPARE(log.count(WARNING, "errorCode=1"), 2);
        QCOMPARE(recorder.results.at(0).second, true);
        QCOMPARE(deviceScanPaused.count(), 0);
    }
};

// Runs the tests with a QCoreApplication and no GUI. The moc include is needed for the Q_OBJECT
// classes declared in this file.
QTEST_GUILESS_MAIN(TestOsFlashThread)
#include "tst_osflashthread.moc"
