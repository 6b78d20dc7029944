/* Follows a device's port chain from its root hub down through sysfs with one reused Level, whose
   index advances while formatLevel rewrites its paths. Each reached port goes into walk->own, and
   its peer link, when present and consistent with earlier levels, into walk->peer. After the last
   port the attached device is sought on the own side, then the peer side. Its speed, together with
   the root hub's speed, decides whether the walked bus is the SuperSpeed one. */
#define _POSIX_C_SOURCE 200809L
#include "bnxusb_walk.h"

#include "bnxusb_report.h"
#include "bnxusb_sysfs.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef struct Level {
    const char *devicesDir;
    const BnxUsbName *target;
    int index;
    char relative[2 * BNXUSB_NAME_SIZE]; /* "<hub interface>/<port folder>" */
    char portDir[BNXUSB_PATH_SIZE];
} Level;

/* Returns 0 when any name does not fit, and walkLevel then ends the walk without a report. */
static int formatLevel(Level *level)
{
    char interface[BNXUSB_NAME_SIZE];
    char port[BNXUSB_NAME_SIZE];
    const BnxUsbName *t = level->target;
    int i = level->index;
    if (!bnxusb_formatHubInterface(t, i, interface, sizeof interface)
        || !bnxusb_formatPortFolder(t, i, t->ports[i], port, sizeof port))
        return 0;
    return bnxusb_join(level->relative, sizeof level->relative, interface, port)
           && bnxusb_join(level->portDir, sizeof level->portDir, level->devicesDir,
                          level->relative);
}

/* The device above this level's port is a hub (root hubs always are). */
static int parentIsHub(const Level *level)
{
    /* Level 0's port belongs to the root hub, so nothing is read. */
    if (level->index == 0)
        return 1;
    char name[BNXUSB_NAME_SIZE];
    char dir[BNXUSB_PATH_SIZE];
    char deviceClass[16];
    return bnxusb_formatDevice(level->target, level->index, name, sizeof name)
           && bnxusb_join(dir, sizeof dir, level->devicesDir, name)
           && bnxusb_readAttribute(dir, "bDeviceClass", deviceClass, sizeof deviceClass) == 0
           && strcmp(deviceClass, "09") == 0;
}

static int peerFits(const BnxUsbWalk *walk, int index, const BnxUsbName *hub, unsigned port)
{
    /* The link must name a non-zero port under a hub with index ports that the earlier peers lead
       to: at level 0 any other bus, deeper the recorded bus and port chain. Once a level lacks a
       peer, peer.count lags index and every peer link below it is rejected. */
    if (port == 0 || hub->count != index || walk->peer.count != index)
        return 0;
    if (index == 0)
        return hub->bus != walk->own.bus;
    if (hub->bus != walk->peer.bus)
        return 0;
    return memcmp(hub->ports, walk->peer.ports, sizeof hub->ports[0] * (size_t)index) == 0;
}

static int reportPeer(USBLogCallback callback, const Level *level, int err)
{
    /* Eight extra bytes fit "/peer", and 0 is returned so callers can end the walk with it. */
    char what[sizeof level->relative + 8];
    bnxusb_join(what, sizeof what, level->relative, "peer");
    bnxusb_reportError(callback, BNXUSB_MSG_CONNECTOR_DATA, err, what);
    return 0;
}

/* Records the companion port of this level; a port without `peer` has none. */
static int readPeer(const Level *level, BnxUsbWalk *walk, USBLogCallback callback)
{
    char link[BNXUSB_PATH_SIZE];
    struct stat st;
    if (!bnxusb_join(link, sizeof link, level->portDir, "peer"))
        return reportPeer(callback, level, ENAMETOOLONG);
    /* A missing link means no companion, so 1 is returned with walk->peer untouched. */
    if (lstat(link, &st) != 0)
        return errno == ENOENT ? 1 : reportPeer(callback, level, errno);
    /* This follows the link, so a dangling link or one to a non-directory is reported. */
    int err = bnxusb_checkDirectory(link);
    if (err)
        return reportPeer(callback, level, err);
    char target[BNXUSB_PATH_SIZE];
    /* readlink does not terminate its result, hence the spare byte; only the last path component
       is parsed. */
    ssize_t got = readlink(link, target, sizeof target - 1);
    if (got < 0)
        return reportPeer(callback, level, errno);
    target[got] = '\0';
    const char *base = strrchr(target, '/');
    base = base ? base + 1 : target;
    BnxUsbName hub;
    unsigned port;
    if (!bnxusb_parsePortFolder(base, &hub, &port) || !peerFits(walk, level->index, &hub, port))
        return reportPeer(callback, level, EINVAL);
    walk->peer.bus = hub.bus;
    walk->peer.ports[level->index] = port;
    walk->peer.count = level->index + 1;
    return 1;
}

static int walkLevel(Level *level, BnxUsbWalk *walk, USBLogCallback callback)
{
    if (!formatLevel(level))
        return 0;
    int err = bnxusb_checkDirectory(level->portDir);
    if (err) {
        /* A path that names a port of a device that is no hub just fails. */
        if (parentIsHub(level))
            bnxusb_reportError(callback, BNXUSB_MSG_NODE_INFO, err, level->relative);
        return 0;
    }
    /* Own ports are recorded only once the folder exists, so own.count counts the levels reached. */
    walk->own.ports[level->index] = level->target->ports[level->index];
    walk->own.count = level->index + 1;
    return readPeer(level, walk, callback);
}

typedef struct Device {
    char dir[BNXUSB_PATH_SIZE];
    char label[2 * BNXUSB_NAME_SIZE + 16];
    int onOwnSide;
} Device;

static int tryDevice(Device *device, const char *base, const char *relative, int onOwnSide)
{
    if (!bnxusb_join(device->dir, sizeof device->dir, base, relative)
        || bnxusb_checkDirectory(device->dir) != 0)
        return 0;
    device->onOwnSide = onOwnSide;
    return 1;
}

/* The device at the last port: its own folder or the port's `device` link, either side. */
static int findDevice(const char *devicesDir, const Level *last, const BnxUsbWalk *walk,
                      Device *device)
{
    /* Tries the own chain's device folder, then the last port's device link, and only when every
       level had a peer, the same two on the peer side; label keeps the path used, for reports. */
    if (bnxusb_formatDevice(&walk->own, walk->own.count, device->label, sizeof device->label)
        && tryDevice(device, devicesDir, device->label, 1))
        return 1;
    if (tryDevice(device, last->portDir, "device", 1)) {
        bnxusb_join(device->label, sizeof device->label, last->relative, "device");
        return 1;
    }
    if (walk->peer.count != walk->own.count)
        return 0;
    if (bnxusb_formatDevice(&walk->peer, walk->peer.count, device->label, sizeof device->label)
        && tryDevice(device, devicesDir, device->label, 0))
        return 1;
    if (tryDevice(device, last->portDir, "peer/device", 0)) {
        bnxusb_join(device->label, sizeof device->label, last->relative, "peer/device");
        return 1;
    }
    return 0;
}

static int readDeviceSpeed(const Device *device, BnxUsbWalk *walk, USBLogCallback callback)
{
    char speed[32];
    int err = bnxusb_readAttribute(device->dir, "speed", speed, sizeof speed);
    /* A text that bnxusb_speedClass rejects is reported as EINVAL, like a read error. */
    if (!err && (walk->speedClass = bnxusb_speedClass(speed)) < 0)
        err = EINVAL;
    if (err) {
        char what[sizeof device->label + 8];
        bnxusb_join(what, sizeof what, device->label, "speed");
        bnxusb_reportError(callback, BNXUSB_MSG_NODE_INFO, err, what);
        return 0;
    }
    walk->connected = 1;
    return 1;
}

/* Which side the walked bus is: from its root hub's speed, else from the device found. */
static void decideSide(const char *devicesDir, const Device *device, BnxUsbWalk *walk)
{
    char rootName[BNXUSB_NAME_SIZE];
    char rootDir[BNXUSB_PATH_SIZE];
    char speed[32];
    long value = -1;
    if (bnxusb_formatDevice(&walk->own, 0, rootName, sizeof rootName)
        && bnxusb_join(rootDir, sizeof rootDir, devicesDir, rootName)
        && bnxusb_readAttribute(rootDir, "speed", speed, sizeof speed) == 0)
        value = bnxusb_speedValue(speed);
    if (value >= 0)
        walk->ownIsSuperSpeed = value >= 5000;
    else if (walk->connected)
        walk->ownIsSuperSpeed = (walk->speedClass == 2) == (device->onOwnSide != 0);
}

int bnxusb_walkDown(const char *devicesDir, const BnxUsbName *target, BnxUsbWalk *walk,
                    USBLogCallback callback)
{
    memset(walk, 0, sizeof *walk);
    walk->own.bus = target->bus;
    char rootName[BNXUSB_NAME_SIZE];
    char rootDir[BNXUSB_PATH_SIZE];
    /* A missing root hub folder returns 0 without a report. */
    if (target->count < 1 || !bnxusb_formatDevice(target, 0, rootName, sizeof rootName)
        || !bnxusb_join(rootDir, sizeof rootDir, devicesDir, rootName)
        || bnxusb_checkDirectory(rootDir) != 0)
        return 0;
    Level level = {devicesDir, target, 0, "", ""};
    for (level.index = 0; level.index < target->count; ++level.index) {
        if (!walkLevel(&level, walk, callback))
            return 0;
    }
    /* The loop leaves index at count, so stepping back makes level describe the last port for
       findDevice. */
    --level.index;
    Device device = {"", "", 0};
    /* Finding no device is not a failure; only an unreadable or unclassifiable speed ends the
       walk. */
    if (findDevice(devicesDir, &level, walk, &device) && !readDeviceSpeed(&device, walk, callback))
        return 0;
    decideSide(devicesDir, &device, walk);
    return 1;
}
