// Which flash a result belongs to, and the manager's thread never stuck:
// late reports of an earlier flash, the one path of every result, the SoC
// identifiers read elsewhere, a device that leaves while a start decides,
// the firmware tool ended where it ran, devices deleted in their thread,
// and message boxes that neither hold nor hang a shut-down.

#include "FlashManagerLab.h"

#include "MessageBoxRelay.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

using namespace FlashManagerTest;

namespace {

constexpr int FLOW_TIMEOUT_MS = 60000;

QJsonObject device(const QString& serial, int port, const QJsonObject& extra = {})
{
    QJsonObject fields{{"serial", serial},
                       {"socSerial", "SOC" + serial},
                       {"usb", QJsonObject{{"bus", 1}, {"ports", QJsonArray{port}}}},
                       {"timing", QJsonObject{{"rebootMs", 200}, {"firmwareMs", 200}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        fields.insert(it.key(), it.value());
    return fields;
}

// Waits without letting the calling thread's events run.
bool waitWithoutEvents(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::yieldCurrentThread();
    }
    return true;
}

} // namespace

class TestFlashManagerResults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void staleStopReportLeavesTheNewFlashAlone();
    void socLossEndsTheBoundVirtualDeviceFlash();
    void firmwareToolIsEndedBeforeItsResult();
    void spidIsReadOffTheManagersThread();
    void deviceThatLeftWhileTheStartDecidedIsRefused();
    void devicesAreDeletedInTheirOwnThread();
    void workerWaitsWhileTheBoxIsOpen();
    void shutDownCancelsAPendingBox();
    void shutDownFromInsideAnOpenBox();

private:
    QSharedPointer<FileManager> file(int type, const QStringList& commands);
    FlashDevicePtr attach(const QString& serial, const QString& mode, int port, const QJsonObject& extra = {});
    void startInManagersThread(const FlashDevicePtr& target, int type, const QStringList& commands);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<FlashManagerLab> rig;
    int files = 0;
};

void TestFlashManagerResults::initTestCase()
{
    MessageHandler::instance()->setLevel(TRACE);
}

void TestFlashManagerResults::init()
{
    openLab(dir, rig);
}

void TestFlashManagerResults::cleanup()
{
    closeLab(dir, rig);
    ifwiToolMode.store(false);
    popupsEnabled.store(false);
    QIFWIFlashThread::toolTimeoutMs.store(QIFWIFlashThread::TOOL_TIMEOUT_MS);
}

QSharedPointer<FileManager> TestFlashManagerResults::file(int type, const QStringList& commands)
{
    return flashFile(dir->path() + QStringLiteral("/ff%1").arg(++files), type, commands);
}

FlashDevicePtr TestFlashManagerResults::attach(const QString& serial, const QString& mode, int port,
                                               const QJsonObject& extra)
{
    rig->lab.addDevice(serial.toLower(), mode, device(serial, port, extra));
    return rig->waitForDevice(mode == QLatin1String("soc") ? "SOC" + serial : serial);
}

void TestFlashManagerResults::startInManagersThread(const FlashDevicePtr& target, int type, const QStringList& commands)
{
    target->setFlashFile(file(type, commands));
    rig->manager->do_start_flash(target);
}

// A tool-mode download is stopped and the device started again at once:
// the old worker reports its stop after the new flash began. That report
// belongs to the stopped flash and must not put the new one back to idle.
void TestFlashManagerResults::staleStopReportLeavesTheNewFlashAlone()
{
    ifwiToolMode.store(true);
    const FlashDevicePtr board = attach(QStringLiteral("BOARD1"), QStringLiteral("soc"), 3,
                                        {{"timing", QJsonObject{{"rebootMs", 200}, {"firmwareMs", 600000}}}});
    QVERIFY(board);
    startInManagersThread(board, FlashFileType::blankphone, {});
    QTRY_COMPARE_WITH_TIMEOUT(rig->runningCalls(QStringLiteral("vantixFlashTool"), QStringLiteral("SOCBOARD1")), 1, 30000);
    // The next download is a quick one.
    rig->lab.updateDevice(QStringLiteral("board1"), {{"timing", QJsonObject{{"rebootMs", 200}, {"firmwareMs", 200}}}});
    const QSharedPointer<FileManager> again = file(FlashFileType::blankphone, {});

    // Stopped and started again at once, before the worker sees its stop.
    QVERIFY(rig->manager->do_stop_flash(board));
    board->setFlashFile(again);
    rig->manager->do_start_flash(board);
    QCOMPARE(board->getFlashState(), int(FlashDevice::IFWI_FLASHING));

    QTRY_COMPARE_WITH_TIMEOUT(rig->finished(board).size(), 2, FLOW_TIMEOUT_MS);
    QCOMPARE(rig->finished(board),
             QStringList({"finished " + board->getPortText() + " 0 Flash stopped",
                          "finished " + board->getPortText() + " 0 Flash success"}));
    QCOMPARE(board->getFlashState(), int(FlashDevice::BOARD_FLASHED));
    QCOMPARE(rig->logs.count(INFO, QStringLiteral("IFW flash stopped - SN : SOCBOARD1")), 1);
}

// The virtual device, bound to a board and waiting for its Android return,
// loses its SoC port after the stuck limit: its flash ends through the one
// result path, which also drops the virtual device.
void TestFlashManagerResults::socLossEndsTheBoundVirtualDeviceFlash()
{
    OS_FLASH_STUCK.store(-1);
    rig->manager->addAndStartVirtualSocDeviceFlash(file(FlashFileType::blankphone, {"fastboot flash system $system_file"}));
    const FlashDevicePtr pending = rig->manager->virtualDevice();
    QVERIFY(pending);
    // The download outlasts scan passes, so the board binds the virtual
    // device while it runs.
    rig->lab.addDevice(QStringLiteral("board2"), QStringLiteral("soc"),
                       device(QStringLiteral("BOARD2"), 3,
                              {{"afterFirmware", "off"},
                               {"timing", QJsonObject{{"rebootMs", 200}, {"firmwareMs", 3000}}}}));
    QTRY_COMPARE_WITH_TIMEOUT(rig->events->count(QStringLiteral("add")), 1, FLOW_TIMEOUT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(pending->getFlashState() == FlashDevice::IFWI_FLASHED
                                 || pending->getFlashState() == FlashDevice::OS_FLASH_FAILURE,
                             FLOW_TIMEOUT_MS);
    // The scan may have seen the board leave while its download was still
    // being reported (a loss that changes nothing): report it again.
    if (rig->finished(pending).isEmpty())
        rig->manager->do_soc_device_lost(pending->getPortNumber());
    QTRY_COMPARE_WITH_TIMEOUT(rig->finished(pending).size(), 1, FLOW_TIMEOUT_MS);
    QCOMPARE(rig->finished(pending).first(), "finished " + pending->getPortText() + " 4 ADB ENUM failed");
    QCOMPARE(pending->getFlashState(), int(FlashDevice::OS_FLASH_FAILURE));
    QCOMPARE(rig->events->count(QStringLiteral("virtual_finished")), 1);
    QVERIFY(!rig->manager->virtualDevice());
    QVERIFY(!rig->manager->isFlashInProgress());
}

// A tool that outlives its time limit is killed and reaped in the worker's
// thread before the result goes out, not later by whoever deletes the
// worker.
void TestFlashManagerResults::firmwareToolIsEndedBeforeItsResult()
{
    ifwiToolMode.store(true);
    QIFWIFlashThread::toolTimeoutMs.store(500);
    const FlashDevicePtr board = attach(QStringLiteral("BOARD3"), QStringLiteral("soc"), 3);
    QVERIFY(board);
    rig->lab.fault(QStringLiteral("board3"), R"({"on": "vantixFlashTool*", "do": "hang"})");
    std::atomic<int> toolsAtResult{-1};
    connect(
        rig->manager.get(), &FlashManager::flash_finished, this,
        // Only the flash tool counts: the scan's adb and fastboot runs come
        // and go meanwhile.
        [&](QSharedPointer<FlashDevice>, QString, int) {
            toolsAtResult = rig->runningCalls(QStringLiteral("vantixFlashTool"), QString());
        },
        Qt::DirectConnection);
    startInManagersThread(board, FlashFileType::blankphone, {});
    QTRY_COMPARE_WITH_TIMEOUT(rig->finished(board).size(), 1, FLOW_TIMEOUT_MS);
    QCOMPARE(rig->finished(board).first(), "finished " + board->getPortText() + " 1 IFWI failed");
    QCOMPARE(toolsAtResult.load(), 0);
}

// The four SoC identifier reads of a new phone run on the device manager's
// reader: a hand-over from another thread does not wait behind them, and
// the identifiers are shown once read. The last read is the slow one, so
// the vendor id is there even when a loaded machine takes it past its limit.
void TestFlashManagerResults::spidIsReadOffTheManagersThread()
{
    const QString slowRead = QStringLiteral("/sys/spid/hardware_id");
    rig->runInThread();
    rig->manager->setDevicePropertyRefresh(1);
    // The slow read is held until the test lets it go (its own time limit
    // may end it first on a loaded machine).
    const QString release = dir->filePath(QStringLiteral("release-slow-read"));
    rig->lab.addDevice(QStringLiteral("phone1"), QStringLiteral("android"),
                       device(QStringLiteral("PHONE1"), 2,
                              {{"files", QJsonObject{{"/sys/spid/vendor_id", "0001\n"}}},
                               {"faults", QJsonArray{QJsonObject{{"on", "adb shell cat " + slowRead},
                                                                 {"do", "hold"},
                                                                 {"until", release}}}}}));
    const FlashDevicePtr phone = rig->waitForDevice(QStringLiteral("PHONE1"));
    QVERIFY(phone);
    QTRY_COMPARE_WITH_TIMEOUT(rig->events->count("android_ready " + phone->getPortText()), 1, 30000);
    const qint64 read = RunningTools::waitFor(rig->lab, QStringLiteral("adb"), slowRead);
    QVERIFY(read > 0);
    // A blocking hand-over into the manager's thread comes back while the
    // read still runs.
    QVERIFY(rig->manager->do_stop_flash());
    QVERIFY(RunningTools::running(read));
    QFile released(release);
    QVERIFY(released.open(QIODevice::WriteOnly));
    released.close();
    QTRY_COMPARE_WITH_TIMEOUT(phone->getSpidInfo().vendor_id, QStringLiteral("0x0001"), 30000);
    QTRY_VERIFY(rig->events->count("update " + phone->getPortText()) >= 2);
}

// The events that a start lets run before it decides may take the device
// away: the start is refused with a result instead of flashing a device
// that is gone.
void TestFlashManagerResults::deviceThatLeftWhileTheStartDecidedIsRefused()
{
    const FlashDevicePtr phone = attach(QStringLiteral("PHONE2"), QStringLiteral("android"), 2);
    QVERIFY(phone);
    const FlashDevice::PortNumber port = phone->getPortNumber();
    phone->setFlashFile(file(FlashFileType::fastboot, {"fastboot flash system $system_file"}));
    FlashManager* manager = rig->manager.get();
    QMetaObject::invokeMethod(manager, [manager, port] { manager->do_android_device_lost(port); }, Qt::QueuedConnection);
    manager->do_start_flash(phone);
    QVERIFY(!manager->getDevice(port));
    QCOMPARE(rig->events->count("started " + phone->getPortText()), 0);
    QCOMPARE(rig->finished(phone),
             QStringList{"finished " + phone->getPortText() + " 3 Cannot start flash, the device is no longer connected"});
    QVERIFY(!manager->isFlashInProgress());
    QVERIFY(rig->commandsOf(QStringLiteral("adb")).filter(QStringLiteral("reboot")).isEmpty());
}

// A device lives in the manager's thread; when the last reference drops
// elsewhere, it still goes there.
void TestFlashManagerResults::devicesAreDeletedInTheirOwnThread()
{
    rig->runInThread();
    FlashDevicePtr board = attach(QStringLiteral("BOARD4"), QStringLiteral("soc"), 3);
    QVERIFY(board);
    QCOMPARE(board->thread(), &rig->thread);
    std::atomic<QThread*> deletedIn{nullptr};
    connect(board.data(), &QObject::destroyed, this, [&] { deletedIn = QThread::currentThread(); }, Qt::DirectConnection);
    const FlashDevice::PortNumber port = board->getPortNumber();
    rig->lab.removeDevice(QStringLiteral("board4"));
    QTRY_VERIFY_WITH_TIMEOUT(!rig->manager->getDevice(port), 30000);
    QTRY_COMPARE(rig->events->count("remove " + board->getPortText()), 1);
    board.reset(); // the last reference
    QTRY_VERIFY_WITH_TIMEOUT(deletedIn.load() != nullptr, 30000);
    QCOMPARE(deletedIn.load(), &rig->thread);
}

// The box is shown in the window's thread, and the worker waits there until
// it is closed: the command after it has not run while the box is open.
void TestFlashManagerResults::workerWaitsWhileTheBoxIsOpen()
{
    popupsEnabled.store(true);
    rig->runInThread();
    const FlashDevicePtr phone = attach(QStringLiteral("PHONE3"), QStringLiteral("fastboot"), 2);
    QVERIFY(phone);
    QTRY_COMPARE(phone->getStatus(), int(FlashDevice::POS_STATUS));
    QStringList boxes;
    QThread* boxThread = nullptr;
    int erasesWhileOpen = -1;
    const auto erases = [&] {
        int count = 0;
        for (const QJsonObject& call : rig->lab.calls(QStringLiteral("fastboot"), false))
            count += call.value(QStringLiteral("argv")).toArray().contains(QStringLiteral("erase")) ? 1 : 0;
        return count;
    };
    // The box stays open for a few scan passes, far longer than a worker
    // that did not wait would take to start its next command.
    connect(rig->manager.get(), &FlashManager::messageBoxInformation, this, [&](const QString& text) {
        boxes << text;
        boxThread = QThread::currentThread();
        for (int pass = 0; pass < 3; ++pass)
            rig->manager->waitForScan();
        erasesWhileOpen = erases();
    });
    startInManagersThread(phone, FlashFileType::fastboot, {"popup", "fastboot erase cache"});
    QTRY_COMPARE_WITH_TIMEOUT(rig->finished(phone).size(), 1, FLOW_TIMEOUT_MS);
    QCOMPARE(rig->finished(phone).first(), "finished " + phone->getPortText() + " 0 Flash success");
    QCOMPARE(boxes, QStringList{QStringLiteral("step")});
    QCOMPARE(boxThread, QThread::currentThread());
    QCOMPARE(erasesWhileOpen, 0);
    QCOMPARE(rig->commandsOf(QStringLiteral("fastboot")).filter(QStringLiteral("erase cache")).size(), 1);
}

// The window's thread shuts down while a box request waits for it: the
// request is cancelled and the shut-down ends, the box never shown.
void TestFlashManagerResults::shutDownCancelsAPendingBox()
{
    popupsEnabled.store(true);
    rig->runInThread();
    const FlashDevicePtr phone = attach(QStringLiteral("PHONE4"), QStringLiteral("fastboot"), 2);
    QVERIFY(phone);
    QTRY_COMPARE(phone->getStatus(), int(FlashDevice::POS_STATUS));
    int shown = 0;
    connect(rig->manager.get(), &FlashManager::messageBoxInformation, this, [&](const QString&) { ++shown; });
    MessageBoxRelay* relay = rig->manager->messageBoxRelay();
    startInManagersThread(phone, FlashFileType::fastboot, {"popup", "fastboot erase cache"});
    QVERIFY(waitWithoutEvents([relay] { return relay->pendingCount() == 1; }));

    FlashManager::destroyInThread(rig->manager.release(), &rig->thread);
    QVERIFY(rig->thread.isFinished());
    QCoreApplication::processEvents();
    QCOMPARE(shown, 0);
    QTRY_VERIFY(rig->lab.runningPids().isEmpty());
}

// The program ends while a box is open (the window closes from inside the
// box's own event loop): the shut-down ends, and so does the box after it.
void TestFlashManagerResults::shutDownFromInsideAnOpenBox()
{
    popupsEnabled.store(true);
    rig->runInThread();
    const FlashDevicePtr phone = attach(QStringLiteral("PHONE5"), QStringLiteral("fastboot"), 2);
    QVERIFY(phone);
    QTRY_COMPARE(phone->getStatus(), int(FlashDevice::POS_STATUS));
    bool closedInside = false;
    connect(rig->manager.get(), &FlashManager::messageBoxInformation, this, [&](const QString&) {
        FlashManager::destroyInThread(rig->manager.release(), &rig->thread);
        closedInside = rig->thread.isFinished();
    });
    startInManagersThread(phone, FlashFileType::fastboot, {"popup", "fastboot erase cache"});
    QTRY_VERIFY_WITH_TIMEOUT(closedInside, 30000);
    QTRY_VERIFY(rig->lab.runningPids().isEmpty());
}

QTEST_GUILESS_MAIN(TestFlashManagerResults)
#include "tst_flashmanager_results.moc"
