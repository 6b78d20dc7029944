#include "DeviceUtils.h"

namespace Utils {

QString runAdbOnDevice(const FlashDevicePtr& device, const QString& arguments, int finishMs,
                       bool mergeChannels, bool logIt, bool* ok)
{
    // Without a serial adb would act on whichever device it picks, so a
    // missing device or serial runs nothing and reports a failed run.
    const QString serial = device ? device->getOsSerial() : QString();
    if (serial.isEmpty()) {
        if (ok)
            *ok = false;
        return QString();
    }
    return runAdb(serial, arguments, finishMs, mergeChannels, logIt, ok);
}

} // namespace Utils
