/*
 * libUSBBnx: where exactly is a USB device plugged in?
 *
 * A plain C interface shared by brannox, kadrel and bnxprod. Every query
 * reads Linux sysfs below a configurable root: the environment variable
 * BNXUSB_SYSFS_ROOT (default "/sys"); the tree read is
 * <root>/bus/usb/devices. The library keeps no state between calls; every
 * function may be called from any thread, several at once, each with its
 * own record.
 *
 * Location model
 * --------------
 * A device's sysfs name ("1-2.3") is its port chain: bus 1, port 2 of the
 * root hub, then port 3 of the hub found there. In a record:
 *  - portChain[0] is the root-hub index = bus number of the USB 2 side - 1,
 *    portChain[1..] the port numbers from the root hub down, each taken on
 *    the USB 2 side of its connector;
 *  - companionChain holds the same path on the SuperSpeed side (its entry 0
 *    is the SuperSpeed bus number - 1).
 * A device on a SuperSpeed bus is mapped to the USB 2 side through the
 * "peer" link of every port on its path, so one physical port has one packed
 * location at both speeds. When a SuperSpeed path has no complete USB 2
 * companion, both chains hold the SuperSpeed path (it is still unique:
 * bus numbers are).
 *
 * Packed location (locationLow, locationHigh): nibbles b0 high, b0 low,
 * b1 high ... hold the root-hub index, then every port number minus 1;
 * the low nibble of b7 holds chainLength - 1. A chain the packing cannot
 * hold exactly (a port of 0 or above 16, a root-hub index above 15, more
 * than 15 entries) fails the query with a callback text: it is never
 * wrapped, two ports must never share a location.
 */
#ifndef USBBNX_H
#define USBBNX_H

#include <stddef.h>
#include <stdint.h>

#if defined(BNXUSB_BUILDING_LIBRARY)
#define BNXUSB_API __attribute__((visibility("default")))
#else
#define BNXUSB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The 56-byte little-endian record filled by the queries. */
typedef struct USBPortProperties {
    uint8_t portChain[15];      /* root-hub index, then ports (USB 2 side); unused 0 */
    uint8_t companionChain[15]; /* the same path on the SuperSpeed side; unused 0 */
    uint8_t chainLength;        /* valid entries of portChain, 2 to 15 */
    uint8_t padding;            /* always 0 */
    uint32_t locationLow;       /* bits 0-31 of the packed location */
    uint32_t locationHigh;      /* bits 32-63 of the packed location */
    int32_t companionValid;     /* 1 when companionChain has chainLength entries */
    int32_t speedClass;         /* 0 USB 1.1 (1.5/12 Mbit/s), 1 USB 2.0 (480), 2 USB 3 (5000 and up) */
    int32_t connected;          /* 1 when a device is enumerated at the port */
    int32_t reserved;           /* always 0 */
} USBPortProperties;

#ifdef __cplusplus
#define BNXUSB_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define BNXUSB_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
BNXUSB_STATIC_ASSERT(sizeof(USBPortProperties) == 56, "USBPortProperties must be 56 bytes");
BNXUSB_STATIC_ASSERT(offsetof(USBPortProperties, companionChain) == 15, "companionChain at 15");
BNXUSB_STATIC_ASSERT(offsetof(USBPortProperties, chainLength) == 30, "chainLength at 30");
BNXUSB_STATIC_ASSERT(offsetof(USBPortProperties, locationLow) == 32, "locationLow at 32");
BNXUSB_STATIC_ASSERT(offsetof(USBPortProperties, locationHigh) == 36, "locationHigh at 36");
BNXUSB_STATIC_ASSERT(offsetof(USBPortProperties, companionValid) == 40, "companionValid at 40");
BNXUSB_STATIC_ASSERT(offsetof(USBPortProperties, speedClass) == 44, "speedClass at 44");
BNXUSB_STATIC_ASSERT(offsetof(USBPortProperties, connected) == 48, "connected at 48");
BNXUSB_STATIC_ASSERT(offsetof(USBPortProperties, reserved) == 52, "reserved at 52");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "USBPortProperties crosses the library boundary little-endian"
#endif

/*
 * Receives one failure text per reported failure, on the calling thread.
 * The text is ASCII, owned by the library and valid only during the call.
 * May be null: nothing is reported then.
 */
typedef void (*USBLogCallback)(const char *text);

/* A new zero-filled record, or null when memory runs out. */
BNXUSB_API USBPortProperties *BnxUSB_allocUSBPortProperties(void);

/* Releases a record from BnxUSB_allocUSBPortProperties; null is accepted. */
BNXUSB_API void BnxUSB_freeUSBPortProperties(USBPortProperties *record);

/*
 * path[0] is a root-hub index (bus number - 1; the USB 2 or the SuperSpeed
 * bus), path[1..*length-1] the port numbers from that root hub down to the
 * device. Returns 1 when the record was filled, else 0 with the record
 * untouched. *length of 0 or 1, a null path, length or record: 0 at once,
 * nothing reported. An empty port (no device) is a success with
 * connected 0 and speedClass 0. path and length are only read.
 */
BNXUSB_API int BnxUSB_getUSBPortProperties(const uint8_t *path, uint8_t *length,
                                           USBPortProperties *record, USBLogCallback callback);

/*
 * device is the device's sysfs name ("1-2.3": bus, then ports joined by
 * "."); address starts with the decimal port number of the device on its
 * parent hub (leading zeros allowed) and must agree with the name's last
 * port. A name that is not of that form (a "/", "..", a root hub, ...) is
 * refused. Returns 1 when the record was filled, else 0 with the record
 * untouched; a null record, address or name, or a device that is not
 * present, gives 0 without a text.
 */
BNXUSB_API int BnxUSB_getUSBPortPropertiesFromAddress(const char *address, const char *device,
                                                      USBPortProperties *record,
                                                      USBLogCallback callback);

/*
 * 1 when sysfs shows USB port folders with "peer" links (the USB 2 /
 * SuperSpeed companion of a connector can be found), else 0.
 */
BNXUSB_API int BnxUSB_isActivated(void);

/*
 * The running kernel's version, in the layout of the Windows version code:
 *  - low 32 bits: BNXUSB_KERNEL_CODE(major, minor, patch)
 *    = major * 65536 + minor * 256 + min(patch, 255), e.g. 6.1.0 -> 0x060100;
 *    0 when the release text cannot be read or parsed (unknown);
 *  - high 32 bits: architecture of the kernel: 0 64-bit, 1 32-bit, 2 unknown
 *    (also 2 whenever the low word is 0).
 * Every real kernel code is at least 0x010000, so it never collides with
 * the Windows release codes 1 to 13.
 */
BNXUSB_API uint64_t getWinVersion(void);

#define BNXUSB_KERNEL_CODE(major, minor, patch) \
    ((uint32_t)(major) * 65536u + (uint32_t)(minor) * 256u + ((patch) > 255 ? 255u : (uint32_t)(patch)))
#define BNXUSB_VERSION_RELEASE(v) ((uint32_t)((v) & 0xffffffffu))
#define BNXUSB_VERSION_ARCH(v) ((uint32_t)((uint64_t)(v) >> 32))
#define BNXUSB_KERNEL_MAJOR(code) (((code) >> 16) & 0xffffu)
#define BNXUSB_KERNEL_MINOR(code) (((code) >> 8) & 0xffu)
#define BNXUSB_KERNEL_PATCH(code) ((code) & 0xffu)

#ifdef __cplusplus
}
#endif

#endif /* USBBNX_H */
