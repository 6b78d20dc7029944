/* Walk down the hub folders of sysfs along a device's port chain. */
#ifndef BNXUSB_WALK_H
#define BNXUSB_WALK_H

#include "USBBnx.h"
#include "bnxusb_name.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BnxUsbWalk {
    BnxUsbName own;  /* the walked bus and ports */
    BnxUsbName peer; /* companion side: bus, and ports of the first peer.count levels */
    int ownIsSuperSpeed;
    int speedClass;
    int connected;
} BnxUsbWalk;

/*
 * Follows target's ports from its root hub down through devicesDir,
 * collecting each port's `peer`, then looks for a device at the last port
 * on either side. Returns 1 and fills walk, or 0 (failures after the root
 * hub that a caller can act on are reported through the callback).
 */
int bnxusb_walkDown(const char *devicesDir, const BnxUsbName *target, BnxUsbWalk *walk,
                    USBLogCallback callback);

#ifdef __cplusplus
}
#endif

#endif
