/* Turns a kernel release text and a machine name into the 64-bit getWinVersion code.
   bnxusb_kernelCode reads the leading "major.minor[.patch]", bnxusb_architectureCode sorts the
   machine name into 64-bit, 32-bit or unknown, and bnxusb_versionCode puts the architecture in the
   high word and the release code in the low word. */
#define _POSIX_C_SOURCE 200809L
#include "bnxusb_kernel.h"

#include "USBBnx.h"

#include <string.h>

enum { ARCH_64 = 0, ARCH_32 = 1, ARCH_UNKNOWN = 2 };

/* Returns the position after the digits, or null when there is none. A value above limit is held
   at limit + 1 so the caller can detect it, and this keeps v * 10 from overflowing. */
static const char *readNumber(const char *text, uint32_t limit, uint32_t *value)
{
    if (*text < '0' || *text > '9')
        return NULL;
    uint32_t v = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        v = v * 10 + (uint32_t)(*text - '0');
        if (v > limit)
            v = limit + 1;
    }
    *value = v;
    return text;
}

uint32_t bnxusb_kernelCode(const char *release)
{
    uint32_t major, minor, patch = 0;
    const char *p = readNumber(release, 65535, &major);
    /* Rejecting major 0 keeps every valid code at 0x010000 or more. A major of 65536 means the
       number was saturated. */
    if (!p || *p != '.' || major == 0 || major > 65535)
        return 0;
    p = readNumber(p + 1, 255, &minor);
    if (!p || minor > 255)
        return 0;
    /* The patch is optional: "6.1" and "6.1.x" both give patch 0. A patch of 256 or more is
       clamped to 255 by the macro, so "5.15.300" gives 0x050FFF. */
    if (*p == '.' && !readNumber(p + 1, 255, &patch))
        patch = 0;
    return BNXUSB_KERNEL_CODE(major, minor, patch);
}

static int isOneOf(const char *machine, const char *const *names)
{
    for (; *names; ++names) {
        if (strcmp(machine, *names) == 0)
            return 1;
    }
    return 0;
}

uint32_t bnxusb_architectureCode(const char *machine)
{
    static const char *const wide[] = {"s390x", "alpha", NULL};
    static const char *const narrow[] = {"ppc", "ppcle", "mips", "mipsel", "s390", "sparc",
                                         "m68k", "parisc", "riscv32", "microblaze", NULL};
    if (!machine || !*machine)
        return ARCH_UNKNOWN;
    /* This test comes first, so "arm64" and "sh64" count as 64-bit before the "arm" and "sh"
       prefix rules. */
    if (strstr(machine, "64") || isOneOf(machine, wide))
        return ARCH_64;
    size_t length = strlen(machine);
    /* Matches i386, i486, i586, i686 and so on: four characters, 'i', any character, then "86". */
    if (length == 4 && machine[0] == 'i' && strcmp(machine + 2, "86") == 0)
        return ARCH_32;
    if (strncmp(machine, "arm", 3) == 0 || strncmp(machine, "sh", 2) == 0
        || isOneOf(machine, narrow))
        return ARCH_32;
    return ARCH_UNKNOWN;
}

uint64_t bnxusb_versionCode(const char *release, const char *machine)
{
    uint32_t code = release ? bnxusb_kernelCode(release) : 0;
    /* An unparsed release forces architecture 2, as getWinVersion promises for a low word of 0. */
    uint64_t architecture = code ? bnxusb_architectureCode(machine) : ARCH_UNKNOWN;
    return architecture << 32 | code;
}
