// bnxprod's device scan against the simulated device world: what each pass
// files where, with which status, and the ids read from the settings file.

#include "ScanFixture.h"

#include "GlobalValues.h"

#include <QMutex>
#include <QtTest>

#include <algorithm>

namespace {

// The toolkit's debug lines ("scan pid ..."), from any thread.
QMutex debugLock;
QStringList debugLines;
void recordDebug(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    QMutexLocker locker(&debugLock);
    if (type == QtDebugMsg)
        debugLines << text;
}
QStringList recordedDebugLines()
{
    QMutexLocker locker(&debugLock);
    return debugLines;
}

} // namespace

class TestProductionScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ScanFixture::setUpTestCase(); }
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    void statusesAndPorts();
    void socDeviceMode_data();
    void socDeviceMode();
    void idsReadAtEveryPass();
    void laterListReplaces_data();
    void laterListReplaces();
    void knownDeviceKeepsItsModeWithoutAnswer();
    void newDeviceWithoutAnswer();

private:
    ScanFixture f;
};

// Each kind in its map with its status; devices of other ids are not
// listed; a SuperSpeed device keeps the identity of its USB 2 port.
void TestProductionScan::statusesAndPorts()
{
    f.lab->addDevice("soc1", "soc", with(at({1}), "socSerial", "SOC0001"));
    f.lab->addDevice("pos1", "fastboot", with(at({2}), "serial", "POS0001"));
    f.lab->addDevice("dnx1", "fastboot", with(with(at({6}), "serial", "DNX0001"), "dnx", true));
    f.lab->addDevice("mos1", "android", with(at({3, 1}), "serial", "MOS0001"));
    f.lab->addDevice("cos1", "android",
                     with(with(at({3, 2}), "serial", "COS0001"), "props", QJsonObject{{"ro.bootmode", "charger"}}));
    f.lab->addDevice("ss1", "android", with(at({4}, 1, 5000), "serial", "SS000001"));
    f.lab->addDevice("auth1", "android", with(with(at({5}), "serial", "AUTH0001"), "adbState", "unauthorized"));
    f.start();
    const QStringList expected = {
        "0/1 SOC0001 SOC_STATUS",  "0/2 POS0001 POS_STATUS", "0/3/1 MOS0001 MOS_STATUS",
        "0/3/2 COS0001 COS_STATUS", "0/4 SS000001 MOS_STATUS", "0/5 AUTH0001 UNKNOWN_STATUS",
    };
    QCOMPARE(f.devicesAfterPasses(expected), expected);
    QVERIFY(f.recorder->events().contains("new soc 0/1 SOC0001 SOC_STATUS"));
    QVERIFY(f.recorder->events().filter("soc").size() == 1);
    QList<quint64> portIds;
    for (const auto& [serial, prop] : f.manager->getDeviceLists()) {
        QCOMPARE(prop.port.usbVersionText(), serial == "SS000001" ? QString("USB  3.0") : QString("USB 2.0"));
        QCOMPARE(prop.downloadToolFlag, 0);
        QVERIFY(prop.vid.isEmpty() && prop.pid.isEmpty());
        portIds << prop.port.portId();
    }
    // The second location is the lister's: root hub 0 (+1), then the ports.
    std::sort(portIds.begin(), portIds.end());
    QCOMPARE(portIds, (QList<quint64>{0x11, 0x12, 0x14, 0x15, 0x131, 0x132}));
}

void TestProductionScan::socDeviceMode_data()
{
    QTest::addColumn<bool>("socMode");
    QTest::addColumn<QString>("event");
    QTest::newRow("SoC devices") << true << "new soc 0/1 SOC0001 SOC_STATUS";
    QTest::newRow("download devices") << false << "new android 0/1 SOC0001 DNX_STATUS";
}

void TestProductionScan::socDeviceMode()
{
    QFETCH(bool, socMode);
    QFETCH(QString, event);
    SOC_DEVICE_MODE.store(socMode);
    f.lab->addDevice("soc1", "soc", with(at({1}), "socSerial", "SOC0001"));
    f.start();
    f.pass();
    QCOMPARE(f.recorder->events(), QStringList{event});
}

// The ids come from the settings file at every pass: a device whose id the
// file no longer names is lost, and found again when it does.
void TestProductionScan::idsReadAtEveryPass()
{
    const QtMessageHandler previous = qInstallMessageHandler(recordDebug);
    const QStringList mainOs{"0/2 MOS0001 MOS_STATUS"};
    f.lab->addDevice("mos1", "android", with(at({2}), "serial", "MOS0001"));
    f.start();
    QCOMPARE(f.devicesAfterPasses(mainOs), mainOs);
    f.recorder->takeEvents();
    f.setIds("8086:e006", "8087:09EF", "8087:0a17");
    f.pass();
    QCOMPARE(f.recorder->takeEvents(), QStringList{"lost android 0/2"});
    f.setIds("8086:e005", "8087:09EF", "8087:0a16");
    QCOMPARE(f.devicesAfterPasses(mainOs), mainOs);
    qInstallMessageHandler(previous);
    QVERIFY(recordedDebugLines().contains("scan pid 57349"));
    QVERIFY(recordedDebugLines().contains("scan pid 57350"));
}

void TestProductionScan::laterListReplaces_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("socIds");
    QTest::addColumn<QString>("posIds");
    QTest::addColumn<QString>("device");
    // SoC mode off: the SoC list's download device gives way at its port.
    QTest::newRow("SoC then provisioning OS") << "fastboot" << "8087:09ef" << "8087:09EF" << "0/2 DEV0001 POS_STATUS";
    QTest::newRow("SoC then main OS") << "android" << "8087:0a16" << "8087:09EF" << "0/2 DEV0001 MOS_STATUS";
    // A device is not taken for what its list says: the tools decide.
    QTest::newRow("main OS device under the provisioning ids")
        << "android" << "8086:e005" << "8087:0a16" << "0/2 DEV0001 MOS_STATUS";
    QTest::newRow("provisioning OS device under the SoC ids only")
        << "fastboot" << "8087:09ef" << "8087:1111" << "0/2 DEV0001 DNX_STATUS";
}

void TestProductionScan::laterListReplaces()
{
    QFETCH(QString, mode);
    QFETCH(QString, socIds);
    QFETCH(QString, posIds);
    QFETCH(QString, device);
    f.setIds(socIds, posIds, "8087:0a16");
    SOC_DEVICE_MODE.store(false);
    f.lab->addDevice("dev1", mode, with(at({2}), "serial", "DEV0001"));
    f.start();
    QCOMPARE(f.devicesAfterPasses(QStringList{device}), QStringList{device});
    QVERIFY(f.recorder->events().filter("soc").isEmpty());
}

// A boot mode query that gets no answer in time (it hangs) tells nothing: a
// device the last pass knew keeps its status.
void TestProductionScan::knownDeviceKeepsItsModeWithoutAnswer()
{
    const QStringList charging{"0/2 COS0001 COS_STATUS"};
    f.lab->addDevice("cos1", "android",
                     with(with(at({2}), "serial", "COS0001"), "props", QJsonObject{{"ro.bootmode", "charger"}}));
    f.start();
    QCOMPARE(f.devicesAfterPasses(charging), charging);
    const QStringList events = f.recorder->events();
    f.lab->fault("cos1", R"({"on": "adb shell getprop ro.bootmode", "do": "hang", "times": 1})");
    f.pass();
    QVERIFY(f.log->contains(DEBUG, "No boot mode from COS0001 within 2000 ms: keeping COS_STATUS"));
    QCOMPARE(f.recorder->events(), events);
}

// A new device whose query gets no answer is taken as in the main OS, as
// the desktop scan does, and reported again with its mode once it answers.
void TestProductionScan::newDeviceWithoutAnswer()
{
    const QStringList charging{"0/2 COS0001 COS_STATUS"};
    f.lab->addDevice("cos1", "android",
                     with(with(at({2}), "serial", "COS0001"), "props", QJsonObject{{"ro.bootmode", "charger"}}));
    f.lab->fault("cos1", R"({"on": "adb shell getprop ro.bootmode", "do": "hang", "times": 1})");
    f.start();
    f.pass();
    QCOMPARE(f.recorder->events().first(), QString("new android 0/2 COS0001 MOS_STATUS"));
    QCOMPARE(f.devicesAfterPasses(charging), charging);
    QCOMPARE(f.recorder->events().mid(1, 2),
             (QStringList{"lost android 0/2", "new android 0/2 COS0001 COS_STATUS"}));
}

QTEST_GUILESS_MAIN(TestProductionScan)
#include "tst_productionscan.moc"
