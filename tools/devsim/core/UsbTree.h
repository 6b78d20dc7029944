#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

class World;

// Renders the USB devices visible in their current modes as a sysfs tree
// (layout in tools/devsim/README.md) under <state>/usb.<gen>, and swaps the
// <state>/usb symlink to it. Nothing is written when nothing changed.
class UsbTree
{
public:
    struct Entry
    {
        bool link = false;
        QByteArray content;   // file content, or the relative link target
    };
    using Map = QMap<QString, Entry>;   // path relative to the tree root

    // Builds the tree in memory.
    static Map build(const QList<QJsonObject>& devices);
    // Renders into the state folder when the tree differs from the current one.
    static void update(World& world, const QList<QJsonObject>& devices);
};
