/* Turns a finished hub walk into the 56-byte record. bnxusb_chainsFromWalk decides which walked
   path is the USB 2 side and which is the SuperSpeed side, then checks the port chain against the
   packing limits. bnxusb_fillRecord copies the chains and packs the location. bnxusb_checkRequest
   and bnxusb_refuseLength refuse requests that can never pack, before any sysfs reads. */
#define _POSIX_C_SOURCE 200809L
#include "bnxusb_record.h"

#include "bnxusb_report.h"

#include <string.h>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the record is written in host order, which must be little-endian"
#endif

/* This always returns 0, so callers can return its result as their failure. */
int bnxusb_refuseLength(int entries, USBLogCallback callback)
{
    bnxusb_report(callback, BNXUSB_MSG_NOT_PACKABLE, "%d entries, at most %d", entries,
                  BNXUSB_MAX_ENTRIES);
    return 0;
}

static int reportPort(unsigned port, USBLogCallback callback)
{
    bnxusb_report(callback, BNXUSB_MSG_NOT_PACKABLE, "port %u, only 1 to 16 fit", port);
    return 0;
}

int bnxusb_checkRequest(const BnxUsbName *target, USBLogCallback callback)
{
    /* The root-hub index is an entry too: 14 ports make 15 entries and pass, while 15 ports are
       refused. Ports above 16 are left to checkPackable after the walk. */
    if (target->count + 1 > BNXUSB_MAX_ENTRIES)
        return bnxusb_refuseLength(target->count + 1, callback);
    for (int i = 0; i < target->count; ++i) {
        if (target->ports[i] == 0)
            return reportPort(0, callback);
    }
    return 1;
}

static int checkPackable(const unsigned *chain, int length, USBLogCallback callback)
{
    if (length > BNXUSB_MAX_ENTRIES)
        return bnxusb_refuseLength(length, callback);
    /* A root-hub index fits one nibble, 0 to 15. Ports are stored minus 1, so only 1 to 16 fit. */
    if (chain[0] > 15) {
        bnxusb_report(callback, BNXUSB_MSG_NOT_PACKABLE, "root hub index %u, only 0 to 15 fit",
                      chain[0]);
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if (chain[i] < 1 || chain[i] > 16)
            return reportPort(chain[i], callback);
    }
    return 1;
}

static void copyChain(const BnxUsbName *side, unsigned *chain)
{
    /* Entry 0 becomes bus - 1. The parser refuses bus 0, so this cannot wrap. */
    chain[0] = side->bus - 1;
    memcpy(chain + 1, side->ports, sizeof side->ports[0] * (size_t)side->count);
}

int bnxusb_chainsFromWalk(const BnxUsbWalk *walk, BnxUsbChains *chains, USBLogCallback callback)
{
    memset(chains, 0, sizeof *chains);
    chains->length = walk->own.count + 1;
    /* A peer path counts only when it has as many levels as the walked path. */
    int peersComplete = walk->peer.count == walk->own.count;
    const BnxUsbName *usb2 = &walk->own;
    const BnxUsbName *superSpeed = peersComplete ? &walk->peer : NULL;
    /* When the walk ran on SuperSpeed, its own path is the companion and the complete peer becomes
       the port chain; without a complete peer, both chains hold the SuperSpeed path. A USB 2 walk
       gets a companion only from a complete peer. */
    if (walk->ownIsSuperSpeed) {
        /* Without a complete USB 2 companion the SuperSpeed path is the identity. */
        superSpeed = &walk->own;
        usb2 = peersComplete ? &walk->peer : &walk->own;
    }
    copyChain(usb2, chains->portChain);
    if (superSpeed) {
        copyChain(superSpeed, chains->companionChain);
        chains->companionValid = 1;
    }
    /* Only the port chain is checked, because the packed location comes from it alone. */
    return checkPackable(chains->portChain, chains->length, callback);
}

void bnxusb_packLocation(const unsigned *chain, int length, uint32_t *low, uint32_t *high)
{
    uint8_t bytes[8] = {0};
    for (int i = 0; i < length; ++i) {
        /* Entry 0 is stored as is and ports minus 1. Chain {0, 2, 3} gives nibbles 0, 1, 2, so
           bytes[0] is 0x01 and bytes[1] is 0x20. */
        unsigned value = (i == 0 ? chain[0] : chain[i] - 1) & 0x0fu;
        bytes[i / 2] |= (uint8_t)(i % 2 == 0 ? value << 4 : value);
    }
    /* The high nibble of bytes[7] is kept because a 15th entry sits there. For {0, 2, 3}, low is
       0x00002001 and high is 0x02000000. */
    bytes[7] = (uint8_t)((bytes[7] & 0xf0u) | ((unsigned)(length - 1) & 0x0fu));
    *low = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16
           | (uint32_t)bytes[3] << 24;
    *high = (uint32_t)bytes[4] | (uint32_t)bytes[5] << 8 | (uint32_t)bytes[6] << 16
            | (uint32_t)bytes[7] << 24;
}

void bnxusb_fillRecord(USBPortProperties *record, const BnxUsbChains *chains, int speedClass,
                       int connected)
{
    /* The record is built on the stack and copied out at the end, so the caller sees it complete
       or not at all. Unused entries, padding and reserved stay 0. */
    USBPortProperties fresh;
    memset(&fresh, 0, sizeof fresh);
    for (int i = 0; i < chains->length; ++i) {
        fresh.portChain[i] = (uint8_t)chains->portChain[i];
        if (chains->companionValid)
            fresh.companionChain[i] = (uint8_t)chains->companionChain[i];
    }
    fresh.chainLength = (uint8_t)chains->length;
    bnxusb_packLocation(chains->portChain, chains->length, &fresh.locationLow,
                        &fresh.locationHigh);
    fresh.companionValid = chains->companionValid;
    fresh.speedClass = speedClass;
    fresh.connected = connected;
    memcpy(record, &fresh, sizeof fresh);
}
