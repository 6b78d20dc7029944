#ifndef BNX_ENGINE_QIFWIFLASHTHREAD_H
#define BNX_ENGINE_QIFWIFLASHTHREAD_H

#include "FlashDevice.h"
#include "MessageHandler.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QRunnable>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <atomic>

class QProcess;
class VantixDownloader;

// Writes the platform firmware (IFWI and the DnX images) to one device in
// the SoC's download mode, either through the Vantix download library in
// this thread (library mode) or by running vantixFlashTool (tool mode).
// The mode is the process-wide ifwiToolMode at the start of run().
//
// One process-wide instance, ifwiRelay(), has no device; it only emits the
// status lines that the library or the tool report, parsed one at a time.
class QIFWIFlashThread : public QObject, public QRunnable
{
    Q_OBJECT

public:
    static constexpr int TOOL_TIMEOUT_MS = 180000;
    static constexpr int RETRY_PAUSE_MS = 1000;
    static constexpr int DOWNLOAD_ATTEMPTS = 3;
    static constexpr int OPTION_A_VALUE = 40;
    static constexpr int OPTION_B_VALUE = 1;
    // Longest wait for the tool to start.
    static constexpr int TOOL_START_WAIT_MS = 30000;
    // Process-wide limits, start at the constants above; tests may lower them.
    static std::atomic<int> toolTimeoutMs;
    static std::atomic<int> retryPauseMs;

    // The manager must provide the slots
    //   do_ifwi_flash_started(QSharedPointer<FlashDevice>)
    //   do_ifwi_flash_finished(QSharedPointer<FlashDevice>, bool, bool)
    // spelled exactly so; both signals block until the manager has handled them.
    QIFWIFlashThread(QObject* manager, FlashDevicePtr device);
    // Relay form: no manager and no device.
    QIFWIFlashThread();
    ~QIFWIFlashThread() override;

    void run() override;

    // Asks a running tool-mode flash to end; the worker kills its tool at
    // its next look at the flag. A stop before the tool started is kept. A
    // library download cannot be interrupted, but no further attempt begins.
    void requestStop();
    bool isStopRequested() const;

    // The device's flash generation when the worker was made: its reports
    // belong to that flash.
    quint64 getFlashGeneration() const { return flashGeneration; }

    // Parses one status line and emits the result on ifwiRelay().
    static void parseVantixLine(const QString& line);

    // The serial handed to the library or tool: "-1" (any single device)
    // when the SoC serial is empty or holds "&" or "?", and in tool mode
    // also whenever singleSocDevice is set.
    static QString downloadSerial(const QString& socSerial, bool toolMode, bool singleSocDevice);
    // Arguments of vantixFlashTool, in its order.
    static QStringList toolArguments(const QString& serial, const FlashDevice::FirmwareFiles& files,
                                     const QString& gpFlag, bool wipeIfwi);
    // The flash tool of the settings (FLASH_TOOL; by default vantixFlashTool
    // in the program's folder, else on PATH).
    static QString flashToolPath();

signals:
    void ifwi_log_vantix(LOGLEVEL level, QString serial, QString kind, QString text);
    void ifwi_log_status(LOGLEVEL level, QSharedPointer<FlashDevice> device, QString text);
    void ifwi_flash_started(QSharedPointer<FlashDevice> device);
    void ifwi_flash_finished(QSharedPointer<FlashDevice> device, bool stopped, bool failed);
    void batteryTooLow(QString serial, QString text);

protected:
    // Seams of the library mode; tests replace them.
    virtual VantixDownloader* allocDownloader();
    virtual void deallocDownloader(VantixDownloader* downloader);
    virtual void pauseBeforeNextAttempt(int ms);

private slots:
    void readProcOutput();

private:
    void connectManager();
    void flashWithLibrary();
    void configureDownloader(VantixDownloader& downloader, const FlashDevice::FirmwareFiles& files);
    bool callDownloader(VantixDownloader& downloader, const QString& serial, const QString& gpFlag,
                        const FlashDevice::FirmwareFiles& files);
    bool useSoloInterface(const QString& serial) const;
    void flashWithTool();
    bool runTool(const QString& program, const QStringList& arguments);
    bool waitForTool();
    void appendOutput(QByteArray chunk);
    QStringList takeCompleteLines(bool toolEnded);
    void parseToolLines(const QStringList& lines);
    void finishProcess();
    void log(LOGLEVEL level, const QString& text, bool withDevice) const;

    QObject* manager = nullptr;
    QString socSerial;
    FlashDevicePtr device;
    quint64 flashGeneration = 0;
    QProcess* process = nullptr;
    std::atomic<bool> stopRequested{false};
    // Tool output not parsed yet (bytes: a character may be split between reads).
    QByteArray outputBuffer;
    QMutex bufferMutex;
};

// The process-wide relay; made on first use, never deleted.
QIFWIFlashThread* ifwiRelay();

// The function registered with the download library for its status lines.
void vantixStatusCallback(const char* line);

#endif
