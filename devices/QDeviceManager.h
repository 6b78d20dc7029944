#ifndef BNX_DEVICES_QDEVICEMANAGER_H
#define BNX_DEVICES_QDEVICEMANAGER_H

#include "DeviceSerial.h"
#include "FlashDevice.h"
#include "ScanPause.h"
#include "XQuerySpid.h"

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QReadWriteLock>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <functional>

class DeviceLister;
struct DeviceListing;
class PropertyRefresher;

// One scan pass's devices of one kind: port -> (serial, description).
using DeviceMap = QMap<FlashDevice::PortNumber, QPair<QString, FlashDevice::DeviceProp>>;

// The device scan thread: lists what fastboot and adb see, runs the
// platform's USB scan and the optional Ethernet probe, and reports new, lost
// and changed devices by comparing each pass with the previous one. It owns
// no FlashDevice; devices are described by DeviceProp and identified by
// their port.
//
// What receivers see of a pass, on purpose:
// - every loss of the pass (SoC, then Android) is reported before any
//   arrival (SoC, then Android);
// - a device that changed mode or kind on a known port between two passes
//   (a phone rebooted into fastboot or download mode, never seen absent) is
//   reported lost, then new, in that same pass; an Android device is also
//   announced again when its serial changed.
//
// A platform manager derives from it, implements scanDevices, and must call
// stopAndWait() in its own destructor: a pass still running while the
// derived part is torn down would call into a destroyed object.
class QDeviceManager : public QThread
{
    Q_OBJECT

public:
    using DeviceHash = QHash<FlashDevice::PortNumber, FlashDevicePtr>;
    // Whether the flash manager's device at a port runs a tool right now.
    using BusyQuery = std::function<bool(const FlashDevice::PortNumber&)>;

    // Slice in which a paused scan thread looks again at the pause and at
    // stop requests.
    static constexpr int PAUSE_SLICE_MS = 50;
    // Finish limits of the per-device adb runs.
    static constexpr int BOOTMODE_TIMEOUT_MS = 2000;
    static constexpr int PROPERTY_TIMEOUT_MS = 2000;
    static constexpr int BATTERY_TIMEOUT_MS = 5000;
    static constexpr int SPID_TIMEOUT_MS = 5000;
    static constexpr int CONNECT_TIMEOUT_MS = 2000;
    // Lowest finish limit of the per-device queries above (0: none). Tests
    // that count the queries a scan runs raise it, so that a loaded machine
    // cannot kill a query before the tool has even begun.
    static std::atomic<int> queryTimeoutFloorMs;
    static int queryTimeout(int limitMs) { return qMax(limitMs, queryTimeoutFloorMs.load()); }
    // Ping of the Ethernet probe.
    static constexpr int ETHERNET_PING_COUNT = 2;
    static constexpr int ETHERNET_PING_TIMEOUT_MS = 250;
    static constexpr int ETHERNET_ADB_PORT = 5555;

    QDeviceManager();
    ~QDeviceManager() override;

    // Starts the scan thread unless it runs.
    void start();
    // Asks the thread to end at once: a running tool of the scan is killed
    // and the pass it belongs to ends without reporting anything (what the
    // killed tool printed is no answer). Does not wait.
    void stop();
    bool isRunning() const;
    void waitForFinished();
    // Blocks (processing the caller's events) until a pass that started
    // after the call has completed, or 5 periods have gone by.
    void waitForScan();
    int getPeriod() const;
    // Number of passes started and completed since construction.
    quint64 startedPasses() const;
    quint64 completedPasses() const;
    // A pass has been asked for (scan()) and has not started yet.
    bool isScanRequested() const;
    // How often the scan thread has found itself held back by the pause.
    quint64 pauseChecks() const;

    bool loadSpidDatabase(const QString& path);
    void setDeviceBusyQuery(const BusyQuery& query);

    // Status of the device with this serial, asking the tools afresh; 0
    // when neither lists it.
    int getAndroidDeviceStatus(const QString& serial);
    void readAndroidProperties(const FlashDevicePtr& device);
    // Read the level with the tool (any thread: they use no scan state).
    static void updateBatteryFromAdb(const FlashDevicePtr& device);
    static void updateBatteryFromFastboot(const FlashDevicePtr& device);
    void readSpid(const FlashDevicePtr& device);
    // readSpid on a thread of the manager's: returns at once; spid_read
    // follows when the identifiers are stored in the device.
    void readSpidInBackground(const FlashDevicePtr& device);
    // The battery level read on a thread of the manager's (fastboot in
    // Provisioning OS, adb otherwise): returns at once; battery_read follows.
    // A device whose read still runs is not read a second time meanwhile:
    // false then (and after a stop), true when a read was queued.
    bool readBatteryInBackground(const FlashDevicePtr& device);
    // True while an updateDeviceInfo refresh still runs.
    bool isRefreshing() const;

signals:
    void new_soc_device(FlashDevice::DeviceProp prop);
    void new_android_device(FlashDevice::DeviceProp prop);
    void soc_device_lost(FlashDevice::PortNumber port);
    void android_device_lost(FlashDevice::PortNumber port);
    void device_updated(QStringList fastbootDevices, QStringList adbDevices);
    void scan_done();
    // A refresh started by updateDeviceInfo has finished.
    void device_info_updated();
    // A background SoC identifier read has finished (from a reader thread).
    void spid_read(FlashDevicePtr device);
    // A background battery read has finished (from a reader thread).
    void battery_read(FlashDevicePtr device);

public slots:
    // Refreshes battery and Android properties of the table's devices. The
    // adb reads run on the manager's refresh threads; this returns at once.
    void updateDeviceInfo(const QDeviceManager::DeviceHash& devices);
    // The devices of the last pass, an Android entry replacing a SoC entry
    // at the same port.
    DeviceMap getDeviceLists() const;
    bool setPeriod(int ms);
    // Starts a pass now (or right after the running one).
    void scan();

protected:
    // Fills the two empty maps with this pass's USB devices. Runs on the
    // scan thread; may read fastbootList()/adbList() and call
    // checkAndroidDevice.
    virtual void scanDevices(DeviceMap& soc, DeviceMap& android) = 0;

    // Sets prop's status from this pass's lists (exact serial match); when
    // known, inserts prop into android under its port.
    bool checkAndroidDevice(FlashDevice::DeviceProp& prop, DeviceMap& android);
    // Status of a serial from this pass's lists (exact match): POS_STATUS
    // when fastboot lists it, the boot mode's status when adb does, else
    // UNKNOWN_STATUS.
    FlashDevice::DeviceStatus listedAndroidStatus(const QString& serial);
    // Adds the Ethernet devices of the configured range to android.
    void scanEthernetDevices(DeviceMap& android);

    const QStringList& fastbootList() const { return m_fastbootList; }
    const QStringList& adbList() const { return m_adbList; }
    // Logs a refused serial once while it stays in sight (scan thread).
    void reportRefusedSerial(const QString& serial, const QString& where);
    // Logs a problem once while it stays in sight (scan thread).
    bool firstReport(const QString& key) { return m_reports.firstTime(key); }

    void stopAndWait();

private:
    void run() override;
    bool waitWhilePaused();
    bool waitForNextPass();
    void runPass();
    bool scanPass(DeviceMap& soc, DeviceMap& android);
    bool stopRequested() const { return m_stopRequested.load(); }
    void refreshLists();
    void takeListing(const DeviceListing& listing, const QString& tool);
    void compareDeviceMaps(const DeviceMap& soc, const DeviceMap& android);
    void reportSocLosses(const DeviceMap& soc);
    void reportAndroidLosses(const DeviceMap& android);
    void reportSocArrivals(const DeviceMap& soc);
    void reportAndroidArrivals(const DeviceMap& android);
    void publish();

    void refreshDevice(const FlashDevicePtr& device);
    static void readBattery(const FlashDevicePtr& device);
    void probeEthernetAddress(const QString& address, const FlashDevice::PortNumber& port, DeviceMap& android);
    bool keepPreviousEntry(const FlashDevice::PortNumber& port, DeviceMap& android);
    bool isDeviceBusy(const FlashDevice::PortNumber& port) const;
    FlashDevice::DeviceStatus bootModeStatus(const QString& serial);
    FlashDevice::DeviceStatus lastPassBootModeStatus(const QString& serial) const;

    // Scan thread only.
    DeviceMap m_socDevices;
    DeviceMap m_androidDevices;
    QStringList m_fastbootList;
    QStringList m_adbList;
    OnceReporter m_reports;
    DeviceLister* m_lister;

    // Guards the whole pass.
    QMutex m_passMutex;

    // Guards the control flags and the wait between passes. The stop flag
    // is also read without the lock: the scan's tool runs watch it (its
    // StopScope) to end at once.
    mutable QMutex m_controlMutex;
    QWaitCondition m_condition;
    std::atomic<bool> m_stopRequested{false};
    bool m_running = false;
    bool m_wakeRequested = false;
    int m_period;

    std::atomic<quint64> m_passesStarted{0};
    std::atomic<quint64> m_passesCompleted{0};
    std::atomic<quint64> m_pauseChecks{0};

    mutable QMutex m_publishMutex;
    DeviceMap m_publishedSoc;
    DeviceMap m_publishedAndroid;

    mutable QReadWriteLock m_spidLock;
    XQuerySpid m_spid;

    mutable QMutex m_busyMutex;
    BusyQuery m_busyQuery;

    PropertyRefresher* m_refresher;
    PropertyRefresher* m_spidReader;
    PropertyRefresher* m_batteryReader;
};

Q_DECLARE_METATYPE(QDeviceManager::DeviceHash)

#endif
