// Sixteen kadrel processes at once, each bound to its own device: phones by
// --os-sn with a fastboot flash file, blank boards by --soc-sn with a
// blank-phone flash file. The devices sit in four simulated labs of four
// (two phones, one in Android and one in fastboot, and two boards), so each
// run has to pick its device among others while the simulator's state lock
// is shared by four runs, not sixteen.

#include "E2eSupport.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
constexpr int LABS = 4;
const QStringList OS_COMMANDS{QStringLiteral("fastboot flash system $system_file")};

QJsonObject atPort(QJsonObject device, int port)
{
    device.insert("usb", QJsonObject{{"bus", 1}, {"ports", QJsonArray{port}}});
    return device;
}

struct Run
{
    QString name;
    int lab = 0;
    std::unique_ptr<QProcess> process;
};
} // namespace

class TestE2eParallel : public QObject
{
    Q_OBJECT

private slots:
    void sixteenBoundRunsAtOnce();
};

void TestE2eParallel::sixteenBoundRunsAtOnce()
{
    QTemporaryDir dir;
    const QString fastbootFile = KadrelRun::writeFlashFile(dir.filePath("fastboot"), "fastboot", OS_COMMANDS);
    const QString blankFile = KadrelRun::writeFlashFile(dir.filePath("blank"), "blankphone", OS_COMMANDS);

    std::vector<std::unique_ptr<KadrelRun>> labs;
    std::vector<Run> runs;
    auto start = [&](int lab, const QString& name, const QStringList& arguments) {
        const DeviceLab& world = labs[size_t(lab)]->lab;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), world.homePath());
        environment.insert(QStringLiteral("DEVSIM_STATE"), world.statePath());
        environment.insert(QStringLiteral("BNXUSB_SYSFS_ROOT"), world.usbRoot());
        Run run{name, lab, std::make_unique<QProcess>()};
        run.process->setProcessEnvironment(environment);
        run.process->setProcessChannelMode(QProcess::MergedChannels);
        run.process->start(KadrelRun::kadrelPath(), arguments + QStringList{"--non-interactive"});
        runs.push_back(std::move(run));
    };
    for (int l = 0; l < LABS; ++l) {
        labs.push_back(std::make_unique<KadrelRun>());
        DeviceLab& world = labs.back()->lab;
        const QString n = QString::number(l);
        world.addDevice("mos" + n, QStringLiteral("android"), atPort(KadrelRun::phone("MOS" + n, 0), 2));
        world.addDevice("pos" + n, QStringLiteral("fastboot"), atPort(KadrelRun::phone("POS" + n, 0), 3));
        world.addDevice("boarda" + n, QStringLiteral("soc"), atPort(KadrelRun::phone("BOARDA" + n, 0), 4));
        world.addDevice("boardb" + n, QStringLiteral("soc"), atPort(KadrelRun::phone("BOARDB" + n, 0), 5));
    }
    for (int l = 0; l < LABS; ++l) {
        const QString n = QString::number(l);
        start(l, "MOS" + n, {"--os-sn", "MOS" + n, "-f", fastbootFile});
        start(l, "POS" + n, {"--os-sn", "POS" + n, "-f", fastbootFile});
        start(l, "BOARDA" + n, {"--soc-sn", "SOCBOARDA" + n, "-f", blankFile});
        start(l, "BOARDB" + n, {"--soc-sn", "SOCBOARDB" + n, "-f", blankFile});
    }

    QStringList failures;
    QStringList codes;
    QElapsedTimer clock;
    clock.start();
    for (Run& run : runs) {
        const int left = int(qMax<qint64>(1000, KadrelRun::RUN_LIMIT_MS * 2 - clock.elapsed()));
        if (!run.process->waitForFinished(left)) {
            run.process->kill();
            run.process->waitForFinished();
        }
        const int code = run.process->exitStatus() == QProcess::NormalExit ? run.process->exitCode() : -1;
        codes << run.name + QLatin1Char('=') + QString::number(code);
        if (code != 0) {
            failures << run.name;
            qWarning().noquote() << run.name << "ended with" << code << "after" << clock.elapsed() << "ms:\n"
                                 << QString::fromUtf8(run.process->readAll());
        }
    }
    qInfo().noquote() << "all runs ended after" << clock.elapsed() << "ms:" << codes.join(QLatin1Char(' '));
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(' ')));

    for (int l = 0; l < LABS; ++l) {
        const KadrelRun& lab = *labs[size_t(l)];
        const QString n = QString::number(l);
        // Each device of the lab was flashed once, by its own run.
        const QStringList flashes = lab.commandsOf("fastboot").filter(QStringLiteral(" flash system "));
        QVERIFY2(flashes.size() == 4, qPrintable(flashes.join('\n')));
        for (const QString& serial : {"MOS" + n, "POS" + n, "BOARDA" + n, "BOARDB" + n})
            QCOMPARE(flashes.filter(QStringLiteral("-s ") + serial + QLatin1Char(' ')).size(), 1);
        // Each board got its own firmware download; the phones none.
        QStringList downloaded;
        for (const QJsonObject& call : lab.lab.calls(QStringLiteral("vantixdldrapi")))
            if (call.value("exit").toInt() == 0)
                downloaded << call.value("device").toString();
        downloaded.sort();
        QCOMPARE(downloaded, QStringList({"boarda" + n, "boardb" + n}));
        QVERIFY(E2e::noToolLeft(lab));
    }
}

QTEST_GUILESS_MAIN(TestE2eParallel)
#include "tst_e2e_parallel.moc"
