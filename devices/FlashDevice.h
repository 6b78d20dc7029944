#ifndef BNX_DEVICES_FLASHDEVICE_H
#define BNX_DEVICES_FLASHDEVICE_H

#include "SpidInfo.h"

#include "FileManager.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <atomic>

class QIFWIFlashThread;
class QOSFlashThread;
class FlashDeviceThreadWorker;

// One attached or expected device, for the whole time the program knows it.
// Shared between threads as FlashDevicePtr; every field sits behind the
// device's own (non-recursive) read-write lock, and no operation calls
// another locking operation of the same device while it holds the lock.
class FlashDevice : public QObject
{
    Q_OBJECT

public:
    enum DeviceStatus {
        UNKNOWN_STATUS = 0,
        SOC_STATUS = 1,
        DNX_STATUS = 2,
        COS_STATUS = 3,
        POS_STATUS = 4,
        ROS_STATUS = 5,
        MOS_STATUS = 6,
    };

    enum DeviceType { Disconnected = 0, SOC = 1, Android = 2 };

    enum FlashState {
        NEW_DEVICE_DETECTED = 0,
        DEVICE_BUSY = 1,
        IFWI_FLASHING = 2,
        IFWI_FLASHED = 3,
        IFWI_FLASH_FAILURE = 4,
        WAITING_OS_FLASH = 5,
        OS_FLASHING = 6,
        OS_FLASHED = 7,
        OS_FLASH_FAILURE = 8,
        IFWI_STUCK = 9,
        ENUM_FAILURE = 10,
        BOARD_FLASHED = 11,
    };

    // Where a device is attached: a nibble-packed USB hub path or an IPv4
    // address in one 64-bit location (plus a diagnostic port id and the USB
    // version). Only the location takes part in equality, hash and order, so
    // a device that re-enumerates on the same connector keeps its identity.
    class PortNumber
    {
    public:
        enum Kind { MALFORMED = 0, USB_PATH = 1, IPV4_ADDRESS = 2, UNSET = 3 };

        static constexpr quint32 UNSET_WORD = 0xFFFFFFFFu;

        PortNumber() = default;
        PortNumber(quint32 low, quint32 high, int usbVersion);
        PortNumber(quint32 low, quint32 high, int usbVersion, quint32 portIdLow, quint32 portIdHigh);
        PortNumber(int a, int b, int c, int d);

        int kind() const;
        bool isNull() const;
        quint64 toUInt64() const;
        quint64 portId() const;
        int usbVersion() const { return m_usbVersion; }
        QString toString() const;
        QString usbVersionText() const;

        quint32 locationLow() const { return m_locationLow; }
        quint32 locationHigh() const { return m_locationHigh; }

        // Nibble at position 1..16 of a location (16 is the count nibble).
        static int nibbleAt(quint64 location, int position);

        friend bool operator==(const PortNumber& a, const PortNumber& b) { return a.toUInt64() == b.toUInt64(); }
        friend bool operator!=(const PortNumber& a, const PortNumber& b) { return !(a == b); }
        friend bool operator<(const PortNumber& a, const PortNumber& b) { return a.toUInt64() < b.toUInt64(); }

    private:
        bool usbPathTailIsEmpty(int firstPosition) const;
        QString dottedText() const;
        QString usbPathText() const;

        quint32 m_locationLow = UNSET_WORD;
        quint32 m_locationHigh = UNSET_WORD;
        quint32 m_portIdLow = UNSET_WORD;
        quint32 m_portIdHigh = UNSET_WORD;
        int m_usbVersion = 0;
    };

    // What one scan pass found about one device.
    struct DeviceProp
    {
        QString vid;
        QString pid;
        QString serial;
        PortNumber port;
        int downloadToolFlag = 0;
        DeviceStatus status = UNKNOWN_STATUS;
    };

    // Paths of the flash file's firmware images (empty when absent).
    struct FirmwareFiles
    {
        QString fwDnx;
        QString ifwi;
        QString osDnx;
        QString xxrDnx;
        QString kboot;
        QString softfuse;
    };

    // Android properties read for every device, in display order.
    static const QStringList androidPropertyNames;
    // Text of each flash state.
    static const QHash<int, QString> stateTexts;

    static QString statusName(int status);
    static QString typeName(int type);
    static QString flashStateText(int state);
    static bool isFlashingState(int state);
    // Registers PortNumber, DeviceProp, DeviceStatus and FlashDevicePtr for
    // queued signals. PortNumber is also registered before main runs.
    static void registerMetaTypes();

    FlashDevice(const DeviceProp& prop, int index);
    ~FlashDevice() override;

    // A device whose last reference may drop in any thread: it is then
    // deleted in the thread it lives in (at once when that is the current
    // thread, or a thread that no longer runs).
    static QSharedPointer<FlashDevice> create(const DeviceProp& prop, int index);

    PortNumber getPortNumber() const;
    QString getPortText() const;
    void setPortNumber(const PortNumber& port, int index);
    void setPortText(const QString& text);
    int getDeviceIndex() const;

    QString getSocSerial() const;
    void setSocSerial(const QString& serial);
    QString getOsSerial() const;
    void setOsSerial(const QString& serial);

    int getType() const;
    void setType(int type);
    QString getTypeName() const;
    int getStatus() const;
    void setStatus(int status);
    QString getStatusName() const;
    int getConnectionKind() const;
    void setConnectionKind(int kind);

    int getBattery() const;
    void setBattery(int battery);
    bool isBusy() const;
    void setBusy();
    void clearBusy();

    void getSpidInfo(SpidInfo& out) const;
    SpidInfo getSpidInfo() const;
    void setSpidInfo(const SpidInfo& info);
    QString getAndroidProperty(const QString& name) const;
    void setAndroidProperty(const QString& name, const QString& value);
    void clearAndroidProperties();

    // Flash file and the data copied out of it when it was attached.
    QSharedPointer<FileManager> getFlashFile() const;
    void setFlashFile(const QSharedPointer<FileManager>& file);
    QString getGpFlag() const;
    void setGpFlag(const QString& flag);
    FirmwareFiles getFirmwareFiles() const;
    QList<FlashCommand> getCommands() const;
    FruConfig getFruConfig() const;
    DeviceProp getDescription() const;

    // The workers register themselves while they run for this device.
    QIFWIFlashThread* getIfwiFlashWorker() const;
    void setIfwiFlashWorker(QIFWIFlashThread* worker);
    QOSFlashThread* getOsFlashWorker() const;
    void setOsFlashWorker(QOSFlashThread* worker);

    // Which flash the device is in: starting a flash, and ending one, move
    // it on, so that a worker's late report of an earlier flash can be told
    // apart from one of the flash now running.
    quint64 getFlashGeneration() const;
    quint64 nextFlashGeneration();

    int getFlashState() const;
    bool isFlashing() const;
    int getElapsedSeconds() const;
    QString getFlashStateText() const;
    void setFlashState(int state);
    void setIfwiFlashStarted();
    void setIfwiFlashFinished(bool failed);
    void setOsFlashStarted();
    void setOsFlashFinished(bool failed);

    QDateTime getCreatedTime() const;
    QDateTime getIfwiStartTime() const;
    QDateTime getIfwiEndTime() const;
    QDateTime getOsStartTime() const;
    QDateTime getOsEndTime() const;
    QDateTime getFinalTime() const;

    // Asks an Android device in the main OS whether crash events wait to be
    // uploaded; blocks (processing the caller's events) until the answer.
    // Results: 0 not applicable, 1 tool failed, 2 unsupported request,
    // 3 malformed answer, 4 all uploaded, 5 something not uploaded yet.
    int checkPendingLogs();
    // Non-blocking form: returns the started worker (it deletes itself when
    // done and emits pendingLogsChecked(int) first, in the caller's thread),
    // or null when the check does not apply to this device. A parent that
    // goes first waits for the worker's thread in its destructor.
    FlashDeviceThreadWorker* startPendingLogsCheck(QObject* parent = nullptr);

signals:
    void critical_error(QString message);

public slots:
    void detectIfwiStuck();

private:
    // Changes the state; the caller holds the write lock.
    void changeStateLocked(int state);
    int elapsedSecondsLocked() const;
    void warnIfFirmwareDownloadIsLong();
    bool pendingLogsApplicable() const;

    mutable QReadWriteLock m_lock;

    int m_connectionKind = PortNumber::USB_PATH;
    QIFWIFlashThread* m_ifwiFlashWorker = nullptr;
    QOSFlashThread* m_osFlashWorker = nullptr;
    int m_flashState = -1;
    QString m_socSerial;
    int m_type = Disconnected;
    int m_status = UNKNOWN_STATUS;
    QString m_portText;
    PortNumber m_port;
    int m_deviceIndex = -1;
    int m_battery = -1;
    QSharedPointer<FileManager> m_flashFile;
    QString m_gpFlag;
    FirmwareFiles m_firmwareFiles;
    QList<FlashCommand> m_commands;
    FruConfig m_fruConfig;
    QString m_osSerial;
    QDateTime m_createdTime;
    QDateTime m_ifwiStartTime;
    QDateTime m_ifwiEndTime;
    QDateTime m_osStartTime;
    QDateTime m_osEndTime;
    QDateTime m_finalTime;
    SpidInfo m_spidInfo;
    DeviceProp m_description;
    bool m_busy = false;
    QHash<QString, QString> m_androidProperties;
    std::atomic<quint64> m_flashGeneration{0};
};

using FlashDevicePtr = QSharedPointer<FlashDevice>;

size_t qHash(const FlashDevice::PortNumber& port, size_t seed = 0) noexcept;

Q_DECLARE_METATYPE(FlashDevice::PortNumber)
Q_DECLARE_METATYPE(FlashDevice::DeviceProp)
Q_DECLARE_METATYPE(FlashDevice::DeviceStatus)

#endif
