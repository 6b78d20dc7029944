/*
 * sysfs names of USB devices and hub ports.
 *   device      "1-2.3"        bus 1, port 2 of the root hub, port 3 of that hub
 *   root hub    "usb1"
 *   interface   "1-0:1.0" (root hub), "1-2:1.0" (hub 1-2)
 *   port folder "usb1-port2" (root hub), "1-2-port3" (hub 1-2)
 */
#ifndef BNXUSB_NAME_H
#define BNXUSB_NAME_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { BNXUSB_NAME_MAX_PORTS = 31, BNXUSB_NAME_SIZE = 160 };

typedef struct BnxUsbName {
    unsigned bus;
    unsigned ports[BNXUSB_NAME_MAX_PORTS];
    int count;
} BnxUsbName;

/* Parses "B-P.P.P" (bus 1-255, ports 0-255, no leading zeros); 1 on success. */
int bnxusb_parseDeviceName(const char *text, BnxUsbName *name);

/*
 * Parses a port folder name into its hub (count 0 for a root hub) and the
 * port; 1 on success.
 */
int bnxusb_parsePortFolder(const char *text, BnxUsbName *hub, unsigned *port);

/*
 * The names of the first `count` levels of `name`. Each returns 1, or 0 when
 * the text does not fit.
 */
int bnxusb_formatDevice(const BnxUsbName *name, int count, char *out, size_t size);
int bnxusb_formatHubInterface(const BnxUsbName *name, int count, char *out, size_t size);
int bnxusb_formatPortFolder(const BnxUsbName *name, int count, unsigned port, char *out,
                            size_t size);

#ifdef __cplusplus
}
#endif

#endif
