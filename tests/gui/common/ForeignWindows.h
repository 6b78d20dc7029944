#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QtGlobal>

// Top-level windows of other programs on the test's X display (tests run
// under Xvfb, where no window manager reparents them): find one by its
// title, take a picture of the whole screen, ask one to close as a window
// manager's close button does. Only under a real display (onRealDisplay()).
namespace ForeignWindows {

struct Window
{
    quint32 id = 0;
    QString title;
    QRect geometry;
    bool viewable = false;
};

// The first top-level window titled exactly so; id 0 when there is none.
Window find(const QString& title);
// Sends WM_DELETE_WINDOW to the window; false when it cannot be sent.
bool requestClose(quint32 id);
// What the screen shows of the window now (null when it cannot be read).
QImage picture(const Window& window);
// Saves the whole screen as <name>.png where saveScreenshot saves its
// pictures; returns the file's path, or an empty text on failure.
QString saveScreen(const QString& name);

} // namespace ForeignWindows
