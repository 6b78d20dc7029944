/*
 * Uses libUSBBnx the way a C program does: through USBBnx.h alone. The
 * header's compile-time checks of the 56-byte record run in C as well.
 * Builds a one-device tree below $BNX_TEST_TMP and queries it.
 */
#define _POSIX_C_SOURCE 200809L
#include "USBBnx.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* The header's own checks must also pass in C, and this assertion pins the record at 56 bytes, the
   size the byte offsets below rely on. */
_Static_assert(sizeof(USBPortProperties) == 56, "record size");

/* CHECK counts failed conditions here and carries on, so one run reports every failing check and
   main turns a nonzero count into exit status 1. */
static int failures = 0;
/* Counts calls to countText. Only the refused "1-2/.." query is expected to report, so the count
   must be exactly 1 afterwards. */
static int texts = 0;

#define CHECK(cond)                                                                     \
    do {                                                                                \
        if (!(cond)) {                                                                  \
            fprintf(stderr, "FAIL line %d: %s\n", __LINE__, #cond);                     \
            ++failures;                                                                 \
        }                                                                               \
    } while (0)

/* Log callback handed to every query: it echoes the library's text to stderr and counts it. */
static void countText(const char *text)
{
    fprintf(stderr, "callback: %s\n", text);
    ++texts;
}

/* Returns 1 only if mkdir created the folder. An existing folder makes it fail, so the root below
   must not exist before the run. */
static int makeDir(const char *root, const char *relative)
{
    char path[1024];
    snprintf(path, sizeof path, "%s/%s", root, relative);
    return mkdir(path, 0755) == 0 ? 1 : 0;
}

static int writeFile(const char *root, const char *relative, const char *text)
{
    char path[1024];
    snprintf(path, sizeof path, "%s/%s", root, relative);
    FILE *file = fopen(path, "w");
    if (!file)
        return 0;
    fputs(text, file);
    return fclose(file) == 0;
}

/* The folders are listed parents first because mkdir creates no missing parents. The tree holds
   root hub usb1, its interface folder with port folders 1 and 2, and device 1-2 on port 2; both
   speed files say 480. */
static int buildTree(const char *root)
{
    static const char *const dirs[] = {"bus", "bus/usb", "bus/usb/devices", "bus/usb/devices/usb1",
                                       "bus/usb/devices/1-0:1.0",
                                       "bus/usb/devices/1-0:1.0/usb1-port1",
                                       "bus/usb/devices/1-0:1.0/usb1-port2",
                                       "bus/usb/devices/1-2", NULL};
    if (!makeDir(root, ""))
        return 0;
    for (const char *const *dir = dirs; *dir; ++dir) {
        if (!makeDir(root, *dir))
            return 0;
    }
    return writeFile(root, "bus/usb/devices/usb1/speed", "480\n")
           && writeFile(root, "bus/usb/devices/1-2/speed", "480\n");
}

int main(void)
{
    const char *tmp = getenv("BNX_TEST_TMP");
    char root[512];
    /* Without BNX_TEST_TMP the tree goes to /tmp/csysfs. */
    snprintf(root, sizeof root, "%s/csysfs", tmp ? tmp : "/tmp");
    CHECK(buildTree(root));
    /* Must be set before the first query so the library reads this tree. */
    setenv("BNXUSB_SYSFS_ROOT", root, 1);

    USBPortProperties *record = BnxUSB_allocUSBPortProperties();
    CHECK(record != NULL);
    if (!record)
        return 1;
    const unsigned char *raw = (const unsigned char *)record;

    /* Address "2" is the last port of device name "1-2"; success must not invoke the callback. */
    CHECK(BnxUSB_getUSBPortPropertiesFromAddress("2", "1-2", record, countText) == 1);
    CHECK(record->chainLength == 2 && record->portChain[0] == 0 && record->portChain[1] == 2);
    /* Byte 0 holds root index 0 in its high nibble and port 2 - 1 = 1 in its low nibble; byte 7
       holds chain length 2 - 1 = 1. */
    CHECK(raw[32] == 0x01 && raw[39] == 0x01); /* b0: root 0, port 2 - 1; b7: length - 1 */
    CHECK(record->locationLow == 0x01u && record->locationHigh == 0x01000000u);
    CHECK(record->speedClass == 1 && record->connected == 1 && record->companionValid == 0);

    /* Port 1 exists but holds no device, so the query still succeeds with connected 0; root 0 and
       port 1 - 1 = 0 give a zero low word. */
    const uint8_t path[] = {0, 1};
    uint8_t length = 2;
    CHECK(BnxUSB_getUSBPortProperties(path, &length, record, countText) == 1);
    CHECK(record->connected == 0 && record->locationLow == 0u);

    CHECK(BnxUSB_getUSBPortPropertiesFromAddress("2", "1-2/..", record, countText) == 0);
    CHECK(texts == 1);
    /* The tree has no peer links, so this is expected to report 0. */
    CHECK(BnxUSB_isActivated() == 0);
    uint64_t version = getWinVersion();
    CHECK(BNXUSB_VERSION_RELEASE(version) >= BNXUSB_KERNEL_CODE(2, 6, 0));
    CHECK(BNXUSB_VERSION_ARCH(version) <= 2);
    BnxUSB_freeUSBPortProperties(record);
    /* Passing NULL to the free function is accepted and does nothing visible. */
    BnxUSB_freeUSBPortProperties(NULL);

    if (failures == 0)
        printf("PASS: c_header_check\n");
    return failures == 0 ? 0 : 1;
}
