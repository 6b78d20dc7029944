#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// The simulated SoC download, shared by the vantixFlashTool persona and the
// Linux stand-in of the Vantix download library.
//
// A download registers a waiter for a SoC device with the given serial ("-1":
// any), claims one (a board added in "soc" mode, or a device caught by a
// plain reboot while the waiter exists), sends status lines in the markers
// the system parses ("VANTIX-STATUS--... USBSN: X", "VANTIX-PROGRESS--50
// USBSN: X", "VANTIX-LOG--..."), records the files in the device's
// "flashed" list and moves it to its afterFirmware mode. Faults use the text
// "vantixFlashTool <arguments>".
struct FirmwareRequest
{
    QString tool = QStringLiteral("vantixFlashTool");   // journal name
    QStringList argv;        // journal arguments and fault text
    QString serial;          // "-1" for any device
    // FW_DNX, IFWI, OS_DNX, KBOOT, XXR_DNX, SOFTFUSE; empty or "none": unused
    QStringList files;
    QString gpFlag;
};

struct FirmwareResult
{
    int code = 0;        // 0 success, 1 failure, 2 no device, 124 hang cap
    QString error;       // for getLastError
    bool crash = false;  // the "crash" fault: the tool dies, a library reports it
};

class FirmwareBackend
{
public:
    using Sink = std::function<void(const QByteArray& line)>;

    // The state folder is DEVSIM_STATE unless given.
    explicit FirmwareBackend(const QString& stateRoot = QString());

    // true when DEVSIM_STATE is set (a simulated world is configured).
    static bool configured();

    // Blocks until done. Lines go to sink without line end.
    FirmwareResult download(const FirmwareRequest& request, const Sink& sink);

    static const QStringList& fileNames();

private:
    QString root;
};
