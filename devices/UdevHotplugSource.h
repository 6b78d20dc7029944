#ifndef BNX_DEVICES_UDEVHOTPLUGSOURCE_H
#define BNX_DEVICES_UDEVHOTPLUGSOURCE_H

#include "HotplugSource.h"

class QSocketNotifier;
struct udev;
struct udev_monitor;

// USB device arrivals and removals from the udev monitor (the events udev
// sends once it has handled a device, so the device is usable by then).
class UdevHotplugSource : public HotplugSource
{
    Q_OBJECT

public:
    explicit UdevHotplugSource(QObject* parent = nullptr);
    ~UdevHotplugSource() override;

    bool start() override;
    // Whether this build can watch udev at all.
    static bool isAvailable();

private:
    void readEvent();

    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    QSocketNotifier* m_notifier = nullptr;
};

#endif
