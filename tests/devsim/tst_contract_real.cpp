// The contract cases (Contract.h) without a device against Debian's tools,
// where they are installed: what devsim copies.

#include "Contract.h"

using namespace Contract;

class TestContractReal : public QObject
{
    Q_OBJECT

private:
    Runner runner;

private slots:
    void cleanupTestCase()
    {
        const QString adb = realTool(QStringLiteral("adb"));
        if (!adb.isEmpty()) {
            for (const char* port : {kRealPort, kFreshPort})
                ToolRun::run(adb, {QStringLiteral("-P"), QLatin1String(port), QStringLiteral("kill-server")});
        }
    }

    void realTools_data() { table(true); }

    void realTools()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, args);
        QFETCH(QString, device);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(int, exit);
        const QString program = realTool(tool);
        if (program.isEmpty())
            QSKIP("the real tool is not installed");
        QString port = QLatin1String(kRealPort);
        if (tool == QLatin1String("adb")) {
            if (device == QLatin1String("no server")) {
                port = QLatin1String(kFreshPort);
                ToolRun::run(program, {QStringLiteral("-P"), port, QStringLiteral("kill-server")});
            } else {
                ToolRun::run(program, {QStringLiteral("-P"), port, QStringLiteral("start-server")});
            }
        }
        runner.check(program, args, out, err, exit, port);
    }

    // A loopback address whose port 5555 accepts but never speaks adb.
    void silentPort()
    {
        const QString adb = realTool(QStringLiteral("adb"));
        if (adb.isEmpty())
            QSKIP("the real tool is not installed");
        const QString address = silentAddress();
        const int listener = listenSilently(address);
        if (listener < 0)
            QSKIP("cannot listen on a loopback address here");
        ToolRun::run(adb, {QStringLiteral("-P"), QLatin1String(kRealPort), QStringLiteral("start-server")});
        checkSilentPort(adb, address);
        ::close(listener);
    }
};

QTEST_GUILESS_MAIN(TestContractReal)
#include "tst_contract_real.moc"
