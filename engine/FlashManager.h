#pragma once

#include "FileManager.h"
#include "FlashDevice.h"
#include "FlashStats.h"
#include "MessageHandler.h"
#include "QDeviceManager.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <functional>

class MessageBoxRelay;
class QRunnable;
class QThread;
class QTimer;

// The single controller of the flashing engine. It follows the device scan,
// keeps one FlashDevice per port, decides for each device what to do next
// (reboot, firmware download, OS flash, stop), runs the worker pools and
// reports one flash_finished per flash.
//
// It lives in a thread of its own. The device table, the port list, the
// mode, the on-demand flash file and the virtual device sit behind one lock:
// queries from other threads get copies, and every operation that changes
// them runs in the manager's thread (a call from another thread is handed
// over there and waits for its result). Waits for the worker pools keep the
// manager's events flowing, so workers that report blocking-queued are
// never stuck on it. Shut it down with shutdown() in its own thread before
// deleting it (destroyInThread does the whole sequence).
//
// What listeners see, on purpose:
// - every end of a flash goes through one path: exactly one flash_finished
//   per flash, and the virtual device's flash, whatever ends it (its OS
//   flash, a failed download, a stop, a SoC loss), drops the virtual device
//   and emits virtual_device_finished;
// - a SoC loss of a device that waited longer than OS_FLASH_STUCK for its
//   Android return ends its flash with flash_finished ("ADB ENUM failed",
//   4) besides putting it in state 8, so the flash is never left without a
//   result;
// - a worker's report that belongs to an earlier flash of the device (one
//   that was stopped or ended meanwhile) is ignored: each flash start and
//   end moves the device's flash generation on;
// - messageBoxInformation is emitted in the thread that created the manager
//   (the window's), through its MessageBoxRelay, while the OS worker that
//   asked waits; connect to it with the default connection. Shut-down
//   cancels pending requests before it waits for the workers.
class FlashManager : public QObject
{
    Q_OBJECT

public:
    enum FlashResult { ResultSuccess = 0, ResultIfwiFailed = 1, ResultOsFailed = 2, ResultInvalidState = 3, ResultAdbEnumFailed = 4 };
    enum Mode { OnDemandMode = 0, ManualMode = 1 };

    static constexpr int STUCK_CHECK_PERIOD_MS = 5000;
    static constexpr int REFRESH_PERIOD_MS = 3000;
    static constexpr int DEFAULT_SCAN_PERIOD_MS = 2500;
    static constexpr int PORT_LIST_RESERVE = 100;
    // Longest wait for "<tool> help" in checkTools; a process-wide value
    // (tests lower it).
    static constexpr int CHECK_TOOL_TIMEOUT_MS = 10000;
    static std::atomic<int> checkToolTimeoutMs;
    // Slice of the pool waits between two rounds of event processing.
    static constexpr int POOL_WAIT_SLICE_MS = 20;
    static inline const QString SPID_DATABASE_RESOURCE = QStringLiteral(":database/database/spid_database.xml");

    // Builds the platform device manager; tests replace it (null restores).
    using DeviceManagerFactory = std::function<QDeviceManager*()>;
    static void setDeviceManagerFactory(const DeviceManagerFactory& factory);

    FlashManager();
    ~FlashManager() override;

    // Runs shutdown() in the manager's thread, ends that thread and deletes
    // the manager (call from the thread that owns `thread`).
    static void destroyInThread(FlashManager* manager, QThread* thread);

    // Binding to the device scan.
    bool createDeviceManager(int periodMs);
    bool setDeviceManager(QDeviceManager* manager);
    QDeviceManager* getDeviceManager() const;
    bool checkTools();
    void waitForScan();

    // Mode and switches.
    void setManualMode(int mode, QSharedPointer<FileManager> flashFile);
    int manualMode() const;
    QSharedPointer<FileManager> onDemandFlashFile() const;
    void setDevicePropertyRefresh(int enabled);
    bool devicePropertyRefresh() const;
    void storeFlagAndLevel(bool flag, int level);
    void stopDeviceManager();
    // Asks the scan's device manager for a battery read of the device, off
    // the caller's thread; battery_read follows when the level is stored.
    void readBatteryInBackground(QSharedPointer<FlashDevice> device);

    // Queries: safe from any thread.
    bool isFlashInProgress() const;
    int countDevicesWithStatus(FlashDevice::DeviceStatus status) const;
    FlashDevicePtr getDevice(FlashDevice::PortNumber port) const;
    bool getDeviceStatusBySerial(QString serial, FlashDevice::DeviceStatus* status) const;
    int connectedDeviceCount() const;
    QList<FlashDevicePtr> devices() const;
    FlashDevicePtr virtualDevice() const;
    QList<FlashDevice::PortNumber> portList() const;

    // Table maintenance.
    void insertDevice(FlashDevicePtr device);
    int removeDevice(FlashDevice::PortNumber port);

    // Flash decisions.
    void startIfwiFlash(FlashDevicePtr device);
    void startOsFlash(FlashDevicePtr device);
    // Arms a firmware flash for the next SoC device. With an OS serial, only
    // the device with that serial may continue it after the download (when
    // the scan never saw the board in its SoC mode).
    void addAndStartVirtualSocDeviceFlash(QSharedPointer<FileManager> flashFile, const QString& osSerial = QString());
    void clearVirtualDevice();

    // Where the OS workers' message-box requests go (lives in the thread
    // that created the manager).
    MessageBoxRelay* messageBoxRelay() const { return boxRelay; }

signals:
    void flash_started(QSharedPointer<FlashDevice> device);
    void ifwi_flash_started(QSharedPointer<FlashDevice> device);
    void ifwi_flash_finished(QSharedPointer<FlashDevice> device, bool failed);
    void flash_progress(QSharedPointer<FlashDevice> device, int step, int total, QString text);
    void flash_finished(QSharedPointer<FlashDevice> device, QString message, int result);
    void add_phone(QSharedPointer<FlashDevice> device);
    void remove_phone(QSharedPointer<FlashDevice> device);
    void update_phone(QSharedPointer<FlashDevice> device);
    void reset_phone(QSharedPointer<FlashDevice> device);
    void detect_ifwi_stuck();
    void virtual_device_finished();
    void new_android_device_ready_to_flash(QSharedPointer<FlashDevice> device);
    void new_soc_device_ready_to_flash(QSharedPointer<FlashDevice> device);
    void flash_stopped();
    void battery_too_low(QSharedPointer<FlashDevice> device);
    void flash_manager_updated();
    void messageBoxInformation(QString text);
    void device_updated(QStringList fastbootDevices, QStringList adbDevices);
    // A read started by readBatteryInBackground has finished (emitted from a
    // reader thread).
    void battery_read(QSharedPointer<FlashDevice> device);

public slots:
    void do_new_soc_device(FlashDevice::DeviceProp prop);
    void do_soc_device_lost(FlashDevice::PortNumber port);
    void do_new_android_device(FlashDevice::DeviceProp prop);
    void do_android_device_lost(FlashDevice::PortNumber port);
    void do_ifwi_flash_started(QSharedPointer<FlashDevice> device);
    void do_ifwi_flash_finished(QSharedPointer<FlashDevice> device, bool stopped, bool failed);
    void do_flash_finished(QSharedPointer<FlashDevice> device, QString message, bool failed);
    // An OS flash worker's progress; passed on only while that flash runs.
    void do_os_flash_progress(QSharedPointer<FlashDevice> device, int step, int total, QString text);
    void do_stop();
    void do_vantix_log(LOGLEVEL level, QString serial, QString kind, QString text);
    void do_batteryTooLow(QString serial, QString text);
    void do_removeCompletedDevices();
    void do_handle_critical_error(QString error);
    void do_start_flash(QSharedPointer<FlashDevice> device);
    bool do_stop_flash(QSharedPointer<FlashDevice> device);
    bool do_stop_flash();
    bool rebootDevice(QSharedPointer<FlashDevice> device, QStringList arguments);
    void do_update_device_infos();
    // Stops the scan, the timers and every worker, waiting with the
    // manager's events flowing; runs in the manager's thread.
    void shutdown();

private:
    // Thread hand-over: true when the caller may act here and now.
    bool inOwnThread() const;
    void callInOwnThread(const std::function<void()>& call);
    void postToOwnThread(const std::function<void()>& call);

    void wireDeviceManager(QDeviceManager* manager);
    void releaseDeviceManager();
    bool checkTool(const QString& path);

    // Table (all under tableLock).
    int portIndex(const FlashDevice::PortNumber& port);
    QList<FlashDevicePtr> snapshot() const;
    bool takeNullEntry(const FlashDevice::PortNumber& port);
    FlashDevicePtr createDevice(const FlashDevice::DeviceProp& prop);
    FlashDevicePtr addSocDevice(FlashDevice::DeviceProp prop);
    FlashDevicePtr addAndroidDevice(FlashDevice::DeviceProp prop);
    void updateSocDevice(const FlashDevicePtr& device, const FlashDevice::DeviceProp& prop);
    void updateAndroidDevice(const FlashDevicePtr& device, const FlashDevice::DeviceProp& prop);
    bool bindVirtualDevice(const FlashDevice::DeviceProp& prop);
    // The virtual device whose download ended while no scan pass saw the
    // board in its SoC mode: the next fitting arrival continues its flash.
    FlashDevicePtr virtualDeviceWaitingForItsBoard() const;
    bool fitsVirtualDevice(const FlashDevicePtr& pending, int status, const QString& osSerial,
                           const QString& socSerial) const;
    bool bindArrivalToVirtualDevice(const FlashDevice::DeviceProp& prop);
    bool bindArrivedDeviceToVirtualDevice(const FlashDevicePtr& pending);
    void continueVirtualFlashOn(const FlashDevicePtr& pending, const FlashDevice::DeviceProp& prop);
    void learnVirtualSocSerial(const QString& serial);
    void applyOnDemandFile(const FlashDevicePtr& device, const QSharedPointer<FileManager>& file);
    void startOnDemandSoc(const FlashDevicePtr& device);
    void startOnDemandAndroid(const FlashDevicePtr& device, const FlashDevice::DeviceProp& prop);
    void dropDevice(const FlashDevicePtr& device, const QString& debugText);
    void linkStuckCheck(const FlashDevicePtr& device);
    bool readSpidAllowed() const;
    void spidRead(const FlashDevicePtr& device);
    int androidDeviceCount() const;
    bool isPortBusy(const FlashDevice::PortNumber& port) const;
    void handleSocLoss(const FlashDevicePtr& device);

    // Decisions.
    bool checkFlashFile(const FlashDevicePtr& device);
    // A new flash of the device: reports of its earlier flashes are stale.
    void beginFlash(const FlashDevicePtr& device);
    // True when the report being handled comes from a worker of an earlier
    // flash of the device.
    bool isStaleReport(const FlashDevicePtr& device) const;
    // After the pending events ran: the device is still known and idle.
    bool stillStartable(const FlashDevicePtr& device);
    void applyGpFlagOverride(const FlashDevicePtr& device);
    static int progressTotal(const FlashDevicePtr& device);
    void startSystemFlash(const FlashDevicePtr& device);
    void startFastbootFlash(const FlashDevicePtr& device);
    void startFastbootDnxFlash(const FlashDevicePtr& device);
    void startOtaFlash(const FlashDevicePtr& device);
    void markFirmwarePhaseDone(const FlashDevicePtr& device);
    static bool inModeForOsPhase(const FlashDevicePtr& device);
    // Status the OS phase of the device's flash file needs (-1 without a file).
    static int osPhaseStatus(const FlashDevicePtr& device);
    // Emits the flash's one flash_finished; the virtual device's flash ends with it.
    void finishFlash(const FlashDevicePtr& device, const QString& message, int result);
    void logIfwiStopped(const FlashDevicePtr& device);
    void ifwiFailed(const FlashDevicePtr& device);
    void ifwiSucceeded(const FlashDevicePtr& device);
    void endWithAdbEnumFailure(const FlashDevicePtr& device, const QString& error);
    void stopWorkers(const FlashDevicePtr& device);
    bool isVirtual(const FlashDevicePtr& device) const;
    FlashDevicePtr deviceWithSocSerial(const QString& serial) const;

    // Workers: the manager owns each worker until its run has ended, so a
    // worker recorded on a device is never deleted behind the manager's back.
    void queueWorker(QThreadPool& pool, QObject* worker, QRunnable* runnable);
    void workerDone(QObject* worker);
    void waitForPool(QThreadPool& pool);
    void stopAllWorkers();
    void deleteFinishedWorkers();

    void log(LOGLEVEL level, const QString& text) const;
    void log(LOGLEVEL level, const FlashDevicePtr& device, const QString& text) const;

    QDeviceManager* deviceManager = nullptr;
    QSharedPointer<FileManager> onDemandFile;
    FlashStats stats;
    QThreadPool rebootPool;
    QDeviceManager::DeviceHash deviceTable;
    QList<FlashDevice::PortNumber> ports;
    QThreadPool ifwiPool;
    QThreadPool osPool;
    QTimer* stuckTimer = nullptr;
    QTimer* refreshTimer = nullptr;
    MessageBoxRelay* boxRelay = nullptr;
    int mode = ManualMode;
    std::atomic<bool> propertyRefreshOff{false};
    FlashDevicePtr virtualDev;
    QString virtualOsSerial;

    mutable QMutex tableLock;
    QSet<QObject*> liveWorkers;
    bool shutDown = false;
    bool storedFlag = false;
    int storedLevel = 0;
};
