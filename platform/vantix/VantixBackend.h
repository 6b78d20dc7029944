#ifndef VANTIX_BACKEND_H
#define VANTIX_BACKEND_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

// What one firmware download asks for; texts as the caller passed them.
struct VantixDownloadRequest
{
    QString serial; // "-1": the single attached SoC device
    QString fwDnx;
    QString ifwi;
    QString osDnx;
    QString kboot;
    QString gpFlag;
    QString softfuse;
    QString miscDnx; // empty: misc DnX off
    bool wipeIfwi = false;
    int optionA = 0;
    int optionB = 0;
};

struct VantixDownloadResult
{
    bool ok = false;
    quint32 errorCode = 0;
    QString errorText;
};

// Error codes of the stand-in.
namespace VantixError {
constexpr quint32 None = 0;
constexpr quint32 NoBackend = 0x1001;
constexpr quint32 NoDevice = 0x1002;
constexpr quint32 BadArgument = 0x1003;
constexpr quint32 DownloadFailed = 0x1004;
constexpr quint32 Harness = 0x1005;
}

inline const QString NO_BACKEND_TEXT = QStringLiteral("no Vantix download backend on this machine");

// Receives each status line, without a line end.
using VantixStatusSink = std::function<void(const QByteArray& line)>;

// Runs one download on the backend this machine has: the simulated device
// world when DEVSIM_STATE is set, none otherwise (then it fails with
// NO_BACKEND_TEXT). Never reports a success it did not see.
VantixDownloadResult runVantixDownload(const VantixDownloadRequest& request, const VantixStatusSink& status);

#endif
