// Firmware flash worker: construction, the library mode and the relay of
// status lines.

#include "QIFWIFlashThread.h"

#include "GlobalValues.h"
#include "VantixStatusLine.h"
#include "vantixdldrapi.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QProcess>
#include <QThread>

#include <cstring>

// Atomic so that every pool thread reads the current limit without a lock: waitForTool reads
// toolTimeoutMs once per tool run, and flashWithLibrary reads retryPauseMs after each retry call.
std::atomic<int> QIFWIFlashThread::toolTimeoutMs{QIFWIFlashThread::TOOL_TIMEOUT_MS};
std::atomic<int> QIFWIFlashThread::retryPauseMs{QIFWIFlashThread::RETRY_PAUSE_MS};

namespace {

// Lines of all devices are parsed one at a time.
QMutex vantixParseMutex;

// useSoloInterface compares against this exact text, so downloadSerial and useSoloInterface must
// keep using the same constant.
const QString ANY_DEVICE_SERIAL = QStringLiteral("-1");

// Keeps the 8-bit form of a text alive for the length of a library call.
struct LocalText
{
    // The QByteArray member owns the converted bytes, so a pointer from c_str() is valid only
    // while its LocalText object lives.
    explicit LocalText(const QString& text) : bytes(text.toLocal8Bit()) {}
    const char* c_str() const { return bytes.constData(); }
    QByteArray bytes;
};

QString errorText(const VantixErrorInfo& info)
{
    // qstrnlen is bounded by the size of the text array, so a text with no terminating NUL stops
    // at the end of the array instead of reading past it.
    return QString::fromLocal8Bit(info.text, qsizetype(qstrnlen(info.text, sizeof(info.text))));
}

} // namespace

QIFWIFlashThread* ifwiRelay()
{
    // A function-local static is initialised once, even when several pool threads call ifwiRelay
    // at the same moment; every later call gets the same pointer.
    static QIFWIFlashThread* const relay = [] {
        auto* made = new QIFWIFlashThread();
        // The relay must outlive every pool thread that may make it.
        if (QCoreApplication* app = QCoreApplication::instance())
            made->moveToThread(app->thread());
        // Without a QCoreApplication the relay stays bound to the thread that created it.
        return made;
    }();
    return relay;
}

void vantixStatusCallback(const char* line)
{
    // Null lines are dropped; other lines are decoded from the local 8-bit encoding before
    // parsing.
    if (line)
        QIFWIFlashThread::parseVantixLine(QString::fromLocal8Bit(line));
}

// The SoC serial and flash generation are copied now, so later changes on the device do not affect
// this flash. Without a device, socSerial stays empty and downloadSerial yields "-1".
QIFWIFlashThread::QIFWIFlashThread(QObject* manager, FlashDevicePtr device)
    : manager(manager), device(std::move(device))
{
    if (this->device) {
        socSerial = this->device->getSocSerial();
        flashGeneration = this->device->getFlashGeneration();
        this->device->setIfwiFlashWorker(this);
    }
    connectManager();
}

QIFWIFlashThread::QIFWIFlashThread() = default;

QIFWIFlashThread::~QIFWIFlashThread()
{
    // The pointer is cleared only if it still names this worker, because a newer worker of the
    // same device may have registered itself since.
    if (device && device->getIfwiFlashWorker() == this)
        device->setIfwiFlashWorker(nullptr);
    device.clear();
    finishProcess();
}

void QIFWIFlashThread::connectManager()
{
    if (!manager)
        return;
    // String-based SIGNAL/SLOT connections are checked only at run time, so a misspelled slot
    // shows up as a false return and is logged below. A blocking queued connection makes the
    // emitting thread wait for the manager's thread; it must not be emitted from the manager's own
    // thread, where it deadlocks.
    const bool started = connect(this, SIGNAL(ifwi_flash_started(QSharedPointer<FlashDevice>)), manager,
                                 SLOT(do_ifwi_flash_started(QSharedPointer<FlashDevice>)),
                                 Qt::BlockingQueuedConnection);
    const bool finished = connect(this, SIGNAL(ifwi_flash_finished(QSharedPointer<FlashDevice>, bool, bool)),
                                  manager, SLOT(do_ifwi_flash_finished(QSharedPointer<FlashDevice>, bool, bool)),
                                  Qt::BlockingQueuedConnection);
    if (!started || !finished)
        log(ERROR, QStringLiteral("Firmware flash worker cannot reach its manager"), false);
}

void QIFWIFlashThread::run()
{
    // The mode is read once, so a change of ifwiToolMode during a flash only affects later runs.
    if (ifwiToolMode.load())
        flashWithTool();
    else
        flashWithLibrary();
}

void QIFWIFlashThread::requestStop()
{
    stopRequested.store(true);
}

bool QIFWIFlashThread::isStopRequested() const
{
    return stopRequested.load();
}

QString QIFWIFlashThread::downloadSerial(const QString& socSerial, bool toolMode, bool singleSocDevice)
{
    // Examples: "" or "AB&1" give "-1"; "AB12" in tool mode with singleSocDevice set gives "-1";
    // "AB12" otherwise stays "AB12".
    if (socSerial.isEmpty() || socSerial.contains(QLatin1Char('&')) || socSerial.contains(QLatin1Char('?')))
        return ANY_DEVICE_SERIAL;
    if (toolMode && singleSocDevice)
        return ANY_DEVICE_SERIAL;
    return socSerial;
}

void QIFWIFlashThread::log(LOGLEVEL level, const QString& text, bool withDevice) const
{
    if (withDevice)
        MessageHandler::instance()->logMessage(level, device, text);
    else
        MessageHandler::instance()->logMessage(level, text);
}

// ---- Library mode -------------------------------------------------------------

VantixDownloader* QIFWIFlashThread::allocDownloader()
{
    return vantixdldrapi_alloc();
}

void QIFWIFlashThread::deallocDownloader(VantixDownloader* downloader)
{
    vantixdldrapi_dealloc(downloader);
}

void QIFWIFlashThread::pauseBeforeNextAttempt(int ms)
{
    // A negative pause is clamped to zero before the conversion to ulong, which would otherwise
    // turn it into a huge wait.
    QThread::msleep(ulong(qMax(0, ms)));
}

bool QIFWIFlashThread::useSoloInterface(const QString& serial) const
{
    // Solo when the serial means any device or the global single-device mode is on; otherwise the
    // multi-device call is used with the serial as target.
    return serial == ANY_DEVICE_SERIAL || singleSocDeviceMode.load();
}

void QIFWIFlashThread::flashWithLibrary()
{
    const QString gpFlag = device ? device->getGpFlag() : QString();
    const FlashDevice::FirmwareFiles files = device ? device->getFirmwareFiles() : FlashDevice::FirmwareFiles();
    const QString serial = downloadSerial(socSerial, false, false);
    log(DEBUG, QStringLiteral("Flash ifwi with GPFlag %1").arg(gpFlag), false);

    VantixDownloader* downloader = allocDownloader();
    // On allocation failure only the finished signal is sent, with failed set, and no started
    // signal precedes it.
    if (!downloader) {
        log(ERROR, QStringLiteral("Failed to allocate Vantix downloader"), true);
        emit ifwi_flash_finished(device, false, true);
        return;
    }
    emit ifwi_flash_started(device);
    configureDownloader(*downloader, files);

    bool ok = callDownloader(*downloader, serial, gpFlag, files);
    // A call in progress cannot be interrupted, but once the manager asked
    // this worker to end (it is shutting down) no new attempt begins.
    for (int attempt = 1; !ok && attempt < DOWNLOAD_ATTEMPTS && !isStopRequested(); ++attempt) {
        // At most DOWNLOAD_ATTEMPTS calls in all: with 3, the first call plus retries 1 and 2.
        // Each retry call is followed by a pause of retryPauseMs.
        if (useSoloInterface(serial))
            log(WARNING, QStringLiteral("Retry IFW Flashing"), true);
        else
            log(WARNING, QStringLiteral("Retry IFW Flashing - Serial: ") + socSerial, true);
        ok = callDownloader(*downloader, serial, gpFlag, files);
        pauseBeforeNextAttempt(retryPauseMs.load());
    }
    // Before the manager hears of the end: from then on it must not reach this worker.
    if (device && device->getIfwiFlashWorker() == this)
        device->setIfwiFlashWorker(nullptr);
    // Library mode never reports stopped; failed is set only when every attempt failed.
    emit ifwi_flash_finished(device, false, !ok);
    deallocDownloader(downloader);
}

void QIFWIFlashThread::configureDownloader(VantixDownloader& downloader, const FlashDevice::FirmwareFiles& files)
{
    downloader.setOptionA(OPTION_A_VALUE);
    downloader.setOptionB(OPTION_B_VALUE);
    // The status callback sends this downloader's lines through vantixStatusCallback to the relay.
    downloader.setStatusCallback(vantixStatusCallback, 0);
    // The wipe choice follows the global ifwiWipeOption as it is when the downloader is
    // configured.
    if (ifwiWipeOption.load()) {
        log(INFO, QStringLiteral("Enabling Vantix wipe out ifwi option"), false);
        downloader.setWipeIfwi(1);
    } else {
        log(INFO, QStringLiteral("Disabling Vantix wipe out ifwi option"), false);
        downloader.setWipeIfwi(0);
    }
    // Misc DnX is enabled only when a file path is given; otherwise it is disabled with an empty
    // path.
    if (!files.xxrDnx.isEmpty()) {
        log(INFO, QStringLiteral("Enabling Vantix Misc DnX %1").arg(files.xxrDnx), false);
        downloader.setMiscDnx(1, LocalText(files.xxrDnx).c_str());
    } else {
        log(INFO, QStringLiteral("Disabling Vantix Misc DnX"), false);
        downloader.setMiscDnx(0, "");
    }
}

bool QIFWIFlashThread::callDownloader(VantixDownloader& downloader, const QString& serial, const QString& gpFlag,
                                      const FlashDevice::FirmwareFiles& files)
{
    const bool solo = useSoloInterface(serial);
    log(INFO, solo ? QStringLiteral("Using Vantix Solo interface (new API)")
                   : QStringLiteral("Using Vantix MT interface (new API)"), false);
    if (!files.softfuse.isEmpty())
        log(INFO, QStringLiteral("Vantix Soft Fuse (file: %1 )").arg(files.softfuse), false);
    else
        log(INFO, QStringLiteral("Vantix Soft Fuse not set"), false);

    // Declared before the call so that every 8-bit pointer passed below stays valid for the whole
    // download; the solo form takes no target serial.
    const LocalText fwDnx(files.fwDnx), ifwi(files.ifwi), osDnx(files.osDnx), kboot(files.kboot);
    const LocalText flag(gpFlag), softfuse(files.softfuse), target(serial);
    const bool ok = solo ? downloader.downloadSolo(fwDnx.c_str(), ifwi.c_str(), osDnx.c_str(), kboot.c_str(),
                                                   flag.c_str(), softfuse.c_str())
                         : downloader.downloadMulti(fwDnx.c_str(), ifwi.c_str(), osDnx.c_str(), kboot.c_str(),
                                                    flag.c_str(), target.c_str(), softfuse.c_str());
    if (!ok) {
        VantixErrorInfo info;
        // Zero-filled first, so any field the library leaves unset reads as code 0 and an empty
        // text.
        std::memset(&info, 0, sizeof(info));
        downloader.getLastError(&info);
        const QString line = QStringLiteral("Vantix API exited with error code %1 (%2)")
                                 .arg(QString::number(info.code), errorText(info).trimmed());
        // With the device: while several boards download at once, the
        // error tells which board's download failed, and why (the
        // production window tells a failed board by this cause).
        log(ERROR, line.trimmed(), true);
    }
    return ok;
}

// ---- Status lines -------------------------------------------------------------

void QIFWIFlashThread::parseVantixLine(const QString& line)
{
    // One process-wide lock: lines from library callbacks of several workers and from tool output
    // reads are parsed and emitted one at a time, so relay signals never interleave.
    QMutexLocker locker(&vantixParseMutex);
    const VantixStatusLine parsed = parseVantixStatusLine(line);
    if (!parsed.valid)
        return;
    QIFWIFlashThread* relay = ifwiRelay();
    // For a line that reports a low battery, the battery signal goes out before its log line; a
    // line with no serial is logged with an empty serial.
    if (parsed.batteryLow)
        emit relay->batteryTooLow(parsed.serial, parsed.batteryText);
    emit relay->ifwi_log_vantix(parsed.level, parsed.hasSerial() ? parsed.serial : QString(), parsed.kind,
                                parsed.text);
}
