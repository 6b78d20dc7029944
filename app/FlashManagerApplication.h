#pragma once

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QList>
#include <QSet>

// kadrel's application object: a QCoreApplication, so the console flasher
// runs without a display. Native events that the toolkit's dispatcher sees
// are offered to registered listeners (none registers today); the filter is
// installed only while a listener is registered, and listeners cannot stop
// an event.
class FlashManagerApplication : public QCoreApplication
{
    Q_OBJECT

public:
    class FlashManagerEventListener
    {
    public:
        virtual ~FlashManagerEventListener();
        virtual void nativeEvent(const QByteArray& eventType, void* message) = 0;

    private:
        friend class FlashManagerApplication;
        QSet<FlashManagerApplication*> applications;
    };

    FlashManagerApplication(int& argc, char** argv);
    ~FlashManagerApplication() override;

    void registerListener(FlashManagerEventListener* listener);
    void unregisterListener(FlashManagerEventListener* listener);
    QList<FlashManagerEventListener*> registeredListeners() const { return listeners; }

    // Hands one native event to every listener in registration order;
    // always lets the event go on.
    bool offerNativeEvent(const QByteArray& eventType, void* message);

private:
    class ListenerFilter : public QAbstractNativeEventFilter
    {
    public:
        explicit ListenerFilter(FlashManagerApplication* application) : application(application) {}
        bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    private:
        FlashManagerApplication* application;
    };

    QList<FlashManagerEventListener*> listeners;
    ListenerFilter filter{this};
    bool filterInstalled = false;
};
