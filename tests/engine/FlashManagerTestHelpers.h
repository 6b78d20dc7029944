/*
 * Records FlashManager signals and MessageHandler log lines as text, writes and loads flash files
 * of each type, and supplies a device manager whose scans report what the test sets. ManagerEvents
 * and LogRecord connect directly, so their lambdas run on whatever thread emits, and they guard
 * their string lists with a mutex. The FlashManagerTest functions build the inputs: a flash file
 * on disk loaded with FileManager, and DeviceProp values placed at distinct USB ports.
 * ScriptedDeviceManager hands those props to each scan pass after setDevices, under its own lock.
 */
#pragma once

// Helpers of the FlashManager tests: a recorder of the manager's signals and
// log lines, flash files of each type, device descriptions and a device
// manager whose scan reports what the test scripts.

#include "FileManager.h"
#include "FlashDevice.h"
#include "FlashManager.h"
#include "MessageHandler.h"
#include "QDeviceManager.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

// The manager's signals as texts, in order, from any thread.
class ManagerEvents
{
public:
    explicit ManagerEvents(FlashManager* manager)
    {
        // A null device is tagged "null", so a signal with no device still yields a line.
        auto tag = [](const FlashDevicePtr& device) {
            return device ? device->getPortText() : QStringLiteral("null");
        };
        add(manager, &FlashManager::add_phone, [=](FlashDevicePtr d) { return "add " + tag(d); });
        add(manager, &FlashManager::remove_phone, [=](FlashDevicePtr d) { return "remove " + tag(d); });
        add(manager, &FlashManager::update_phone, [=](FlashDevicePtr d) { return "update " + tag(d); });
        add(manager, &FlashManager::reset_phone, [=](FlashDevicePtr d) { return "reset " + tag(d); });
        add(manager, &FlashManager::flash_started, [=](FlashDevicePtr d) { return "started " + tag(d); });
        add(manager, &FlashManager::new_soc_device_ready_to_flash, [=](FlashDevicePtr d) { return "soc_ready " + tag(d); });
        add(manager, &FlashManager::new_android_device_ready_to_flash,
            [=](FlashDevicePtr d) { return "android_ready " + tag(d); });
        add(manager, &FlashManager::battery_too_low, [=](FlashDevicePtr d) { return "battery " + tag(d); });
        add(manager, &FlashManager::flash_stopped, [] { return QStringLiteral("stopped"); });
        add(manager, &FlashManager::virtual_device_finished, [] { return QStringLiteral("virtual_finished"); });
        // Written as "progress <port> <step>/<total> <text>".
        add(manager, &FlashManager::flash_progress, [=](FlashDevicePtr d, int step, int total, QString text) {
            return QStringLiteral("progress %1 %2/%3 %4").arg(tag(d)).arg(step).arg(total).arg(text);
        });
        // The result comes before the message, so a prefix "finished <port> " picks all finish
        // lines of one device whatever the result.
        add(manager, &FlashManager::flash_finished, [=](FlashDevicePtr d, QString message, int result) {
            return QStringLiteral("finished %1 %2 %3").arg(tag(d)).arg(result).arg(message);
        });
    }
    // Removes the connections so signals emitted after this object is destroyed no longer reach
    // it.
    ~ManagerEvents()
    {
        for (const auto& connection : connections)
            QObject::disconnect(connection);
    }

    QStringList all() const
    {
        QMutexLocker locker(&lock);
        return events;
    }
    // A plain startsWith match on a copy of the events; a prefix without its trailing space can
    // also match a longer tag that begins the same way.
    QStringList starting(const QString& prefix) const
    {
        QStringList out;
        for (const QString& event : all())
            if (event.startsWith(prefix))
                out << event;
        return out;
    }
    int count(const QString& prefix) const { return int(starting(prefix).size()); }
    void clear()
    {
        QMutexLocker locker(&lock);
        events.clear();
    }

private:
    // The generic lambda forwards whatever arguments the signal carries to format. The text is
    // built before taking the lock, so the lock covers only the append. With the manager as the
    // context object, the connection also ends when the manager is destroyed.
    template <typename Signal, typename Format>
    void add(FlashManager* manager, Signal signal, Format format)
    {
        connections << QObject::connect(
            manager, signal, manager,
            [this, format](auto... args) {
                const QString text = format(args...);
                QMutexLocker locker(&lock);
                events << text;
            },
            Qt::DirectConnection);
    }

    mutable QMutex lock;
    QStringList events;
    QList<QMetaObject::Connection> connections;
};

// The logging hub's messages, from any thread.
class LogRecord
{
public:
    LogRecord()
    {
        // The middle string of newLog is dropped; each line is "<level> <text>".
        connection = QObject::connect(
            MessageHandler::instance(), &MessageHandler::newLog, MessageHandler::instance(),
            [this](LOGLEVEL level, const QString&, const QString& text) {
                QMutexLocker locker(&lock);
                lines << QString::number(level) + QLatin1Char(' ') + text;
            },
            Qt::DirectConnection);
    }
    ~LogRecord() { QObject::disconnect(connection); }

    // The prefix includes the space, so level 1 does not match lines of level 12. For example,
    // level 2 with part "retry" counts only the lines that start with "2 " and contain "retry".
    int count(LOGLEVEL level, const QString& part) const
    {
        const QString prefix = QString::number(level) + QLatin1Char(' ');
        QMutexLocker locker(&lock);
        int n = 0;
        for (const QString& line : lines)
            n += line.startsWith(prefix) && line.contains(part) ? 1 : 0;
        return n;
    }
    QString dump() const
    {
        QMutexLocker locker(&lock);
        return lines.join(QLatin1Char('\n'));
    }

private:
    mutable QMutex lock;
    QStringList lines;
    QMetaObject::Connection connection;
};

namespace FlashManagerTest {

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A failed open or a short write ends the test process rather than leaving a partial file
    // behind.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

inline QString typeId(int type)
{
    // type indexes this array directly and must lie in 0..5; the string becomes the flash file's
    // id.
    static const char* const ids[] = {"system", "ota", "fastboot", "blankphone", "fastboot_dnx", "adb"};
    return QString::fromLatin1(ids[type]);
}

// A loaded flash file of that type with firmware images and the commands
// (each "<tool> <arguments>").
inline QSharedPointer<FileManager> flashFile(const QString& folder, int type, const QStringList& commands,
                                             int timeoutMs = 8000)
{
    QDir().mkpath(folder);
    // Unlike the firmware helper, this file also lists SYSTEM, so commands can use $system_file.
    const QList<QPair<QString, QString>> files = {{"FW_DNX", "fw_dnx.bin"},
                                                  {"IFWI", "ifwi.bin"},
                                                  {"OS_DNX", "os_dnx.bin"},
                                                  {"KBOOT", "kboot.img"},
                                                  {"SYSTEM", "system.img"}};
    QByteArray xml = "<flashfile version=\"1.0\"><id>" + typeId(type).toUtf8()
        + "</id><platform>simboard</platform><gpflag><value>0x80000045</value></gpflag>";
    for (const auto& file : files) {
        writeFile(folder + QLatin1Char('/') + file.second, file.first.toUtf8());
        xml += "<file TYPE=\"" + file.first.toUtf8() + "\"><name>" + file.second.toUtf8() + "</name></file>";
    }
    // Every command gets the same time-out, a retry of 1 and the description "step".
    for (const QString& command : commands)
        xml += "<command><string>" + command.toUtf8() + "</string><timeout>" + QByteArray::number(timeoutMs)
            + "</timeout><retry>1</retry><description>step</description></command>";
    xml += "</flashfile>";
    writeFile(folder + QStringLiteral("/flash.xml"), xml);
    auto file = QSharedPointer<FileManager>::create();
    if (!file->loadFlashFile(folder + QStringLiteral("/flash.xml"), false))
        qFatal("test flash file does not load");
    return file;
}

// A USB location (bus 1, port n).
inline FlashDevice::PortNumber usbPort(int n)
{
    // Only the first value depends on n, as 0x1000 + n, so different n give different locations.
    return FlashDevice::PortNumber(0x1000u + quint32(n), 0x02000000u, 2);
}

inline FlashDevice::DeviceProp prop(int port, const QString& serial, FlashDevice::DeviceStatus status)
{
    FlashDevice::DeviceProp p;
    p.serial = serial;
    p.port = usbPort(port);
    p.status = status;
    return p;
}

} // namespace FlashManagerTest

// A device manager whose passes report the devices the test sets.
class ScriptedDeviceManager : public QDeviceManager
{
public:
    // Stops the scan before the lists and the mutex it reads are destroyed.
    ~ScriptedDeviceManager() override { stopAndWait(); }

    // Replaces both lists at once; the next pass reports the new sets.
    void setDevices(const QList<FlashDevice::DeviceProp>& soc, const QList<FlashDevice::DeviceProp>& android)
    {
        QMutexLocker locker(&lock);
        socDevices = soc;
        androidDevices = android;
    }

protected:
    // Every pass reports the current lists, keyed by port, pairing each serial with its full
    // properties.
    void scanDevices(DeviceMap& soc, DeviceMap& android) override
    {
        QMutexLocker locker(&lock);
        for (const auto& p : socDevices)
            soc.insert(p.port, qMakePair(p.serial, p));
        for (const auto& p : androidDevices)
            android.insert(p.port, qMakePair(p.serial, p));
    }

private:
    // Shared by setDevices on the test thread and scanDevices on the scan's thread.
    QMutex lock;
    QList<FlashDevice::DeviceProp> socDevices;
    QList<FlashDevice::DeviceProp> androidDevices;
};
