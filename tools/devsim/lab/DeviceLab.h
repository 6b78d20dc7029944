#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>

// Test fixture: a private simulated device world for one test.
//
// The constructor makes a temporary state folder and HOME, sets
// DEVSIM_STATE, HOME and PATH (devsim-bin first) in this process's
// environment, so QProcess children find the fakes; the destructor ends
// leftover fake processes and restores the environment. Devices get
// rebootMs 200 unless told otherwise; the adb server counts as running; the
// real tools' own waits run at 1/20 (config timeScale 0.05, kept by
// loadScenario unless the scenario sets its own).
//
//     DeviceLab lab;
//     lab.addDevice("dev1", "android", {{"serial", "RHB7N18"}});
//     Utils::setAdbPath(lab.adbPath());
//     ... run the code under test ...
//     QVERIFY(lab.waitForMode("dev1", "fastboot", 5000));
//     QCOMPARE(lab.flashed("dev1").size(), 1);
class DeviceLab
{
public:
    DeviceLab();
    ~DeviceLab();
    DeviceLab(const DeviceLab&) = delete;
    DeviceLab& operator=(const DeviceLab&) = delete;

    bool isValid() const;
    QString statePath() const;
    QString homePath() const;
    // <state>/usb: the sysfs root to give the USB scan (BNXUSB_SYSFS_ROOT).
    QString usbRoot() const;

    // The persona symlinks (all point to the devsim program).
    static QString binDir();
    static QString devsimPath();
    static QString adbPath();
    static QString fastbootPath();
    static QString heimdallPath();
    static QString flashToolPath();
    static QString pingPath();

    // A device in a mode ("android", "fastboot", "soc", "dltool", "off").
    // fields are merged in (serial defaults to the id upper-cased; a USB
    // location on bus 1 is given unless "usb" or "ethernet" is set).
    void addDevice(const QString& id, const QString& mode, const QJsonObject& fields = {});
    void addDevice(const QJsonObject& device);
    void removeDevice(const QString& id);
    // Merges top-level fields into the device file.
    void updateDevice(const QString& id, const QJsonObject& fields);
    // Adds a fault to the device, or to config.json for id "*".
    void fault(const QString& id, const QJsonObject& fault);
    void fault(const QString& id, const QString& json);
    void setConfig(const QString& key, const QJsonValue& value);
    // Replaces the whole world with a scenario file.
    void loadScenario(const QString& file);

    // Reads (each settles due reboots first).
    QJsonObject device(const QString& id);
    QString mode(const QString& id);
    QJsonArray flashed(const QString& id);
    QJsonArray history(const QString& id);
    void settle();
    // Lands every pending reboot of the device (all devices for an empty id)
    // now. With a long rebootMs, a test can look at the transit state and
    // then move on without depending on timing.
    void fastForward(const QString& id = QString());
    // Polls (settling) until the device is in the mode; false on timeout.
    bool waitForMode(const QString& id, const QString& mode, int timeoutMs);

    // calls.log entries of phase "end" (or all phases), optionally of one tool.
    QList<QJsonObject> calls(const QString& tool = QString(), bool endOnly = true) const;
    // The argument lists of the finished calls of one tool.
    QList<QStringList> argvs(const QString& tool) const;
    // Fake processes still listed as running (alive).
    QList<qint64> runningPids() const;
    // Ends fake processes still running (SIGKILL), as the destructor does.
    void killLeftovers();

private:
    QTemporaryDir dir;
    QList<QPair<QByteArray, QByteArray>> savedEnv;
};
