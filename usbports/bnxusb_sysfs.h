/* File access below the configurable sysfs root. */
#ifndef BNXUSB_SYSFS_H
#define BNXUSB_SYSFS_H

#include <limits.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { BNXUSB_PATH_SIZE = PATH_MAX };

/* <BNXUSB_SYSFS_ROOT or /sys>/bus/usb/devices; 1, or 0 when it does not fit. */
int bnxusb_devicesDir(char *out, size_t size);

/* out = base "/" relative; 1, or 0 when it does not fit. */
int bnxusb_join(char *out, size_t size, const char *base, const char *relative);

/* 0 when path (links followed) is a directory, else an errno value. */
int bnxusb_checkDirectory(const char *path);

/*
 * Reads the attribute file dir/name into buf without trailing white space.
 * 0 on success, else an errno value.
 */
int bnxusb_readAttribute(const char *dir, const char *name, char *buf, size_t size);

/*
 * Speed class of a `speed` attribute text ("1.5", "12", "480", "5000", ...):
 * 0 below 480, 1 below 5000, 2 from 5000; -1 when the text is not a number.
 */
int bnxusb_speedClass(const char *text);

/* Mbit/s part before the point of a `speed` text, or -1. */
long bnxusb_speedValue(const char *text);

#ifdef __cplusplus
}
#endif

#endif
