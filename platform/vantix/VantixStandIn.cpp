// The stand-in of the Vantix download library: the programs' interface on a
// machine without the vendor build. Downloads go to the backend this machine
// has (see VantixBackend.h).

#include "VantixBackend.h"
#include "vantixdldrapi.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Returned by getVersion as a static string the caller never frees.
const char STAND_IN_VERSION[] = "vantixdldrapi stand-in 1.0.0";

// A null pointer reads as an empty text.
QString fromLocal(const char* text)
{
    return text ? QString::fromLocal8Bit(text) : QString();
}

class VantixStandIn final : public VantixDownloader
{
public:
    bool downloadSolo(const char* fwDnx, const char* ifwi, const char* osDnx, const char* kboot,
                      const char* gpFlag, const char* softfuse) override
    {
        // "-1" names the single attached SoC device.
        return download(request("-1", fwDnx, ifwi, osDnx, kboot, gpFlag, softfuse));
    }

    bool downloadMulti(const char* fwDnx, const char* ifwi, const char* osDnx, const char* kboot,
                       const char* gpFlag, const char* serial, const char* softfuse) override
    {
        // A null serial also reads as empty and is refused before any download starts.
        const QString target = fromLocal(serial);
        if (target.isEmpty())
            return fail(VantixError::BadArgument, QStringLiteral("no serial given for the multi-device download"));
        return download(request(serial, fwDnx, ifwi, osDnx, kboot, gpFlag, softfuse));
    }

    // The second argument is ignored.
    void setStatusCallback(VantixStatusCallback callback, int) override { statusCallback = callback; }
    void setOptionA(int value) override { optionA = value; }
    // A zero enable clears the path, so the next download runs with misc DnX off.
    void setMiscDnx(int enable, const char* path) override { miscDnx = enable ? fromLocal(path) : QString(); }
    const char* getVersion() override { return STAND_IN_VERSION; }

    void getLastError(VantixErrorInfo* info) override
    {
        if (!info)
            return;
        info->code = lastError.errorCode;
        const QByteArray text = lastError.errorText.toLocal8Bit();
        // Truncates long texts to fit, leaving room for the terminator.
        const size_t length = std::min(size_t(text.size()), sizeof(info->text) - 1);
        std::memcpy(info->text, text.constData(), length);
        info->text[length] = '\0';
    }

    void setOptionB(int value) override { optionB = value; }
    void setWipeIfwi(int enable) override { wipeIfwi = enable != 0; }

private:
    // Options set earlier through the setters are copied in, so they last across downloads until
    // changed.
    VantixDownloadRequest request(const char* serial, const char* fwDnx, const char* ifwi, const char* osDnx,
                                  const char* kboot, const char* gpFlag, const char* softfuse) const
    {
        VantixDownloadRequest r;
        r.serial = fromLocal(serial);
        r.fwDnx = fromLocal(fwDnx);
        r.ifwi = fromLocal(ifwi);
        r.osDnx = fromLocal(osDnx);
        r.kboot = fromLocal(kboot);
        r.gpFlag = fromLocal(gpFlag);
        r.softfuse = fromLocal(softfuse);
        r.miscDnx = miscDnx;
        r.wipeIfwi = wipeIfwi;
        r.optionA = optionA;
        r.optionB = optionB;
        return r;
    }

    bool download(const VantixDownloadRequest& r)
    {
        // Reset first so a failure reports this download's error, never an earlier one.
        lastError = VantixDownloadResult();
        // Captured by value, so the lambda holds its own copy of the callback for this download.
        const VantixStatusCallback callback = statusCallback;
        try {
            lastError = runVantixDownload(r, [callback](const QByteArray& line) {
                if (callback)
                    callback(line.constData());
            });
        } catch (...) {
            // Nothing may cross the library's C++ boundary.
            return fail(VantixError::Harness, QStringLiteral("download backend failed unexpectedly"));
        }
        // Success always reports code None, whatever the backend filled in.
        if (lastError.ok)
            lastError.errorCode = VantixError::None;
        return lastError.ok;
    }

    bool fail(quint32 code, const QString& text)
    {
        lastError = {false, code, text};
        return false;
    }

    VantixStatusCallback statusCallback = nullptr;
    int optionA = 0;
    int optionB = 0;
    bool wipeIfwi = false;
    QString miscDnx;
    VantixDownloadResult lastError;
};

} // namespace

extern "C" VantixDownloader* vantixdldrapi_alloc(void)
{
    // Returns null when allocation fails instead of throwing.
    return new (std::nothrow) VantixStandIn();
}

extern "C" void vantixdldrapi_dealloc(VantixDownloader* object)
{
    // Valid only for objects from vantixdldrapi_alloc; deleting null does nothing.
    delete static_cast<VantixStandIn*>(object);
}
