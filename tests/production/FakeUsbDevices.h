// Devices in a hand-made sysfs USB tree, for port chains the simulated
// device world does not render (ports above 15, more than 6 levels).
#pragma once

#include "../usbports/FakeUsbTree.h"

#include <QStringList>

// Adds the device "B-P.P..." with its ids and serial, and the hubs (15
// ports each) above it that are not there yet. The root hub must exist.
inline void plugFakeDevice(FakeUsbTree& tree, const QString& name, const QByteArray& vid, const QByteArray& pid,
                           const QByteArray& serial)
{
    const QString bus = name.section('-', 0, 0);
    const QStringList ports = name.section('-', 1).split('.');
    QString hub = bus + "-" + ports.first();
    for (qsizetype i = 1; i < ports.size(); ++i) {
        if (!QFileInfo::exists(tree.physicalDir(hub)))
            tree.addHub(hub, 15);
        hub += "." + ports[i];
    }
    tree.addDevice(name);
    tree.writeAttribute(name, "idVendor", vid);
    tree.writeAttribute(name, "idProduct", pid);
    tree.writeAttribute(name, "serial", serial);
}
