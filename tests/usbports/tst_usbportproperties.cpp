// Port-properties queries of libUSBBnx against fake sysfs trees.
#include "FakeUsbTree.h"
#include "USBBnx.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Thread-local, so each worker thread in eightThreadsQueryAtOnce gathers only its own texts. init
// clears only the main thread's list.
thread_local QStringList t_texts;

void collect(const char *text)
{
    t_texts << QString::fromLatin1(text);
}

// Owns one allocated record and frees it on scope exit. Copying is deleted so two owners never
// free the same pointer.
struct OwnedRecord
{
    USBPortProperties *p = BnxUSB_allocUSBPortProperties();
    OwnedRecord() = default;
    OwnedRecord(const OwnedRecord &) = delete;
    OwnedRecord &operator=(const OwnedRecord &) = delete;
    ~OwnedRecord() { BnxUSB_freeUSBPortProperties(p); }
};

// Values above 127 wrap through char, so 0xDE and similar land as single raw bytes.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// Whole-record view, used to compare two records byte for byte, padding included.
QByteArray rawOf(const USBPortProperties *r)
{
    return QByteArray(reinterpret_cast<const char *>(r), int(sizeof *r));
}

bool allZero(const USBPortProperties *r)
{
    const QByteArray raw = rawOf(r);
    return std::all_of(raw.begin(), raw.end(), [](char c) { return c == 0; });
}

QByteArray chainOf(const USBPortProperties *r)
{
    return QByteArray(reinterpret_cast<const char *>(r->portChain), r->chainLength);
}

// Cut to chainLength as well, since both chains share that one length field.
QByteArray companionOf(const USBPortProperties *r)
{
    return QByteArray(reinterpret_cast<const char *>(r->companionChain), r->chainLength);
}

// Checks entries from index from to 14 in both chains, the 15 slots a chain can hold, so a shorter
// query left nothing behind.
bool companionTailZero(const USBPortProperties *r, int from)
{
    for (int i = from; i < 15; ++i) {
        if (r->companionChain[i] != 0 || r->portChain[i] != 0)
            return false;
    }
    return true;
}

quint64 locationOf(const USBPortProperties *r)
{
    return quint64(r->locationHigh) << 32 | r->locationLow;
}

// The length goes by pointer; lengthBelowTwoTouchesNothing checks the library leaves it unchanged.
int queryPath(const QByteArray &path, USBPortProperties *r, USBLogCallback cb = collect)
{
    uint8_t length = uint8_t(path.size());
    return BnxUSB_getUSBPortProperties(reinterpret_cast<const uint8_t *>(path.constData()),
                                       &length, r, cb);
}

// The Latin-1 temporaries live until the call returns, so the C strings stay valid for the whole
// query.
int queryName(const QString &address, const QString &name, USBPortProperties *r,
              USBLogCallback cb = collect)
{
    return BnxUSB_getUSBPortPropertiesFromAddress(address.toLatin1().constData(),
                                                  name.toLatin1().constData(), r, cb);
}

// chainName(1, 3) gives "1-1.2.3": one hub level per dotted port.
QString chainName(int bus, int levels)
{
    QStringList ports;
    for (int i = 1; i <= levels; ++i)
        ports << QString::number(i);
    return QString("%1-%2").arg(bus).arg(ports.join('.'));
}

// "1-3.2" gives "2" and "1-4" gives "4", the address a name query expects.
QString lastPort(const QString &name)
{
    return name.section(QRegularExpression("[-.]"), -1);
}

} // namespace

// Lets Layout serve as a data-driven column.
Q_DECLARE_METATYPE(FakeUsbTree::Layout)

class tst_UsbPortProperties : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Numbers the subfolders so every test gets a root no earlier tree has used.
    int m_trees = 0;

    // A fresh empty tree that the library reads from now on.
    FakeUsbTree newTree(FakeUsbTree::Layout layout = FakeUsbTree::Flat)
    {
        const QString root = m_dir.path() + QString("/tree%1").arg(++m_trees);
        // Each new tree redirects the library, so queries always read the most recently created
        // tree.
        qputenv("BNXUSB_SYSFS_ROOT", root.toLocal8Bit());
        return FakeUsbTree(root, layout);
    }

    // One USB 2 bus with hubs, devices and an empty port; and bus 16.
    FakeUsbTree usb2Tree()
    {
        // Bus 16 maps to root hub index 15 in paths, i.e. index is bus minus one.
        FakeUsbTree tree = newTree();
        tree.addRootHub(1, 4);
        tree.addHub("1-2", 4);
        tree.addHub("1-2.3", 4);
        tree.addDevice("1-2.3.4");
        tree.addHub("1-3", 4);
        tree.addDevice("1-3.2");
        tree.addDevice("1-4", "12");
        tree.addRootHub(16, 16);
        tree.addDevice("16-16", "1.5");
        return tree;
    }

    // An xHCI pair: USB 2 bus 1 (ports 5, 6 paired with SuperSpeed bus 2
    // ports 1, 2; port 3 USB 2 only) and a USB 3 hub on connector 6.
    FakeUsbTree usb3Tree(FakeUsbTree::Layout layout = FakeUsbTree::Flat)
    {
        FakeUsbTree tree = newTree(layout);
        tree.addRootHub(1, 6);
        tree.addRootHub(2, 3, "5000");
        // Links the USB 2 port and the SuperSpeed port as peers, which the library follows to
        // build companion chains.
        tree.pair("usb1-port5", "usb2-port1");
        tree.pair("usb1-port6", "usb2-port2");
        tree.addHub("1-6", 4);
        tree.addHub("2-2", 4, "5000");
        for (int port = 1; port <= 4; ++port)
            tree.pair(QString("1-6-port%1").arg(port), QString("2-2-port%1").arg(port));
        return tree;
    }

    // A refused query must return 0, leave the fresh record all zero and report exactly one text
    // containing the given fragment.
    void expectRefused(const QString &address, const QString &name, const QString &text)
    {
        OwnedRecord record;
        t_texts.clear();
        QCOMPARE(queryName(address, name, record.p), 0);
        QVERIFY(allZero(record.p));
        QCOMPARE(t_texts.size(), 1);
        QVERIFY2(t_texts.first().contains(text), qPrintable(t_texts.first()));
    }

private slots:
    // Clears the main thread's collected texts before every test so texts from earlier tests do
    // not count.
    void init() { t_texts.clear(); }

    // Device 1-3.2 on path {0, 3, 2} is high speed, connected and has no companion; the record
    // must not depend on host byte order.
    void recordIs56BytesLittleEndian()
    {
        usb2Tree();
        OwnedRecord record;
        QVERIFY(record.p);
        QVERIFY(allZero(record.p));
        QCOMPARE(queryPath(bytes({0, 3, 2}), record.p), 1);
        const QByteArray raw = rawOf(record.p);
        QCOMPARE(raw.size(), 56);
        // The port chain starts at offset 0, and its slots past the length stay zero.
        QCOMPARE(raw.left(4), bytes({0, 3, 2, 0}));
        // Offsets 30 and 31 hold chain length 3 followed by a zero byte.
        QCOMPARE(raw.mid(30, 2), bytes({3, 0}));
        // Location bytes for {0, 3, 2}: byte 0 is 0x02 (root 0, port 3 - 1), byte 1 is 0x10 (port
        // 2 - 1 in the high nibble) and byte 7 is 0x02 (length - 1). Read little-endian, that is
        // low 0x1002 and high 0x02000000.
        QCOMPARE(raw.mid(32, 8), bytes({0x02, 0x10, 0, 0, 0, 0, 0, 0x02}));
        // The next three 4-byte words read 0, 1 and 1 for this device without companion at high
        // speed, connected; the last word stays zero.
        QCOMPARE(raw.mid(40, 4), bytes({0, 0, 0, 0}));
        QCOMPARE(raw.mid(44, 4), bytes({1, 0, 0, 0}));
        QCOMPARE(raw.mid(48, 4), bytes({1, 0, 0, 0}));
        QCOMPARE(raw.mid(52, 4), bytes({0, 0, 0, 0}));
        BnxUSB_freeUSBPortProperties(nullptr);
    }

    // For {0, 2, 3, 4}: byte 0 is 0x01, byte 1 is 0x23 (ports 3 - 1 and 4 - 1), giving low 0x2301
    // and high 0x03000000 from length 4. Full and low speed give class 0, 480 gives class 1.
    void pathQuery_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<uint>("low");
        QTest::addColumn<uint>("high");
        QTest::addColumn<int>("speedClass");
        QTest::addColumn<int>("connected");
        QTest::newRow("root 0, port 3, port 2")
            << bytes({0, 3, 2}) << "1-3.2" << 0x00001002u << 0x02000000u << 1 << 1;
        QTest::newRow("full speed on a root port")
            << bytes({0, 4}) << "1-4" << 0x00000003u << 0x01000000u << 0 << 1;
        QTest::newRow("behind two hubs")
            << bytes({0, 2, 3, 4}) << "1-2.3.4" << 0x00002301u << 0x03000000u << 1 << 1;
        // An empty port still succeeds with connected 0 and has no name to query by.
        QTest::newRow("empty port") << bytes({0, 1}) << "" << 0x00000000u << 0x01000000u << 0 << 0;
        // Root index 15 and port 16 - 1 = 15 fill byte 0 with 0xff.
        QTest::newRow("root hub index 15, port 16, low speed")
            << bytes({15, 16}) << "16-16" << 0x000000ffu << 0x01000000u << 0 << 1;
    }

    void pathQuery()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, name);
        usb2Tree();
        OwnedRecord record;
        QCOMPARE(queryPath(path, record.p), 1);
        QCOMPARE(chainOf(record.p), path);
        QCOMPARE(int(record.p->chainLength), path.size());
        QTEST(uint(record.p->locationLow), "low");
        QTEST(uint(record.p->locationHigh), "high");
        QTEST(int(record.p->speedClass), "speedClass");
        QTEST(int(record.p->connected), "connected");
        QCOMPARE(record.p->companionValid, 0);
        // Without a USB 3 twin the companion chain is zero-filled across the chain length.
        QCOMPARE(companionOf(record.p), QByteArray(path.size(), 0));
        QVERIFY(t_texts.isEmpty());
        if (name.isEmpty())
            return;
        OwnedRecord byName;
        // Querying by name with the last port as address must yield the very same bytes as the
        // path query.
        QCOMPARE(queryName(QString::number(path.back()), name, byName.p), 1);
        QCOMPARE(rawOf(byName.p), rawOf(record.p));
    }

    // Thirteen hubs with 14 ports each stack to a device at depth 14, so the path has the full 15
    // entries.
    void fifteenEntryPath()
    {
        FakeUsbTree tree = newTree();
        tree.addRootHub(1, 1);
        for (int level = 1; level <= 13; ++level)
            tree.addHub(chainName(1, level), 14);
        const QString device = chainName(1, 14);
        tree.addDevice(device);
        QByteArray path = bytes({0});
        for (int port = 1; port <= 14; ++port)
            path.append(char(port));
        OwnedRecord record;
        QCOMPARE(queryPath(path, record.p), 1);
        QCOMPARE(int(record.p->chainLength), 15);
        QCOMPARE(chainOf(record.p), path);
        // Ports 1 to 14 become nibbles 0 to 13, two per byte after byte 0. Byte 7 is 0xDE: port 14
        // - 1 = 13 in its high nibble and length 15 - 1 = 14 in its low nibble.
        QCOMPARE(record.p->locationLow, 0x56341200u);
        QCOMPARE(record.p->locationHigh, 0xDEBC9A78u);
        QCOMPARE(record.p->locationHigh >> 24 & 0x0f, 14u);
        OwnedRecord byName;
        QCOMPARE(queryName("14", device, byName.p), 1);
        QCOMPARE(rawOf(byName.p), rawOf(record.p));
    }

    // The companion chain uses the SuperSpeed bus, root index 1, with its own port numbers, e.g.
    // USB 2 port 5 pairs with SuperSpeed port 1.
    void usb3DeviceAndUsb2TwinShareLocation_data()
    {
        QTest::addColumn<FakeUsbTree::Layout>("layout");
        QTest::addColumn<QString>("superSpeedName");
        QTest::addColumn<QString>("highSpeedName");
        QTest::addColumn<QByteArray>("chain");
        QTest::addColumn<QByteArray>("companion");
        QTest::newRow("root connector, companion port numbered apart")
            << FakeUsbTree::Flat << "2-1" << "1-5" << bytes({0, 5}) << bytes({1, 1});
        QTest::newRow("behind a USB 3 hub")
            << FakeUsbTree::Flat << "2-2.3" << "1-6.3" << bytes({0, 6, 3}) << bytes({1, 2, 3});
        QTest::newRow("behind a USB 3 hub, kernel folder layout")
            << FakeUsbTree::Nested << "2-2.3" << "1-6.3" << bytes({0, 6, 3}) << bytes({1, 2, 3});
    }

    void usb3DeviceAndUsb2TwinShareLocation()
    {
        QFETCH(FakeUsbTree::Layout, layout);
        QFETCH(QString, superSpeedName);
        QFETCH(QString, highSpeedName);
        QFETCH(QByteArray, chain);
        QFETCH(QByteArray, companion);

        // The same device is reached by SuperSpeed name, by its USB 2 chain and by its companion
        // chain, and all three must agree.
        FakeUsbTree superTree = usb3Tree(layout);
        superTree.addDevice(superSpeedName, "5000");
        OwnedRecord atSuperSpeed, byUsb2Path, bySuperSpeedPath;
        QCOMPARE(queryName(lastPort(superSpeedName), superSpeedName, atSuperSpeed.p), 1);
        QCOMPARE(queryPath(chain, byUsb2Path.p), 1);
        QCOMPARE(queryPath(companion, bySuperSpeedPath.p), 1);

        // A second tree replaces the library's root. The first three records are already filled,
        // and the high-speed twin is read from this tree.
        FakeUsbTree highTree = usb3Tree(layout);
        highTree.addDevice(highSpeedName, "480");
        OwnedRecord atHighSpeed;
        QCOMPARE(queryName(lastPort(highSpeedName), highSpeedName, atHighSpeed.p), 1);

        QVERIFY2(t_texts.isEmpty(), qPrintable(t_texts.join('\n')));
        for (const OwnedRecord *r : {&atSuperSpeed, &byUsb2Path, &bySuperSpeedPath, &atHighSpeed}) {
            QCOMPARE(chainOf(r->p), chain);
            QCOMPARE(companionOf(r->p), companion);
            QCOMPARE(r->p->companionValid, 1);
            QCOMPARE(r->p->connected, 1);
            QCOMPARE(locationOf(r->p), locationOf(atHighSpeed.p));
        }
        // A query by USB 2 path still reports class 2, because the device at that connector is
        // SuperSpeed.
        QCOMPARE(atSuperSpeed.p->speedClass, 2);
        QCOMPARE(byUsb2Path.p->speedClass, 2);
        QCOMPARE(bySuperSpeedPath.p->speedClass, 2);
        QCOMPARE(atHighSpeed.p->speedClass, 1);
    }

    // Port 3 has no peer. Hub 1-5 is built without a SuperSpeed speed, and its ports are not
    // paired, so devices behind it have no companion though port 5 does.
    void usb2OnlyPort_data()
    {
        QTest::addColumn<QString>("hub");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QByteArray>("chain");
        QTest::newRow("USB 2-only root port") << "" << "1-3" << bytes({0, 3});
        QTest::newRow("USB 2 hub on a USB 3 connector") << "1-5" << "1-5.2" << bytes({0, 5, 2});
    }

    void usb2OnlyPort()
    {
        QFETCH(QString, hub);
        QFETCH(QString, device);
        QFETCH(QByteArray, chain);
        FakeUsbTree tree = usb3Tree();
        if (!hub.isEmpty())
            tree.addHub(hub, 4);
        tree.addDevice(device);
        // Pass 0 queries by name, pass 1 by path; both must give the same result.
        for (int pass = 0; pass < 2; ++pass) {
            OwnedRecord record;
            QCOMPARE(pass ? queryPath(chain, record.p)
                          : queryName(QString::number(chain.back()), device, record.p),
                     1);
            QCOMPARE(chainOf(record.p), chain);
            QCOMPARE(record.p->companionValid, 0);
            QCOMPARE(companionOf(record.p), QByteArray(chain.size(), 0));
            QCOMPARE(record.p->speedClass, 1);
        }
        QVERIFY(t_texts.isEmpty());
    }

    // SuperSpeed port 3 on bus 2 has no USB 2 peer, so its own chain also serves as companion and
    // is marked valid.
    void superSpeedPortWithoutUsb2Companion()
    {
        FakeUsbTree tree = usb3Tree();
        tree.addDevice("2-3", "10000");
        OwnedRecord record;
        QCOMPARE(queryName("3", "2-3", record.p), 1);
        QCOMPARE(chainOf(record.p), bytes({1, 3}));
        QCOMPARE(companionOf(record.p), bytes({1, 3}));
        QCOMPARE(record.p->companionValid, 1);
        QCOMPARE(record.p->speedClass, 2);
        // No USB 2 port has this identity: bus 2 is not a USB 2 bus.
        OwnedRecord usb2;
        // Path {0, 3} is USB 2 port 3 on bus 1, a different port, so its location must differ.
        QCOMPARE(queryPath(bytes({0, 3}), usb2.p), 1);
        QVERIFY(locationOf(usb2.p) != locationOf(record.p));
    }

    void reusedRecordKeepsNoStaleCompanion()
    {
        FakeUsbTree tree = usb3Tree();
        tree.addDevice("2-2.3", "5000");
        tree.addDevice("1-3");
        OwnedRecord record;
        QCOMPARE(queryName("3", "2-2.3", record.p), 1);
        QCOMPARE(record.p->companionValid, 1);
        const QByteArray afterSuperSpeed = rawOf(record.p);
        // Address 4 does not match device 1-3, and a failed query leaves the earlier result in the
        // record unchanged rather than zeroing it.
        QCOMPARE(queryName("4", "1-3", record.p), 0); // failure: record as it was
        QCOMPARE(rawOf(record.p), afterSuperSpeed);
        QCOMPARE(queryName("3", "1-3", record.p), 1);
        QCOMPARE(record.p->companionValid, 0);
        // A later successful query clears companion and port entries beyond its own length too, so
        // nothing from the deeper SuperSpeed chain remains.
        QVERIFY(companionTailZero(record.p, 2));
        QCOMPARE(companionOf(record.p), QByteArray(2, 0));
    }

    void lengthBelowTwoTouchesNothing_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("0") << 0;
        QTest::newRow("1") << 1;
    }

    void lengthBelowTwoTouchesNothing()
    {
        QFETCH(int, length);
        usb2Tree();
        USBPortProperties record;
        // Filling with 0xA5 makes any write by the library visible in the byte comparison.
        std::memset(&record, 0xA5, sizeof record);
        const QByteArray before = rawOf(&record);
        const uint8_t path[] = {0, 3, 2};
        uint8_t len = uint8_t(length);
        QCOMPARE(BnxUSB_getUSBPortProperties(path, &len, &record, collect), 0);
        QCOMPARE(rawOf(&record), before);
        QCOMPARE(int(len), length);
        QVERIFY(t_texts.isEmpty());
    }

    // Each null argument makes a query return 0 silently and write nothing; the final valid call
    // shows no state was left behind.
    void nullArguments()
    {
        usb2Tree();
        const uint8_t path[] = {0, 3, 2};
        uint8_t len = 3;
        OwnedRecord record;
        QCOMPARE(BnxUSB_getUSBPortProperties(path, &len, nullptr, collect), 0);
        QCOMPARE(BnxUSB_getUSBPortProperties(nullptr, &len, record.p, collect), 0);
        QCOMPARE(BnxUSB_getUSBPortProperties(path, nullptr, record.p, collect), 0);
        QCOMPARE(BnxUSB_getUSBPortPropertiesFromAddress("2", "1-3.2", nullptr, collect), 0);
        QCOMPARE(BnxUSB_getUSBPortPropertiesFromAddress(nullptr, "1-3.2", record.p, collect), 0);
        QCOMPARE(BnxUSB_getUSBPortPropertiesFromAddress("2", nullptr, record.p, collect), 0);
        QVERIFY(allZero(record.p));
        QVERIFY(t_texts.isEmpty());
        QCOMPARE(BnxUSB_getUSBPortProperties(path, &len, record.p, collect), 1);
    }

    void nullCallbackChangesNoResult()
    {
        FakeUsbTree tree = usb2Tree();
        // 1-4 is not on the path {0, 2, 3, 4}, so removing its speed file only affects the name
        // query further down.
        tree.removeAttribute("1-4", "speed");
        OwnedRecord withCallback, without;
        QCOMPARE(queryPath(bytes({0, 2, 3, 4}), withCallback.p, collect), 1);
        QCOMPARE(queryPath(bytes({0, 2, 3, 4}), without.p, nullptr), 1);
        QCOMPARE(rawOf(without.p), rawOf(withCallback.p));
        OwnedRecord failing;
        // These three fail with a null callback for different reasons: missing speed file, bad
        // name and port 17. None may crash or reach collect.
        QCOMPARE(queryName("4", "1-4", failing.p, nullptr), 0);
        QCOMPARE(queryName("4", "1-2/..", failing.p, nullptr), 0);
        QCOMPARE(queryPath(bytes({0, 17}), failing.p, nullptr), 0);
        QVERIFY(allZero(failing.p));
        QVERIFY(t_texts.isEmpty());
        // The same failure with a callback reports one text, so the earlier silence came from the
        // null callback alone.
        QCOMPARE(queryName("4", "1-4", failing.p, collect), 0);
        QCOMPARE(t_texts.size(), 1);
    }

    // Packing allows ports 1 to 16, root indices 0 to 15 and at most 15 entries; each limit is
    // refused with its own text.
    void unencodableChainIsRefused_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("text");
        QTest::newRow("port 17 on a root hub")
            << "17" << "1-17" << bytes({0, 17}) << "USB location cannot be packed (port 17, only 1 to 16 fit)";
        QTest::newRow("port 0") << "0" << "1-0" << bytes({0, 0})
                                << "USB location cannot be packed (port 0, only 1 to 16 fit)";
        QTest::newRow("root hub index 16")
            << "1" << "17-1" << bytes({16, 1}) << "USB location cannot be packed (root hub index 16, only 0 to 15 fit)";
        // Device 6-1 is SuperSpeed on bus 6, but its peer is USB 2 port 17 on bus 5. The location
        // comes from the USB 2 side, so port 17 is what gets refused.
        QTest::newRow("USB 2 companion is port 17")
            << "1" << "6-1" << bytes({5, 1}) << "USB location cannot be packed (port 17, only 1 to 16 fit)";
        QByteArray sixteen = bytes({0});
        sixteen.append(QByteArray(15, 1));
        // Root 0 plus fifteen ports numbered 1 make 16 entries, one more than fits.
        QTest::newRow("16 entries") << "1" << "1-1.1.1.1.1.1.1.1.1.1.1.1.1.1.1" << sixteen
                                    << "USB location cannot be packed (16 entries, at most 15)";
    }

    void unencodableChainIsRefused()
    {
        QFETCH(QString, address);
        QFETCH(QString, name);
        QFETCH(QByteArray, path);
        QFETCH(QString, text);
        // One tree holds every row's setup, so each row only picks its address, name and path.
        FakeUsbTree tree = newTree();
        tree.addRootHub(1, 17);
        tree.addDevice("1-17");
        tree.addHub("1-1", 1);
        tree.addRootHub(17, 1);
        tree.addDevice("17-1");
        tree.addRootHub(5, 17);
        tree.addRootHub(6, 1, "5000");
        tree.pair("usb5-port17", "usb6-port1");
        tree.addDevice("6-1", "5000");
        // The name query and the path query must each refuse with the same single text.
        expectRefused(address, name, text);
        OwnedRecord record;
        t_texts.clear();
        QCOMPARE(queryPath(path, record.p), 0);
        QVERIFY(allZero(record.p));
        QCOMPARE(t_texts, QStringList{text});
    }

    void brokenPeerIsRefused_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("peerText");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        // Peer errors name the port's peer link relative to the devices folder.
        const QString prefix = "Fail to retreive USB port connector properties data (CF sys) (";
        QTest::newRow("dangling") << "usb1-port2" << "../../2-0:1.0/usb2-port9" << "1-2"
                                  << prefix + "No such file or directory: 1-0:1.0/usb1-port2/peer)";
        QTest::newRow("not a port folder") << "usb1-port2" << "../../2-0:1.0" << "1-2"
                                           << prefix + "Invalid argument: 1-0:1.0/usb1-port2/peer)";
        QTest::newRow("same bus") << "usb1-port2" << "../usb1-port1" << "1-2"
                                  << prefix + "Invalid argument: 1-0:1.0/usb1-port2/peer)";
        // Hub 1-1 sits on USB 2 port 1, whose twin holds hub 2-1, so a hub port linked under hub
        // 2-3 is refused.
        QTest::newRow("companion under another hub")
            << "1-1-port2" << "../../2-3:1.0/2-3-port2" << "1-1.2"
            << prefix + "Invalid argument: 1-1:1.0/1-1-port2/peer)";
    }

    void brokenPeerIsRefused()
    {
        QFETCH(QString, port);
        QFETCH(QString, peerText);
        QFETCH(QString, name);
        QFETCH(QString, text);
        FakeUsbTree tree = newTree();
        tree.addRootHub(1, 4);
        tree.addRootHub(2, 4, "5000");
        tree.pair("usb1-port1", "usb2-port1");
        tree.pair("usb1-port3", "usb2-port3");
        tree.addHub("1-1", 4);
        tree.addHub("2-1", 4, "5000");
        tree.addHub("2-3", 4, "5000");
        tree.addDevice("1-2");
        tree.addDevice("1-1.2");
        // Replaces the chosen port's peer link with the row's target text.
        tree.setPeerText(port, peerText);
        expectRefused(lastPort(name), name, text);
    }

    void missingOrBadSpeedIsRefused_data()
    {
        QTest::addColumn<QByteArray>("speed");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing speed file")
            << QByteArray() << "Fail to retreive node information EX data (No such file or directory: 1-2/speed)";
        QTest::newRow("speed is no number")
            << QByteArray("fast") << "Fail to retreive node information EX data (Invalid argument: 1-2/speed)";
    }

    void missingOrBadSpeedIsRefused()
    {
        QFETCH(QByteArray, speed);
        QFETCH(QString, text);
        FakeUsbTree tree = newTree();
        tree.addRootHub(1, 4);
        tree.addDevice("1-2");
        if (speed.isNull())
            tree.removeAttribute("1-2", "speed");
        else
            tree.writeAttribute("1-2", "speed", speed);
        expectRefused("2", "1-2", text);
        OwnedRecord record;
        t_texts.clear();
        QCOMPARE(queryPath(bytes({0, 2}), record.p), 0);
        QCOMPARE(t_texts, QStringList{text});
        QVERIFY(allZero(record.p));
    }

    void badDeviceNameIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        // Covers path escapes, empty parts, leading zeros, a trailing blank, port 256, the root
        // hub and interface folders, and a non-numeric bus; each is echoed in the text.
        for (const char *name : {"1-2/../1-3", "..", "../1-2", "1-2/..", "1-2..3", "/1-2", "1-2/",
                                 "usb1", "1-0:1.0", "", "1-02", "1-2.", "1-2 ", "1-256", "x-2"})
            QTest::newRow(name[0] ? name : "empty") << QString(name);
    }

    void badDeviceNameIsRefused()
    {
        QFETCH(QString, name);
        FakeUsbTree tree = usb2Tree();
        tree.addDevice("1-1");
        expectRefused("2", name, "Invalid USB device name (" + name + ")");
    }

    void addressAndName_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("text");
        // The address is read from its leading digits: zeros are accepted and text after the
        // number is ignored.
        QTest::newRow("port") << "2" << "";
        QTest::newRow("leading zeros") << "0002" << "";
        QTest::newRow("number then text") << "2.Hub_#0001" << "";
        QTest::newRow("other port") << "3" << "USB address does not match device name (address 3, device 1-3.2)";
        // An oversized number still fails the match, and the text shows it capped at 999999.
        QTest::newRow("huge number") << "99999999999999999999"
                                     << "USB address does not match device name (address 999999, device 1-3.2)";
        QTest::newRow("empty") << "" << "Invalid USB address ()";
        QTest::newRow("no number") << "Port_2" << "Invalid USB address (Port_2)";
        // A leading blank makes the address invalid instead of being skipped.
        QTest::newRow("blank first") << " 2" << "Invalid USB address ( 2)";
    }

    void addressAndName()
    {
        QFETCH(QString, address);
        QFETCH(QString, text);
        usb2Tree();
        if (!text.isEmpty()) {
            expectRefused(address, "1-3.2", text);
            return;
        }
        OwnedRecord record;
        QCOMPARE(queryName(address, "1-3.2", record.p), 1);
        QCOMPARE(chainOf(record.p), bytes({0, 3, 2}));
    }

    // Each of these returns 0 without any text: the device, the root hub or the hub at an inner
    // port is missing.
    void quietFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("device not present") << "1-1" << QByteArray();
        QTest::newRow("no such root hub") << "3-1" << bytes({2, 1});
        QTest::newRow("port of a device that is no hub") << "1-4.1" << bytes({0, 4, 1});
        QTest::newRow("no hub at an inner port") << "1-1.2" << bytes({0, 1, 2});
    }

    void quietFailures()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, path);
        usb2Tree();
        OwnedRecord record;
        QCOMPARE(queryName(lastPort(name), name, record.p), 0);
        if (!path.isEmpty())
            QCOMPARE(queryPath(path, record.p), 0);
        QVERIFY(allZero(record.p));
        QVERIFY2(t_texts.isEmpty(), qPrintable(t_texts.join('\n')));
    }

    // Unlike quietFailures, hub 1-3 exists but has no port 9, and that failure is reported.
    void missingPortOfAHubIsReported()
    {
        usb2Tree();
        OwnedRecord record;
        QCOMPARE(queryPath(bytes({0, 3, 9}), record.p), 0);
        QCOMPARE(t_texts, QStringList{"Fail to retreive node information EX data (No such file or "
                                      "directory: 1-3:1.0/1-3-port9)"});
        QVERIFY(allZero(record.p));
    }

    // Reports 1 only for trees that contain peer links, in both layouts, and 0 when the root
    // folder does not exist.
    void isActivatedFollowsPeerLinks()
    {
        usb2Tree();
        QCOMPARE(BnxUSB_isActivated(), 0);
        usb3Tree();
        QCOMPARE(BnxUSB_isActivated(), 1);
        usb3Tree(FakeUsbTree::Nested);
        QCOMPARE(BnxUSB_isActivated(), 1);
        qputenv("BNXUSB_SYSFS_ROOT", (m_dir.path() + "/nowhere").toLocal8Bit());
        QCOMPARE(BnxUSB_isActivated(), 0);
    }

    void eightThreadsQueryAtOnce()
    {
        FakeUsbTree tree = usb3Tree();
        tree.addDevice("2-2.3", "5000");
        tree.addDevice("1-6.1");
        tree.addDevice("1-3", "12");
        tree.addDevice("2-1", "5000");
        struct Case
        {
            QString address, name;
            QByteArray path;
            QByteArray expected;
            int result;
        };
        std::vector<Case> cases = {{"3", "2-2.3", {}, {}, 0},   {"1", "1-6.1", {}, {}, 0},
                                   {"3", "1-3", {}, {}, 0},     {"1", "2-1", {}, {}, 0},
                                   {"", "", bytes({1, 2, 3}), {}, 0},
                                   {"", "", bytes({0, 6, 2}), {}, 0},
                                   {"2", "1-2/..", {}, {}, 0}, {"4", "1-3", {}, {}, 0}};
        // Expected results come from serial runs first. Failing cases expect an all-zero record
        // because each OwnedRecord starts zeroed.
        for (Case &c : cases) {
            OwnedRecord record;
            c.result = c.path.isEmpty() ? queryName(c.address, c.name, record.p)
                                        : queryPath(c.path, record.p);
            c.expected = rawOf(record.p);
        }
        QCOMPARE(cases[0].result, 1);
        QCOMPARE(cases[6].result, 0);
        // Names are converted once before the threads start, so each thread only reads them.
        const std::vector<std::string> names = [&] {
            std::vector<std::string> out;
            for (const Case &c : cases)
                out.push_back(c.name.toStdString());
            return out;
        }();

        std::atomic<int> mismatches{0};
        std::atomic<int> texts{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 400; ++i) {
                    // Each thread cycles through all eight cases, each starting at a different
                    // case.
                    const size_t k = size_t(i + t) % cases.size();
                    const Case &c = cases[k];
                    USBPortProperties record;
                    std::memset(&record, 0, sizeof record);
                    int result;
                    if (c.path.isEmpty()) {
                        const std::string address = c.address.toStdString();
                        result = BnxUSB_getUSBPortPropertiesFromAddress(
                            address.c_str(), names[k].c_str(), &record, collect);
                    } else {
                        uint8_t len = uint8_t(c.path.size());
                        result = BnxUSB_getUSBPortProperties(
                            reinterpret_cast<const uint8_t *>(c.path.constData()), &len, &record,
                            collect);
                    }
                    // Any difference in result or in any record byte counts as a mismatch.
                    if (result != c.result
                        || std::memcmp(&record, c.expected.constData(), sizeof record) != 0)
                        ++mismatches;
                }
                // Each thread adds its own thread-local texts, so texts from the serial runs on
                // the main thread are not counted.
                texts += int(t_texts.size());
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(mismatches.load(), 0);
        // Each case runs 8 * 400 / 8 = 400 times in all. Only the bad name "1-2/.." and the
        // mismatched address 4 report, so 400 * 2 = 800 texts are expected.
        QCOMPARE(texts.load(), 8 * 400 / int(cases.size()) * 2);
    }
};

QTEST_GUILESS_MAIN(tst_UsbPortProperties)
#include "tst_usbportproperties.moc"
