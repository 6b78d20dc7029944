#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// Typed reads of a device file (JSON). Every field but id and serial is
// optional; these helpers hold the defaults.
namespace SimDevice {
QString id(const QJsonObject& d);
QString serial(const QJsonObject& d);
QString mode(const QJsonObject& d);
QString adbState(const QJsonObject& d);
bool dnx(const QJsonObject& d);
QString socSerial(const QJsonObject& d);
// The serial that fastboot reports (and the USB view shows) in fastboot mode.
QString fastbootSerial(const QJsonObject& d);

bool onUsb(const QJsonObject& d);
int usbBus(const QJsonObject& d);
QList<int> usbPorts(const QJsonObject& d);
double usbSpeed(const QJsonObject& d);
// "1-2.3": bus and port chain (USB 2 side).
QString usbPath(const QJsonObject& d);
// Sort key: USB devices by location first.
QString locationKey(const QJsonObject& d);
QString usbId(const QJsonObject& d, const QString& kind);

QString ip(const QJsonObject& d);
bool ethFlag(const QJsonObject& d, const QString& key, bool def);
QString adbTcpSerial(const QJsonObject& d);
// ethernet.adbTcp "silent": port 5555 accepts connections but never speaks adb.
bool adbTcpSilent(const QJsonObject& d);

qint64 timing(const QJsonObject& d, const QString& key);
QString prop(const QJsonObject& d, const QString& name);
void setProp(QJsonObject& d, const QString& name, const QString& value);
int battery(const QJsonObject& d);

// true for the modes in which the device is powered and enumerated.
bool present(const QJsonObject& d);
}
