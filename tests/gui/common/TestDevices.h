#pragma once

#include "FileManager.h"
#include "FlashDevice.h"
#include "SpidInfo.h"

#include <QList>
#include <QPair>
#include <QSharedPointer>
#include <QString>

#include <initializer_list>

// Real FlashDevice objects in chosen states, for widget tests that feed
// devices to views without an engine (for whole flows use devsim through
// DeviceLab and a FlashManager).
//
//     FlashDevicePtr phone = TestDevice(usbPort({0, 2, 3}))
//                                .android(FlashDevice::MOS_STATUS, "RHB7N18")
//                                .battery(57)
//                                .flashFile(testFlashFile(FlashFileType::fastboot, "fastboot\nflash.xml"))
//                                .flashState(FlashDevice::OS_FLASHING)
//                                .build();
//
// build() attaches the flash file before it sets the flash state (a device
// refuses a new file while it flashes). setFlashState() on a built device
// moves it on, as the engine would.
class TestDevice
{
public:
    explicit TestDevice(const FlashDevice::PortNumber& port);

    TestDevice& type(int deviceType);
    TestDevice& status(int deviceStatus);
    // Type Android with that status and adb / fastboot serial.
    TestDevice& android(int deviceStatus, const QString& osSerial);
    // Type SOC, status SOC_STATUS, with that SoC serial.
    TestDevice& soc(const QString& socSerial);
    TestDevice& socSerial(const QString& serial);
    TestDevice& osSerial(const QString& serial);
    TestDevice& battery(int level);
    TestDevice& spid(const SpidInfo& info);
    TestDevice& property(const QString& name, const QString& value);
    TestDevice& flashFile(const QSharedPointer<FileManager>& file);
    TestDevice& flashState(int state);
    TestDevice& busy(bool isBusy = true);

    FlashDevicePtr build() const;

private:
    FlashDevice::DeviceProp prop;
    int deviceType = FlashDevice::Disconnected;
    int deviceStatus = FlashDevice::UNKNOWN_STATUS;
    QString os;
    int level = -1;
    SpidInfo spidInfo;
    QList<QPair<QString, QString>> properties;
    QSharedPointer<FileManager> file;
    int state = FlashDevice::NEW_DEVICE_DETECTED;
    bool isBusy = false;
};

// A USB location: the root-hub index (bus number - 1), then the ports from
// the root hub down, 1 to 15 entries. Its text is the entries joined by "/".
FlashDevice::PortNumber usbPort(std::initializer_list<int> chain);

// A loaded flash file of that kind with that description, as a tab hands
// it to devices (valid, no images, no commands).
QSharedPointer<FileManager> testFlashFile(int flashType, const QString& description = QString());

// SoC identifiers with made-up ids ("0x" and a number).
SpidInfo testSpid(const QString& vendor, const QString& family, const QString& line, const QString& hardware);
