// bnxprod's window as its main builds it (through the program's own start-up
// functions), in a private world: devsim (tools and USB tree), a private
// production settings file, the USB port map, a real FlashManager in its
// own thread with the production device scan, and the window built on them.
// The window owns the FlashManager: deleting the rig deletes the window,
// which shuts the engine down in its thread.
#pragma once

#include "../engine/FlashManagerTestHelpers.h"
#include "LogCapture.h"
#include "SettingsFolder.h"

#include "DeviceLab.h"
#include "FlashManager.h"
#include "FlashToolWindow.h"
#include "GlobalValues.h"
#include "MessageHandler.h"
#include "ProductionPhoneWidget.h"
#include "ProductionProgram.h"
#include "QDeviceManagerWindowsMFG.h"
#include "QIFWIFlashThread.h"
#include "QOSFlashThread.h"
#include "UsbPortMap.h"
#include "Utils.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QThread>
#include <QtTest>

#include <memory>

// A simulated SoC board in download mode at USB bus 1, port `port` (its
// port text is "0/<port>"); after the firmware download it comes back in
// the provisioning OS (fastboot) at the same port. The operator takes it
// off the line at its last reboot: otherwise it would come back in the
// main OS as a new device at its port and take its row over (which resets
// the row) before a test could look at the result.
inline QJsonObject socBoard(const QString& serial, int port)
{
    return {{"serial", serial},
            {"socSerial", "SOC" + serial},
            {"usb", QJsonObject{{"bus", 1}, {"ports", QJsonArray{port}}}},
            {"timing", QJsonObject{{"rebootMs", 200}, {"firmwareMs", 200}}},
            {"faults", QJsonArray{QJsonObject{{"on", "fastboot reboot"}, {"do", "disappear-on-reboot"}}}}};
}

// Holds every "fastboot flash system" of the world for ms milliseconds.
inline QJsonObject holdSystemFlash(int ms)
{
    return {{"on", "fastboot flash system"}, {"do", "delay"}, {"ms", ms}};
}

// Holds every "fastboot flash system" of the world until the file exists.
inline QJsonObject holdSystemFlashUntil(const QString& file)
{
    return {{"on", "fastboot flash system"}, {"do", "hold"}, {"until", file}};
}

// The production program's tools and USB tree are the lab's; the engine's
// fixed pauses are short.
inline void useLab(const DeviceLab& lab)
{
    qputenv("BNXUSB_SYSFS_ROOT", lab.usbRoot().toLocal8Bit());
    Utils::setAdbPath(DeviceLab::adbPath());
    Utils::setFastbootPath(DeviceLab::fastbootPath());
    QOSFlashThread::setAttemptPauseMs(20);
    QIFWIFlashThread::retryPauseMs.store(20);
}

class WindowRig
{
public:
    static constexpr int SCAN_PERIOD_MS = 200;
    // Longer than any command a test holds on the simulated device: a held
    // flash must end by a stop or a close, never by its own timeout.
    static constexpr int COMMAND_TIMEOUT_MS = 600000;
    static inline const QStringList OS_COMMANDS = {QStringLiteral("fastboot flash system $system_file"),
                                                   QStringLiteral("fastboot reboot")};

    // settingsText: the production settings file as the test wants it
    // (empty: none, the defaults are written).
    explicit WindowRig(const QByteArray& settingsText = QByteArray())
    {
        useLab(lab);
        resetProductionValues();
        if (!settingsText.isEmpty())
            folder.writeText(settingsText);

        manager = ProductionProgram::createFlashManager(SCAN_PERIOD_MS);
        scan = qobject_cast<QDeviceManagerWindowsMFG*>(manager->getDeviceManager());
        window = ProductionProgram::startWindow(manager, thread).release();
        events = std::make_unique<ManagerEvents>(manager);
    }

    ~WindowRig()
    {
        events.reset();
        delete window;
        qunsetenv("BNXUSB_SYSFS_ROOT");
        resetProductionValues();
    }

    void show()
    {
        window->show();
        window->resize(1024, 768);
        window->applyStyle();
    }

    template <typename T>
    T* child(const char* name) const
    {
        T* found = window->findChild<T*>(QLatin1String(name));
        if (!found)
            qFatal("no %s in the window", name);
        return found;
    }
    QString text(const char* label) const { return child<QLabel>(label)->text(); }
    void trigger(const char* action) const { child<QAction>(action)->trigger(); }

    QList<bnxprod::QPhoneWidget*> shownRows() const
    {
        QList<bnxprod::QPhoneWidget*> shown;
        for (bnxprod::QPhoneWidget* row : window->rows())
            if (!row->isHidden())
                shown << row;
        return shown;
    }
    // The shown row whose device sits at that port text, else null.
    bnxprod::QPhoneWidget* rowAt(const QString& portText) const
    {
        for (bnxprod::QPhoneWidget* row : shownRows())
            if (row->getDevice() && row->getDevice()->getPortText() == portText)
                return row;
        return nullptr;
    }
    static QString rowText(const bnxprod::QPhoneWidget* row, const char* label)
    {
        return row->findChild<QLabel*>(QLatin1String(label))->text();
    }
    static QProgressBar* bar(const bnxprod::QPhoneWidget* row)
    {
        return row->findChild<QProgressBar*>(QStringLiteral("progressBar"));
    }

    // A blank-phone flash file (firmware images and the OS commands) in a
    // folder of the world; returns its flash.xml.
    QString blankphoneFile(const QString& name = QStringLiteral("ff"))
    {
        const QString path = lab.homePath() + QLatin1Char('/') + name;
        FlashManagerTest::flashFile(path, FlashFileType::blankphone, OS_COMMANDS, COMMAND_TIMEOUT_MS);
        return path + QStringLiteral("/flash.xml");
    }

    DeviceLab lab;
    SettingsFolder folder;
    UsbPortMap portMap;
    QThread thread;
    FlashManager* manager = nullptr;
    QPointer<QDeviceManagerWindowsMFG> scan;
    FlashToolWindow* window = nullptr;
    std::unique_ptr<ManagerEvents> events;
    LogCapture log;
};
