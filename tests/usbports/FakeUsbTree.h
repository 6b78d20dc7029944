// A USB tree in sysfs form below a temporary root, for the port-properties
// tests. Flat: every device, interface and root hub is a real folder in
// bus/usb/devices. Nested: as the kernel shows it, folders live under
// devices/ and bus/usb/devices holds relative links to them.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtTest>

#include <unistd.h>

// Each add call makes a device folder with speed, bDeviceClass and devpath files, and hubs also
// get an interface folder holding numbered "<hub>-portN" folders whose connect_type reads
// "hotplug". physicalDir and interfaceDir compute where a folder lives in either layout, and
// register_ adds the bus/usb/devices link only in the nested one, so tests use the same names in
// both. pair and setPeerText need the port folders, so the owning hub must be added first. Checks
// use QVERIFY, which on failure returns from the helper only, leaving the calling test to go on
// with the failure recorded.
class FakeUsbTree
{
public:
    enum Layout { Flat, Nested };

    explicit FakeUsbTree(const QString &root, Layout layout = Flat)
        : m_root(root), m_layout(layout)
    {
        QVERIFY(QDir().mkpath(devicesDir()));
    }

    QString root() const { return m_root; }
    QString devicesDir() const { return m_root + "/bus/usb/devices"; }

    // Bus 1 gives "usb1"; class "09" is the USB hub class, and devpath is "0".
    void addRootHub(int bus, int ports, const char *speed = "480")
    {
        const QString name = QString("usb%1").arg(bus);
        addDeviceFolder(name, speed, "09");
        addPorts(name, ports);
    }

    void addHub(const QString &name, int ports, const char *speed = "480")
    {
        addDeviceFolder(name, speed, "09");
        addPorts(name, ports);
    }

    // A device gets class "00" and one interface folder "<name>:1.0", with no ports.
    void addDevice(const QString &name, const char *speed = "480")
    {
        addDeviceFolder(name, speed, "00");
        makeDir(interfaceDir(name));
        register_(interfaceName(name), interfaceDir(name));
    }

    // Peer links both ways between two port folders ("usb1-port2", "2-1-port3").
    void pair(const QString &port, const QString &peerPort)
    {
        // Each link's text is relative to its own folder, so the pair still resolves wherever the
        // root lies.
        linkTo(portDir(port) + "/peer", portDir(peerPort));
        linkTo(portDir(peerPort) + "/peer", portDir(port));
    }

    // A raw `peer` link text, for broken trees.
    void setPeerText(const QString &port, const QString &text)
    {
        // Written verbatim; the target need not exist.
        QVERIFY(::symlink(text.toLocal8Bit().constData(),
                          (portDir(port) + "/peer").toLocal8Bit().constData())
                == 0);
    }

    void writeAttribute(const QString &name, const QString &attribute, const QByteArray &value)
    {
        QFile file(physicalDir(name) + "/" + attribute);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A newline is appended, as sysfs attribute files end with one; the write goes to the real
        // folder, not through a nested link.
        file.write(value + "\n");
    }

    void removeAttribute(const QString &name, const QString &attribute)
    {
        QVERIFY(QFile::remove(physicalDir(name) + "/" + attribute));
    }

    // Folder of a port: "usb1-port2" lives in 1-0:1.0, "1-2-port3" in 1-2:1.0.
    QString portDir(const QString &port) const
    {
        // "1-2-port3" gives hub "1-2" and the folder 1-2:1.0/1-2-port3; lastIndexOf takes the
        // final "-port".
        const int marker = port.lastIndexOf("-port");
        const QString hub = port.left(marker);
        return interfaceDir(hub) + "/" + port;
    }

    QString physicalDir(const QString &name) const
    {
        if (m_layout == Flat)
            return devicesDir() + "/" + name;
        if (name.startsWith("usb"))
            return m_root + "/devices/platform/xhci-hcd." + name.mid(3) + "/" + name;
        // Nested: "1-2.3" climbs to "1-2", then "usb1", giving
        // <root>/devices/platform/xhci-hcd.1/usb1/1-2/1-2.3.
        return physicalDir(parentOf(name)) + "/" + name;
    }

private:
    static QString busOf(const QString &name) { return name.section('-', 0, 0); }

    static QString parentOf(const QString &name)
    {
        const int dot = name.lastIndexOf('.');
        // A name without a dot hangs off its bus's root hub.
        return dot > 0 ? name.left(dot) : "usb" + busOf(name);
    }

    QString interfaceName(const QString &hub) const
    {
        // "usb2" gives "2-0:1.0", "1-2" gives "1-2:1.0".
        return hub.startsWith("usb") ? hub.mid(3) + "-0:1.0" : hub + ":1.0";
    }

    QString interfaceDir(const QString &hub) const
    {
        if (m_layout == Flat)
            return devicesDir() + "/" + interfaceName(hub);
        return physicalDir(hub) + "/" + interfaceName(hub);
    }

    void addDeviceFolder(const QString &name, const char *speed, const char *deviceClass)
    {
        makeDir(physicalDir(name));
        register_(name, physicalDir(name));
        // A null speed leaves the speed file out.
        if (speed)
            writeAttribute(name, "speed", speed);
        writeAttribute(name, "bDeviceClass", deviceClass);
        // devpath is the text after the first '-': "1-2.3" gives "2.3".
        writeAttribute(name, "devpath", name.startsWith("usb") ? "0" : name.section('-', 1).toLatin1());
    }

    void addPorts(const QString &hub, int ports)
    {
        makeDir(interfaceDir(hub));
        register_(interfaceName(hub), interfaceDir(hub));
        for (int port = 1; port <= ports; ++port) {
            const QString dir = interfaceDir(hub) + QString("/%1-port%2").arg(hub).arg(port);
            makeDir(dir);
            QFile file(dir + "/connect_type");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("hotplug\n");
        }
    }

    // In the nested layout bus/usb/devices/<name> is a link to the real folder.
    void register_(const QString &name, const QString &dir)
    {
        if (m_layout == Nested)
            linkTo(devicesDir() + "/" + name, dir);
    }

    static void makeDir(const QString &dir) { QVERIFY(QDir().mkpath(dir)); }

    static void linkTo(const QString &link, const QString &target)
    {
        // The nested link for "1-2" reads "../../../devices/platform/xhci-hcd.1/usb1/1-2".
        const QString text = QDir(QFileInfo(link).path()).relativeFilePath(target);
        QVERIFY2(::symlink(text.toLocal8Bit().constData(), link.toLocal8Bit().constData()) == 0,
                 qPrintable(link));
    }

    QString m_root;
    Layout m_layout;
};
