// The production scan's device lister over devsim's USB tree: the devices
// of an id pair as 32-bit hub locations and serials, and what it leaves out.

#include "FakeUsbDevices.h"
#include "TestFiles.h"

#include "DeviceLab.h"
#include "UsbDeviceHelper.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <memory>

namespace {

// Builds the device's "usb" field: the bus, its chain of port numbers from the root hub down, and
// a speed that defaults to 480, the USB 2 high-speed rate.
QJsonObject at(QList<int> ports, int bus = 1, int speed = 480)
{
    QJsonArray chain;
    for (int port : ports)
        chain.append(port);
    return QJsonObject{{"usb", QJsonObject{{"bus", bus}, {"ports", chain}, {"speed", speed}}}};
}

// Takes the fields by value and returns the copy with one more key, so calls can nest to add
// several keys to one device.
QJsonObject with(QJsonObject fields, const QString& key, const QJsonValue& value)
{
    fields.insert(key, value);
    return fields;
}

// "location serial" of every listed entry.
QStringList entries(const UsbHelperDeviceList& list)
{
    QStringList texts;
    // The location is printed in hex without padding, so a root nibble of 1 with port 3 reads
    // "13".
    for (int i = 0; i < list.count; ++i)
        texts << QStringLiteral("%1 %2")
                     .arg(list.entries[i].location, 0, 16)
                     .arg(QString::fromLatin1(list.entries[i].serial));
    return texts;
}

QStringList problemTexts(UsbDeviceHelper& helper)
{
    QStringList texts;
    for (const UsbDeviceHelper::Problem& problem : helper.takeProblems())
        texts << problem.text;
    return texts;
}

// Every list() call asks for the SoC pair first; tests choose the second pair from the Android
// vendor with one of the two product ids.
constexpr int SOC_VID = 0x8086;
constexpr int SOC_PID = 0xe005;
constexpr int ANDROID_VID = 0x8087;
constexpr int MOS_PID = 0x0a16;
constexpr int POS_PID = 0x09ef;

} // namespace

class TestUsbDeviceHelper : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void packLocation_data();
    void packLocation();
    void listsByIdPair();
    void fiftyDevicesAtMost();
    void rootHubsTheLocationCanHold();
    void portsThePackingCannotHold();
    void serials();

private:
    // Lists (SoC pair, other pair) afresh.
    void list(int vid, int pid);

    std::unique_ptr<DeviceLab> m_lab;
    std::unique_ptr<SysfsUsbDeviceHelper> m_helper;
    // Receives the first (SoC) pair's devices; m_second receives the pair given to list().
    std::unique_ptr<UsbHelperDeviceList> m_first;
    std::unique_ptr<UsbHelperDeviceList> m_second;
};

void TestUsbDeviceHelper::init()
{
    m_lab = std::make_unique<DeviceLab>();
    // A lab that fails to set up fails the test here, before the helper is pointed at its tree.
    QVERIFY(m_lab->isValid());
    // Set before the helper is built, so the helper reads devsim's USB tree rather than the system
    // one.
    qputenv("BNXUSB_SYSFS_ROOT", m_lab->usbRoot().toLocal8Bit());
    m_helper = std::make_unique<SysfsUsbDeviceHelper>();
    m_first = std::make_unique<UsbHelperDeviceList>();
    m_second = std::make_unique<UsbHelperDeviceList>();
}

void TestUsbDeviceHelper::cleanup()
{
    // The helper goes before the lab whose tree it reads; the variable is then cleared so the next
    // init starts from nothing. The lists stay until init replaces them.
    m_helper.reset();
    m_lab.reset();
    qunsetenv("BNXUSB_SYSFS_ROOT");
}

void TestUsbDeviceHelper::list(int vid, int pid)
{
    // Garbage where the lister must write.
    std::memset(m_first.get(), 0x5a, sizeof *m_first);
    // Any entry or count the lister leaves unwritten keeps the 0x5a filler and shows up as a
    // mismatch.
    std::memset(m_second.get(), 0x5a, sizeof *m_second);
    QCOMPARE(m_helper->getAllAvailableDevices(m_first.get(), SOC_VID, SOC_PID, m_second.get(), vid, pid), 1);
}

void TestUsbDeviceHelper::packLocation_data()
{
    QTest::addColumn<QList<int>>("chain");
    QTest::addColumn<bool>("packed");
    QTest::addColumn<uint>("location");
    // The root hub index plus one fills the top nibble, then each port takes one nibble in order:
    // {0, 3, 2} gives 1, 3, 2, that is 0x132.
    QTest::newRow("root 0, ports 3, 2") << QList<int>{0, 3, 2} << true << 0x132u;
    QTest::newRow("root 1, ports 4, 3") << QList<int>{1, 4, 3} << true << 0x243u;
    // Root 14 is the highest, giving nibble F, and seven ports fill the other seven nibbles of the
    // 32 bits.
    QTest::newRow("root 14, seven ports") << QList<int>{14, 1, 2, 3, 4, 5, 6, 7} << true << 0xF1234567u;
    QTest::newRow("port 15") << QList<int>{0, 15} << true << 0x1Fu;
    QTest::newRow("root hub alone") << QList<int>{0} << true << 0x1u;
    // Root 15 would need nibble 16, port 16 does not fit a nibble, port 0 is refused, and eight
    // ports would need a ninth nibble.
    QTest::newRow("root 15") << QList<int>{15, 1} << false << 0u;
    QTest::newRow("port 16") << QList<int>{0, 16} << false << 0u;
    QTest::newRow("port 0") << QList<int>{0, 0} << false << 0u;
    QTest::newRow("eight ports") << QList<int>{0, 1, 1, 1, 1, 1, 1, 1, 1} << false << 0u;
    QTest::newRow("empty") << QList<int>{} << false << 0u;
}

void TestUsbDeviceHelper::packLocation()
{
    QFETCH(QList<int>, chain);
    QFETCH(bool, packed);
    QFETCH(uint, location);
    QByteArray bytes;
    for (int value : chain)
        bytes.append(char(value));
    quint32 result = 0;
    QCOMPARE(UsbDeviceHelper::packLocation(reinterpret_cast<const quint8*>(bytes.constData()), int(bytes.size()),
                                           &result),
             packed);
    // The out value is only checked when packing succeeds.
    if (packed)
        QCOMPARE(result, location);
}

// Each list holds the devices of its pair, in the tree's order, with the
// root-hub index of the USB 2 side (a SuperSpeed device included).
void TestUsbDeviceHelper::listsByIdPair()
{
    m_lab->addDevice("soc1", "soc", with(at({3}), "socSerial", "SOC0001"));
    m_lab->addDevice("soc2", "soc", with(at({2}, 3), "socSerial", "SOC0002"));
    m_lab->addDevice("pos1", "fastboot", with(at({4, 2}), "serial", "POS0001"));
    m_lab->addDevice("mos1", "android", with(at({5}), "serial", "MOS0001"));
    m_lab->addDevice("ss1", "android", with(at({6}, 1, 5000), "serial", "SS000001"));
    list(ANDROID_VID, POS_PID);
    // The leading nibble matches the bus number here: bus 1 port 3 gives 13, bus 3 port 2 gives
    // 32.
    QCOMPARE(entries(*m_first), (QStringList{"13 SOC0001", "32 SOC0002"}));
    QCOMPARE(entries(*m_second), QStringList{"142 POS0001"});
    list(ANDROID_VID, MOS_PID);
    // The SuperSpeed device on bus 1 port 6 is still located as 16, the same as a USB 2 device
    // there.
    QCOMPARE(entries(*m_second), (QStringList{"15 MOS0001", "16 SS000001"}));
    // A 0:0 pair matches none of the lab's devices, so the second list comes back empty.
    list(0, 0);
    QCOMPARE(m_second->count, 0);
    QVERIFY(problemTexts(*m_helper).isEmpty());
}

void TestUsbDeviceHelper::fiftyDevicesAtMost()
{
    // One scenario renders the tree once.
    QJsonArray files;
    for (int i = 0; i < 51; ++i) {
        // Devices spread over hub ports 1 to 4 with 15 ports each, so every chain packs; device 49
        // sits at hub port 4, port 5, which gives 145.
        QJsonObject device = with(at({1 + i / 15, 1 + i % 15}), "id", QString("mos%1").arg(i));
        device.insert("serial", QString("MOS%1").arg(i, 4, 10, QChar('0')));
        device.insert("mode", "android");
        files.append(device);
    }
    QTemporaryDir folder;
    const QString scenario = folder.filePath("fifty.json");
    writeTestFile(scenario, QJsonDocument(QJsonObject{{"adbServer", true}, {"devices", files}}).toJson());
    m_lab->loadScenario(scenario);
    list(ANDROID_VID, MOS_PID);
    QCOMPARE(m_second->count, 50);
    // The 51st device, MOS0050, is the one left out, so MOS0049 is the last entry.
    QCOMPARE(entries(*m_second).last(), QString("145 MOS0049"));
    QCOMPARE(m_first->count, 0);
    QCOMPARE(problemTexts(*m_helper),
             QStringList{"More than 50 USB devices 8087:0a16 are attached: the others are left out"});
}

// Ports of a bus whose root-hub index the nibbles cannot hold are left out.
void TestUsbDeviceHelper::rootHubsTheLocationCanHold()
{
    m_lab->addDevice("port15", "android", with(at({15}), "serial", "P15"));
    m_lab->addDevice("bus15", "android", with(at({1}, 15), "serial", "BUS15"));
    m_lab->addDevice("bus17", "android", with(at({1}, 17), "serial", "BUS17"));
    list(ANDROID_VID, MOS_PID);
    // Port 15 on bus 1 packs as 1f and bus 15 takes the top nibble f; bus 17 cannot be given a
    // nibble.
    QCOMPARE(entries(*m_second), (QStringList{"1f P15", "f1 BUS15"}));
    const QStringList problems = problemTexts(*m_helper);
    QCOMPARE(problems.size(), 1);
    // The bus-17 device gets a different message from the packing limits tested below.
    QVERIFY2(problems.first().startsWith("Ignoring the USB device 17-1: its port cannot be located ("),
             qPrintable(problems.first()));
}

// A port whose chain does not fit 8 nibbles is left out, never wrapped.
void TestUsbDeviceHelper::portsThePackingCannotHold()
{
    QTemporaryDir root;
    FakeUsbTree tree(root.path());
    tree.addRootHub(1, 16);
    plugFakeDevice(tree, "1-16", "8087", "0a16", "P16");
    plugFakeDevice(tree, "1-2.1.1.1.1.1.1", "8087", "0a16", "DEEP7");
    plugFakeDevice(tree, "1-3.1.1.1.1.1.1.1", "8087", "0a16", "DEEP8");
    qputenv("BNXUSB_SYSFS_ROOT", root.path().toLocal8Bit());
    // The helper is rebuilt after the variable points at this hand-built tree, as init did for the
    // lab's tree.
    m_helper = std::make_unique<SysfsUsbDeviceHelper>();
    list(ANDROID_VID, MOS_PID);
    // The seven-port chain packs as 1, 2, then six 1s; port 16 and the eight-port chain each yield
    // one problem, in the order given.
    QCOMPARE(entries(*m_second), QStringList{"12111111 DEEP7"});
    const QStringList problems = problemTexts(*m_helper);
    const QString text = "Ignoring the USB device %1: its port cannot be given a 32-bit location (root hubs 0 to 14, "
                         "ports 1 to 15, at most 7 ports below the root hub)";
    QCOMPARE(problems, (QStringList{text.arg("1-3.1.1.1.1.1.1.1"), text.arg("1-16")}));
}

// Serials go into the entry with their NUL; one that does not fit, or is
// not printable ASCII, leaves its device out; no serial gives an empty one.
void TestUsbDeviceHelper::serials()
{
    m_lab->addDevice("longest", "android", with(at({1}), "serial", QString(51, 'L')));
    m_lab->addDevice("toolong", "android", with(at({2}), "serial", QString(52, 'T')));
    // É is not printable ASCII, so this device is left out.
    m_lab->addDevice("accent", "android", with(at({3}), "serial", QString::fromUtf8("S\u00c9R1")));
    m_lab->addDevice("hidden", "fastboot", with(with(at({4}), "serial", "HIDDEN1"), "faults",
                                                QJsonArray{QJsonObject{{"on", "*"}, {"do", "hidden-serial"}}}));
    list(ANDROID_VID, MOS_PID);
    QCOMPARE(entries(*m_second), QStringList{"11 " + QString(51, 'L')});
    // 51 characters plus the NUL fill the entry's serial up to index 51.
    QCOMPARE(m_second->entries[0].serial[51], '\0');
    // The 52-character serial and the accented one each report a problem.
    QCOMPARE(problemTexts(*m_helper).size(), 2);
    list(ANDROID_VID, POS_PID);
    // The fastboot device with a hidden serial is still listed, with an empty serial after its
    // location.
    QCOMPARE(entries(*m_second), QStringList{"14 "});
}

QTEST_GUILESS_MAIN(TestUsbDeviceHelper)
#include "tst_usbdevicehelper.moc"
