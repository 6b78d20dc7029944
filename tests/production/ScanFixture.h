// bnxprod's device scan in a private world: devsim (tools and USB tree), a
// private production settings file holding the defaults, a USB port map and
// a log capture. Each test's init and cleanup call setUp and tearDown.
#pragma once

#include "../devices/ScanRecorder.h"
#include "LogCapture.h"
#include "SettingsFolder.h"

#include "DeviceLab.h"
#include "MessageHandler.h"
#include "ProductionSettings.h"
#include "ProductionSettingsFile.h"
#include "QDeviceManagerWindowsMFG.h"
#include "UsbPortMap.h"
#include "Utils.h"

#include <QJsonArray>
#include <QtTest>

#include <memory>

// A device's "usb" field: bus and ports (speed 480 unless told).
inline QJsonObject at(QList<int> ports, int bus = 1, int speed = 480)
{
    QJsonArray chain;
    for (int port : ports)
        chain.append(port);
    return QJsonObject{{"usb", QJsonObject{{"bus", bus}, {"ports", chain}, {"speed", speed}}}};
}

inline QJsonObject with(QJsonObject fields, const QString& key, const QJsonValue& value)
{
    fields.insert(key, value);
    return fields;
}

struct ScanFixture
{
    // Bound of the wait for the first pass (a loaded machine is slow).
    static constexpr int FIRST_PASS_TIMEOUT_MS = 300000;

    std::unique_ptr<DeviceLab> lab;
    std::unique_ptr<SettingsFolder> folder;
    std::unique_ptr<UsbPortMap> portMap;
    QDeviceManagerWindowsMFG* manager = nullptr;
    std::unique_ptr<ScanRecorder> recorder;
    std::unique_ptr<LogCapture> log;

    static void setUpTestCase()
    {
        QCoreApplication::setApplicationName(PRODUCTION_APPLICATION_NAME);
        MessageHandler::instance()->setLevel(TRACE);
    }

    void setUp()
    {
        lab = std::make_unique<DeviceLab>();
        QVERIFY(lab->isValid());
        QVERIFY(Utils::setAdbPath(DeviceLab::adbPath()));
        QVERIFY(Utils::setFastbootPath(DeviceLab::fastbootPath()));
        qputenv("BNXUSB_SYSFS_ROOT", lab->usbRoot().toLocal8Bit());
        folder = std::make_unique<SettingsFolder>();
        portMap = std::make_unique<UsbPortMap>();
        resetProductionValues();
        ProductionSettings::load();
        log = std::make_unique<LogCapture>();
    }

    void tearDown()
    {
        stop();
        log.reset();
        portMap.reset();
        folder.reset();
        lab.reset();
        resetProductionValues();
        qunsetenv("BNXUSB_SYSFS_ROOT");
    }

    // A scan that runs a pass when asked (pass()) and the recorder of its
    // signals. The sysfs lister reads BNXUSB_SYSFS_ROOT now. Returns once
    // the thread's own first pass is done: a pass() asked for while that
    // pass runs would be followed by one more, so the number of passes
    // would depend on how soon the thread got going.
    void start(std::unique_ptr<UsbDeviceHelper> lister = nullptr)
    {
        manager = lister ? new QDeviceManagerWindowsMFG(std::move(lister)) : new QDeviceManagerWindowsMFG;
        manager->setPeriod(600000);
        recorder = std::make_unique<ScanRecorder>(manager);
        manager->start();
        QTRY_VERIFY_WITH_TIMEOUT(manager->completedPasses() == 1, FIRST_PASS_TIMEOUT_MS);
    }

    void stop()
    {
        recorder.reset();
        delete manager;
        manager = nullptr;
    }

    void pass() { manager->waitForScan(); }

    // The devices of the last pass as "port serial status", sorted.
    QStringList devices() const
    {
        QStringList found;
        const DeviceMap lists = manager->getDeviceLists();
        for (auto it = lists.cbegin(); it != lists.cend(); ++it)
            found << QStringLiteral("%1 %2 %3").arg(it.key().toString(), it.value().first,
                                                    FlashDevice::statusName(it.value().second.status));
        found.sort();
        return found;
    }

    // Runs passes until the scan reports the expected devices (at most 20):
    // on a loaded machine a boot-mode query may get no answer in time, and
    // the device's status then follows in a later pass. Returns what the
    // last pass reported.
    QStringList devicesAfterPasses(QStringList expected)
    {
        expected.sort();
        QStringList found;
        for (int i = 0; i < 20 && found != expected; ++i) {
            pass();
            found = devices();
        }
        return found;
    }

    // Writes the three "vid:pid" pairs into the settings file.
    static void setIds(const QString& soc, const QString& pos, const QString& mos)
    {
        ProductionSettingsFile file;
        file.set(ProductionKey::SOC_VID, soc.left(4));
        file.set(ProductionKey::SOC_PID, soc.mid(5));
        file.set(ProductionKey::POS_VID, pos.left(4));
        file.set(ProductionKey::POS_PID, pos.mid(5));
        file.set(ProductionKey::MOS_VID, mos.left(4));
        file.set(ProductionKey::MOS_PID, mos.mid(5));
    }
};
