/*
 * Picks the hotplug source and runs a udev netlink monitor filtered to USB devices. A
 * QSocketNotifier on the monitor's descriptor calls readEvent in the owning thread's event loop,
 * and readEvent turns each add or remove event into devicePlugged or deviceUnplugged with the
 * device's sysfs name. When the build lacks udev, every member is a stub and start fails, so
 * createHotplugSource falls back to NoHotplugSource.
 */
#include "UdevHotplugSource.h"

#include "MessageHandler.h"

#include <QSocketNotifier>

#ifdef BNX_HAVE_UDEV
#include <libudev.h>
#endif


std::unique_ptr<HotplugSource> createHotplugSource()
{
    auto udevSource = std::make_unique<UdevHotplugSource>();
    // A failed start leaves no notifier, so the source would never emit; the fallback source is
    // returned instead.
    if (udevSource->start())
        return udevSource;
    logLine(WARNING, QStringLiteral("Not able to detect some devices."));
    return std::make_unique<NoHotplugSource>();
}

UdevHotplugSource::UdevHotplugSource(QObject* parent) : HotplugSource(parent) {}

#ifdef BNX_HAVE_UDEV

bool UdevHotplugSource::isAvailable()
{
    return true;
}

UdevHotplugSource::~UdevHotplugSource()
{
    delete m_notifier;
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

bool UdevHotplugSource::start()
{
    // A notifier exists only after a complete start, so a second call does nothing and reports
    // success.
    if (m_notifier)
        return true;
    m_udev = m_udev ? m_udev : udev_new();
    if (!m_udev)
        return false;
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device") < 0
        || udev_monitor_enable_receiving(m_monitor) < 0) {
        logLine(DEBUG, QStringLiteral("udev monitor for USB devices could not be set up"));
        return false;
    }
    const int fd = udev_monitor_get_fd(m_monitor);
    if (fd < 0)
        return false;
    // The destructor deletes the notifier first, so it stops watching the descriptor before the
    // monitor is unreferenced.
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UdevHotplugSource::readEvent);
    return true;
}

void UdevHotplugSource::readEvent()
{
    udev_device* device = udev_monitor_receive_device(m_monitor);
    if (!device)
        return;
    const QString action = QString::fromUtf8(udev_device_get_action(device));
    const QString name = QString::fromUtf8(udev_device_get_sysname(device));
    // Both strings were copied into QStrings above, so the device is released before emitting;
    // other actions such as change or bind are dropped.
    udev_device_unref(device);
    if (action == QStringLiteral("add"))
        emit devicePlugged(name);
    else if (action == QStringLiteral("remove"))
        emit deviceUnplugged(name);
}

#else

bool UdevHotplugSource::isAvailable()
{
    return false;
}

UdevHotplugSource::~UdevHotplugSource() = default;

bool UdevHotplugSource::start()
{
    return false;
}

void UdevHotplugSource::readEvent() {}

#endif
