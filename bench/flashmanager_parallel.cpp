// Flashes N simulated SoC boards at once through a FlashManager in its own
// thread (Linux device scan, Vantix stand-in library, devsim fastboot) from
// one blank-phone file and prints the wall time from the start of the
// flashes to the last result, and the CPU time of the FlashManager's thread.
// Used by bench/flashmanager_parallel.sh.
//
//   bench_flashmanager_parallel DEVICES COMMANDS COMMAND_DELAY_MS [SCAN_PERIOD_MS]

#include "DeviceLab.h"
#include "FileManager.h"
#include "FlashManager.h"
#include "GlobalValues.h"
#include "HotplugSource.h"
#include "MessageHandler.h"
#include "QDeviceManagerLinux.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>

#include <sys/resource.h>

namespace {

constexpr int FIRMWARE_MS = 1000;
constexpr int REBOOT_MS = 1000;
constexpr int RUN_LIMIT_MS = 600000;

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double managerCpuSeconds(FlashManager* manager)
{
    double seconds = 0;
    QMetaObject::invokeMethod(manager, [&] { seconds = threadCpuSeconds(); }, Qt::BlockingQueuedConnection);
    return seconds;
}

QJsonObject board(int i)
{
    return {{"id", QStringLiteral("b%1").arg(i)},
            {"serial", QStringLiteral("BENCH%1").arg(i, 2, 10, QLatin1Char('0'))},
            {"socSerial", QStringLiteral("SOCBENCH%1").arg(i, 2, 10, QLatin1Char('0'))},
            {"mode", "soc"},
            {"afterFirmware", "fastboot"},
            {"usb", QJsonObject{{"bus", 1 + 2 * (i / 8)}, {"ports", QJsonArray{1 + i % 8}}}},
            {"timing", QJsonObject{{"rebootMs", REBOOT_MS}, {"firmwareMs", FIRMWARE_MS}}}};
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QSharedPointer<FileManager> blankphoneFile(const QString& folder, int commands)
{
    QDir().mkpath(folder);
    QByteArray xml = "<flashfile version=\"1.0\"><id>blankphone</id><platform>bench</platform>";
    for (const char* type : {"FW_DNX", "IFWI", "OS_DNX", "KBOOT", "SYSTEM"}) {
        const QByteArray name = QByteArray(type).toLower() + ".bin";
        writeFile(folder + QLatin1Char('/') + QString::fromLatin1(name), type);
        xml += "<file TYPE=\"" + QByteArray(type) + "\"><name>" + name + "</name></file>";
    }
    for (int i = 0; i < commands; ++i)
        xml += "<command><string>fastboot flash system $system_file</string><timeout>120000</timeout>"
               "<description>system</description></command>";
    xml += "</flashfile>";
    writeFile(folder + QStringLiteral("/flash.xml"), xml);
    auto file = QSharedPointer<FileManager>::create();
    return file->loadFlashFile(folder + QStringLiteral("/flash.xml"), false) ? file : nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s DEVICES COMMANDS COMMAND_DELAY_MS [SCAN_PERIOD_MS]\n", argv[0]);
        return 2;
    }
    const int devices = QByteArray(argv[1]).toInt();
    const int commands = QByteArray(argv[2]).toInt();
    const int delayMs = QByteArray(argv[3]).toInt();
    const int periodMs = argc > 4 ? QByteArray(argv[4]).toInt() : FlashManager::DEFAULT_SCAN_PERIOD_MS;
    if (devices < 1 || devices > 16 || commands < 0 || delayMs < 0 || periodMs < 10) {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }
    MessageHandler::instance()->setConsoleOutput(false);
    MessageHandler::instance()->setLevel(INFO);

    DeviceLab lab;
    qputenv("BNXUSB_SYSFS_ROOT", lab.usbRoot().toLocal8Bit());
    Utils::setAdbPath(DeviceLab::adbPath());
    Utils::setFastbootPath(DeviceLab::fastbootPath());
    ifwiToolMode.store(false);
    singleSocDeviceMode.store(false);
    if (delayMs > 0)
        lab.fault(QStringLiteral("*"), QJsonObject{{"on", "fastboot flash system"}, {"do", "delay"}, {"ms", delayMs}});
    const auto file = blankphoneFile(lab.homePath() + QStringLiteral("/flash"), commands);
    if (!file) {
        std::fprintf(stderr, "flash file does not load\n");
        return 1;
    }

    auto* manager = new FlashManager();
    manager->setDevicePropertyRefresh(0);
    QThread thread;
    manager->moveToThread(&thread);
    thread.start();
    auto* scan = new QDeviceManagerLinux(lab.usbRoot(), std::make_unique<NoHotplugSource>());
    scan->setPeriod(periodMs);
    manager->setDeviceManager(scan);

    // Latest moment (ms after the start) each phase was reached by a device.
    QElapsedTimer wall;
    QMutex phaseLock;
    QMap<QString, qint64> latest;
    const auto reached = [&](const QString& phase) {
        QMutexLocker locker(&phaseLock);
        latest[phase] = qMax(latest.value(phase), wall.elapsed());
    };
    QObject::connect(
        manager, &FlashManager::flash_progress, manager,
        [&](QSharedPointer<FlashDevice>, int step, int, QString text) {
            if (step == 1 && text == FlashDevice::flashStateText(FlashDevice::IFWI_FLASHING))
                reached(QStringLiteral("download_started"));
            else if (step == 2 && text == FlashDevice::flashStateText(FlashDevice::IFWI_FLASHED))
                reached(QStringLiteral("firmware_done"));
            else if (step == 2)
                reached(QStringLiteral("os_started"));
        },
        Qt::DirectConnection);
    std::atomic<int> finished{0};
    std::atomic<int> succeeded{0};
    QObject::connect(
        manager, &FlashManager::flash_finished, manager,
        [&](QSharedPointer<FlashDevice>, QString message, int result) {
            succeeded += result == 0 && message == QLatin1String("Flash success") ? 1 : 0;
            ++finished;
        },
        Qt::DirectConnection);

    for (int i = 0; i < devices; ++i)
        lab.addDevice(board(i));
    QElapsedTimer waiting;
    waiting.start();
    while (manager->connectedDeviceCount() < devices && waiting.elapsed() < RUN_LIMIT_MS)
        QThread::msleep(20);

    const double cpuBefore = managerCpuSeconds(manager);
    const double processBefore = processCpuSeconds();
    wall.start();
    for (const FlashDevicePtr& device : manager->devices()) {
        device->setFlashFile(file);
        manager->do_start_flash(device);
    }
    while (finished.load() < devices && wall.elapsed() < RUN_LIMIT_MS)
        QThread::msleep(5);
    const qint64 wallMs = wall.elapsed();
    const double cpu = managerCpuSeconds(manager) - cpuBefore;
    const double process = processCpuSeconds() - processBefore;

    FlashManager::destroyInThread(manager, &thread);
    std::printf("devices %d commands %d command_delay_ms %d scan_period_ms %d cores %d\n", devices, commands, delayMs,
                periodMs, QThread::idealThreadCount());
    QString phases;
    for (auto it = latest.cbegin(); it != latest.cend(); ++it)
        phases += QStringLiteral(" %1_last_ms %2").arg(it.key()).arg(it.value());
    std::printf("succeeded %d wall_ms %lld manager_cpu_ms %.1f process_cpu_ms %.1f%s\n", succeeded.load(),
                static_cast<long long>(wallMs), cpu * 1000.0, process * 1000.0, qPrintable(phases));
    return succeeded.load() == devices ? 0 : 1;
}
