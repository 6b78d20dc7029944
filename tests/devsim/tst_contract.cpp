// The contract cases (Contract.h) against devsim.

#include "Contract.h"

using namespace Contract;

// Holds devsim's tools to the shared contract table from Contract.h, the same expected outputs the
// real tools are checked against. table(false) fills the rows. Each row names a tool, its
// arguments, a device label and the expected stdout, stderr and exit code. devsim() turns the
// label into lab devices and picks the adb server port, and the Runner then runs the tool and
// compares. A label that matches none of the cases adds no device.
class TestContract : public QObject
{
    Q_OBJECT

private:
    Runner runner;

private slots:
    void devsim_data() { table(false); }

    void devsim()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, args);
        QFETCH(QString, device);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(int, exit);
        DeviceLab lab;
        // The server is killed first so the row finds it stopped; such rows also use kFreshPort
        // below.
        if (device == QLatin1String("no server"))
            QCOMPARE(ToolRun::run(DeviceLab::adbPath(), {QStringLiteral("kill-server")}).exit, 0);
        if (device == QLatin1String("phone"))
            lab.addDevice(QStringLiteral("phone"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("RHB7N18")}});
        if (device == QLatin1String("pos"))
            lab.addDevice(QStringLiteral("pos"), QStringLiteral("fastboot"), {{QStringLiteral("serial"), QStringLiteral("POS1")}, {QStringLiteral("battery"), 77}});
        if (device == QLatin1String("network pos"))
            lab.addDevice(QStringLiteral("net"), QStringLiteral("fastboot"),
                          {{QStringLiteral("serial"), QStringLiteral("NET1")},
                           {QStringLiteral("ethernet"), QJsonObject{{QStringLiteral("ip"), QStringLiteral("127.0.0.5")}}}});
        if (device == QLatin1String("old phone"))
            lab.addDevice(QStringLiteral("phone"), QStringLiteral("android"),
                          {{QStringLiteral("serial"), QStringLiteral("RHB7N18")}, {QStringLiteral("legacyShell"), true}});
        if (device == QLatin1String("rooting phone"))
            lab.addDevice(QStringLiteral("phone"), QStringLiteral("android"),
                          {{QStringLiteral("serial"), QStringLiteral("RHB7N18")}, {QStringLiteral("root"), QStringLiteral("restart")}});
        // Only "no server" rows use the fresh port; every other row uses the running server's
        // port.
        const QString port = device == QLatin1String("no server") ? QLatin1String(kFreshPort) : QLatin1String(kRealPort);
        // The tool is run by its path in the lab's bin directory, not by a bare name.
        runner.check(DeviceLab::binDir() + QLatin1Char('/') + tool, args, out, err, exit, port);
    }

    // A device whose port 5555 accepts but never speaks adb.
    void silentPort()
    {
        DeviceLab lab;
        const QString address = silentAddress();
        // With no serial given; adbTcp "silent" makes the device's port accept without answering.
        lab.addDevice(QStringLiteral("eth"), QStringLiteral("android"),
                      {{QStringLiteral("ethernet"), QJsonObject{{QStringLiteral("ip"), address}, {QStringLiteral("adbTcp"), QStringLiteral("silent")}}}});
        // checkSilentPort runs adb against the silent address through the server on the real port.
        checkSilentPort(DeviceLab::adbPath(), address, QLatin1String(kRealPort));
    }
};

QTEST_GUILESS_MAIN(TestContract)
#include "tst_contract.moc"
