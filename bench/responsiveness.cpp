// How promptly the engine answers while it is busy, against devsim:
//
//   stop     16 flashes each with a tool running (8 firmware downloads through
//            the flash tool, 8 held fastboot commands), then one stop of all:
//            time for the stop call, until no tool is left, until the worker
//            pools are drained.
//   refresh  a property refresh of 16 main-OS devices whose adb answers are
//            held 300 ms each, asked for from a stand-in of the FlashManager's
//            thread: how long calls queued to that thread wait meanwhile.
//
// Used by bench/responsiveness.sh.
//
//   bench_responsiveness stop|refresh

#include "BenchLab.h"
#include "FlashManagerTestHelpers.h"

#include "DeviceLab.h"
#include "FileManager.h"
#include "FlashManager.h"
#include "GlobalValues.h"
#include "HotplugSource.h"
#include "MessageHandler.h"
#include "QDeviceManagerLinux.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int DEVICES = BenchLab::MAX_BOARDS;
// Both the firmware download and the delayed fastboot command last this long, which is far beyond
// the measurement, so every tool is still running when the stop is issued.
constexpr int HELD_MS = 120000;
constexpr int WAIT_LIMIT_MS = 300000;
constexpr int COMMAND_LIMIT_MS = 300000;
constexpr int SCAN_PERIOD_MS = 500;
constexpr int ADB_ANSWER_MS = 300;
// Pause between two refresh probes; the probe itself waits for its answer before this sleep
// starts.
constexpr int PROBE_INTERVAL_MS = 20;

// A devsim board with id "b<i>" in the given mode: reboots take 300 ms and a firmware download is
// held for HELD_MS.
QJsonObject device(int i, const QString& mode)
{
    return BenchLab::board(i, QStringLiteral("BENCH"), {{"rebootMs", 300}, {"firmwareMs", HELD_MS}},
                              {{"id", QStringLiteral("b%1").arg(i)}, {"mode", mode}});
}

// Polls every 5 ms by sleeping, so the calling thread serves no events meanwhile; gives up with
// false after WAIT_LIMIT_MS.
bool waitUntil(const std::function<bool()>& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > WAIT_LIMIT_MS)
            return false;
        QThread::msleep(5);
    }
    return true;
}

int runningTools(const DeviceLab& lab)
{
    // Tool processes devsim currently has running, used to tell when every flash is busy and when
    // the stop has ended them all.
    return int(lab.runningPids().size());
}

int stopBench(DeviceLab& lab)
{
    ifwiToolMode.store(true);
    // Even indices are SoC boards and odd ones fastboot devices, so each kind gets half of
    // DEVICES.
    for (int i = 0; i < DEVICES; ++i)
        lab.addDevice(device(i, i % 2 == 0 ? QStringLiteral("soc") : QStringLiteral("fastboot")));
    // Holds every fastboot device's system flash for HELD_MS, so the fastboot half keeps one
    // command running.
    lab.fault(QStringLiteral("*"), QJsonObject{{"on", "fastboot flash system"}, {"do", "delay"}, {"ms", HELD_MS}});
    // The blank-phone file has no commands and goes to the SoC boards, whose tool is the firmware
    // download; the fastboot file has the single held command.
    const auto blank = FlashManagerTest::flashFile(lab.homePath() + QStringLiteral("/blank"), FlashFileType::blankphone, {},
                                                   COMMAND_LIMIT_MS);
    const auto fastboot = FlashManagerTest::flashFile(lab.homePath() + QStringLiteral("/fastboot"), FlashFileType::fastboot,
                                                      {QStringLiteral("fastboot flash system $system_file")}, COMMAND_LIMIT_MS);

    QThread thread;
    FlashManager* manager = BenchLab::startEngine(lab, SCAN_PERIOD_MS, &thread);
    // Found only when all DEVICES are connected and the fastboot half reports POS_STATUS, e.g. 8
    // of 16.
    const bool found = waitUntil([&] {
        return manager->connectedDeviceCount() == DEVICES
            && manager->countDevicesWithStatus(FlashDevice::POS_STATUS) == DEVICES / 2;
    });
    for (const FlashDevicePtr& d : manager->devices()) {
        d->setFlashFile(d->getType() == FlashDevice::SOC ? blank : fastboot);
        manager->do_start_flash(d);
    }
    // The short-circuit skips a second WAIT_LIMIT_MS wait when the devices were never found.
    const bool running = found && waitUntil([&] { return runningTools(lab) >= DEVICES; });

    QElapsedTimer stopping;
    // One timer serves all three figures, so tools_gone_ms and pools_drained_ms are measured from
    // the start of the stop and include stop_call_ms.
    stopping.start();
    const bool stopped = manager->do_stop_flash();
    const qint64 callMs = stopping.elapsed();
    const bool gone = waitUntil([&] { return runningTools(lab) == 0; });
    const qint64 goneMs = stopping.elapsed();
    // Runs do_stop on the engine's thread and blocks this thread until it returns; this marks the
    // worker pools drained.
    QMetaObject::invokeMethod(manager, &FlashManager::do_stop, Qt::BlockingQueuedConnection);
    const qint64 drainedMs = stopping.elapsed();
    FlashManager::destroyInThread(manager, &thread);

    std::printf("stop devices %d cores %d ok %d stop_call_ms %lld tools_gone_ms %lld pools_drained_ms %lld\n", DEVICES,
                QThread::idealThreadCount(), int(running && stopped && gone), static_cast<long long>(callMs),
                static_cast<long long>(goneMs), static_cast<long long>(drainedMs));
    // The timings are printed even on failure; only the exit code reports it.
    return running && stopped && gone ? 0 : 1;
}

int refreshBench(DeviceLab& lab)
{
    for (int i = 0; i < DEVICES; ++i)
        lab.addDevice(device(i, QStringLiteral("android")));
    QDeviceManagerLinux scan(lab.usbRoot(), std::make_unique<NoHotplugSource>());
    // The long period keeps periodic passes out of the measurement; only the pass awaited below
    // runs.
    scan.setPeriod(600000);
    scan.start();
    scan.waitForScan();
    const DeviceMap found = scan.getDeviceLists();
    QDeviceManager::DeviceHash table;
    int index = 0;
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        FlashDevicePtr d(new FlashDevice(it.value().second, index++));
        d->setType(FlashDevice::Android);
        d->setStatus(FlashDevice::MOS_STATUS);
        d->setOsSerial(it.value().first);
        table.insert(it.key(), d);
    }
    // The delay is set after the scan, so only the refresh's adb shell calls wait ADB_ANSWER_MS
    // each, not the discovery.
    lab.fault(QStringLiteral("*"), QJsonObject{{"on", "adb shell*"}, {"do", "delay"}, {"ms", ADB_ANSWER_MS}});

    // A plain object in a thread of its own stands for the FlashManager.
    QThread managerThread;
    // Queued calls to this object run on managerThread, so it receives calls the way the
    // FlashManager's thread would.
    QObject manager;
    manager.moveToThread(&managerThread);
    managerThread.start();
    QElapsedTimer refreshing;
    refreshing.start();
    // Probing happens only while isRefreshing() still holds after this blocking call has returned;
    // if the refresh ends inside the call, no probe runs and the bench exits 1.
    QMetaObject::invokeMethod(&manager, [&] { scan.updateDeviceInfo(table); }, Qt::BlockingQueuedConnection);
    QList<qint64> latencies;
    while (scan.isRefreshing() && refreshing.elapsed() < WAIT_LIMIT_MS) {
        QElapsedTimer posted;
        posted.start();
        std::atomic<qint64> latency{-1};
        // The latency is the time from posting to running on managerThread; the atomic carries it
        // across threads, and the spin below must wait for the store because the lambda refers to
        // posted and latency on this stack.
        QMetaObject::invokeMethod(&manager, [&] { latency.store(posted.elapsed()); }, Qt::QueuedConnection);
        while (latency.load() < 0)
            QThread::usleep(200);
        latencies << latency.load();
        QThread::msleep(PROBE_INTERVAL_MS);
    }
    const qint64 refreshMs = refreshing.elapsed();
    managerThread.quit();
    managerThread.wait();
    std::sort(latencies.begin(), latencies.end());
    // Upper middle of the sorted samples: 7 probes give index 3, 8 give index 4; -1 when no probe
    // ran.
    const qint64 median = latencies.isEmpty() ? -1 : latencies.at(latencies.size() / 2);
    const qint64 worst = latencies.isEmpty() ? -1 : latencies.last();
    std::printf("refresh devices %d cores %d refresh_ms %lld probes %d median_latency_ms %lld max_latency_ms %lld\n",
                int(table.size()), QThread::idealThreadCount(), static_cast<long long>(refreshMs),
                int(latencies.size()), static_cast<long long>(median), static_cast<long long>(worst));
    // Succeeds only if the scan found all DEVICES and at least one probe was taken.
    return table.size() == DEVICES && !latencies.isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // A missing argument gives an empty name, which fails the check below and exits with 2.
    const QByteArray what = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (what != "stop" && what != "refresh") {
        std::fprintf(stderr, "usage: %s stop|refresh\n", argv[0]);
        return 2;
    }
    BenchLab::quietLog();
    DeviceLab lab;
    BenchLab::useLab(lab);
    singleSocDeviceMode.store(false);
    return what == "stop" ? stopBench(lab) : refreshBench(lab);
}
