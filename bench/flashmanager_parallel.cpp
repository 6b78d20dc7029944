// Flashes N simulated SoC boards at once through a FlashManager in its own
// thread (Linux device scan, Vantix stand-in library, devsim fastboot) from
// one blank-phone file and prints the wall time from the start of the
// flashes to the last result, and the CPU time of the FlashManager's thread.
// Used by bench/flashmanager_parallel.sh.
//
//   bench_flashmanager_parallel DEVICES COMMANDS COMMAND_DELAY_MS [SCAN_PERIOD_MS]

#include "BenchLab.h"
#include "FlashManagerTestHelpers.h"

#include "DeviceLab.h"
#include "FileManager.h"
#include "FlashManager.h"
#include "GlobalValues.h"
#include "MessageHandler.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <ctime>

#include <sys/resource.h>

namespace {

constexpr int FIRMWARE_MS = 1000;
constexpr int REBOOT_MS = 1000;
constexpr int RUN_LIMIT_MS = 600000;
constexpr int COMMAND_LIMIT_MS = 120000;

// Measures the CPU time of the calling thread only, so the result belongs to whichever thread runs
// it.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Adds user and system time over all threads of the process; for example, 1.5 s user plus 0.25 s
// system gives 1.75.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs threadCpuSeconds on the manager's thread and blocks until it has run, so the figure is that
// thread's CPU time and not the caller's. Calling this from the manager's own thread would
// deadlock on the blocking queued call.
double managerCpuSeconds(FlashManager* manager)
{
    double seconds = 0;
    QMetaObject::invokeMethod(manager, [&] { seconds = threadCpuSeconds(); }, Qt::BlockingQueuedConnection);
    return seconds;
}

QJsonObject board(int i)
{
    return BenchLab::board(i, QStringLiteral("BENCH"), {{"rebootMs", REBOOT_MS}, {"firmwareMs", FIRMWARE_MS}},
                              {{"id", QStringLiteral("b%1").arg(i)}, {"mode", "soc"}, {"afterFirmware", "fastboot"}});
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    BenchLab::FlashArgs args;
    if (!BenchLab::parseFlashArgs(argc, argv, FlashManager::DEFAULT_SCAN_PERIOD_MS, &args))
        return 2;
    const auto [devices, commands, delayMs, periodMs] = args;
    BenchLab::quietLog();

    DeviceLab lab;
    BenchLab::useLab(lab);
    ifwiToolMode.store(false);
    singleSocDeviceMode.store(false);
    // With a positive delay, every device ("*") holds each "fastboot flash system" for delayMs; 0
    // adds no fault and commands run unheld.
    if (delayMs > 0)
        lab.fault(QStringLiteral("*"), QJsonObject{{"on", "fastboot flash system"}, {"do", "delay"}, {"ms", delayMs}});
    // The file repeats the same system flash COMMANDS times, so 3 gives three identical commands,
    // each limited to COMMAND_LIMIT_MS.
    const auto file = FlashManagerTest::flashFile(lab.homePath() + QStringLiteral("/flash"), FlashFileType::blankphone,
                                                  QStringList(commands, QStringLiteral("fastboot flash system $system_file")),
                                                  COMMAND_LIMIT_MS);

    QThread thread;
    FlashManager* manager = BenchLab::startEngine(lab, periodMs, &thread);

    // Latest moment (ms after the start) each phase was reached by a device.
    QElapsedTimer wall;
    // The progress lambda runs on the manager's thread through DirectConnection while main reads
    // latest afterwards, hence the mutex.
    QMutex phaseLock;
    QMap<QString, qint64> latest;
    const auto reached = [&](const QString& phase) {
        QMutexLocker locker(&phaseLock);
        // Keeps the largest time per phase, so each entry is when the slowest device reached it;
        // value() gives 0 for a phase not yet seen.
        latest[phase] = qMax(latest.value(phase), wall.elapsed());
    };
    QObject::connect(
        manager, &FlashManager::flash_progress, manager,
        [&](QSharedPointer<FlashDevice>, int step, int, QString text) {
            // Step 2 carrying the IFWI_FLASHED text marks firmware done, and any other step 2 text
            // counts as the OS flash starting.
            if (step == 1 && text == FlashDevice::flashStateText(FlashDevice::IFWI_FLASHING))
                reached(QStringLiteral("download_started"));
            else if (step == 2 && text == FlashDevice::flashStateText(FlashDevice::IFWI_FLASHED))
                reached(QStringLiteral("firmware_done"));
            else if (step == 2)
                reached(QStringLiteral("os_started"));
        },
        Qt::DirectConnection);
    // Atomics let main poll the counts without a lock while the manager's thread increments them.
    std::atomic<int> finished{0};
    std::atomic<int> succeeded{0};
    QObject::connect(
        manager, &FlashManager::flash_finished, manager,
        [&](QSharedPointer<FlashDevice>, QString message, int result) {
            // A device counts as succeeded only with result 0 and exactly the "Flash success"
            // message.
            succeeded += result == 0 && message == QLatin1String("Flash success") ? 1 : 0;
            ++finished;
        },
        Qt::DirectConnection);

    for (int i = 0; i < devices; ++i)
        lab.addDevice(board(i));
    QElapsedTimer waiting;
    waiting.start();
    // Waits until the scan has connected every board, so all flashes start together and scanning
    // time stays out of the measured phase.
    while (manager->connectedDeviceCount() < devices && waiting.elapsed() < RUN_LIMIT_MS)
        QThread::msleep(20);

    // CPU readings bracket only the flash phase, from the first start to the last result or the
    // run limit.
    const double cpuBefore = managerCpuSeconds(manager);
    const double processBefore = processCpuSeconds();
    wall.start();
    for (const FlashDevicePtr& device : manager->devices()) {
        device->setFlashFile(file);
        manager->do_start_flash(device);
    }
    // RUN_LIMIT_MS ends the run if a board never reports, so missing results show in succeeded and
    // the exit code instead of hanging.
    while (finished.load() < devices && wall.elapsed() < RUN_LIMIT_MS)
        QThread::msleep(5);
    const qint64 wallMs = wall.elapsed();
    const double cpu = managerCpuSeconds(manager) - cpuBefore;
    const double process = processCpuSeconds() - processBefore;

    // The manager is destroyed before printing; all figures were already read.
    FlashManager::destroyInThread(manager, &thread);
    std::printf("devices %d commands %d command_delay_ms %d scan_period_ms %d cores %d\n", devices, commands, delayMs,
                periodMs, QThread::idealThreadCount());
    QString phases;
    for (auto it = latest.cbegin(); it != latest.cend(); ++it)
        phases += QStringLiteral(" %1_last_ms %2").arg(it.key()).arg(it.value());
    std::printf("succeeded %d wall_ms %lld manager_cpu_ms %.1f process_cpu_ms %.1f%s\n", succeeded.load(),
                static_cast<long long>(wallMs), cpu * 1000.0, process * 1000.0, qPrintable(phases));
    // Exit status is 0 only when every device succeeded.
    return succeeded.load() == devices ? 0 : 1;
}
