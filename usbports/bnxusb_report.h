/* Failure texts handed to the caller's USBLogCallback. */
#ifndef BNXUSB_REPORT_H
#define BNXUSB_REPORT_H

#include "USBBnx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Texts the flashers already know from the hub walk. */
#define BNXUSB_MSG_NODE_INFO "Fail to retreive node information EX data"
#define BNXUSB_MSG_CONNECTOR_DATA "Fail to retreive USB port connector properties data (CF sys)"
/* Texts of the sysfs walk. */
#define BNXUSB_MSG_NOT_PACKABLE "USB location cannot be packed"
#define BNXUSB_MSG_BAD_NAME "Invalid USB device name"
#define BNXUSB_MSG_BAD_ADDRESS "Invalid USB address"
#define BNXUSB_MSG_ADDRESS_MISMATCH "USB address does not match device name"

/*
 * Calls the callback (when not null) with "message (detail)", the detail
 * built from detailFormat. Bytes outside printable ASCII become '?'.
 */
void bnxusb_report(USBLogCallback callback, const char *message, const char *detailFormat, ...)
    __attribute__((format(printf, 3, 4)));

/* "message (<system text of err>: what)". */
void bnxusb_reportError(USBLogCallback callback, const char *message, int err, const char *what);

#ifdef __cplusplus
}
#endif

#endif
