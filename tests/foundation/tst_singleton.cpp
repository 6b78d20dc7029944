/*
 * Checks the Singleton base through small derived classes. Constructing a derived object registers
 * it, so instance() returns it. Access before any object exists, or after the last one is
 * destroyed, throws SingletonException. Constructing a second object while the first lives also
 * throws, and the first stays registered. QtTest runs the slots in declared order and each slot
 * destroys its objects at scope end, so every slot starts with no registered instance. The
 * remaining slots check the class names shown in the messages, a meta-object cast to the base, and
 * the two exception types.
 */
#include "Singleton.h"

#include <QObject>
#include <QTest>
#include <QThread>

#include <memory>

// Stand-ins with the names of the real singleton classes, so the type texts
// in the messages can be checked.
class UsbPortMap : public Singleton<UsbPortMap>
{
public:
    // Set only on the first object, so a later read of 42 proves that instance() still returns the
    // first object and not the refused second one.
    int marker = 0;
};

class HashManager : public QThread, public Singleton<HashManager>
{
    Q_OBJECT
};

class FlashStats : public QObject, public Singleton<FlashStats>
{
    Q_OBJECT
};

class FlashLogger : public QObject, public Singleton<FlashLogger>
{
    Q_OBJECT
};

class Artifactory : public QObject, public Singleton<Artifactory>
{
    Q_OBJECT
};

class TestSingleton : public QObject
{
    Q_OBJECT

private slots:
    void typeTexts_data()
    {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        // Each expected text is the class name led by its letter count: FlashStats has 10 letters,
        // giving "10FlashStats", and Artifactory has 11, giving "11Artifactory".
        QTest::newRow("FlashStats") << QString::fromStdString(Singleton<FlashStats>::typeText())
                                    << "10FlashStats";
        QTest::newRow("UsbPortMap") << QString::fromStdString(Singleton<UsbPortMap>::typeText())
                                    << "10UsbPortMap";
        QTest::newRow("Artifactory") << QString::fromStdString(Singleton<Artifactory>::typeText())
                                     << "11Artifactory";
        QTest::newRow("FlashLogger") << QString::fromStdString(Singleton<FlashLogger>::typeText())
                                     << "11FlashLogger";
        QTest::newRow("HashManager") << QString::fromStdString(Singleton<HashManager>::typeText())
                                     << "11HashManager";
    }

    void typeTexts()
    {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    void accessBeforeConstructionThrows()
    {
        try {
            // No HashManager exists yet, because destroyedThenRebuilt, the only other slot that
            // builds one, runs later in declared order.
            Singleton<HashManager>::instance();
            QFAIL("no exception");
        } catch (const SingletonException& e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("Try to access to a not initialized 11HashManager singleton"));
        }
    }

    void doubleConstructionThrowsAndKeepsTheFirst()
    {
        UsbPortMap first;
        first.marker = 42;
        QCOMPARE(Singleton<UsbPortMap>::instance(), &first);
        try {
            // The base throws while `second` is being constructed, so `second` never becomes a
            // live object; the checks after the catch show that its failed construction did not
            // replace or clear the first registration.
            UsbPortMap second;
            QFAIL("no exception");
        } catch (const SingletonException& e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("Double instanciation of 10UsbPortMap singleton"));
        }
        QCOMPARE(Singleton<UsbPortMap>::instance(), &first);
        QCOMPARE(Singleton<UsbPortMap>::instance()->marker, 42);
    }

    void doubleHeapConstructionOfQObjectSingleton()
    {
        auto first = std::make_unique<FlashStats>();
        // The heap form of the same rule: the throwing make_unique yields no second object, and
        // `first` stays registered until its unique_ptr releases it at the end of the slot.
        QVERIFY_THROWS_EXCEPTION(SingletonException, std::make_unique<FlashStats>());
        QCOMPARE(Singleton<FlashStats>::instance(), first.get());
    }

    void destroyedThenRebuilt()
    {
        {
            HashManager manager;
            QCOMPARE(Singleton<HashManager>::instance(), &manager);
        }
        // Leaving the inner scope destroyed `manager`, which must clear the registration;
        // otherwise the new HashManager below would be refused as a double instance.
        QVERIFY_THROWS_EXCEPTION(SingletonException, Singleton<HashManager>::instance());
        HashManager again;
        QCOMPARE(Singleton<HashManager>::instance(), &again);
    }

    // The meta-object cast by the base's name yields the singleton base.
    void metaCastByBaseName()
    {
        FlashLogger logger;
        QObject* object = &logger;
        void* base = object->qt_metacast("Singleton<FlashLogger>");
        // The static_cast applies the offset of the Singleton base inside FlashLogger, so the
        // check compares the adjusted base address and not just &logger.
        QCOMPARE(base, static_cast<void*>(static_cast<Singleton<FlashLogger>*>(&logger)));
    }

    void exceptionIsCopyable()
    {
        const SingletonException original("some text");
        const SingletonException copy = original;
        QCOMPARE(QString::fromUtf8(copy.what()), QStringLiteral("some text"));
    }

    void myExceptionCarriesMessageAndCode()
    {
        try {
            throw MyException("Invalid option for log level", 11);
        } catch (const std::exception& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Invalid option for log level"));
            // The catch is by std::exception, so the dynamic_cast proves the thrown type survives
            // as MyException and that exitCode() keeps the 11 given at the throw.
            const auto* mine = dynamic_cast<const MyException*>(&e);
            QVERIFY(mine);
            QCOMPARE(mine->exitCode(), 11);
        }
    }
};

QTEST_GUILESS_MAIN(TestSingleton)
#include "tst_singleton.moc"
