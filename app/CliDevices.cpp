// The console run's devices: the reboot step, the waiting virtual SoC
// device, and the one device handed to the engine.

#include "Cli.h"

#include "FileManager.h"
#include "FlashDevice.h"
#include "FlashFileTypes.h"
#include "FlashManager.h"
#include "GlobalValues.h"
#include "MessageHandler.h"
#include "ToolProcess.h"
#include "Utils.h"

#include <QProcess>
#include <QTimer>

// Each reboot process reads this limit once, when its kill timer is set. A change therefore
// affects only reboot commands started afterwards.
std::atomic<int> Cli::rebootCommandLimitMs{Cli::REBOOT_COMMAND_LIMIT_MS};

namespace {

// The last argument of both the adb and the fastboot reboot commands.
const QString REBOOT = QStringLiteral("reboot");

// The command as a log line shows it: the quoted tool, then its arguments.
QString commandText(const QString& tool, const QStringList& arguments)
{
    // For tool "adb" and arguments {"-s", "X", "reboot"} this gives "\"adb\" -s X reboot".
    // Arguments are not quoted, so the text is only for log lines and is never run.
    return QStringLiteral("\"%1\" %2").arg(tool, arguments.join(QLatin1Char(' ')));
}

// Only system and blankphone flash files take the reboot and virtual-SoC path. Other flash types
// are started directly on the devices already known.
bool isSystemLike(int flashType)
{
    return flashType == FlashFileType::system || flashType == FlashFileType::blankphone;
}

} // namespace

// With a SoC serial, or a flash file that is not system-like, each known device gets the flash
// file and a startFlash signal; flashStarted is not set here. Otherwise the reboot step runs, for
// one device when --os-sn was given and for all devices when it was not. After that a virtual SoC
// device flash is added once.
void Cli::do_startFlashOfConnectedDevices()
{
    if (!fileManager)
        return;
    if (!options.socSerial.isEmpty() || !isSystemLike(fileManager->getFlashType())) {
        if (flashStarted)
            return;
        for (const FlashDevicePtr& device : flashManager->devices()) {
            if (!device)
                continue;
            device->setFlashFile(fileManager);
            emit startFlash(device);
        }
        return;
    }
    if (!options.osSerial.isEmpty())
        rebootOneDevice(options.osSerial);
    else
        rebootAllDevices();
    // The auto reboot step can wait for two scans, so the end code and the file manager are
    // checked again before the virtual device is added.
    if (endCode >= 0 || !fileManager)
        return;
    // A device handed over during those scans has already set flashStarted, so no second flash is
    // added.
    if (!flashStarted) {
        flashManager->addAndStartVirtualSocDeviceFlash(fileManager, options.osSerial);
        flashStarted = true;
    }
}

// Two scan rounds, so the reboot decision sees the devices attached now;
// a device may already have been started meanwhile.
bool Cli::waitForScanRounds()
{
    // Returns false as soon as a flash has started or the run has ended, so the caller skips the
    // reboot.
    for (int round = 0; round < 2; ++round) {
        flashManager->waitForScan();
        if (flashStarted || endCode >= 0)
            return false;
    }
    return true;
}

// Mode 1 runs both "adb -s serial reboot" and "fastboot -s serial reboot" without looking at the
// device. Any value other than 1 or -1 turns reboot off, including 0 from a --reboot value with no
// number. Mode -1 waits for the scans, then picks adb for MOS/COS and fastboot for POS.
void Cli::rebootOneDevice(const QString& serial)
{
    const QStringList arguments{QStringLiteral("-s"), serial, REBOOT};
    if (options.rebootMode == 1) {
        logLine(DEBUG, QStringLiteral("Rebooting connected device %1 (mode=1 force) with adb and fastboot").arg(serial));
        // The force-mode processes are new untracked children of the Cli, so no finished line is
        // logged for them.
        startRebootProcess(new QProcess(this), Utils::getAdbPath(), arguments);
        startRebootProcess(new QProcess(this), Utils::getFastbootPath(), arguments);
        return;
    }
    if (options.rebootMode != -1) {
        logLine(DEBUG, QStringLiteral("Reboot of connected device %1 is deactivated (mode=0)").arg(serial));
        return;
    }
    if (!waitForScanRounds())
        return;
    logLine(DEBUG, QStringLiteral("Rebooting device %1 if connected (mode=-1 auto)").arg(serial));
    FlashDevice::DeviceStatus status = FlashDevice::UNKNOWN_STATUS;
    // If the serial's status cannot be read, nothing is rebooted and nothing is logged.
    if (!flashManager->getDeviceStatusBySerial(serial, &status))
        return;
    switch (status) {
    case FlashDevice::COS_STATUS:
    case FlashDevice::MOS_STATUS:
        logLine(DEBUG, QStringLiteral("Device %1 is connected in MOS or COS").arg(serial));
        startTrackedReboot(adbRebootProcess, Utils::getAdbPath(), arguments, true);
        break;
    case FlashDevice::POS_STATUS:
        logLine(DEBUG, QStringLiteral("Device %1 is connected in POS").arg(serial));
        startTrackedReboot(fastbootRebootProcess, Utils::getFastbootPath(), arguments, false);
        break;
    case FlashDevice::UNKNOWN_STATUS:
    case FlashDevice::SOC_STATUS:
        logLine(DEBUG, QStringLiteral("Reboot step skipped"));
        break;
    default:
        logLine(DEBUG, QStringLiteral("Reboot step skipped, device %1 not connected").arg(serial));
        break;
    }
}

// Uses the same mode rules without "-s". In auto mode, adb and fastboot can both run when devices
// of both kinds are seen; the counts only decide whether each runs and are logged.
void Cli::rebootAllDevices()
{
    const QStringList arguments{REBOOT};
    if (options.rebootMode == 1) {
        logLine(DEBUG, QStringLiteral("Rebooting connected devices (mode=1 force) with adb and fastboot"));
        startRebootProcess(new QProcess(this), Utils::getAdbPath(), arguments);
        startRebootProcess(new QProcess(this), Utils::getFastbootPath(), arguments);
        return;
    }
    if (options.rebootMode != -1) {
        logLine(DEBUG, QStringLiteral("Reboot of connected devices is deactivated (mode=0)"));
        return;
    }
    if (!waitForScanRounds())
        return;
    logLine(DEBUG, QStringLiteral("Rebooting connected devices (mode=-1 auto)"));
    const int android = flashManager->countDevicesWithStatus(FlashDevice::MOS_STATUS)
        + flashManager->countDevicesWithStatus(FlashDevice::COS_STATUS);
    if (android > 0) {
        logLine(DEBUG, QStringLiteral("Number of MOS and COS devices detected: %1").arg(android));
        startTrackedReboot(adbRebootProcess, Utils::getAdbPath(), arguments, true);
    }
    const int fastboot = flashManager->countDevicesWithStatus(FlashDevice::POS_STATUS);
    if (fastboot > 0) {
        logLine(DEBUG, QStringLiteral("Number of POS devices detected: %1").arg(fastboot));
        startTrackedReboot(fastbootRebootProcess, Utils::getFastbootPath(), arguments, false);
    }
}

// The tracked process is created and connected to its finished slot only once. Later calls reuse
// it, so the slot is never connected twice.
void Cli::startTrackedReboot(QProcess*& process, const QString& tool, const QStringList& arguments, bool adb)
{
    if (!process) {
        process = new QProcess(this);
        if (adb)
            connect(process, &QProcess::finished, this, &Cli::doAdbRebootProcessFinished);
        else
            connect(process, &QProcess::finished, this, &Cli::doFastbootRebootProcessFinished);
    }
    startRebootProcess(process, tool, arguments);
}

// The Cli owns every reboot process, so none outlives the program.
QString Cli::startRebootProcess(QProcess* process, const QString& tool, const QStringList& arguments)
{
    // The text is built before the start, so both the timeout line and the started line can name
    // the command.
    const QString command = commandText(tool, arguments);
    ToolProcess::start(*process, tool, arguments);
    // Returns an empty string when the process did not start within REBOOT_START_TIMEOUT_MS, and
    // "process started" otherwise.
    if (!process->waitForStarted(REBOOT_START_TIMEOUT_MS)) {
        logLine(DEBUG, QStringLiteral("Process TIMEOUT wait for started to execute ") + command);
        return QString();
    }
    logLine(DEBUG, QStringLiteral("Process %1 started").arg(command));
    // A reboot command that found no device would wait for one (fastboot
    // does) and reboot it later, in the middle of its flash.
    QTimer::singleShot(rebootCommandLimitMs.load(), process, [process, command] {
        if (process->state() == QProcess::NotRunning)
            return;
        logLine(DEBUG, QStringLiteral("Process %1 did not end in time, stopped").arg(command));
        process->kill();
    });
    return QStringLiteral("process started");
}

void Cli::doAdbRebootProcessFinished(int exitCode)
{
    logLine(DEBUG, QStringLiteral("Process \"adb reboot\" finished with code %1").arg(exitCode));
}

void Cli::doFastbootRebootProcessFinished(int exitCode)
{
    logLine(DEBUG, QStringLiteral("Process \"fastboot reboot\" finished with code %1").arg(exitCode));
}

// Only one device is ever handed over. Null devices, an ended run, no flash file, a device already
// flashing, or a second device are all ignored. Without serials, any device is taken except a SoC
// device with a flash file that is not system-like. With serials, only a matching device is taken,
// and both option serials are copied onto it first.
void Cli::do_startFlash(QSharedPointer<FlashDevice> device)
{
    if (!device || endCode >= 0 || !fileManager)
        return;
    if (flashStarted) {
        logLine(DEBUG, QStringLiteral("CLI flashing is already started"));
        return;
    }
    if (device->isFlashing())
        return;
    if (options.osSerial.isEmpty() && options.socSerial.isEmpty()) {
        if (device->getType() == FlashDevice::SOC && !isSystemLike(fileManager->getFlashType())) {
            logLine(INFO, device, QStringLiteral("Ignoring device connection, WRONG state: ") + device->getTypeName());
            return;
        }
        handOver(device, QStringLiteral("Start flashing ..."));
        return;
    }
    if (!matchesSerialFilter(device))
        return;
    device->setSocSerial(options.socSerial);
    device->setOsSerial(options.osSerial);
    handOver(device, QStringLiteral("Start flashing %1 ...").arg(device->getOsSerial()));
}

// SoC devices are compared by SoC serial and Android devices by OS serial; any other type never
// matches. An empty device serial never matches. For example, with only --os-sn given, a SoC
// device with serial "A" is compared against an empty socSerial and is refused.
bool Cli::matchesSerialFilter(const QSharedPointer<FlashDevice>& device) const
{
    if (device->getType() == FlashDevice::SOC) {
        const QString serial = device->getSocSerial();
        return !serial.isEmpty() && serial == options.socSerial;
    }
    if (device->getType() == FlashDevice::Android) {
        const QString serial = device->getOsSerial();
        return !serial.isEmpty() && serial == options.osSerial;
    }
    return false;
}

void Cli::handOver(const QSharedPointer<FlashDevice>& device, const QString& message)
{
    // Set first, so any later do_startFlash call refuses a second device.
    flashStarted = true;
    device->setFlashFile(fileManager);
    // The global GP flag replaces the flash file's flag only when OVERRIDE_GP_FLAG is set.
    if (OVERRIDE_GP_FLAG)
        device->setGpFlag(GP_FLAG.load());
    logLine(INFO, device, message);
    flashManager->do_start_flash(device);
}
