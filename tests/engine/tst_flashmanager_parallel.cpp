// Sixteen simulated devices flashed at once by a FlashManager in its own
// thread, and a stop of all of them in the middle of their flashes.

#include "FlashManagerLab.h"

#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using namespace FlashManagerTest;

namespace {

constexpr int DEVICES = 16;
constexpr int FLASH_TIMEOUT_MS = 120000;
constexpr int COMMAND_TIMEOUT_MS = 60000;
// Longest wait for the stop to end every tool: far above what it takes.
constexpr int STOP_LIMIT_MS = 60000;

// Buses 1 and 3, ports 1 to 8.
QJsonObject board(int i, const QString& mode, const QJsonObject& timing)
{
    return {{"id", QStringLiteral("d%1").arg(i)},
            {"serial", QStringLiteral("PAR%1").arg(i, 2, 10, QLatin1Char('0'))},
            {"socSerial", QStringLiteral("SOCPAR%1").arg(i, 2, 10, QLatin1Char('0'))},
            {"mode", mode},
            {"afterFirmware", "fastboot"},
            {"usb", QJsonObject{{"bus", 1 + 2 * (i / 8)}, {"ports", QJsonArray{1 + i % 8}}}},
            {"timing", timing}};
}

} // namespace

class TestFlashManagerParallel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sixteenDevicesFromOneBlankphoneFile();
    void stopAllInTheMiddle();
    void messageBoxDoesNotHoldOtherFlashes();

private:
    QList<FlashDevicePtr> waitForAll();

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<FlashManagerLab> rig;
};

namespace {

// A process's command line and state line from /proc, for a failure's report.
QString processText(qint64 pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    const QByteArray line = cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll().replace('\0', ' ') : QByteArray();
    const QByteArray state = stat.open(QIODevice::ReadOnly) ? stat.readAll().trimmed() : QByteArray();
    return QString::fromLocal8Bit(line + " | " + state);
}

} // namespace

void TestFlashManagerParallel::initTestCase()
{
    MessageHandler::instance()->setLevel(DEBUG);
}

void TestFlashManagerParallel::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    rig = std::make_unique<FlashManagerLab>();
    rig->runInThread();
}

void TestFlashManagerParallel::cleanup()
{
    if (QTest::currentTestFailed()) {
        qWarning().noquote() << rig->events->starting(QStringLiteral("finished")).join(QLatin1Char('\n'));
        qWarning().noquote() << rig->logs.dump();
        for (const QJsonObject& c : rig->lab.calls(QString(), false))
            qWarning().noquote() << "CALL" << QJsonDocument(c).toJson(QJsonDocument::Compact);
        for (qint64 pid : rig->lab.runningPids())
            qWarning().noquote() << "RUNNING" << pid << processText(pid);
    }
    rig.reset();
    dir.reset();
    ifwiToolMode.store(false);
}

QList<FlashDevicePtr> TestFlashManagerParallel::waitForAll()
{
    QList<FlashDevicePtr> devices;
    (void)QTest::qWaitFor( // the caller counts the devices
        [&] {
            devices = rig->manager->devices();
            return devices.size() == DEVICES;
        },
        30000);
    return devices;
}

void TestFlashManagerParallel::sixteenDevicesFromOneBlankphoneFile()
{
    for (int i = 0; i < DEVICES; ++i)
        rig->lab.addDevice(board(i, QStringLiteral("soc"), {{"rebootMs", 300}, {"firmwareMs", 500}, {"cmdMs", 200}}));
    const QList<FlashDevicePtr> devices = waitForAll();
    QCOMPARE(devices.size(), DEVICES);

    const auto file = flashFile(dir->path() + QStringLiteral("/blank"), FlashFileType::blankphone,
                                {QStringLiteral("fastboot flash system $system_file"), QStringLiteral("fastboot reboot")},
                                // 16 simulated flashes on a loaded 2-core machine may take a while each.
                                COMMAND_TIMEOUT_MS);
    for (const FlashDevicePtr& device : devices) {
        device->setFlashFile(file);
        rig->manager->do_start_flash(device);
    }
    QTRY_COMPARE_WITH_TIMEOUT(rig->events->count(QStringLiteral("finished")), DEVICES, FLASH_TIMEOUT_MS);
    QCOMPARE(rig->events->starting(QStringLiteral("finished")).filter(QStringLiteral(" 0 Flash success")).size(), DEVICES);
    QSet<QString> ports;
    for (const FlashDevicePtr& device : devices)
        ports.insert(device->getPortText());
    QCOMPARE(ports.size(), DEVICES);
    for (int i = 0; i < DEVICES; ++i) {
        const QString id = QStringLiteral("d%1").arg(i);
        QCOMPARE(rig->lab.flashed(id).size(), 5); // four firmware images and the system image
    }
    QCOMPARE(rig->lab.calls(QStringLiteral("vantixdldrapi")).size(), DEVICES);
    QTRY_VERIFY_WITH_TIMEOUT(!rig->manager->isFlashInProgress(), 30000);
}

void TestFlashManagerParallel::stopAllInTheMiddle()
{
    ifwiToolMode.store(true);
    // Half download their firmware through the flash tool, half run a long
    // fastboot command: every flash has a tool running when the stop comes.
    for (int i = 0; i < DEVICES; ++i) {
        const bool firmware = i % 2 == 0;
        rig->lab.addDevice(board(i, firmware ? QStringLiteral("soc") : QStringLiteral("fastboot"),
                                 {{"rebootMs", 300}, {"firmwareMs", 120000}}));
    }
    rig->lab.fault(QStringLiteral("*"), R"({"on": "fastboot flash system", "do": "delay", "ms": 120000})");
    const QList<FlashDevicePtr> devices = waitForAll();
    QCOMPARE(devices.size(), DEVICES);
    QTRY_COMPARE_WITH_TIMEOUT(rig->manager->countDevicesWithStatus(FlashDevice::POS_STATUS), DEVICES / 2, 30000);

    const auto blank = flashFile(dir->path() + QStringLiteral("/blank"), FlashFileType::blankphone, {});
    const auto fastboot = flashFile(dir->path() + QStringLiteral("/fastboot"), FlashFileType::fastboot,
                                    {QStringLiteral("fastboot flash system $system_file")}, 180000);
    for (const FlashDevicePtr& device : devices) {
        device->setFlashFile(device->getType() == FlashDevice::SOC ? blank : fastboot);
        rig->manager->do_start_flash(device);
    }
    QTRY_COMPARE_WITH_TIMEOUT(rig->runningCalls(QStringLiteral("vantixFlashTool"), QString())
                                  + rig->runningCalls(QStringLiteral("fastboot"), QStringLiteral("flash")),
                              DEVICES, 60000);

    // How fast the stop is, is measured by bench/responsiveness.sh.
    QVERIFY(rig->manager->do_stop_flash());
    // The flashes' own tools: the device scan goes on starting its short
    // calls meanwhile, so "nothing runs" would hold only between them.
    QTRY_COMPARE_WITH_TIMEOUT(rig->runningCalls(QStringLiteral("vantixFlashTool"), QString())
                                  + rig->runningCalls(QStringLiteral("fastboot"), QStringLiteral("flash")),
                              0, STOP_LIMIT_MS);
    QVERIFY(!rig->manager->isFlashInProgress());
    // The pools drain while the manager keeps serving its workers.
    QMetaObject::invokeMethod(rig->manager.get(), &FlashManager::do_stop, Qt::BlockingQueuedConnection);

    const QStringList finished = rig->events->starting(QStringLiteral("finished"));
    QCOMPARE(finished.size(), DEVICES);
    QCOMPARE(finished.filter(QStringLiteral(" 0 Flash stopped")).size(), DEVICES);
    for (const FlashDevicePtr& device : devices)
        QCOMPARE(device->getFlashState(), int(FlashDevice::NEW_DEVICE_DETECTED));
    // Every tool that was started has left; none was asked to flash after the stop.
    QCOMPARE(rig->lab.calls(QStringLiteral("vantixFlashTool"), false).size() > 0, true);
    for (int i = 0; i < DEVICES; ++i)
        QVERIFY(rig->lab.flashed(QStringLiteral("d%1").arg(i)).isEmpty());
}

void TestFlashManagerParallel::messageBoxDoesNotHoldOtherFlashes()
{
    popupsEnabled.store(true);
    for (int i = 0; i < 2; ++i)
        rig->lab.addDevice(board(i, QStringLiteral("fastboot"), {{"rebootMs", 300}}));
    QTRY_COMPARE_WITH_TIMEOUT(rig->manager->countDevicesWithStatus(FlashDevice::POS_STATUS), 2, 30000);
    const FlashDevicePtr asking = rig->waitForDevice(QStringLiteral("PAR00"));
    const FlashDevicePtr other = rig->waitForDevice(QStringLiteral("PAR01"));
    QVERIFY(asking && other);

    // The window's box: open until the other device's flash has ended. The
    // request arrives in the thread that created the manager (this one).
    QObject window;
    QString shown;
    bool otherEndedWhileOpen = false;
    connect(
        rig->manager.get(), &FlashManager::messageBoxInformation, &window,
        [&](const QString& text) {
            shown = text;
            otherEndedWhileOpen = QTest::qWaitFor([&] { return !rig->finished(other).isEmpty(); }, 30000);
        });

    asking->setFlashFile(flashFile(dir->path() + QStringLiteral("/popup"), FlashFileType::fastboot,
                                   {QStringLiteral("popup"), QStringLiteral("fastboot flash system $system_file")}));
    other->setFlashFile(flashFile(dir->path() + QStringLiteral("/plain"), FlashFileType::fastboot,
                                  {QStringLiteral("fastboot flash system $system_file")}));
    // The other flash is still running when the box opens.
    rig->lab.fault(QStringLiteral("d1"), R"({"on": "fastboot flash system", "do": "delay", "ms": 1500})");
    rig->manager->do_start_flash(other);
    rig->manager->do_start_flash(asking);
    QTRY_COMPARE_WITH_TIMEOUT(shown, QStringLiteral("step"), 30000);
    QVERIFY(otherEndedWhileOpen);
    QTRY_COMPARE_WITH_TIMEOUT(rig->events->starting(QStringLiteral("finished")).filter(QStringLiteral("Flash success")).size(),
                              2, 30000);
    popupsEnabled.store(false);
}

QTEST_GUILESS_MAIN(TestFlashManagerParallel)
#include "tst_flashmanager_parallel.moc"
