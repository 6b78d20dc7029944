// How late bnxprod's window thread runs its events while the window's rows
// follow N simulated SoC boards flashing at once. The window is built as
// bnxprod builds it (FlashManager in its own thread, production device scan,
// private production settings file), a blank-phone file is opened through
// the window's Open action, then the N boards are attached together. A
// 10 ms precise timer on the window thread measures how much later than
// due each tick arrives, from the boards attached to the last result.
// Used by bench/production_window_lateness.sh.
//
//   bench_production_window_lateness DEVICES COMMANDS COMMAND_DELAY_MS [SCAN_PERIOD_MS]

#include "BenchLab.h"
#include "FlashManagerTestHelpers.h"
#include "ScriptedInteraction.h"

#include "DeviceLab.h"
#include "FlashManager.h"
#include "FlashToolWindow.h"
#include "GlobalValues.h"
#include "MessageHandler.h"
#include "QDeviceManagerWindowsMFG.h"
#include "Utils.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace {

constexpr int TICK_MS = 10;
constexpr int FIRMWARE_MS = 1000;
constexpr int REBOOT_MS = 1000;
constexpr int RUN_LIMIT_MS = 600000;


} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Brannox Production"));
    BenchLab::FlashArgs args;
    if (!BenchLab::parseFlashArgs(argc, argv, 3000, &args))
        return 2;
    const auto [devices, commands, delayMs, periodMs] = args;
    BenchLab::quietLog();

    QTemporaryDir settings;
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, settings.path());
    DeviceLab lab;
    BenchLab::useLab(lab);
    if (delayMs > 0)
        lab.fault(QStringLiteral("*"), QJsonObject{{"on", "fastboot flash system"}, {"do", "delay"}, {"ms", delayMs}});
    const QString folder = lab.homePath() + QStringLiteral("/flash");
    BenchLab::writeLineFlashFile(folder, commands);

    auto* manager = new FlashManager();
    manager->setDevicePropertyRefresh(0);
    auto* scan = new QDeviceManagerWindowsMFG();
    manager->setDeviceManager(scan);
    scan->setPeriod(periodMs);
    QThread thread;
    auto* window = new FlashToolWindow(manager);
    window->setManagerThread(&thread);
    manager->moveToThread(&thread);
    thread.start();
    window->resize(1024, 768);
    window->show();
    window->applyStyle();

    ScriptedInteraction user;
    user.chooseFiles({folder + QStringLiteral("/flash.xml")});
    window->findChild<QAction*>(QStringLiteral("actionOpen"))->trigger();

    const BenchLab::FlashTally flashes(window);

    BenchLab::LatenessProbe probe(TICK_MS);

    // Attaching writes devsim's state under its lock, which the scan's tool
    // calls share: that wait is the bench's own, so the ticks start after it.
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < devices; ++i)
        lab.addDevice(QStringLiteral("b%1").arg(i), QStringLiteral("soc"), BenchLab::lineBoard(i, {{"rebootMs", REBOOT_MS}, {"firmwareMs", FIRMWARE_MS}}));
    probe.start();
    BenchLab::serveUntil([&] { return flashes.finished >= devices; }, RUN_LIMIT_MS);
    probe.stop();
    const qint64 wallMs = wall.elapsed();

    window->hide();
    delete window; // shuts the engine down in its thread
    std::printf("devices %d commands %d command_delay_ms %d scan_period_ms %d cores %d\n", devices, commands, delayMs,
                periodMs, QThread::idealThreadCount());
    BenchLab::printLatenessFigures(flashes.succeeded, wallMs, probe);
    return flashes.succeeded == devices ? 0 : 1;
}
