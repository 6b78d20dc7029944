/* From a walk to the 56-byte record: chains, packing, encodability. */
#ifndef BNXUSB_RECORD_H
#define BNXUSB_RECORD_H

#include "USBBnx.h"
#include "bnxusb_walk.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { BNXUSB_MAX_ENTRIES = 15 };

typedef struct BnxUsbChains {
    unsigned portChain[BNXUSB_NAME_MAX_PORTS + 1];
    unsigned companionChain[BNXUSB_NAME_MAX_PORTS + 1];
    int length;
    int companionValid;
} BnxUsbChains;

/*
 * 1 when the requested chain (root hub and target's ports) can be packed at
 * all: at most 15 entries, no port 0. Reports the refusal otherwise.
 */
int bnxusb_checkRequest(const BnxUsbName *target, USBLogCallback callback);

/* Reports a request of `entries` entries as too long; returns 0. */
int bnxusb_refuseLength(int entries, USBLogCallback callback);

/*
 * The USB 2 side becomes the port chain, the SuperSpeed side the companion
 * chain. Returns 1, or 0 with a report when the packing cannot hold the
 * port chain exactly.
 */
int bnxusb_chainsFromWalk(const BnxUsbWalk *walk, BnxUsbChains *chains, USBLogCallback callback);

/* Packs a chain (root-hub index, ports) of 1 to 15 entries. */
void bnxusb_packLocation(const unsigned *chain, int length, uint32_t *low, uint32_t *high);

/* Writes every field of the record. */
void bnxusb_fillRecord(USBPortProperties *record, const BnxUsbChains *chains, int speedClass,
                       int connected);

#ifdef __cplusplus
}
#endif

#endif
