#pragma once

// What the bench programs that flash simulated boards share: the boards (up
// to 16, each on a port of its own: bus 1 ports 1..8, then bus 3 ports
// 1..8), the engine pointed at the device lab, and the common arguments
// DEVICES COMMANDS COMMAND_DELAY_MS [SCAN_PERIOD_MS].

#include "BenchFigures.h"
#include "DeviceLab.h"
#include "FlashManager.h"
#include "FlashManagerTestHelpers.h"
#include "FlashStats.h"
#include "HotplugSource.h"
#include "MessageHandler.h"
#include "QDeviceManagerLinux.h"
#include "Utils.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace BenchLab {

constexpr int MAX_BOARDS = 16;

// Board i: serial <prefix>NN, SoC serial SOC<prefix>NN, its port and the
// given timing; `extra` fields are added (and win).
inline QJsonObject board(int i, const QString& prefix, const QJsonObject& timing, const QJsonObject& extra = {})
{
    const QString number = QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
    QJsonObject fields{{"serial", prefix + number},
                       {"socSerial", QStringLiteral("SOC") + prefix + number},
                       {"usb", QJsonObject{{"bus", 1 + 2 * (i / 8)}, {"ports", QJsonArray{1 + i % 8}}}},
                       {"timing", timing}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        fields.insert(it.key(), it.value());
    return fields;
}

// Board i of a production line ("LINE<nn>", SoC serial "SOCLINE<nn>"), taken
// off the line at its last reboot, as an operator does.
inline QJsonObject lineBoard(int i, const QJsonObject& timing)
{
    return board(i, QStringLiteral("LINE"), timing,
                 {{"faults", QJsonArray{QJsonObject{{"on", "fastboot reboot"}, {"do", "disappear-on-reboot"}}}}});
}

// A blank-phone flash file in the folder: COMMANDS writes of the system
// image, then a reboot, each allowed two minutes.
inline void writeLineFlashFile(const QString& folder, int commands)
{
    QStringList osCommands(commands, QStringLiteral("fastboot flash system $system_file"));
    osCommands << QStringLiteral("fastboot reboot");
    FlashManagerTest::flashFile(folder, FlashFileType::blankphone, osCommands, 120000);
}

// A timer on the calling thread that records how late each of its ticks
// arrives (milliseconds past its interval) and when the worst one came.
class LatenessProbe
{
public:
    explicit LatenessProbe(int tickMs) : interval(tickMs)
    {
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(tickMs);
        QObject::connect(&ticker, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        clock.start();
        last = threadTimes();
        ticker.start();
    }
    void stop() { ticker.stop(); }
    const std::vector<double>& lateness() const { return samples; }
    // From the start of the ticks.
    double worstAtMs() const { return worstAt; }
    // Between the worst tick and the one before it: how long the thread ran
    // (its own work) and how long it was ready but waited for a CPU (the
    // machine's load), as Linux counts them.
    double worstRanMs() const { return worstRan; }
    double worstWaitedMs() const { return worstWaited; }

private:
    struct ThreadTimes
    {
        double ranMs = 0;
        double waitedMs = 0;
    };

    static ThreadTimes threadTimes()
    {
        ThreadTimes times;
        timespec cpu{};
        if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0)
            times.ranMs = double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6;
        if (std::FILE* stat = std::fopen("/proc/thread-self/schedstat", "r")) {
            unsigned long long onCpuNs = 0;
            unsigned long long waitNs = 0;
            if (std::fscanf(stat, "%llu %llu", &onCpuNs, &waitNs) == 2)
                times.waitedMs = double(waitNs) / 1e6;
            std::fclose(stat);
        }
        return times;
    }

    void tick()
    {
        const qint64 now = clock.nsecsElapsed();
        const ThreadTimes times = threadTimes();
        samples.push_back(std::max(0.0, double(now - lastTickNs) / 1e6 - interval));
        if (samples.back() >= *std::max_element(samples.begin(), samples.end())) {
            worstAt = double(now) / 1e6;
            worstRan = times.ranMs - last.ranMs;
            worstWaited = times.waitedMs - last.waitedMs;
        }
        lastTickNs = now;
        last = times;
    }

    int interval;
    QTimer ticker;
    QElapsedTimer clock;
    qint64 lastTickNs = 0;
    ThreadTimes last;
    std::vector<double> samples;
    double worstAt = 0;
    double worstRan = 0;
    double worstWaited = 0;
};

// The figures line of a lateness run, the one the scripts read (fields 2,
// 4, 8, 10 and 12 are succeeded, wall, median, 99th percentile, worst).
inline void printLatenessFigures(int succeeded, qint64 wallMs, const LatenessProbe& probe)
{
    using BenchFigures::percentile;
    std::printf("succeeded %d wall_ms %lld ticks %zu late_median_ms %.2f late_p99_ms %.2f late_max_ms %.2f "
                "late_max_at_ms %.0f late_max_ran_ms %.0f late_max_waited_cpu_ms %.0f\n",
                succeeded, static_cast<long long>(wallMs), probe.lateness().size(), percentile(probe.lateness(), 0.5),
                percentile(probe.lateness(), 0.99), percentile(probe.lateness(), 1.0), probe.worstAtMs(),
                probe.worstRanMs(), probe.worstWaitedMs());
}

// The flashes ended so far and those that succeeded, as the programs'
// statistics count them (reported in the context's thread).
class FlashTally
{
public:
    explicit FlashTally(QObject* context)
    {
        QObject::connect(FlashStats::instance(), &FlashStats::phoneFlashed, context, [this](int n) { finished = n; });
        QObject::connect(FlashStats::instance(), &FlashStats::phoneFlashedSuccessfully, context,
                         [this](int n) { succeeded = n; });
    }
    int finished = 0;
    int succeeded = 0;
};

// Serves the thread's events until the condition holds (checked every
// checkMs) or the limit passes. The thread sleeps between events, as a
// program's event loop does: spinning over processEvents would keep a core
// busy and measure a thread that never waits.
inline bool serveUntil(const std::function<bool()>& done, int limitMs, int checkMs = 10)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    check.start(checkMs);
    loop.exec();
    return done();
}

// Only the figures reach the console; the engine scans the lab's USB tree
// and runs its tools.
inline void quietLog()
{
    MessageHandler::instance()->setConsoleOutput(false);
    MessageHandler::instance()->setLevel(INFO);
}

inline void useLab(const DeviceLab& lab)
{
    qputenv("BNXUSB_SYSFS_ROOT", lab.usbRoot().toLocal8Bit());
    Utils::setAdbPath(DeviceLab::adbPath());
    Utils::setFastbootPath(DeviceLab::fastbootPath());
}

// A FlashManager in `thread` (started here) with the Linux scan of the lab's
// USB tree, a pass every periodMs and no property refresh.
inline FlashManager* startEngine(const DeviceLab& lab, int periodMs, QThread* thread)
{
    auto* manager = new FlashManager();
    manager->setDevicePropertyRefresh(0);
    manager->moveToThread(thread);
    thread->start();
    auto* scan = new QDeviceManagerLinux(lab.usbRoot(), std::make_unique<NoHotplugSource>());
    scan->setPeriod(periodMs);
    manager->setDeviceManager(scan);
    return manager;
}

struct FlashArgs
{
    int devices = 0;
    int commands = 0;
    int delayMs = 0;
    int periodMs = 0;
};

// Reads DEVICES COMMANDS COMMAND_DELAY_MS [SCAN_PERIOD_MS]; false (after
// saying why) when they are missing or out of range.
inline bool parseFlashArgs(int argc, char** argv, int defaultPeriodMs, FlashArgs* args)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s DEVICES COMMANDS COMMAND_DELAY_MS [SCAN_PERIOD_MS]\n", argv[0]);
        return false;
    }
    args->devices = QByteArray(argv[1]).toInt();
    args->commands = QByteArray(argv[2]).toInt();
    args->delayMs = QByteArray(argv[3]).toInt();
    args->periodMs = argc > 4 ? QByteArray(argv[4]).toInt() : defaultPeriodMs;
    if (args->devices < 1 || args->devices > MAX_BOARDS || args->commands < 0 || args->delayMs < 0 || args->periodMs < 10) {
        std::fprintf(stderr, "bad arguments\n");
        return false;
    }
    return true;
}

} // namespace BenchLab
