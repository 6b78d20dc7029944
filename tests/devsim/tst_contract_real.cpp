// The contract cases (Contract.h) without a device against Debian's tools,
// where they are installed: what devsim copies.

#include "Contract.h"

using namespace Contract;

class TestContractReal : public QObject
{
    Q_OBJECT

private:
    Runner runner;
    // The adb servers of this process: a running one and one that each
    // "no server" row finds stopped. Of their own, so that another test
    // process (another worktree, another run) never shares them.
    const QStringList ports = unusedPorts(2);
    const QString serverPort = ports.at(0);
    const QString freshPort = ports.at(1);

private slots:
    void cleanupTestCase()
    {
        const QString adb = realTool(QStringLiteral("adb"));
        if (!adb.isEmpty()) {
            for (const QString& port : {serverPort, freshPort})
                ToolRun::run(adb, {QStringLiteral("-P"), port, QStringLiteral("kill-server")});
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
        QString port = serverPort;
        if (tool == QLatin1String("adb")) {
            if (device == QLatin1String("no server")) {
                port = freshPort;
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
        ToolRun::run(adb, {QStringLiteral("-P"), serverPort, QStringLiteral("start-server")});
        checkSilentPort(adb, address, serverPort);
        ::close(listener);
    }
};

QTEST_GUILESS_MAIN(TestContractReal)
#include "tst_contract_real.moc"
