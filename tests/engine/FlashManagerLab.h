#pragma once

// A FlashManager bound to a Linux device scan over a simulated device world
// (devsim): the scan reads the world's sysfs tree, the tools are devsim's
// adb, fastboot and flash tool, the firmware library uses the world too.

#include "FlashManagerTestHelpers.h"

#include "DeviceLab.h"
#include "GlobalValues.h"
#include "HotplugSource.h"
#include "QDeviceManagerLinux.h"
#include "QIFWIFlashThread.h"
#include "QOSFlashThread.h"
#include "RunningTools.h"
#include "Utils.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

class FlashManagerLab
{
public:
    static constexpr int SCAN_PERIOD_MS = 150;
    static constexpr int SCRIPTED_PERIOD_MS = 10000;

    enum Scan { LinuxScan, ScriptedScan };

    // With ScriptedScan the manager hears only of the devices the test
    // reports (report(), then a pass); the tools still work on the world.
    explicit FlashManagerLab(Scan kind = LinuxScan)
    {
        qputenv("BNXUSB_SYSFS_ROOT", lab.usbRoot().toLocal8Bit());
        Utils::setAdbPath(DeviceLab::adbPath());
        Utils::setFastbootPath(DeviceLab::fastbootPath());
        QOSFlashThread::setAttemptPauseMs(20);
        QIFWIFlashThread::retryPauseMs.store(20);
        ifwiToolMode.store(false);
        singleSocDeviceMode.store(false);
        cleanEmmcOnly.store(false);
        OVERRIDE_GP_FLAG.store(false);
        OS_FLASH_STUCK.store(300);
        OS_NO_ENUM.store(180);
        manager = std::make_unique<FlashManager>();
        manager->setDevicePropertyRefresh(0);
        events = std::make_unique<ManagerEvents>(manager.get());
        if (kind == ScriptedScan) {
            scripted = new ScriptedDeviceManager();
            // Passes come when the test asks; a waitForScan waits five periods.
            scripted->setPeriod(SCRIPTED_PERIOD_MS);
            manager->setDeviceManager(scripted);
            return;
        }
        auto* scan = new QDeviceManagerLinux(lab.usbRoot(), std::make_unique<NoHotplugSource>());
        scan->setPeriod(SCAN_PERIOD_MS);
        manager->setDeviceManager(scan);
    }

    // ScriptedScan: the devices the next passes find, and one pass that
    // reports the change (its reports are handled before this returns).
    void report(const QList<FlashDevice::DeviceProp>& soc, const QList<FlashDevice::DeviceProp>& android)
    {
        scripted->setDevices(soc, android);
        scripted->waitForScan();
    }

    ~FlashManagerLab()
    {
        events.reset();
        if (thread.isRunning())
            FlashManager::destroyInThread(manager.release(), &thread);
        manager.reset();
        qunsetenv("BNXUSB_SYSFS_ROOT");
    }

    // Moves the manager to a thread of its own, as the programs do.
    void runInThread()
    {
        manager->moveToThread(&thread);
        thread.start();
    }

    // Waits until the manager knows a device with that OS or SoC serial.
    FlashDevicePtr waitForDevice(const QString& serial, int timeoutMs = 60000)
    {
        FlashDevicePtr found;
        (void)QTest::qWaitFor( // the caller checks what was found
            [&] {
                for (const FlashDevicePtr& device : manager->devices())
                    if (device->getOsSerial() == serial || device->getSocSerial() == serial)
                        found = device;
                return bool(found);
            },
            timeoutMs);
        return found;
    }

    // Waits until the device reaches one of the states.
    bool waitForState(const FlashDevicePtr& device, QList<int> states, int timeoutMs = 30000)
    {
        return QTest::qWaitFor([&] { return states.contains(device->getFlashState()); }, timeoutMs);
    }

    // Lets the scan run `passes` more passes, then lets the manager handle
    // everything it has been told so far: a result still to come from what
    // happened before would be in by now.
    bool settle(int passes = 2)
    {
        QDeviceManager* scan = manager->getDeviceManager();
        const quint64 target = scan->completedPasses() + quint64(passes);
        if (!QTest::qWaitFor([&] { return scan->completedPasses() >= target; }, 30000))
            return false;
        std::atomic<bool> handled{false};
        QMetaObject::invokeMethod(manager.get(), [&] { handled.store(true); }, Qt::QueuedConnection);
        return QTest::qWaitFor([&] { return handled.load(); }, 30000);
    }

    QStringList finished(const FlashDevicePtr& device) const
    {
        return events->starting(QStringLiteral("finished ") + device->getPortText() + QLatin1Char(' '));
    }

    // Processes of the tool still running whose arguments hold the word
    // (any, for an empty word).
    int runningCalls(const QString& tool, const QString& word) const
    {
        return int(RunningTools::pids(lab, tool, word).size());
    }

    QStringList commandsOf(const QString& tool) const
    {
        QStringList lines;
        for (const QStringList& argv : lab.argvs(tool))
            lines << argv.join(QLatin1Char(' '));
        return lines;
    }

    DeviceLab lab;
    ScriptedDeviceManager* scripted = nullptr;
    QThread thread;
    std::unique_ptr<FlashManager> manager;
    std::unique_ptr<ManagerEvents> events;
    LogRecord logs;
};

// A test function's fresh folder and lab (the init() of the manager tests).
inline void openLab(std::unique_ptr<QTemporaryDir>& dir, std::unique_ptr<FlashManagerLab>& rig)
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    rig = std::make_unique<FlashManagerLab>();
    QVERIFY(rig->lab.isValid());
}

// Ends the lab before the folder it uses; a failed test shows the manager's
// events first.
inline void closeLab(std::unique_ptr<QTemporaryDir>& dir, std::unique_ptr<FlashManagerLab>& rig)
{
    if (QTest::currentTestFailed() && rig)
        qWarning().noquote() << rig->events->all().join(QLatin1Char('\n'));
    rig.reset();
    dir.reset();
}
