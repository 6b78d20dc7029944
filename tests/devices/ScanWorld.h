// A small device world for the scan tests: a sysfs USB tree below a
// temporary root (read by the scan and by libUSBBnx) and fake adb, fastboot
// and ping programs whose answers are files next to them. Every tool run is
// appended to calls.log, one line per run.
#pragma once

#include "../foundation/FakeToolHelpers.h"
#include "../usbports/FakeUsbTree.h"

#include "Utils.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtTest>

class ScanWorld
{
public:
    explicit ScanWorld(const QString& root)
        : m_root(root), m_bin(root + "/bin"), m_tree(root + "/sys", FakeUsbTree::Nested)
    {
        QVERIFY(QDir().mkpath(m_bin));
        QVERIFY(QDir().mkpath(m_bin + "/shell"));
        writeTools();
        setFastboot("");
        setAdb("");
        // Bus pair 1 (USB 2) / 2 (SuperSpeed) with six paired ports.
        m_tree.addRootHub(1, 6);
        m_tree.addRootHub(2, 6, "5000");
        for (int port = 1; port <= 6; ++port)
            m_tree.pair(QString("usb1-port%1").arg(port), QString("usb2-port%1").arg(port));
    }

    QString sysfsRoot() const { return m_root + "/sys"; }
    QString binDir() const { return m_bin; }
    FakeUsbTree& tree() { return m_tree; }

    // Points the programs at the fake tools and the tree. Call before any scan.
    void install()
    {
        qputenv("BNXUSB_SYSFS_ROOT", sysfsRoot().toLocal8Bit());
        qputenv("PATH", (m_bin + ":" + qEnvironmentVariable("PATH")).toLocal8Bit());
        QVERIFY(Utils::setAdbPath(m_bin + "/adb"));
        QVERIFY(Utils::setFastbootPath(m_bin + "/fastboot"));
    }

    void setFastboot(const QString& output) { write(m_bin + "/fastboot.devices", output); }
    void setAdb(const QString& output) { write(m_bin + "/adb.devices", "List of devices attached\n" + output + "\n"); }
    // A network phone in fastboot mode at the address: "fastboot -s
    // tcp:<address> getvar product" answers the product. Without one,
    // fastboot says it cannot connect and waits for ever, as the real one
    // does; a silent one waits without a word.
    void setFastbootNetwork(const QString& address, const QString& product)
    {
        write(m_bin + "/fastboot.tcp." + address, product);
    }
    void setFastbootNetworkSilent(const QString& address)
    {
        write(m_bin + "/fastboot.tcp." + address + ".silent", QString());
    }
    // What "adb -s <serial> shell <command>" prints (and fastboot -s <serial> oem ...).
    void setShell(const QString& serial, const QString& command, const QString& output)
    {
        QVERIFY(QDir().mkpath(shellDir(serial)));
        write(shellDir(serial) + "/" + fileName(command), output);
    }
    // Seconds every shell command of that serial takes ("0.3").
    void setShellDelay(const QString& serial, const QString& seconds)
    {
        QVERIFY(QDir().mkpath(shellDir(serial)));
        write(shellDir(serial) + "/delay", seconds);
    }
    // Seconds "adb devices" takes.
    void setAdbDevicesDelay(const QString& seconds) { write(m_bin + "/adb.delay", seconds); }
    void setPingable(const QStringList& hosts) { write(m_bin + "/ping.ok", hosts.join('\n') + "\n"); }
    // A tool that cannot be started gives no answer at all.
    void breakTool(const QString& name, bool broken)
    {
        QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner;
        if (!broken)
            perms |= QFile::ExeOwner;
        QVERIFY(QFile::setPermissions(m_bin + "/" + name, perms));
    }

    QStringList calls() const
    {
        return FakeTools::readText(m_bin + "/calls.log").split('\n', Qt::SkipEmptyParts);
    }
    int countCalls(const QString& prefix) const
    {
        int count = 0;
        for (const QString& call : calls())
            count += call.startsWith(prefix) ? 1 : 0;
        return count;
    }
    void clearCalls() { QFile::remove(m_bin + "/calls.log"); }

    // A device with one interface; class/sub/proto as hex texts.
    void plug(const QString& name, const QString& vid, const QString& pid, const QString& serial,
              const QString& interfaceClass, const char* speed = "480", bool withSerial = true)
    {
        m_tree.addDevice(name, speed);
        m_tree.writeAttribute(name, "idVendor", vid.toLatin1());
        m_tree.writeAttribute(name, "idProduct", pid.toLatin1());
        if (withSerial)
            m_tree.writeAttribute(name, "serial", serial.toUtf8());
        const QStringList parts = interfaceClass.split('/');
        const QString dir = m_tree.physicalDir(name) + "/" + name + ":1.0";
        writeLine(dir + "/bInterfaceClass", parts.value(0));
        writeLine(dir + "/bInterfaceSubClass", parts.value(1));
        writeLine(dir + "/bInterfaceProtocol", parts.value(2));
    }
    void plugAdb(const QString& name, const QString& serial, const char* speed = "480")
    {
        plug(name, "8087", "0a16", serial, "ff/42/01", speed);
    }
    void plugFastboot(const QString& name, const QString& serial, const QString& pid = "09ef")
    {
        plug(name, "8087", pid, serial, "ff/42/03");
    }
    void plugSoc(const QString& name, const QString& serial, const QString& pid = "e005")
    {
        plug(name, "8086", pid, serial, "ff/00/00");
    }
    void addHub(const QString& name, int ports) { m_tree.addHub(name, ports); }

    void unplug(const QString& name)
    {
        const QString physical = m_tree.physicalDir(name);
        QVERIFY(QFile::remove(m_tree.devicesDir() + "/" + name));
        QFile::remove(m_tree.devicesDir() + "/" + name + ":1.0");
        QVERIFY(QDir(physical).removeRecursively());
    }

private:
    static QString fileName(const QString& command)
    {
        QString name = command;
        return name.replace(QRegularExpression("[^A-Za-z0-9._-]"), "_");
    }
    QString shellDir(const QString& serial) const { return m_bin + "/shell/" + fileName(serial); }

    static void write(const QString& path, const QString& text)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }
    static void writeLine(const QString& path, const QString& text) { write(path, text + "\n"); }

    void writeTools()
    {
        // Both tools: optional "-s SERIAL", then the command.
        const QString common = QStringLiteral(
            "echo \"$(basename \"$0\") $*\" >> \"$here/calls.log\"\n"
            "serial=\"\"\n"
            "if [ \"$1\" = \"-s\" ]; then serial=\"$2\"; shift 2; fi\n"
            "key=$(printf '%s' \"$serial\" | tr -c 'A-Za-z0-9._-' '_')\n"
            "answer() {\n"
            "  dir=\"$here/shell/$key\"\n"
            "  [ -f \"$dir/delay\" ] && sleep \"$(cat \"$dir/delay\")\"\n"
            "  f=\"$dir/$(printf '%s' \"$*\" | tr -c 'A-Za-z0-9._-' '_')\"\n"
            "  [ -f \"$f\" ] && cat \"$f\"\n"
            "  return 0\n"
            "}\n");
        QVERIFY(!FakeTools::writeScript(m_bin, "adb", common + QStringLiteral(
            "case \"$1\" in\n"
            "devices) [ -f \"$here/adb.delay\" ] && sleep \"$(cat \"$here/adb.delay\")\"; cat \"$here/adb.devices\" ;;\n"
            "connect) echo \"connected to $2\" ;;\n"
            "shell) shift; answer \"$@\" ;;\n"
            "esac\n")).isEmpty());
        QVERIFY(!FakeTools::writeScript(m_bin, "fastboot", common + QStringLiteral(
            "network() {\n"
            "  ip=\"${serial#tcp:}\"; f=\"$here/fastboot.tcp.$ip\"\n"
            "  [ -f \"$f.silent\" ] && exec sleep 600\n"
            "  if [ -f \"$f\" ]; then echo \"$2: $(cat \"$f\")\" >&2; echo 'Finished. Total time: 0.000s' >&2; exit 0; fi\n"
            "  echo \"error: Failed to connect to $ip:5554\" >&2; echo \"< waiting for $serial >\" >&2\n"
            "  exec sleep 600\n"
            "}\n"
            "case \"$1\" in\n"
            "devices) cat \"$here/fastboot.devices\" ;;\n"
            "getvar) case \"$serial\" in tcp:*) network \"$@\" ;; *) answer \"$@\" ;; esac ;;\n"
            "*) answer \"$@\" ;;\n"
            "esac\n")).isEmpty());
        QVERIFY(!FakeTools::writeScript(m_bin, "ping", QStringLiteral(
            "echo \"ping $*\" >> \"$here/calls.log\"\n"
            "for host; do :; done\n"
            "grep -qx \"$host\" \"$here/ping.ok\" 2>/dev/null && exit 0\n"
            "exit 1\n")).isEmpty());
    }

    QString m_root;
    QString m_bin;
    FakeUsbTree m_tree;
};
