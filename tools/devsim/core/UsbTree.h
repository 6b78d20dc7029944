#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

class DevsimState;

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
    // Renders the world as it is now into the state folder when the tree
    // differs from the current one. Writers that changed something visible
    // call it after their commit; one render covers every change committed
    // before it started, so a burst of reboots costs one or two renders.
    static void render(const DevsimState& state);
    // The current tree shows these devices as they are. A writer killed
    // between its commit and its render (a tool ended on a time-out) leaves
    // a tree that no longer does; the next call of any tool sees it so and
    // renders, as a real bus never lags behind its devices.
    static bool shows(const DevsimState& state, const QList<QJsonObject>& devices);
    // What of one device shows in the tree (equal keys: same rendering).
    static QByteArray visibleKey(const QJsonObject& device);
};
