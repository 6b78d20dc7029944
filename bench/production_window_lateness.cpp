// How late bnxprod's window thread runs its events while the window's rows
// follow N simulated SoC boards flashing at once. The window is built by
// bnxprod's own start-up functions (FlashManager in its own thread,
// production device scan; a private production settings file), a
// blank-phone file is opened through
// the window's Open action, then the N boards are attached together. A
// 10 ms precise timer on the window thread measures how much later than
// due each tick arrives, from the boards attached to the last result.
//
// With CLOSE_FIRMWARE_MS set, each board's firmware download takes that
// long instead, and once all N downloads run the window is closed (its
// question answered with OK): the ticks are measured through the close,
// which must wait for the downloads (they cannot be interrupted), and for
// 100 ms after it. The figures line then counts the downloads that ran at
// the close and gives the close's duration as its wall time.
// Used by bench/production_window_lateness.sh.
//
//   [CLOSE_FIRMWARE_MS=ms] bench_production_window_lateness DEVICES COMMANDS COMMAND_DELAY_MS [SCAN_PERIOD_MS]

#include "BenchLab.h"
#include "FlashManagerTestHelpers.h"
#include "ScriptedInteraction.h"

#include "DeviceLab.h"
#include "FlashManager.h"
#include "FlashToolWindow.h"
#include "GlobalValues.h"
#include "MessageHandler.h"
#include "ProductionProgram.h"
#include "Utils.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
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
constexpr int AFTER_CLOSE_MS = 100;

int firmwareDownloads(const FlashManager* manager)
{
    int running = 0;
    for (const FlashDevicePtr& device : manager->devices())
        running += device && device->getFlashState() == FlashDevice::IFWI_FLASHING ? 1 : 0;
    return running;
}

// The close while every board downloads its firmware; returns the close's
// duration and the downloads that ran at its start.
qint64 closeDuringDownloads(FlashToolWindow* window, const FlashManager* manager, int devices,
                            BenchLab::LatenessProbe& probe, int* downloads)
{
    BenchLab::serveUntil([&] { return firmwareDownloads(manager) >= devices; }, RUN_LIMIT_MS);
    *downloads = firmwareDownloads(manager);
    ScriptedInteraction user;
    user.clickButton(QMessageBox::Ok);
    probe.start();
    QElapsedTimer closing;
    closing.start();
    window->close();
    const qint64 closeMs = closing.elapsed();
    BenchLab::serveUntil([] { return false; }, AFTER_CLOSE_MS);
    probe.stop();
    return closeMs;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Brannox Production"));
    BenchLab::FlashArgs args;
    if (!BenchLab::parseFlashArgs(argc, argv, 3000, &args))
        return 2;
    const auto [devices, commands, delayMs, periodMs] = args;
    const int closeFirmwareMs = qEnvironmentVariableIntValue("CLOSE_FIRMWARE_MS");
    BenchLab::quietLog();

    QTemporaryDir settings;
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, settings.path());
    DeviceLab lab;
    BenchLab::useLab(lab);
    if (delayMs > 0)
        lab.fault(QStringLiteral("*"), QJsonObject{{"on", "fastboot flash system"}, {"do", "delay"}, {"ms", delayMs}});
    if (closeFirmwareMs > 0)
        lab.fault(QStringLiteral("*"),
                  QJsonObject{{"on", "vantixFlashTool*"}, {"do", "delay"}, {"ms", closeFirmwareMs}});
    const QString folder = lab.homePath() + QStringLiteral("/flash");
    BenchLab::writeLineFlashFile(folder, commands);

    FlashManager* manager = ProductionProgram::createFlashManager(periodMs);
    QThread thread;
    FlashToolWindow* window = ProductionProgram::startWindow(manager, thread).release();
    window->resize(1024, 768);
    window->show();
    window->applyStyle();

    ScriptedInteraction user;
    user.chooseFiles({folder + QStringLiteral("/flash.xml")});
    window->findChild<QAction*>(QStringLiteral("actionOpen"))->trigger();
    // The file loads in the window's flash-file thread.
    BenchLab::serveUntil([window] { return !window->isLoadingFlashFile(); }, RUN_LIMIT_MS);

    const BenchLab::FlashTally flashes(window);

    BenchLab::LatenessProbe probe(TICK_MS);

    // Attaching writes devsim's state under its lock, which the scan's tool
    // calls share: that wait is the bench's own, so the ticks start after it.
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < devices; ++i)
        lab.addDevice(QStringLiteral("b%1").arg(i), QStringLiteral("soc"), BenchLab::lineBoard(i, {{"rebootMs", REBOOT_MS}, {"firmwareMs", FIRMWARE_MS}}));
    if (closeFirmwareMs > 0) {
        int downloads = 0;
        const qint64 closeMs = closeDuringDownloads(window, manager, devices, probe, &downloads);
        delete window;
        std::printf("devices %d close_firmware_ms %d cores %d\n", devices, closeFirmwareMs, QThread::idealThreadCount());
        BenchLab::printLatenessFigures(downloads, closeMs, probe);
        return downloads == devices ? 0 : 1;
    }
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
