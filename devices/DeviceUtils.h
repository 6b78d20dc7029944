#ifndef BNX_DEVICES_DEVICEUTILS_H
#define BNX_DEVICES_DEVICEUTILS_H

#include "FlashDevice.h"

#include "Utils.h"

// Device forms of the foundation's tool runners. They live with the device
// model so that the foundation layer does not depend on it.
namespace Utils {

// Utils::runAdb with the device's OS serial (read under the device's lock).
// A null device or an empty serial runs nothing: null result, *ok false.
QString runAdbOnDevice(const FlashDevicePtr& device, const QString& arguments, int finishMs,
                       bool mergeChannels, bool logIt, bool* ok = nullptr);

} // namespace Utils

#endif
