/*
 * Reads the fields of one device's JSON object with fixed defaults and derives identifiers from
 * them. Missing or wrongly typed fields fall back to those defaults instead of failing. The USB
 * helpers produce the port path, sort key and vendor:product ids; ethernet, timing and prop reads
 * go through sub, so an absent group behaves like an empty one. setProp is the only writer and
 * edits the caller's object in place.
 */
#include "SimDevice.h"

#include <QJsonArray>

namespace {
// A missing or non-object key yields an empty object, so every read chained on it returns its own
// default.
QJsonObject sub(const QJsonObject& d, const char* key)
{
    return d.value(QLatin1String(key)).toObject();
}
}

QString SimDevice::id(const QJsonObject& d) { return d.value(QLatin1String("id")).toString(); }
QString SimDevice::serial(const QJsonObject& d) { return d.value(QLatin1String("serial")).toString(); }

// An absent or non-string mode reads as "android".
QString SimDevice::mode(const QJsonObject& d)
{
    return d.value(QLatin1String("mode")).toString(QStringLiteral("android"));
}

// Unlike mode, an empty string also falls back here, to "device".
QString SimDevice::adbState(const QJsonObject& d)
{
    const QString s = d.value(QLatin1String("adbState")).toString();
    return s.isEmpty() ? QStringLiteral("device") : s;
}

bool SimDevice::dnx(const QJsonObject& d) { return d.value(QLatin1String("dnx")).toBool(); }
QString SimDevice::socSerial(const QJsonObject& d) { return d.value(QLatin1String("socSerial")).toString(); }

// Falls back to the main serial when fastbootSerial is absent or empty.
QString SimDevice::fastbootSerial(const QJsonObject& d)
{
    const QString fb = d.value(QLatin1String("fastbootSerial")).toString();
    return fb.isEmpty() ? serial(d) : fb;
}

bool SimDevice::onUsb(const QJsonObject& d) { return d.value(QLatin1String("usb")).isObject(); }
// Defaults to bus 1 when usb or usb.bus is missing.
int SimDevice::usbBus(const QJsonObject& d) { return sub(d, "usb").value(QLatin1String("bus")).toInt(1); }

QList<int> SimDevice::usbPorts(const QJsonObject& d)
{
    QList<int> ports;
    const QJsonArray a = sub(d, "usb").value(QLatin1String("ports")).toArray();
    for (const auto& v : a)
        ports.append(v.toInt());
    // Absent or empty ports read as [1], so a device on USB always has at least one port in its
    // chain.
    if (ports.isEmpty())
        ports.append(1);
    return ports;
}

// Defaults to 480 when no speed is given.
double SimDevice::usbSpeed(const QJsonObject& d) { return sub(d, "usb").value(QLatin1String("speed")).toDouble(480); }

// Even buses fold onto the odd bus below, the USB 2 side of the pair: bus 4 with ports [2,3] gives
// "3-2.3", the same as bus 3 with those ports.
QString SimDevice::usbPath(const QJsonObject& d)
{
    int bus = usbBus(d);
    if (bus % 2 == 0)
        --bus;
    QStringList parts;
    for (int p : usbPorts(d))
        parts.append(QString::number(p));
    return QStringLiteral("%1-%2").arg(bus).arg(parts.join(QLatin1Char('.')));
}

// Non-USB devices get "~" plus id, which sorts after the digit-led USB keys in plain string order.
// USB keys pad bus to 3 digits and each port to 2, so bus 2 ports [1,12] gives "002.01.12" and
// string order follows numeric order; the bus is not folded here.
QString SimDevice::locationKey(const QJsonObject& d)
{
    if (!onUsb(d))
        return QStringLiteral("~") + id(d);
    QString key = QStringLiteral("%1").arg(usbBus(d), 3, 10, QLatin1Char('0'));
    for (int p : usbPorts(d))
        key += QStringLiteral(".%1").arg(p, 2, 10, QLatin1Char('0'));
    return key;
}

// A usb.ids entry for kind wins and is lowercased; otherwise each known kind has its own default,
// and any other kind, such as "dltool", gets the final one.
QString SimDevice::usbId(const QJsonObject& d, const QString& kind)
{
    const QString v = sub(d, "usb").value(QLatin1String("ids")).toObject().value(kind).toString();
    if (!v.isEmpty())
        return v.toLower();
    if (kind == QLatin1String("android"))
        return QStringLiteral("8087:0a16");
    if (kind == QLatin1String("fastboot"))
        return QStringLiteral("8087:09ef");
    if (kind == QLatin1String("dnx"))
        return QStringLiteral("8087:0a65");
    if (kind == QLatin1String("soc"))
        return QStringLiteral("8086:e005");
    return QStringLiteral("04e8:685d");
}

QString SimDevice::ip(const QJsonObject& d) { return sub(d, "ethernet").value(QLatin1String("ip")).toString(); }

bool SimDevice::ethFlag(const QJsonObject& d, const QString& key, bool def)
{
    return sub(d, "ethernet").value(key).toBool(def);
}

// Always port 5555; an absent ip gives just ":5555".
QString SimDevice::adbTcpSerial(const QJsonObject& d) { return ip(d) + QStringLiteral(":5555"); }

bool SimDevice::adbTcpSilent(const QJsonObject& d)
{
    return sub(d, "ethernet").value(QLatin1String("adbTcp")).toString() == QLatin1String("silent");
}

// A numeric timing entry wins; a missing or non-number one takes the table value, and a key absent
// from the table gives 0. The double is truncated toward zero.
qint64 SimDevice::timing(const QJsonObject& d, const QString& key)
{
    static const QJsonObject defaults{{QStringLiteral("rebootMs"), 1500},      {QStringLiteral("cmdMs"), 0},
                                      {QStringLiteral("flashMsPerMB"), 0},     {QStringLiteral("firmwareMs"), 500},
                                      {QStringLiteral("offlineDuringRebootMs"), 0}, {QStringLiteral("socWindowMs"), 0},
                                      {QStringLiteral("leaveMs"), 300}};
    const QJsonValue v = sub(d, "timing").value(key);
    return qint64(v.isDouble() ? v.toDouble() : defaults.value(key).toDouble());
}

// An explicit props entry wins even for ro.bootmode and ro.serialno; those two otherwise default
// to "main" and the device serial, and any other name to an empty string.
QString SimDevice::prop(const QJsonObject& d, const QString& name)
{
    const QJsonObject props = sub(d, "props");
    if (props.contains(name))
        return props.value(name).toString();
    if (name == QLatin1String("ro.bootmode"))
        return QStringLiteral("main");
    if (name == QLatin1String("ro.serialno"))
        return serial(d);
    return QString();
}

// sub returns a copy, so the edited props object has to be inserted back into d.
void SimDevice::setProp(QJsonObject& d, const QString& name, const QString& value)
{
    QJsonObject props = sub(d, "props");
    props.insert(name, value);
    d.insert(QStringLiteral("props"), props);
}

// Defaults to 85 when battery is missing.
int SimDevice::battery(const QJsonObject& d) { return d.value(QLatin1String("battery")).toInt(85); }

// transit counts as absent along with off and gone; every other mode string, unknown ones
// included, counts as present.
bool SimDevice::present(const QJsonObject& d)
{
    const QString m = mode(d);
    return m != QLatin1String("off") && m != QLatin1String("gone") && m != QLatin1String("transit");
}
