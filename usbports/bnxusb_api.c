/* The exported port-properties queries. */
#define _POSIX_C_SOURCE 200809L
#include "USBBnx.h"

#include "bnxusb_name.h"
#include "bnxusb_record.h"
#include "bnxusb_report.h"
#include "bnxusb_sysfs.h"
#include "bnxusb_walk.h"

#include <stdlib.h>
#include <string.h>

/* The record comes from calloc, so every field, including padding and reserved, starts at 0; the
   result is null when allocation fails. */
USBPortProperties *BnxUSB_allocUSBPortProperties(void)
{
    return (USBPortProperties *)calloc(1, sizeof(USBPortProperties));
}

void BnxUSB_freeUSBPortProperties(USBPortProperties *record)
{
    /* free accepts null as a no-op, which is why a null record is allowed here. */
    free(record);
}

/* Walks to the target and fills the record; the record is written only on success. */
static int queryTarget(const char *devicesDir, const BnxUsbName *target, USBPortProperties *record,
                       USBLogCallback callback)
{
    /* The walk and the chain build both must succeed before bnxusb_fillRecord runs, so a failed
       walk or an unpackable chain leaves the caller's record as it was. */
    BnxUsbWalk walk;
    BnxUsbChains chains;
    if (!bnxusb_walkDown(devicesDir, target, &walk, callback)
        || !bnxusb_chainsFromWalk(&walk, &chains, callback))
        return 0;
    bnxusb_fillRecord(record, &chains, walk.speedClass, walk.connected);
    return 1;
}

int BnxUSB_getUSBPortProperties(const uint8_t *path, uint8_t *length, USBPortProperties *record,
                                USBLogCallback callback)
{
    /* These checks return 0 without calling the callback. */
    if (!path || !length || !record || *length < 2)
        return 0;
    BnxUsbName target;
    memset(&target, 0, sizeof target);
    /* path[0] is the root-hub index, so the bus is one more. For example, path {0, 2, 3} with
       *length 3 gives bus 1 and ports {2, 3}, which is device "1-2.3". */
    target.bus = path[0] + 1u;
    target.count = *length - 1;
    /* This refusal comes before the copy loop, so at most 14 ports are copied into target.ports. */
    if (*length > BNXUSB_MAX_ENTRIES)
        return bnxusb_refuseLength(*length, callback);
    for (int i = 0; i < target.count; ++i)
        target.ports[i] = path[i + 1];
    char devicesDir[BNXUSB_PATH_SIZE];
    /* The steps are taken in order, and the first failure stops the rest: request checks, then the
       devices directory under the sysfs root, then the walk. */
    return bnxusb_checkRequest(&target, callback)
           && bnxusb_devicesDir(devicesDir, sizeof devicesDir)
           && queryTarget(devicesDir, &target, record, callback);
}

/* The port number at the start of the address text, capped so it cannot overflow. */
static int readAddressPort(const char *address, unsigned *port)
{
    /* At least one digit is required. Text after the digits, such as ":1.0", is ignored, and
       leading zeros count as nothing ("003" is 3). */
    if (*address < '0' || *address > '9')
        return 0;
    unsigned value = 0;
    for (; *address >= '0' && *address <= '9'; ++address)
        value = value > 100000 ? value : value * 10 + (unsigned)(*address - '0');
    *port = value;
    return 1;
}

static int checkAddress(const char *address, const char *device, const BnxUsbName *name,
                        USBLogCallback callback)
{
    unsigned port;
    if (!readAddressPort(address, &port)) {
        bnxusb_report(callback, BNXUSB_MSG_BAD_ADDRESS, "%.32s", address);
        return 0;
    }
    /* The parser yields at least one port, so ports[count - 1] is the name's last port. */
    if (port != name->ports[name->count - 1]) {
        bnxusb_report(callback, BNXUSB_MSG_ADDRESS_MISMATCH, "address %u, device %s", port,
                      device);
        return 0;
    }
    return 1;
}

int BnxUSB_getUSBPortPropertiesFromAddress(const char *address, const char *device,
                                           USBPortProperties *record, USBLogCallback callback)
{
    if (!address || !device || !record)
        return 0;
    BnxUsbName name;
    /* The parser only accepts "bus-port.port..." digits, which rules out "/", "..", and root-hub
       names like "usb1". */
    if (!bnxusb_parseDeviceName(device, &name)) {
        bnxusb_report(callback, BNXUSB_MSG_BAD_NAME, "%.64s", device);
        return 0;
    }
    char devicesDir[BNXUSB_PATH_SIZE];
    char deviceDir[BNXUSB_PATH_SIZE];
    /* The named device's own directory must check out (0 from bnxusb_checkDirectory) before any
       walk. The walk itself starts from the parsed name, not from the text. */
    if (!checkAddress(address, device, &name, callback) || !bnxusb_checkRequest(&name, callback)
        || !bnxusb_devicesDir(devicesDir, sizeof devicesDir)
        || !bnxusb_join(deviceDir, sizeof deviceDir, devicesDir, device)
        || bnxusb_checkDirectory(deviceDir) != 0)
        return 0;
    return queryTarget(devicesDir, &name, record, callback);
}
