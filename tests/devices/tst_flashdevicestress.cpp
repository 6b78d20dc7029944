/*
 * Stress test: eight threads each run 4000 rounds of setters and getters on one shared
 * FlashDevice. The calls cover serials, properties, flash files, phase transitions, stuck checks,
 * port changes and logging to a file. Readers check only that each value they read is one some
 * writer stored whole. Failures are gathered in atomics and asserted on the main thread after
 * every thread has joined. Both timeout limits are set to 0 so that detectIfwiStuck acts, and they
 * are restored before the asserts.
 */
#include "FlashDevice.h"
#include "GlobalValues.h"
#include "MessageHandler.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 4000;

// Each file holds exactly one command, which is why readers accept one command or none.
QSharedPointer<FileManager> makeFlashFile(const QString& folder, const QString& gpFlag)
{
    QDir().mkpath(folder);
    writeTestFile(folder + "/system.img", "system");
    writeTestFile(folder + "/ifwi.bin", "ifwi");
    writeTestFile(folder + "/flash.xml",
                  "<flashfile><id>fastboot</id><gpflag><value>" + gpFlag.toUtf8() + "</value></gpflag>"
                  "<file TYPE=\"SYSTEM\"><name>system.img</name></file>"
                  "<file TYPE=\"IFWI\"><name>ifwi.bin</name></file>"
                  "<command><string>fastboot flash system $system_file</string></command></flashfile>");
    auto file = QSharedPointer<FileManager>::create();
    if (!file->loadFlashFile(folder + "/flash.xml", false))
        qFatal("fixture flash file does not load");
    return file;
}

// Every value a reader sees must be one that some writer stored whole.
struct Checks
{
    std::atomic<int> failures{0};
    std::atomic<int> firstFailedLine{0};
    // Keeps counting every failure, but only the first failing line is recorded: the
    // compare-exchange succeeds only while the slot still holds 0, and __LINE__ is never 0.
    void expect(bool condition, int line)
    {
        if (condition)
            return;
        failures.fetch_add(1);
        int none = 0;
        firstFailedLine.compare_exchange_strong(none, line);
    }
};

} // namespace

class TestFlashDeviceStress : public QObject
{
    Q_OBJECT

private slots:
    void eightThreadsShareOneDevice();
};

void TestFlashDeviceStress::eightThreadsShareOneDevice()
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); // one line per state change
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const int savedIfw = IFW_FLASH_STUCK;
    const int savedEnum = OS_NO_ENUM;
    // Zero limits make detectIfwiStuck warn or fail whenever a thread leaves the device in a
    // checked state.
    IFW_FLASH_STUCK = 0;
    OS_NO_ENUM = 0;
    MessageHandler::instance()->setLogFile(dir.filePath(QStringLiteral("stress.log")));

    QList<QSharedPointer<FileManager>> files;
    for (int t = 0; t < kThreads; ++t) {
        // Thread t later picks index 2t + round % 2, so it alternates between its own "a" and "b"
        // file.
        files << makeFlashFile(dir.filePath(QStringLiteral("a%1").arg(t)), QStringLiteral("0xA%1").arg(t));
        files << makeFlashFile(dir.filePath(QStringLiteral("b%1").arg(t)), QStringLiteral("0xB%1").arg(t));
    }

    FlashDevice::DeviceProp prop;
    prop.serial = QStringLiteral("SOC00001");
    prop.port = FlashDevice::PortNumber(0x1013u, 0x02000000u, 2);
    const FlashDevicePtr device = FlashDevicePtr::create(prop, 0);
    std::atomic<int> criticalErrors{0};
    // A direct connection counts the signal on whichever worker thread emits it, since no event
    // loop runs during the stress loop.
    QObject::connect(device.data(), &FlashDevice::critical_error, device.data(),
                     [&criticalErrors] { criticalErrors.fetch_add(1); }, Qt::DirectConnection);

    Checks checks;
    auto work = [&](int t) {
        const QString serial = QStringLiteral("SERIAL-%1").arg(t);
        const QString property = QStringLiteral("prop.%1").arg(t % 3);
        // Gives IPv4 text starting with "10.0.0.", which the final port check accepts.
        const FlashDevice::PortNumber port(10, 0, 0, t + 1);
        for (int round = 0; round < kRounds; ++round) {
            // With eight threads and eight cases, offsetting by t means that in each round every
            // case runs on some thread at the same time.
            switch ((round + t) % 8) {
            case 0:
                device->setOsSerial(serial);
                device->setSocSerial(serial);
                checks.expect(device->getOsSerial().startsWith(QStringLiteral("SERIAL-")), __LINE__);
                break;
            case 1:
                // round % 7 yields 0 to 6, all of which have names ending in "_STATUS", including
                // UNKNOWN_STATUS for 0.
                device->setStatus(round % 7);
                device->setBattery(round % 101);
                checks.expect(device->getStatusName().endsWith(QStringLiteral("_STATUS")), __LINE__);
                checks.expect(device->getBattery() >= 0 && device->getBattery() <= 100, __LINE__);
                break;
            case 2:
                device->setAndroidProperty(property, serial);
                checks.expect(device->getAndroidProperty(property).startsWith(QStringLiteral("SERIAL-")), __LINE__);
                break;
            case 3: {
                SpidInfo info;
                info.vendor = serial;
                info.vendor_id = serial;
                device->setSpidInfo(info);
                const SpidInfo read = device->getSpidInfo();
                checks.expect(read.vendor == read.vendor_id, __LINE__);
                break;
            }
            case 4: {
                device->setFlashFile(files.at(2 * t + round % 2));
                // Empty until the first file is attached outside a flash. One
                // read each: other threads attach files between two reads.
                const QString gpFlag = device->getGpFlag();
                checks.expect(gpFlag.isEmpty() || gpFlag.startsWith(QStringLiteral("0x")), __LINE__);
                const qsizetype commands = device->getCommands().size();
                // No commands is valid while a thread holds a flashing state and the device
                // refuses the file change.
                checks.expect(commands == 1 || commands == 0, __LINE__);
                break;
            }
            case 5:
                switch (round % 5) {
                case 0: device->setIfwiFlashStarted(); break;
                case 1: device->setIfwiFlashFinished(round % 2); break;
                case 2: device->setOsFlashStarted(); break;
                case 3: device->setOsFlashFinished(round % 2); break;
                default: device->setFlashState(FlashDevice::NEW_DEVICE_DETECTED); break;
                }
                // Every state any thread sets has a name, so "Unknown state" can only come from a
                // torn read.
                checks.expect(device->getFlashStateText() != QStringLiteral("Unknown state"), __LINE__);
                break;
            case 6:
                device->detectIfwiStuck();
                checks.expect(device->getElapsedSeconds() >= 0, __LINE__);
                break;
            default:
                if (round % 64 == 7)
                    device->setPortNumber(port, t);
                checks.expect(!device->getPortText().isEmpty(), __LINE__);
                if (round % 32 == 7)
                    MessageHandler::instance()->logMessage(DEBUG, device, QStringLiteral("stress %1").arg(round));
                break;
            }
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(work, t);
    for (std::thread& thread : threads)
        thread.join();

    MessageHandler::instance()->setLogFile(QString());
    // Restored before the asserts, because a failing QVERIFY2 returns from the test and would skip
    // this.
    IFW_FLASH_STUCK = savedIfw;
    OS_NO_ENUM = savedEnum;

    QVERIFY2(checks.failures.load() == 0,
             qPrintable(QStringLiteral("%1 failed checks, first at line %2")
                            .arg(checks.failures.load())
                            .arg(checks.firstFailedLine.load())));
    QVERIFY(!device->getFlashStateText().isEmpty());
    // The final port is either the original one or one of the IPv4 ports the threads set.
    QVERIFY(device->getPortText().startsWith(QStringLiteral("10.0.0.")) || device->getPortText() == "1/4/2");
}

QTEST_GUILESS_MAIN(TestFlashDeviceStress)
#include "tst_flashdevicestress.moc"
