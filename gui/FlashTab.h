#pragma once

#include <QSharedPointer>
#include <QString>
#include <QWidget>

class FileManager;

// What the main window knows of a flash-mode panel. A panel is a QWidget
// first and a FlashTab second; the window asks the current panel for the
// flash file to flash with and its display name, asks every panel whether
// it may close and then lets it clean up, and offers panels the files
// dragged onto their mode buttons. A panel never starts a flash itself.
//
// A panel that holds a flash file also declares, in its own class, the
// signal flashFileChanged(), emitted whenever getFlashFile() would return a
// different file; the window connects it to its refresh.
//
// Every call comes from the GUI thread.
class FlashTab
{
public:
    virtual ~FlashTab() = default;

    // The flash file offered for flashing; null when there is none. The
    // window keeps it only for the call, unless it attaches it to devices.
    virtual QSharedPointer<FileManager> getFlashFile() = 0;
    // The text the window shows for that file (asked only after
    // getFlashFile() returned a file).
    virtual QString getFlashFileName() = 0;
    // May the window close now?
    virtual bool canClose() { return true; }
    // Stops the panel's workers before the window closes.
    virtual void onClose() {}
    // Would the panel open this local file (dragged onto its mode button)?
    virtual bool acceptDroppedFile(const QString& path)
    {
        Q_UNUSED(path);
        return false;
    }
    // Opens a dropped file the panel accepted.
    virtual void openDroppedFile(const QString& path) { Q_UNUSED(path); }

    // The panel behind a widget; null for null or a widget that is no panel.
    static FlashTab* of(QWidget* widget) { return dynamic_cast<FlashTab*>(widget); }
};
