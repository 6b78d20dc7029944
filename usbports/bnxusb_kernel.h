/* Kernel release and machine texts to the version code of getWinVersion. */
#ifndef BNXUSB_KERNEL_H
#define BNXUSB_KERNEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* "6.1.0-18-amd64" -> BNXUSB_KERNEL_CODE(6, 1, 0); 0 when it is not "major.minor[.patch]...". */
uint32_t bnxusb_kernelCode(const char *release);

/* uname machine -> 0 64-bit, 1 32-bit, 2 unknown. */
uint32_t bnxusb_architectureCode(const char *machine);

/* The full 64-bit code from a release and a machine text. */
uint64_t bnxusb_versionCode(const char *release, const char *machine);

#ifdef __cplusplus
}
#endif

#endif
