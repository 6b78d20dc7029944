#pragma once

#include <functional>

class FlashManager;
class QObject;

// The window program's main window as the application object sees it: the
// application object (no widgets of its own) creates it through the factory
// the window program installs, and wires it by signal and slot names.
//
// The object() emits "closing(int)" when the user closed the window and
// has the slot "displayInformationMessageBox(QString)".
class WindowFrontEnd
{
public:
    using Factory = std::function<WindowFrontEnd*()>;

    virtual ~WindowFrontEnd() = default;

    virtual QObject* object() = 0;
    // The window takes the FlashManager over: it deletes it, shut down in
    // its own thread, when it is destroyed.
    virtual void setFlashManager(FlashManager* manager) = 0;
    virtual void initFlashCustomTab() = 0;
    virtual void reloadLocalTabSettings() = 0;
    // Shows the window at its start size and sizes the log pane.
    virtual void showAtStartSize() = 0;
    // Detaches the log view from the logging hub before the window goes.
    virtual void detachLogView() = 0;
};
