// The console application object and its native-event listeners.

#include "FlashManagerApplication.h"

#include <QtTest>

namespace {

// Keeps the type of every native event offered to it, so a test can count how many deliveries it
// got.
class RecordingListener : public FlashManagerApplication::FlashManagerEventListener
{
public:
    void nativeEvent(const QByteArray& eventType, void*) override { received << eventType; }
    QList<QByteArray> received;
};

} // namespace

class TestFlashManagerApplication : public QObject
{
    Q_OBJECT

public:
    explicit TestFlashManagerApplication(FlashManagerApplication* app) : app(app) {}

private slots:
    void isAConsoleApplication();
    void registeringTwiceKeepsOneEntry();
    void listenersSeeEventsInOrderAndCannotStopThem();
    void destroyedListenerLeavesTheApplication();

private:
    FlashManagerApplication* app;
};

void TestFlashManagerApplication::isAConsoleApplication()
{
    // The application under test must be the process's QCoreApplication and not a GUI one, and it
    // starts with no listeners.
    QCOMPARE(QCoreApplication::instance(), app);
    QVERIFY(!QCoreApplication::instance()->inherits("QGuiApplication"));
    QVERIFY(app->registeredListeners().isEmpty());
}

void TestFlashManagerApplication::registeringTwiceKeepsOneEntry()
{
    RecordingListener listener;
    app->registerListener(&listener);
    app->registerListener(&listener);
    QCOMPARE(app->registeredListeners().size(), 1);
    // A listener registered twice still gets the event only once, and offerNativeEvent reports the
    // event as not handled.
    QVERIFY(!app->offerNativeEvent("xcb_generic_event_t", nullptr));
    QCOMPARE(listener.received.size(), 1);
    app->unregisterListener(&listener);
    QVERIFY(app->registeredListeners().isEmpty());
}

void TestFlashManagerApplication::listenersSeeEventsInOrderAndCannotStopThem()
{
    QList<int> order;
    // Each listener appends its id to the shared list, so the list shows the order of delivery.
    // nativeEvent returns void, so a listener has no way to stop the others.
    struct Ordered : FlashManagerApplication::FlashManagerEventListener
    {
        Ordered(QList<int>& order, int id) : order(order), id(id) {}
        void nativeEvent(const QByteArray&, void*) override { order << id; }
        QList<int>& order;
        int id;
    };
    Ordered first(order, 1);
    Ordered second(order, 2);
    app->registerListener(&first);
    app->registerListener(&second);
    // The event is still reported as not handled with two listeners, and they get it in the order
    // they registered.
    QVERIFY(!app->offerNativeEvent("e", nullptr));
    QCOMPARE(order, (QList<int>{1, 2}));
    // Both listeners are removed before they go out of scope, so the next test starts with none.
    app->unregisterListener(&first);
    app->unregisterListener(&second);
}

void TestFlashManagerApplication::destroyedListenerLeavesTheApplication()
{
    {
        RecordingListener listener;
        app->registerListener(&listener);
        QCOMPARE(app->registeredListeners().size(), 1);
    }
    // The listener's destruction at the closing brace must remove it from the application.
    // Offering an event afterwards then reaches no freed object.
    QVERIFY(app->registeredListeners().isEmpty());
    QVERIFY(!app->offerNativeEvent("e", nullptr));
}

int main(int argc, char** argv)
{
    // Declared first, so the application is destroyed before it: the
    // application then unregisters it, and its own destructor has nothing
    // left to do (a stale pointer would show under the address sanitizer).
    RecordingListener outlives;
    FlashManagerApplication app(argc, argv);
    TestFlashManagerApplication test(&app);
    const int result = QTest::qExec(&test, argc, argv);
    // Registered only after qExec has produced the result, so it plays no part in any test's
    // counts.
    app.registerListener(&outlives);
    return result;
}

#include "tst_flashmanagerapplication.moc"
