// bnxprod's device scan: locations through the USB port map, locations that
// cannot be resolved or packed, refused serials, and lists read within their
// bounds.

#include "ScanFixture.h"
#include "FakeUsbDevices.h"

#include "GlobalValues.h"

#include <QtTest>

#include <cstring>
#include <memory>

namespace {

// Stands in for the sysfs lister with fixed lists.
class FixedLister : public UsbDeviceHelper
{
public:
    explicit FixedLister(const UsbHelperDeviceList& list) : m_list(list) {}
    int getAllAvailableDevices(UsbHelperDeviceList* first, int, int, UsbHelperDeviceList* second, int, int) override
    {
        *first = m_list;
        std::memset(second, 0, sizeof *second);
        return 1;
    }

private:
    UsbHelperDeviceList m_list;
};

} // namespace

class TestProductionScanPorts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ScanFixture::setUpTestCase(); }
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    void portMap_data();
    void portMap();
    void topBitLocation();
    void refusedSerialReportedOnce();
    void unpackablePortReportedOnce();
    void listsReadWithinBounds();

private:
    ScanFixture f;
};

void TestProductionScanPorts::portMap_data()
{
    QTest::addColumn<quint64>("target");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("path");
    // 0x12 (root hub 0, port 2) to 0x243: root hub 1 (the SuperSpeed side
    // of bus pair 1), port 4, port 3, which libUSBBnx gives the identity of
    // its USB 2 companion.
    QTest::newRow("other port") << quint64(0x243) << "0/4/3 MOS0001 MOS_STATUS" << "";
    QTest::newRow("root hub itself") << quint64(0x1) << "" << "0/";
    QTest::newRow("no location") << quint64(0) << "" << "";
}

// With the port map on, the list location goes through it; a location that
// libUSBBnx cannot resolve drops the device with the two lines, at every
// pass (the scan's own first one and the one asked for).
void TestProductionScanPorts::portMap()
{
    QFETCH(quint64, target);
    QFETCH(QString, device);
    QFETCH(QString, path);
    writeTestFile(f.folder->path() + "/ports.ini", QString("[USB_MAP]\n18=%1\n").arg(target).toUtf8());
    QVERIFY(ProductionSettings::saveUsbMap(f.folder->path() + "/ports.ini", true));
    ProductionSettings::applyUsbMap();
    QVERIFY(USB_MAP_ENABLED.load());
    f.lab->addDevice("mos1", "android", with(at({2}), "serial", "MOS0001"));
    f.lab->addDevice("hub", "android", with(at({4, 1}), "serial", "OTHER01"));
    f.start();
    f.pass();
    if (device.isEmpty()) {
        QCOMPARE(f.manager->completedPasses(), quint64(2));
        QCOMPARE(f.log->countExactly(TRACE, "usb path before call usbbnx= " + path), 2);
        QCOMPARE(f.log->countExactly(ERROR, "BnxUSB_getUSBPortProperties return false"), 2);
    } else {
        QVERIFY(!f.log->contains(ERROR, "BnxUSB_getUSBPortProperties"));
    }
    QStringList expected{"0/4/1 OTHER01 MOS_STATUS"};
    if (!device.isEmpty())
        expected << device;
    expected.sort();
    QCOMPARE(f.devicesAfterPasses(expected), expected);
    for (const auto& [serial, prop] : f.manager->getDeviceLists()) {
        if (serial == "MOS0001")
            QCOMPARE(prop.port.portId(), target);
    }
}

// A location of 8 levels under a root hub of index 14: the top bit is set,
// and the second location is widened as a signed number.
void TestProductionScanPorts::topBitLocation()
{
    QTemporaryDir root;
    FakeUsbTree tree(root.path());
    tree.addRootHub(15, 4);
    plugFakeDevice(tree, "15-1.2.3.4.5.6.7", "8086", "e005", "DEEP0001");
    qputenv("BNXUSB_SYSFS_ROOT", root.path().toLocal8Bit());
    f.start();
    f.pass();
    QCOMPARE(f.recorder->events(), QStringList{"new soc 14/1/2/3/4/5/6/7 DEEP0001 SOC_STATUS"});
    QCOMPARE(f.recorder->props().first().port.portId(), Q_UINT64_C(0xFFFFFFFFF1234567));
}

void TestProductionScanPorts::refusedSerialReportedOnce()
{
    f.lab->addDevice("soc1", "soc", with(at({1}), "socSerial", "SOC&0001"));
    f.lab->addDevice("soc2", "soc", with(at({2}), "socSerial", ""));
    f.start();
    f.pass();
    f.pass();
    QCOMPARE(f.recorder->events(), QStringList{"new soc 0/2  SOC_STATUS"});
    QCOMPARE(f.log->count(WARNING, "SOC&0001"), 1);
}

void TestProductionScanPorts::unpackablePortReportedOnce()
{
    QTemporaryDir root;
    FakeUsbTree tree(root.path());
    tree.addRootHub(1, 16);
    plugFakeDevice(tree, "1-16", "8086", "e005", "FAR0001");
    plugFakeDevice(tree, "1-15", "8086", "e005", "NEAR0001");
    qputenv("BNXUSB_SYSFS_ROOT", root.path().toLocal8Bit());
    f.start();
    f.pass();
    f.pass();
    QCOMPARE(f.recorder->events(), QStringList{"new soc 0/15 NEAR0001 SOC_STATUS"});
    QCOMPARE(f.log->count(WARNING, "Ignoring the USB device 1-16"), 1);
}

// The scan reads no more than a list holds: a count above 50 is taken as
// 50, a negative one as 0, and a serial without its NUL ends with the entry.
void TestProductionScanPorts::listsReadWithinBounds()
{
    f.lab->addDevice("soc1", "soc", with(at({1}), "socSerial", "X"));
    auto list = std::make_unique<UsbHelperDeviceList>();
    for (UsbHelperDevice& entry : list->entries) {
        entry.location = 0x11;
        std::memset(entry.serial, 'A', sizeof entry.serial);
    }
    list->count = 1000;
    f.start(std::make_unique<FixedLister>(*list));
    f.pass();
    QCOMPARE(f.recorder->events(), QStringList{"new soc 0/1 " + QString(52, 'A') + " SOC_STATUS"});
    f.stop();
    list->count = -5;
    f.start(std::make_unique<FixedLister>(*list));
    f.pass();
    QVERIFY(f.recorder->events().isEmpty());
}

QTEST_GUILESS_MAIN(TestProductionScanPorts)
#include "tst_productionscanports.moc"
