/* Finds the USB devices folder of sysfs, whose root BNXUSB_SYSFS_ROOT can move, and builds and
   reads paths below it. Paths go through bnxusb_join, which refuses truncation; attribute reads
   return errno values, and speed text becomes Mbit/s and a class. */
#define _POSIX_C_SOURCE 200809L
#include "bnxusb_sysfs.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int bnxusb_devicesDir(char *out, size_t size)
{
    const char *root = getenv("BNXUSB_SYSFS_ROOT");
    /* An empty variable counts as unset. */
    if (!root || !*root)
        root = "/sys";
    return bnxusb_join(out, size, root, "bus/usb/devices");
}

int bnxusb_join(char *out, size_t size, const char *base, const char *relative)
{
    int used = snprintf(out, size, "%s/%s", base, relative);
    /* snprintf returns the length needed, so with size 8 "/sys/ab" (7) fits and "/sys/abc" (8)
       fails. */
    return used >= 0 && (size_t)used < size;
}

int bnxusb_checkDirectory(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int bnxusb_readAttribute(const char *dir, const char *name, char *buf, size_t size)
{
    char path[BNXUSB_PATH_SIZE];
    if (!bnxusb_join(path, sizeof path, dir, name))
        return ENAMETOOLONG;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ssize_t got;
    do {
        /* One byte stays free for the terminator, and interrupted reads are retried. */
        got = read(fd, buf, size - 1);
    } while (got < 0 && errno == EINTR);
    int err = got < 0 ? errno : 0;
    close(fd);
    if (err)
        return err;
    while (got > 0 && (buf[got - 1] == '\n' || buf[got - 1] == ' ' || buf[got - 1] == '\t'))
        --got;
    buf[got] = '\0';
    return 0;
}

long bnxusb_speedValue(const char *text)
{
    const char *p = text;
    long value = 0;
    if (*p < '0' || *p > '9')
        return -1;
    /* The integer part is capped, and fraction digits are checked and then dropped, so "1.5" gives
       1 and "12." gives -1. */
    while (*p >= '0' && *p <= '9') {
        if (value > 1000000)
            return -1;
        value = value * 10 + (*p++ - '0');
    }
    if (*p == '.') {
        if (p[1] < '0' || p[1] > '9')
            return -1;
        for (++p; *p >= '0' && *p <= '9'; ++p) {
        }
    }
    return *p == '\0' ? value : -1;
}

int bnxusb_speedClass(const char *text)
{
    long value = bnxusb_speedValue(text);
    if (value < 0)
        return -1;
    if (value >= 5000)
        return 2;
    return value >= 480 ? 1 : 0;
}
