/*
 * Turns the device list into a simulated sysfs USB tree and publishes it under the state folder.
 * build groups USB devices into bus pairs, an odd USB 2 bus with the even USB 3 bus above it, and
 * buildPair infers hubs from port chains and has BusSide emit the root hub, hubs, devices and port
 * peers into Builder's path-to-entry map. render orders requests with a ticket counter; renderNow
 * compares a signature of the map with the last one recorded, writes a new numbered generation
 * when it differs, and swaps the "usb" symlink to it.
 */
#include "UsbTree.h"

#include "DevsimError.h"
#include "Faults.h"
#include "SimDevice.h"
#include "World.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <cstdio>

namespace {
using Chain = QList<int>;

// What one device shows on the bus in its current mode; filled by visible.
struct Visible
{
    Chain chain;
    bool superSpeed = false;
    QString vidPid;
    QString serial;
    QString product;
    QString manufacturer;
    double speed = 480;
    QList<QByteArray> interfaces;   // "ff/42/01"
};

QString chainText(const Chain& c)
{
    QStringList parts;
    for (int p : c)
        parts.append(QString::number(p));
    return parts.join(QLatin1Char('.'));
}

QString speedText(double speed)
{
    return QString::number(speed, 'g', 6);
}

class Builder
{
public:
    UsbTree::Map map;

    // Each plain file's content gets a trailing newline.
    void file(const QString& path, const QString& value) { map.insert(path, {false, value.toUtf8() + '\n'}); }

    // Stores a target relative to the link's own directory; the "/r/" prefix only gives QDir two
    // absolute paths to compare. At "bus/usb/devices/usb1" with target
    // "devices/pci0000:00/0000:00:14.0/usb1" this yields
    // "../../../devices/pci0000:00/0000:00:14.0/usb1".
    void link(const QString& at, const QString& target)
    {
        const QString fromDir = QStringLiteral("/r/") + at.section(QLatin1Char('/'), 0, -2);
        map.insert(at, {true, QDir(fromDir).relativeFilePath(QStringLiteral("/r/") + target).toUtf8()});
    }

    void publish(const QString& name, const QString& dir) { link(QStringLiteral("bus/usb/devices/") + name, dir); }

    // Writes the attribute files every device node carries; vidPid is split at ':' into idVendor
    // and idProduct.
    void common(const QString& dir, int bus, int devnum, const QString& devpath, const QString& vidPid, double speed,
                const QString& devClass, int interfaces)
    {
        file(dir + QStringLiteral("/idVendor"), vidPid.section(QLatin1Char(':'), 0, 0));
        file(dir + QStringLiteral("/idProduct"), vidPid.section(QLatin1Char(':'), 1, 1));
        file(dir + QStringLiteral("/busnum"), QString::number(bus));
        file(dir + QStringLiteral("/devnum"), QString::number(devnum));
        file(dir + QStringLiteral("/devpath"), devpath);
        file(dir + QStringLiteral("/speed"), speedText(speed));
        file(dir + QStringLiteral("/bDeviceClass"), devClass);
        // "%2d" pads to width two with a space, so one interface is written as " 1".
        file(dir + QStringLiteral("/bNumInterfaces"), QString::asprintf("%2d", interfaces));
    }

    // csp is "class/subclass/protocol"; missing parts become empty files. The interface number is
    // two hex digits, 0 giving "00".
    void interface(const QString& dir, int number, const QByteArray& csp)
    {
        const QList<QByteArray> parts = csp.split('/');
        file(dir + QStringLiteral("/bInterfaceNumber"), QString::asprintf("%02x", number));
        file(dir + QStringLiteral("/bInterfaceClass"), QString::fromLatin1(parts.value(0)));
        file(dir + QStringLiteral("/bInterfaceSubClass"), QString::fromLatin1(parts.value(1)));
        file(dir + QStringLiteral("/bInterfaceProtocol"), QString::fromLatin1(parts.value(2)));
    }
};

// One bus of a USB 2 / USB 3 pair.
class BusSide
{
public:
    // pairIndex picks the PCI function as two hex digits counted from 0x14, so pair 0 sits under
    // 0000:00:14.0 and pair 1 under 0000:00:15.0; both sides of a pair share that directory.
    BusSide(Builder& b, int bus, int pairIndex, bool superSpeed)
        : b(b), bus(bus), superSpeed(superSpeed)
    {
        rootDir = QStringLiteral("devices/pci0000:00/0000:00:%1.0/usb%2")
                      .arg(QString::asprintf("%02x", 0x14 + pairIndex)).arg(bus);
    }

    // Bus 1 with chain [2,3] gives "1-2.3".
    QString name(const Chain& c) const { return QStringLiteral("%1-%2").arg(bus).arg(chainText(c)); }

    // Nests one directory per chain prefix: [2,3] on bus 1 gives rootDir/1-2/1-2.3, and an empty
    // chain gives rootDir itself.
    QString deviceDir(const Chain& c) const
    {
        QString dir = rootDir;
        for (int i = 1; i <= c.size(); ++i)
            dir += QLatin1Char('/') + name(c.mid(0, i));
        return dir;
    }

    // Ports sit under the parent's interface 1.0: top-level port 2 on bus 1 is
    // rootDir/1-0:1.0/usb1-port2, and port 3 of hub [2] is .../1-2/1-2:1.0/1-2-port3. c must be
    // non-empty because last() is read.
    QString portDir(const Chain& c) const
    {
        const Chain parent = c.mid(0, c.size() - 1);
        if (parent.isEmpty())
            return rootDir + QStringLiteral("/%1-0:1.0/usb%1-port%2").arg(bus).arg(c.last());
        return deviceDir(parent) + QStringLiteral("/%1:1.0/%1-port%2").arg(name(parent)).arg(c.last());
    }

    // The root hub always takes devnum 1 and devpath "0", and each of its ports gets connect_type
    // "hotplug".
    void root(int ports)
    {
        b.common(rootDir, bus, 1, QStringLiteral("0"), superSpeed ? QStringLiteral("1d6b:0003") : QStringLiteral("1d6b:0002"),
                 superSpeed ? 5000 : 480, QStringLiteral("09"), 1);
        b.file(rootDir + QStringLiteral("/serial"), QStringLiteral("devsim-hcd.%1").arg(bus));
        b.file(rootDir + QStringLiteral("/manufacturer"), QStringLiteral("Linux devsim xhci-hcd"));
        b.file(rootDir + QStringLiteral("/product"), QStringLiteral("xHCI Host Controller"));
        b.file(rootDir + QStringLiteral("/maxchild"), QString::number(ports));
        const QString ifDir = rootDir + QStringLiteral("/%1-0:1.0").arg(bus);
        b.interface(ifDir, 0, "09/00/00");
        b.publish(QStringLiteral("usb%1").arg(bus), rootDir);
        b.publish(QStringLiteral("%1-0:1.0").arg(bus), ifDir);
        for (int p = 1; p <= ports; ++p)
            b.file(portDir({p}) + QStringLiteral("/connect_type"), QStringLiteral("hotplug"));
    }

    // Hubs carry a side-specific id and product and link to the port they hang from; their own
    // ports get connect_type "unknown".
    void hub(const Chain& c, int devnum, int ports)
    {
        const QString dir = deviceDir(c);
        b.common(dir, bus, devnum, chainText(c), superSpeed ? QStringLiteral("05e3:0626") : QStringLiteral("05e3:0610"),
                 superSpeed ? 5000 : 480, QStringLiteral("09"), 1);
        b.file(dir + QStringLiteral("/manufacturer"), QStringLiteral("GenesysLogic"));
        b.file(dir + QStringLiteral("/product"), superSpeed ? QStringLiteral("USB3.0 Hub") : QStringLiteral("USB2.0 Hub"));
        b.file(dir + QStringLiteral("/maxchild"), QString::number(ports));
        b.link(dir + QStringLiteral("/port"), portDir(c));
        const QString ifDir = dir + QStringLiteral("/%1:1.0").arg(name(c));
        b.interface(ifDir, 0, "09/00/00");
        b.publish(name(c), dir);
        b.publish(name(c) + QStringLiteral(":1.0"), ifDir);
        for (int p = 1; p <= ports; ++p)
            b.file(portDir(c + Chain{p}) + QStringLiteral("/connect_type"), QStringLiteral("unknown"));
    }

    // Devices use class "00"; the serial file is written only for a non-empty serial, so a hidden
    // serial leaves no file. Interfaces are named "<name>:1.<i>" from 0 and each is published.
    void device(const Visible& v, int devnum)
    {
        const QString dir = deviceDir(v.chain);
        b.common(dir, bus, devnum, chainText(v.chain), v.vidPid, v.speed, QStringLiteral("00"), int(v.interfaces.size()));
        if (!v.serial.isEmpty())
            b.file(dir + QStringLiteral("/serial"), v.serial);
        b.file(dir + QStringLiteral("/manufacturer"), v.manufacturer);
        b.file(dir + QStringLiteral("/product"), v.product);
        b.link(dir + QStringLiteral("/port"), portDir(v.chain));
        b.publish(name(v.chain), dir);
        for (int i = 0; i < v.interfaces.size(); ++i) {
            const QString ifName = name(v.chain) + QStringLiteral(":1.%1").arg(i);
            b.interface(dir + QLatin1Char('/') + ifName, i, v.interfaces.at(i));
            b.publish(ifName, dir + QLatin1Char('/') + ifName);
        }
    }

    Builder& b;
    int bus;
    bool superSpeed;
    QString rootDir;
};

// Returns false for every mode but android, fastboot, soc and dltool, and such a device gets no
// node; chain, speed and manufacturer are set either way. A speed of 5000 or more marks the USB 3
// side, usb.product overrides the mode's product name and manufacturer defaults to "Devsim".
bool visible(const QJsonObject& d, Visible* v)
{
    const QString mode = SimDevice::mode(d);
    v->chain = SimDevice::usbPorts(d);
    v->speed = SimDevice::usbSpeed(d);
    v->superSpeed = v->speed >= 5000;
    const QJsonObject usb = d.value(QLatin1String("usb")).toObject();
    v->manufacturer = usb.value(QLatin1String("manufacturer")).toString(QStringLiteral("Devsim"));
    if (mode == QLatin1String("android")) {
        v->vidPid = SimDevice::usbId(d, QStringLiteral("android"));
        v->serial = SimDevice::serial(d);
        v->product = QStringLiteral("Android");
        v->interfaces = {"ff/42/01"};
    } else if (mode == QLatin1String("fastboot")) {
        v->vidPid = SimDevice::usbId(d, SimDevice::dnx(d) ? QStringLiteral("dnx") : QStringLiteral("fastboot"));
        // The fastboot vid:pid depends on dnx, and the serial is blanked when Faults::hidesSerial
        // says so.
        v->serial = Faults::hidesSerial(d) ? QString() : SimDevice::fastbootSerial(d);
        v->product = QStringLiteral("Android Fastboot");
        v->interfaces = {"ff/42/03"};
    } else if (mode == QLatin1String("soc")) {
        v->vidPid = SimDevice::usbId(d, QStringLiteral("soc"));
        v->serial = SimDevice::socSerial(d);
        v->product = QStringLiteral("SoC Download");
        v->interfaces = {"ff/00/00"};
    } else if (mode == QLatin1String("dltool")) {
        v->vidPid = SimDevice::usbId(d, QStringLiteral("dltool"));
        v->serial = SimDevice::serial(d);
        v->product = QStringLiteral("Gadget Serial");
        v->interfaces = {"02/02/01", "0a/00/00"};
    } else {
        return false;
    }
    v->product = usb.value(QLatin1String("product")).toString(v->product);
    return true;
}

// Buses 1 and 2 give pair 0, buses 3 and 4 give pair 1; anything lower clamps to pair 0.
int pairOf(const QJsonObject& d)
{
    return qMax(0, (SimDevice::usbBus(d) - 1) / 2);
}

// Draws one pair in three passes: collect hubs and port counts from the chains, draw the root,
// hubs and matching devices on each side, then link companion ports.
void buildPair(Builder& b, int pair, const QList<QJsonObject>& devices)
{
    QSet<Chain> hubs;
    QMap<Chain, int> ports;   // hub chain (root = empty) -> ports used
    QList<Visible> shown;
    for (const QJsonObject& d : devices) {
        if (!SimDevice::onUsb(d) || pairOf(d) != pair)
            continue;
        const Chain c = SimDevice::usbPorts(d);
        // Every proper prefix of a chain becomes a hub, and each parent's port count is the larger
        // of 4 and the highest port used under it: chain [6,2] makes hub [6], gives the root 6
        // ports and hub [6] 4. A device that visible hides still creates its hubs.
        for (int i = 0; i < c.size(); ++i) {
            const Chain parent = c.mid(0, i);
            if (!parent.isEmpty())
                hubs.insert(parent);
            ports[parent] = qMax(ports.value(parent, 4), c.at(i));
        }
        Visible v;
        if (visible(d, &v))
            shown.append(v);
    }
    QList<Chain> hubList(hubs.begin(), hubs.end());
    std::sort(hubList.begin(), hubList.end());
    std::sort(shown.begin(), shown.end(), [](const Visible& x, const Visible& y) { return x.chain < y.chain; });
    BusSide low(b, 2 * pair + 1, pair, false), high(b, 2 * pair + 2, pair, true);
    // Hubs appear on both sides, while a device appears only on the side matching its speed; a
    // device whose chain equals a hub's chain is not drawn, the hub taking that place.
    for (BusSide* side : {&low, &high}) {
        side->root(ports.value({}, 4));
        QMap<Chain, int> devnums;
        QList<Chain> all = hubList;
        for (const Visible& v : shown)
            if (v.superSpeed == side->superSpeed && !hubs.contains(v.chain))
                all.append(v.chain);
        std::sort(all.begin(), all.end());
        // Device numbers are per side and follow sorted chain order from 2, after the root's 1:
        // hub [1] and a device at [1,3] get 2 and 3.
        for (int i = 0; i < all.size(); ++i)
            devnums.insert(all.at(i), i + 2);
        for (const Chain& h : hubList)
            side->hub(h, devnums.value(h), ports.value(h, 4));
        for (const Visible& v : shown)
            if (v.superSpeed == side->superSpeed && !hubs.contains(v.chain))
                side->device(v, devnums.value(v.chain));
    }
    // Companion ports point at each other.
    QList<Chain> portChains;
    // Every port of the root and of each hub gets a peer link to the same port on the other side,
    // whether or not anything is plugged into it.
    for (int p = 1; p <= ports.value({}, 4); ++p)
        portChains.append(Chain{p});
    for (const Chain& h : hubList)
        for (int p = 1; p <= ports.value(h, 4); ++p)
            portChains.append(h + Chain{p});
    for (const Chain& c : portChains) {
        b.link(low.portDir(c) + QStringLiteral("/peer"), high.portDir(c));
        b.link(high.portDir(c) + QStringLiteral("/peer"), low.portDir(c));
    }
}

// The link flag is hashed between key and content, so a file and a link with equal content give
// different signatures.
QByteArray signature(const UsbTree::Map& map)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        hash.addData(it.key().toUtf8());
        hash.addData(it.value().link ? "\1" : "\2");
        hash.addData(it.value().content);
    }
    return hash.result().toHex();
}

// Parent directories are created as needed; a file that cannot be opened or written throws
// BadState.
void write(const QString& root, const UsbTree::Map& map)
{
    QDir dir;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QString path = root + QLatin1Char('/') + it.key();
        dir.mkpath(path.section(QLatin1Char('/'), 0, -2));
        if (it.value().link) {
            QFile::link(QString::fromUtf8(it.value().content), path);
        } else {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly) || f.write(it.value().content) < 0)
                throw DevsimError{DevsimExit::BadState, QStringLiteral("cannot write %1").arg(path)};
        }
    }
}

// A missing usb.gen file counts as generation 0.
int readGeneration(const DevsimState& state)
{
    QFile f(state.path(QStringLiteral("usb.gen")));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
}

void writeSmall(const QString& file, const QByteArray& content)
{
    DevsimState::writeAtomic(file, content);
}
}

UsbTree::Map UsbTree::build(const QList<QJsonObject>& devices)
{
    Builder b;
    // Pair 0 is always built, so buses 1 and 2 exist even when no device is on USB.
    QSet<int> pairs{0};
    for (const QJsonObject& d : devices)
        if (SimDevice::onUsb(d))
            pairs.insert(pairOf(d));
    QList<int> sorted(pairs.begin(), pairs.end());
    std::sort(sorted.begin(), sorted.end());
    for (int p : sorted)
        buildPair(b, p, devices);
    return b.map;
}

// Empty for non-USB devices; otherwise the compact usb object joined with what visible reports, so
// it changes when the usb settings or the shown identity change. Modes that show nothing end in
// "|hidden".
QByteArray UsbTree::visibleKey(const QJsonObject& device)
{
    if (!SimDevice::onUsb(device))
        return QByteArray();
    QByteArray key = QJsonDocument(device.value(QLatin1String("usb")).toObject()).toJson(QJsonDocument::Compact);
    Visible v;
    if (!visible(device, &v))
        return key + "|hidden";
    key += '|' + v.vidPid.toUtf8() + '|' + v.serial.toUtf8() + '|' + v.product.toUtf8() + '|' + v.manufacturer.toUtf8();
    for (const QByteArray& i : std::as_const(v.interfaces))
        key += '|' + i;
    return key;
}

namespace {
// The render counters: "usb.want" counts renders asked for, "usb.done" holds
// the count that the last render covered.
qint64 readCounter(const DevsimState& state, const QString& name)
{
    return state.readRaw(name).trimmed().toLongLong();
}

void renderNow(const DevsimState& state)
{
    const World world(state);
    UsbTree::Map map = UsbTree::build(world.allDevices());
    const QByteArray sig = signature(map);
    // Nothing is rewritten when the signature matches the last one recorded and the usb link
    // exists.
    if (state.readRaw(QStringLiteral("usb.sig")) == sig && QFileInfo::exists(state.path(QStringLiteral("usb"))))
        return;
    const int gen = readGeneration(state) + 1;
    // The generation marker is added after signing, so it never affects change detection, yet it
    // differs in each written generation.
    map.insert(QStringLiteral(".changed"), {false, QByteArray::number(gen) + '\n'});
    const QString genName = QStringLiteral("usb.%1").arg(gen);
    // Clears any leftover directory for this generation before writing into it.
    QDir(state.path(genName)).removeRecursively();
    write(state.path(genName), map);
    // The new generation is linked as usb.new with a relative target and renamed over "usb", so
    // readers see either the old tree or the new one, never a half-written one.
    const QString tmpLink = state.path(QStringLiteral("usb.new"));
    QFile::remove(tmpLink);
    if (!QFile::link(genName, tmpLink)
        || std::rename(QFile::encodeName(tmpLink).constData(), QFile::encodeName(state.path(QStringLiteral("usb"))).constData()) != 0)
        throw DevsimError{DevsimExit::BadState, QStringLiteral("cannot swap the usb tree in %1").arg(state.root())};
    // Generation and signature are recorded only after the swap succeeds, so a failure leaves the
    // previous record in place.
    writeSmall(state.path(QStringLiteral("usb.gen")), QByteArray::number(gen));
    writeSmall(state.path(QStringLiteral("usb.sig")), sig);
    // Keeps the newest three generations: counting down from gen-3 it deletes until the first
    // missing one, so gen 7 removes usb.4, usb.3 and so on.
    for (int old = gen - 3; old > 0 && QFileInfo::exists(state.path(QStringLiteral("usb.%1").arg(old))); --old)
        QDir(state.path(QStringLiteral("usb.%1").arg(old))).removeRecursively();
}
}

// True when a tree exists and its recorded signature equals what build produces for these devices
// now.
bool UsbTree::shows(const DevsimState& state, const QList<QJsonObject>& devices)
{
    return QFileInfo::exists(state.path(QStringLiteral("usb")))
        && state.readRaw(QStringLiteral("usb.sig")) == signature(build(devices));
}

// A ticket is drawn under the usb.want lock, then the render runs under the usb lock. usb.done is
// set to the want count read before rendering, so every ticket up to it is covered: A draws 5 and
// B draws 6, A renders and writes done 6, and B then sees 6 ≥ 6 and returns without rendering.
void UsbTree::render(const DevsimState& state)
{
    qint64 ticket = 0;
    {
        StateLock lock(state, QStringLiteral("usb.want"));
        ticket = readCounter(state, QStringLiteral("usb.want")) + 1;
        writeSmall(state.path(QStringLiteral("usb.want")), QByteArray::number(ticket));
    }
    StateLock lock(state, QStringLiteral("usb"));
    // A render that started after this ticket was drawn saw this change.
    if (readCounter(state, QStringLiteral("usb.done")) >= ticket)
        return;
    const qint64 covers = readCounter(state, QStringLiteral("usb.want"));
    renderNow(state);
    writeSmall(state.path(QStringLiteral("usb.done")), QByteArray::number(covers));
}
