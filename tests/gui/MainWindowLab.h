#pragma once

// Shared by the main window tests: a fresh folder per test for flash files,
// the window's visible rows, and a FlashManager in its own thread over a
// private devsim world with the window on it, as the program builds them.

#include "../engine/FlashManagerTestHelpers.h"
#include "DeviceLab.h"
#include "FlashBasicWidget.h"
#include "FlashManager.h"
#include "GlobalValues.h"
#include "LocalFlashFiles.h"
#include "MainWindow.h"
#include "MessageHandler.h"
#include "ProvisionWidget.h"
#include "QPhoneWidget.h"
#include "TestFiles.h"
#include "Utils.h"
#include "ui_MainWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace MainWindowTest {

constexpr int FLOW_LIMIT_MS = 90000;

// A device of the world on bus 1 at the port; short reboots and downloads.
inline QJsonObject phone(const QString& serial, int port)
{
    return QJsonObject{{"serial", serial},
                       {"socSerial", "SOC" + serial},
                       {"usb", QJsonObject{{"bus", 1}, {"ports", QJsonArray{port}}}},
                       {"battery", 80},
                       {"timing", QJsonObject{{"rebootMs", 1500}, {"firmwareMs", 300}, {"flashMsPerMB", 0}}}};
}

// A fresh folder per test for flash files and exported settings.
class TestFolder
{
public:
    bool renew()
    {
        dir = std::make_unique<QTemporaryDir>();
        return dir->isValid();
    }
    QString path(const QString& name) const { return dir->filePath(name); }
    // Writes the file and the extra files beside it (paths relative to the folder).
    QString write(const QString& name, const QByteArray& bytes, const QList<QPair<QString, QByteArray>>& extra = {})
    {
        for (const auto& file : QList<QPair<QString, QByteArray>>{{name, bytes}} + extra) {
            QDir().mkpath(QFileInfo(path(file.first)).path());
            writeTestFile(path(file.first), file.second);
        }
        return path(name);
    }
    // A fastboot flash file with its image.
    QString fastbootFile()
    {
        return write(QStringLiteral("fastboot/flash.xml"), LocalFlashFiles::xml("fastboot"),
                     {{QStringLiteral("fastboot/system.img"), QByteArray(4096, 's')}});
    }
    // A blank-phone flash file with its firmware images and one command that
    // writes the system image, given up after `commandTimeoutMs`.
    QString blankPhoneFile(int commandTimeoutMs = 8000)
    {
        FlashManagerTest::flashFile(path(QStringLiteral("blank")), FlashFileType::blankphone,
                                    {QStringLiteral("fastboot flash system $system_file")}, commandTimeoutMs);
        return path(QStringLiteral("blank/flash.xml"));
    }

private:
    std::unique_ptr<QTemporaryDir> dir;
};

inline int visibleRows(MainWindow& window)
{
    int count = 0;
    for (QPhoneWidget* row : window.rows())
        count += row->isHidden() ? 0 : 1;
    return count;
}

// The provisioning panel's devices, whatever order the scan listed them in.
inline QList<ProvisionWidget::DevicePair> provisionDevices(MainWindow& window)
{
    QList<ProvisionWidget::DevicePair> devices = window.form()->widgetProvision->getAllDevices();
    std::sort(devices.begin(), devices.end());
    return devices;
}

inline QPhoneWidget* rowWithSerial(MainWindow& window, const QString& serial)
{
    for (QPhoneWidget* row : window.rows()) {
        if (!row->isHidden() && row->getAndroidSerial() == serial)
            return row;
    }
    return nullptr;
}

// Loads the file in the Flash panel and waits until it is usable.
inline bool loadFile(MainWindow& window, const QString& path)
{
    FlashBasicWidget* panel = window.form()->widgetFlashBasic;
    panel->loadLocalFile(path);
    if (!QTest::qWaitFor([panel] { return panel->getFlashFile() && panel->getFlashFile()->isValid(); }, 30000))
        return false;
    window.do_update_ui();
    return true;
}

// A FlashManager in its own thread over a private devsim world, and the
// window on it, as the program builds them.
struct Lab
{
    DeviceLab devices;
    QThread thread;
    FlashManager* manager = nullptr;
    MainWindow* window = nullptr;

    bool start()
    {
        // The log hub takes the thread it is made in for its view updates:
        // made here first, as the programs do, not by the engine's thread.
        MessageHandler::instance();
        if (!devices.isValid() || !Utils::setAdbPath(DeviceLab::adbPath())
            || !Utils::setFastbootPath(DeviceLab::fastbootPath()))
            return false;
        qputenv("BNXUSB_SYSFS_ROOT", devices.usbRoot().toLocal8Bit());
        manager = new FlashManager();
        manager->moveToThread(&thread);
        thread.start();
        globalFlashManager = manager;
        if (!manager->createDeviceManager(500))
            return false;
        manager->setManualMode(FlashManager::ManualMode, QSharedPointer<FileManager>());
        window = new MainWindow();
        window->setFlashManager(manager);
        window->show();
        window->resize(1024, 768);
        window->setupStyleAndSplitter();
        manager->getDeviceManager()->start();
        return true;
    }

    // Two Android phones, RHB7N18 on port 2 (or as given) and RHB7N19 on port 3.
    bool startWithTwoPhones(const QJsonObject& first = phone(QStringLiteral("RHB7N18"), 2))
    {
        devices.addDevice(QStringLiteral("phone1"), QStringLiteral("android"), first);
        devices.addDevice(QStringLiteral("phone2"), QStringLiteral("android"), phone(QStringLiteral("RHB7N19"), 3));
        return start();
    }

    ~Lab()
    {
        delete window; // shuts the FlashManager down in its thread and deletes it
        thread.quit();
        thread.wait();
        globalFlashManager = nullptr;
        qunsetenv("BNXUSB_SYSFS_ROOT");
    }
};

} // namespace MainWindowTest
