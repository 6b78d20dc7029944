#ifndef BNX_DEVICES_USBPORTQUERY_H
#define BNX_DEVICES_USBPORTQUERY_H

#include "USBBnx.h"
#include "UsbDeviceSource.h"

#include <QStringList>

// Asks libUSBBnx where a device of the USB tree is plugged in. The
// library's failure texts are logged at TRACE and handed back, so that a
// scan can tell a port it must skip from a passing problem.
namespace UsbPortQuery {

// Fills record for the device's port; false (record untouched) when the
// library cannot tell, with its texts appended to texts.
bool locate(const UsbDeviceInfo& device, USBPortProperties& record, QStringList* texts = nullptr);

// Whether the library refused the port because the 4-bit packing cannot
// hold its chain (a port that can never be given a unique location).
bool isNotPackable(const QStringList& texts);

} // namespace UsbPortQuery

#endif
