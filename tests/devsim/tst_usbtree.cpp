// The rendered sysfs tree: layout, attribute files, USB 3 peers, changes.

#include "DeviceLab.h"
#include "DevsimState.h"
#include "ToolRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QtTest>

// TestUsbTree checks the tree DeviceLab writes under usbRoot(): attribute file contents for each
// mode, hub nesting, and USB 3 peer links. It also checks how the tree is rendered into a new
// generation when devices change.
class TestUsbTree : public QObject
{
    Q_OBJECT

private:
    // Returns the contents of a file under bus/usb/devices, or "<missing>" when it cannot be
    // opened, so absent files compare as plain strings in the tables.
    static QString read(const DeviceLab& lab, const QString& rel)
    {
        QFile f(lab.usbRoot() + QStringLiteral("/bus/usb/devices/") + rel);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
    }
    // Joins BNX_SOURCE_DIR with the scenario folder at compile time, so scenarios are read from
    // the source tree.
    static QString scenario(const char* name) { return QStringLiteral(BNX_SOURCE_DIR "/tools/devsim/scenarios/") + QLatin1String(name); }

private slots:
    // Expected files for the mos-phone scenario's device at 1-2 and its root hubs. Every value
    // keeps its trailing newline, and bNumInterfaces also keeps its leading space, so each
    // comparison is exact.
    void phoneAttributes_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("content");
        QTest::newRow("vendor") << "1-2/idVendor" << "8087\n";
        QTest::newRow("product") << "1-2/idProduct" << "0a16\n";
        QTest::newRow("serial") << "1-2/serial" << "RHB7N18\n";
        QTest::newRow("busnum") << "1-2/busnum" << "1\n";
        QTest::newRow("devpath") << "1-2/devpath" << "2\n";
        QTest::newRow("speed") << "1-2/speed" << "480\n";
        QTest::newRow("class") << "1-2/bDeviceClass" << "00\n";
        QTest::newRow("interfaces") << "1-2/bNumInterfaces" << " 1\n";
        QTest::newRow("if class") << "1-2:1.0/bInterfaceClass" << "ff\n";
        QTest::newRow("if subclass") << "1-2:1.0/bInterfaceSubClass" << "42\n";
        QTest::newRow("if protocol") << "1-2:1.0/bInterfaceProtocol" << "01\n";
        QTest::newRow("root hub class") << "usb1/bDeviceClass" << "09\n";
        QTest::newRow("root hub devpath") << "usb1/devpath" << "0\n";
        // Root hub ports sit under the hub's interface folder 1-0:1.0 as usb1-portN.
        QTest::newRow("root port") << "1-0:1.0/usb1-port2/connect_type" << "hotplug\n";
        // usb2 is the root hub reporting 5000, alongside the usb1 hub the phone hangs from.
        QTest::newRow("root ss speed") << "usb2/speed" << "5000\n";
    }

    void phoneAttributes()
    {
        QFETCH(QString, file);
        QFETCH(QString, content);
        DeviceLab lab;
        lab.loadScenario(scenario("mos-phone.json"));
        QCOMPARE(read(lab, file), content);
    }

    // A hub at 1-2, with class 09, carries two phones on ports 1 and 3, and devpath 2.3 joins the
    // hub's port with the device's port. The canonical paths prove 1-2.3 and its port link resolve
    // into nested folders under usb1/1-2.
    void hubWithTwoPhones()
    {
        DeviceLab lab;
        lab.loadScenario(scenario("hub-two-phones.json"));
        QCOMPARE(read(lab, QStringLiteral("1-2/bDeviceClass")), QStringLiteral("09\n"));
        QCOMPARE(read(lab, QStringLiteral("1-2.1/serial")), QStringLiteral("HUBPHONE01\n"));
        QCOMPARE(read(lab, QStringLiteral("1-2.3/serial")), QStringLiteral("HUBPHONE02\n"));
        QCOMPARE(read(lab, QStringLiteral("1-2.3/devpath")), QStringLiteral("2.3\n"));
        // Ports on this hub report unknown, while root ports report hotplug.
        QCOMPARE(read(lab, QStringLiteral("1-2:1.0/1-2-port3/connect_type")), QStringLiteral("unknown\n"));
        // The device's folder sits inside its hub's, as in the kernel's tree.
        const QString real = QFileInfo(lab.usbRoot() + QStringLiteral("/bus/usb/devices/1-2.3")).canonicalFilePath();
        QVERIFY2(real.endsWith(QStringLiteral("/usb1/1-2/1-2.3")), qPrintable(real));
        const QString port = QFileInfo(lab.usbRoot() + QStringLiteral("/bus/usb/devices/1-2.3/port")).canonicalFilePath();
        QVERIFY2(port.endsWith(QStringLiteral("/usb1/1-2/1-2:1.0/1-2-port3")), qPrintable(port));
    }

    // The USB 3 device appears only on bus 2, at 2-1.4. 1-1.4 has neither a serial nor a port.
    // Both its port's peer link and the root port's peer link resolve into the bus 1 tree.
    void superSpeedDeviceHasPeerOnUsb2Side()
    {
        DeviceLab lab;
        lab.loadScenario(scenario("usb3-device.json"));
        QCOMPARE(read(lab, QStringLiteral("2-1.4/speed")), QStringLiteral("5000\n"));
        QCOMPARE(read(lab, QStringLiteral("2-1.4/busnum")), QStringLiteral("2\n"));
        QCOMPARE(read(lab, QStringLiteral("1-1.4/serial")), QStringLiteral("<missing>"));
        const QString peer = QFileInfo(lab.usbRoot() + QStringLiteral("/bus/usb/devices/2-1.4/port/peer")).canonicalFilePath();
        QVERIFY2(peer.endsWith(QStringLiteral("/usb1/1-1/1-1:1.0/1-1-port4")), qPrintable(peer));
        const QString rootPeer = QFileInfo(lab.usbRoot() + QStringLiteral("/bus/usb/devices/2-0:1.0/usb2-port1/peer")).canonicalFilePath();
        QVERIFY2(rootPeer.endsWith(QStringLiteral("/usb1/1-0:1.0/usb1-port1")), qPrintable(rootPeer));
        QVERIFY(QFileInfo(lab.usbRoot() + QStringLiteral("/bus/usb/devices/1-1.4/port")).exists() == false);
    }

    // Each mode sets the vendor:product pair, the interface protocol and which serial is shown:
    // soc shows socSerial. In transit and off no device folder exists at all. With dnx set,
    // fastboot shows a different product.
    void modesChangeTheView_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("dnx");
        QTest::addColumn<QString>("vidPid");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("serial");
        QTest::newRow("android") << "android" << false << "8087:0a16" << "01\n" << "SER1\n";
        QTest::newRow("fastboot") << "fastboot" << false << "8087:09ef" << "03\n" << "SER1\n";
        QTest::newRow("dnx") << "fastboot" << true << "8087:0a65" << "03\n" << "SER1\n";
        QTest::newRow("soc") << "soc" << false << "8086:e005" << "00\n" << "SOC1\n";
        QTest::newRow("dltool") << "dltool" << false << "04e8:685d" << "01\n" << "SER1\n";
        QTest::newRow("transit") << "transit" << false << "<missing>:<missing>" << "<missing>" << "<missing>";
        QTest::newRow("off") << "off" << false << "<missing>:<missing>" << "<missing>" << "<missing>";
    }

    void modesChangeTheView()
    {
        QFETCH(QString, mode);
        QFETCH(bool, dnx);
        QFETCH(QString, vidPid);
        QFETCH(QString, protocol);
        QFETCH(QString, serial);
        DeviceLab lab;
        // The usb object places the device on bus 1, port 3, hence the folder 1-3.
        lab.addDevice(QStringLiteral("d"), mode,
                      {{QStringLiteral("serial"), QStringLiteral("SER1")}, {QStringLiteral("socSerial"), QStringLiteral("SOC1")},
                       {QStringLiteral("dnx"), dnx}, {QStringLiteral("usb"), QJsonObject{{QStringLiteral("bus"), 1}, {QStringLiteral("ports"), QJsonArray{3}}}}});
        // Absent files read "<missing>", so those rows expect "<missing>:<missing>".
        QCOMPARE(read(lab, QStringLiteral("1-3/idVendor")).trimmed() + QLatin1Char(':') + read(lab, QStringLiteral("1-3/idProduct")).trimmed(), vidPid);
        QCOMPARE(read(lab, QStringLiteral("1-3:1.0/bInterfaceProtocol")), protocol);
        QCOMPARE(read(lab, QStringLiteral("1-3/serial")), serial);
    }

    // With a 60000 ms reboot, adb reboot bootloader removes the device from the tree until
    // fastForward completes the switch to fastboot. usbRoot is a symlink whose target changes on a
    // render. Three more updates then must leave exactly three usb.N generation folders, with the
    // link pointing at the one named in .changed.
    void rebootSwapsTreeAndKeepsThreeGenerations()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("d"), QStringLiteral("android"),
                      {{QStringLiteral("serial"), QStringLiteral("SER1")}, {QStringLiteral("usb"), QJsonObject{{QStringLiteral("ports"), QJsonArray{2}}}},
                       {QStringLiteral("timing"), QJsonObject{{QStringLiteral("rebootMs"), 60000}}}});
        const QString before = QFile::symLinkTarget(lab.usbRoot());
        const QString oldFile = lab.usbRoot() + QStringLiteral("/bus/usb/devices/1-2/idProduct");
        QFile held(oldFile);
        // Opened before the reboot and read after the swap, to check the old generation stays
        // readable.
        QVERIFY(held.open(QIODevice::ReadOnly));
        QCOMPARE(ToolRun::run(DeviceLab::adbPath(), {QStringLiteral("-s"), QStringLiteral("SER1"), QStringLiteral("reboot"), QStringLiteral("bootloader")}).exit, 0);
        QCOMPARE(read(lab, QStringLiteral("1-2/idProduct")), QStringLiteral("<missing>"));
        lab.fastForward();
        QCOMPARE(lab.mode(QStringLiteral("d")), QStringLiteral("fastboot"));
        QCOMPARE(read(lab, QStringLiteral("1-2/idProduct")), QStringLiteral("09ef\n"));
        QVERIFY(QFile::symLinkTarget(lab.usbRoot()) != before);
        // A reader that opened the old tree still reads a valid file.
        QCOMPARE(held.readAll(), QByteArray("0a16\n"));
        for (int i = 0; i < 3; ++i) {
            // Alternates soc, android, soc, so each update changes the mode.
            lab.updateDevice(QStringLiteral("d"), {{QStringLiteral("mode"), i % 2 ? QStringLiteral("android") : QStringLiteral("soc")}});
        }
        // Counts only directories matching usb.[0-9]*.
        const QStringList gens = QDir(lab.statePath()).entryList({QStringLiteral("usb.[0-9]*")}, QDir::Dirs);
        QCOMPARE(gens.size(), 3);
        QFile changed(lab.usbRoot() + QStringLiteral("/.changed"));
        QVERIFY(changed.open(QIODevice::ReadOnly));
        // The link target must end with "usb." plus the trimmed contents of .changed.
        QVERIFY(QFile::symLinkTarget(lab.usbRoot()).endsWith(QStringLiteral("usb.") + QString::fromLatin1(changed.readAll().trimmed())));
    }

    // A tool killed after it changed the world and before it rendered the
    // tree (a caller's time-out) leaves the tree behind its devices; the
    // next call of any tool brings it up to date, as a real bus never lags.
    void treeFollowsAWriterKilledBeforeItsRender()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("d"), QStringLiteral("android"),
                      {{QStringLiteral("serial"), QStringLiteral("SER1")}, {QStringLiteral("usb"), QJsonObject{{QStringLiteral("ports"), QJsonArray{2}}}},
                       {QStringLiteral("timing"), QJsonObject{{QStringLiteral("rebootMs"), 60000}}}});
        QCOMPARE(read(lab, QStringLiteral("1-2/idProduct")), QStringLiteral("0a16\n"));
        // Declared outside the block so it can be killed while the lock is still held.
        QProcess reboot;
        {
            // The render waits for this lock: the reboot is committed, not rendered.
            const StateLock rendering(DevsimState(lab.statePath()), QStringLiteral("usb"));
            reboot.start(DeviceLab::adbPath(), {QStringLiteral("-s"), QStringLiteral("SER1"), QStringLiteral("reboot"), QStringLiteral("bootloader")});
            QVERIFY(reboot.waitForStarted());
            const DevsimState state(lab.statePath());
            // Reads the device's committed state straight from its file, bypassing the rendered
            // tree.
            const auto committedMode = [&state] {
                const QByteArray bytes = state.readRaw(DevsimState::deviceFile(QStringLiteral("d")));
                return QJsonDocument::fromJson(bytes).object().value(QStringLiteral("mode")).toString();
            };
            // Waits up to 30000 ms for transit to be committed, then kills the process before it
            // can render.
            QTRY_COMPARE_WITH_TIMEOUT(committedMode(), QStringLiteral("transit"), 30000);
            reboot.kill();
            QVERIFY(reboot.waitForFinished());
        }
        // Even with the lock released the tree still shows android's product, because nothing has
        // rendered yet.
        QCOMPARE(read(lab, QStringLiteral("1-2/idProduct")), QStringLiteral("0a16\n"));
        // An unrelated fastboot call brings the tree up to date, so the device in transit vanishes
        // from it.
        QCOMPARE(ToolRun::run(DeviceLab::fastbootPath(), {QStringLiteral("devices")}).exit, 0);
        QCOMPARE(read(lab, QStringLiteral("1-2/idProduct")), QStringLiteral("<missing>"));
        lab.fastForward();
        QCOMPARE(read(lab, QStringLiteral("1-2/idProduct")), QStringLiteral("09ef\n"));
    }

    // A read-only adb devices call followed by settle() must leave usbRoot's target unchanged, so
    // an unchanged world gets no new generation.
    void unchangedWorldIsNotRendered()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("d"), QStringLiteral("android"));
        const QString target = QFile::symLinkTarget(lab.usbRoot());
        ToolRun::run(DeviceLab::adbPath(), {QStringLiteral("devices")});
        lab.settle();
        QCOMPARE(QFile::symLinkTarget(lab.usbRoot()), target);
    }

    // The hidden-serial fault on every call, "*", removes the serial file, and fastboot devices
    // prints question marks in place of the serial.
    void hiddenSerialHasNoSerialFile()
    {
        DeviceLab lab;
        lab.addDevice(QStringLiteral("d"), QStringLiteral("fastboot"),
                      {{QStringLiteral("usb"), QJsonObject{{QStringLiteral("ports"), QJsonArray{2}}}},
                       {QStringLiteral("faults"), QJsonArray{QJsonObject{{QStringLiteral("on"), QStringLiteral("*")}, {QStringLiteral("do"), QStringLiteral("hidden-serial")}}}}});
        QCOMPARE(read(lab, QStringLiteral("1-2/serial")), QStringLiteral("<missing>"));
        QCOMPARE(ToolRun::run(DeviceLab::fastbootPath(), {QStringLiteral("devices")}).out, QByteArray("????????????\tfastboot\n"));
    }
};

// Runs every TestUsbTree slot without a GUI application object; the moc include supplies the
// Q_OBJECT code.
QTEST_GUILESS_MAIN(TestUsbTree)
#include "tst_usbtree.moc"
