/*
 * Links listeners and application objects both ways: the application keeps an ordered list, and
 * each listener keeps a set of the applications that hold it. Either destructor unregisters from
 * the other side. The native filter is installed with the first listener and removed with the
 * last.
 */
#include "FlashManagerApplication.h"

FlashManagerApplication::FlashManagerEventListener::~FlashManagerEventListener()
{
    // unregisterListener removes this application from the set, so the loop ends.
    while (!applications.isEmpty())
        (*applications.begin())->unregisterListener(this);
}

FlashManagerApplication::FlashManagerApplication(int& argc, char** argv) : QCoreApplication(argc, argv) {}

FlashManagerApplication::~FlashManagerApplication()
{
    while (!listeners.isEmpty())
        unregisterListener(listeners.first());
}

void FlashManagerApplication::registerListener(FlashManagerEventListener* listener)
{
    // Null and duplicate registrations are ignored.
    if (!listener || listeners.contains(listener))
        return;
    listeners.append(listener);
    listener->applications.insert(this);
    if (!filterInstalled) {
        installNativeEventFilter(&filter);
        filterInstalled = true;
    }
}

void FlashManagerApplication::unregisterListener(FlashManagerEventListener* listener)
{
    listeners.removeAll(listener);
    if (listener)
        listener->applications.remove(this);
    if (listeners.isEmpty() && filterInstalled) {
        removeNativeEventFilter(&filter);
        filterInstalled = false;
    }
}

bool FlashManagerApplication::offerNativeEvent(const QByteArray& eventType, void* message)
{
    // Iterates over a copy, so a listener may unregister itself or others during the call.
    const QList<FlashManagerEventListener*> current = listeners;
    for (FlashManagerEventListener* listener : current)
        listener->nativeEvent(eventType, message);
    return false;
}

bool FlashManagerApplication::ListenerFilter::nativeEventFilter(const QByteArray& eventType, void* message,
                                                                qintptr*)
{
    return application->offerNativeEvent(eventType, message);
}
