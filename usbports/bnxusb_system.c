/* The operating-system queries: kernel version and companion-port support. */
#define _POSIX_C_SOURCE 200809L
#include "USBBnx.h"

#include "bnxusb_kernel.h"
#include "bnxusb_sysfs.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>

uint64_t getWinVersion(void)
{
    struct utsname system;
    /* When uname fails, bnxusb_versionCode gets NULL for both strings. */
    if (uname(&system) != 0)
        return bnxusb_versionCode(NULL, NULL);
    return bnxusb_versionCode(system.release, system.machine);
}

/* True when some "usbN-portM" folder of root hub N has a `peer` entry. */
static int rootHubHasPeer(const char *devicesDir, unsigned bus)
{
    char interface[BNXUSB_PATH_SIZE];
    char prefix[32];
    /* Root hub N's interface folder is "N-0:1.0", so bus 3 gives "3-0:1.0" and the prefix
       "usb3-port". */
    int used = snprintf(interface, sizeof interface, "%s/%u-0:1.0", devicesDir, bus);
    if (used < 0 || (size_t)used >= sizeof interface)
        return 0;
    snprintf(prefix, sizeof prefix, "usb%u-port", bus);
    DIR *dir = opendir(interface);
    if (!dir)
        return 0;
    int found = 0;
    struct dirent *entry;
    while (!found && (entry = readdir(dir))) {
        char peer[BNXUSB_PATH_SIZE];
        struct stat st;
        /* lstat counts a peer link even when its target is missing, and names are matched on the
           prefix only. */
        found = strncmp(entry->d_name, prefix, strlen(prefix)) == 0
                && snprintf(peer, sizeof peer, "%s/%s/peer", interface, entry->d_name)
                       < (int)sizeof peer
                && lstat(peer, &st) == 0;
    }
    closedir(dir);
    return found;
}

/* 1 when any root hub has a port with a peer entry; 0 when the devices folder cannot be built or
   opened. */
int BnxUSB_isActivated(void)
{
    char devicesDir[BNXUSB_PATH_SIZE];
    if (!bnxusb_devicesDir(devicesDir, sizeof devicesDir))
        return 0;
    DIR *dir = opendir(devicesDir);
    if (!dir)
        return 0;
    int found = 0;
    struct dirent *entry;
    while (!found && (entry = readdir(dir))) {
        unsigned bus;
        char rest;
        /* sscanf yields 1 only when nothing follows the number: "usb2" matches, "usb2x" gives 2,
           and a device name like "2-1" gives 0. */
        found = sscanf(entry->d_name, "usb%u%c", &bus, &rest) == 1
                && rootHubHasPeer(devicesDir, bus);
    }
    closedir(dir);
    return found;
}
