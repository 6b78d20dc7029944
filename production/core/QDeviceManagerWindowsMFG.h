#ifndef BNX_PRODUCTION_QDEVICEMANAGERWINDOWSMFG_H
#define BNX_PRODUCTION_QDEVICEMANAGERWINDOWSMFG_H

#include "QDeviceManager.h"
#include "USBBnx.h"
#include "UsbDeviceHelper.h"

#include <memory>

// bnxprod's device manager. Each pass lists the attached devices of the
// three id pairs of the settings file (read afresh at every pass): SoC
// devices in download mode, devices in the provisioning OS and devices in
// the main OS, locates their ports through libUSBBnx and files them by port:
// SoC devices in the SoC map (or, with SOC_DEVICE_MODE off, in the Android
// map as download devices), the others in the Android map with the status
// the tools give their serial in this pass's listings (a device is not
// taken for what its ids say). At one port a later list replaces an earlier
// one: SoC, then provisioning OS, then main OS.
class QDeviceManagerWindowsMFG : public QDeviceManager
{
    Q_OBJECT

public:
    QDeviceManagerWindowsMFG();
    // With another lister (tests).
    explicit QDeviceManagerWindowsMFG(std::unique_ptr<UsbDeviceHelper> helper);
    ~QDeviceManagerWindowsMFG() override;

    // Turns the entry's list location into a hub path and asks libUSBBnx
    // for that port's properties; false (logged) when it cannot.
    static bool getPortProperties(const UsbHelperDevice& entry, USBPortProperties* record);
    // libUSBBnx's texts, logged as errors.
    static void logCallback(const char* text);

protected:
    void scanDevices(DeviceMap& soc, DeviceMap& android) override;

private:
    enum class ListKind { Soc, Android };

    void scanList(const UsbHelperDeviceList& list, ListKind kind, USBPortProperties* record, DeviceMap& soc,
                  DeviceMap& android);
    bool describeEntry(UsbHelperDevice entry, USBPortProperties* record, FlashDevice::DeviceProp& prop);
    void reportListerProblems();

    std::unique_ptr<UsbDeviceHelper> m_helper;
};

#endif
