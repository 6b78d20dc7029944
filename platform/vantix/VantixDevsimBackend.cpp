/*
 * Turns one library download into a request to the simulated device world, journalled under the
 * flash tool's name with its argument list, and maps the simulated result back to a download
 * result and error code.
 */
#include "VantixDevsimBackend.h"

#include "FirmwareBackend.h"

#include <QStringList>

namespace {

const QString JOURNAL_NAME = QStringLiteral("vantixdldrapi");
constexpr int NO_DEVICE_CODE = 2;
constexpr int HARNESS_FIRST_CODE = 124;

QString orNone(const QString& path)
{
    return path.isEmpty() ? QStringLiteral("none") : path;
}

// The flash tool's argument list for the same download.
QStringList toolArguments(const VantixDownloadRequest& r)
{
    return {r.serial, r.fwDnx, r.ifwi, r.osDnx, r.kboot, r.gpFlag, orNone(r.miscDnx), orNone(r.softfuse),
            r.wipeIfwi ? QStringLiteral("1") : QStringLiteral("0")};
}

// Code 2 gives NoDevice, 124 and above give Harness, others DownloadFailed; a crash with code 0
// therefore reports DownloadFailed.
quint32 errorCode(const FirmwareResult& result)
{
    if (result.code == NO_DEVICE_CODE)
        return VantixError::NoDevice;
    if (result.code >= HARNESS_FIRST_CODE)
        return VantixError::Harness;
    return VantixError::DownloadFailed;
}

} // namespace

VantixDownloadResult runDevsimDownload(const VantixDownloadRequest& request, const VantixStatusSink& status)
{
    FirmwareRequest simulated;
    simulated.tool = JOURNAL_NAME;
    simulated.argv = toolArguments(request);
    simulated.serial = request.serial;
    // Empty paths stay empty here, unlike the argument list where they read "none".
    simulated.files = {request.fwDnx, request.ifwi, request.osDnx, request.kboot, request.miscDnx, request.softfuse};
    simulated.gpFlag = request.gpFlag;
    const FirmwareResult result = FirmwareBackend().download(simulated, status);
    // Success needs both exit code 0 and no crash.
    if (result.code == 0 && !result.crash)
        return {true, VantixError::None, QString()};
    const QString text = result.error.isEmpty() ? QStringLiteral("download failed") : result.error;
    return {false, errorCode(result), text};
}
