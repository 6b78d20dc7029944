#ifndef BNX_PRODUCTION_USBDEVICEHELPER_H
#define BNX_PRODUCTION_USBDEVICEHELPER_H

#include "UsbDeviceSource.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// The production scan's device lister: the attached USB devices of a vendor
// and product id pair, each as a 32-bit hub location and its serial, in
// fixed-size lists the caller owns.

constexpr int USB_HELPER_MAX_DEVICES = 50;
constexpr int USB_HELPER_SERIAL_SIZE = 52; // with its NUL

// One listed device. location is nibble-packed, one hub level per nibble:
// the highest non-zero nibble is the root-hub index + 1, the nibbles below
// it the port numbers from the root hub down (0x132: root hub 0, port 3,
// then port 2).
struct UsbHelperDevice
{
    quint32 location;
    char serial[USB_HELPER_SERIAL_SIZE]; // ASCII, NUL-terminated
};
static_assert(sizeof(UsbHelperDevice) == 56, "a listed device takes 56 bytes");

// The first count entries are valid.
struct UsbHelperDeviceList
{
    UsbHelperDevice entries[USB_HELPER_MAX_DEVICES];
    qint32 count;
};
static_assert(sizeof(UsbHelperDeviceList) == 2804, "a device list takes 2804 bytes");

class UsbDeviceHelper
{
public:
    // Something the last listing left out, for the caller's log: key tells
    // the same problem from one listing to the next.
    struct Problem
    {
        QString key;
        QString text;
    };

    virtual ~UsbDeviceHelper() = default;

    // Fills first with the attached devices of (vid1, pid1) and second with
    // those of (vid2, pid2); ids are 16-bit values. Returns 1.
    virtual int getAllAvailableDevices(UsbHelperDeviceList* first, int vid1, int pid1, UsbHelperDeviceList* second,
                                       int vid2, int pid2) = 0;

    // The problems of the listings since the last call.
    QList<Problem> takeProblems();

    // The list location of a libUSBBnx port chain (root-hub index, then the
    // ports); false when the nibbles cannot hold it: more than 8 levels, a
    // root-hub index above 14, a port of 0 or above 15.
    static bool packLocation(const quint8* chain, int length, quint32* location);

protected:
    void addProblem(const QString& key, const QString& text);

private:
    QList<Problem> m_problems;
};

// Lists the devices of the sysfs USB tree that libUSBBnx reads (the root is
// BNXUSB_SYSFS_ROOT, else /sys). A device is located through libUSBBnx, so
// its root-hub index is the one of the USB 2 side of its connector. A device
// that cannot be listed exactly (a port the packing cannot hold, a serial
// that does not fit, a list already full) is left out with a problem.
class SysfsUsbDeviceHelper : public UsbDeviceHelper
{
public:
    SysfsUsbDeviceHelper();

    int getAllAvailableDevices(UsbHelperDeviceList* first, int vid1, int pid1, UsbHelperDeviceList* second, int vid2,
                               int pid2) override;

private:
    void fill(UsbHelperDeviceList* list, const QList<UsbDeviceInfo>& devices, int vid, int pid);
    bool makeEntry(const UsbDeviceInfo& device, UsbHelperDevice& entry);

    SysfsUsbSource m_source;
};

#endif
