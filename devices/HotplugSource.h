#ifndef BNX_DEVICES_HOTPLUGSOURCE_H
#define BNX_DEVICES_HOTPLUGSOURCE_H

#include <QObject>
#include <QString>

#include <memory>

// Tells the device scan that a USB device was plugged or unplugged, so that
// it can scan at once instead of waiting for its period. Lives in a thread
// with an event loop (the one that creates the device manager).
class HotplugSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    // Starts watching; false when this source cannot watch on this machine.
    virtual bool start() = 0;

signals:
    // name: the device's sysfs name ("1-2.3") when known.
    void devicePlugged(const QString& name);
    void deviceUnplugged(const QString& name);
};

// No notifications: the periodic scan alone finds the devices.
class NoHotplugSource : public HotplugSource
{
    Q_OBJECT

public:
    using HotplugSource::HotplugSource;
    bool start() override { return true; }
};

// Notifications on demand, for tests.
class FakeHotplugSource : public HotplugSource
{
    Q_OBJECT

public:
    using HotplugSource::HotplugSource;
    bool start() override { return true; }
    void plug(const QString& name) { emit devicePlugged(name); }
    void unplug(const QString& name) { emit deviceUnplugged(name); }
};

// The udev monitor when this build and machine have one; otherwise a source
// without notifications, after the WARNING "Not able to detect some devices.".
std::unique_ptr<HotplugSource> createHotplugSource();

#endif
