// bnxprod on a simulated production line, run as its main runs it (device
// scan every 3000 ms, FlashManager in its thread, window shown): how long
// after a board is plugged its flash starts, and how long N boards plugged
// at once take. A blank-phone file is opened through the window's Open
// action; each board flashes its firmware, then COMMANDS fastboot commands
// held COMMAND_DELAY_MS by the device.
//
//   one-by-one: the boards are plugged one after another, each at a random
//               moment of the scan period after the previous flash started;
//   together:   the N boards appear in the USB tree in one step.
//
// A flash starts when the firmware worker logs "IFWI flash started for
// device <SoC serial>";
// a scan pass starts when the scan logs its "scan pid" debug line. Prints
// one line of figures (all times in ms). Used by bench/production_line.sh.
//
//   bench_production_line MODE DEVICES COMMANDS COMMAND_DELAY_MS [SEED]

#include "BenchFigures.h"
#include "BenchLab.h"
#include "FlashManagerTestHelpers.h"
#include "ScriptedInteraction.h"

#include "DeviceLab.h"
#include "FlashToolWindow.h"
#include "MessageHandler.h"
#include "ProductionProgram.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMessageBox>
#include <QMutex>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int FIRMWARE_MS = 1000;
constexpr int REBOOT_MS = 1000;
constexpr int START_LIMIT_MS = 60000;
constexpr int RUN_LIMIT_MS = 600000;
const QString FLASH_STARTED = QStringLiteral("IFWI flash started for device ");
const QString SCAN_PASS = QStringLiteral("scan pid ");

using BenchFigures::percentile;

double nowMs()
{
    using namespace std::chrono;
    return double(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count()) / 1000.0;
}

// Moments seen from any thread: flash starts by serial, scan pass starts.
struct Moments
{
    void flashStarted(const QString& serial)
    {
        QMutexLocker locker(&lock);
        if (!starts.contains(serial))
            starts.insert(serial, nowMs());
    }
    void passStarted()
    {
        QMutexLocker locker(&lock);
        passes.push_back(nowMs());
    }
    double startOf(const QString& serial)
    {
        QMutexLocker locker(&lock);
        return starts.value(serial, -1);
    }
    // The start of the last scan pass before that moment (-1: none).
    double passBefore(double moment)
    {
        QMutexLocker locker(&lock);
        double found = -1;
        for (double pass : passes)
            if (pass <= moment)
                found = pass;
        return found;
    }

    QMutex lock;
    QMap<QString, double> starts;
    std::vector<double> passes;
};

Moments moments;

void watchScanPasses(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (message.startsWith(SCAN_PASS))
        moments.passStarted();
}

struct Options
{
    bool together = false;
    int devices = 0;
    int commands = 0;
    int delayMs = 0;
    quint32 seed = 1;
};

// The SoC serial, which the firmware download names.
QJsonObject lineBoard(int i)
{
    return BenchLab::lineBoard(i, {{"rebootMs", REBOOT_MS}, {"firmwareMs", FIRMWARE_MS}});
}

QString serialOf(int i)
{
    return lineBoard(i).value(QLatin1String("socSerial")).toString();
}

// Plug and start moments are taken to the millisecond.
bool serveUntil(const std::function<bool()>& done, int limitMs)
{
    return BenchLab::serveUntil(done, limitMs, 1);
}

class Line
{
public:
    Line(const Options& options)
        : options(options)
    {
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, settings.path());
        QFile file(settings.path() + QStringLiteral("/TOLVEX/%1.ini").arg(ProductionProgram::APPLICATION_NAME));
        QDir().mkpath(settings.path() + QStringLiteral("/TOLVEX"));
        if (file.open(QIODevice::WriteOnly))
            file.write(QStringLiteral("[General]\nTHREAD_PARALLEL=16\nLOGDIR_ENABLED=false\nFILE_STATS=%1\n"
                                      "FILE_STATS_STATUS=false\n")
                           .arg(settings.filePath(QStringLiteral("stats.csv")))
                           .toUtf8());
        BenchLab::useLab(lab);
        if (options.delayMs > 0)
            lab.fault(QStringLiteral("*"), holdSystemFlash());
    }

    // Runs inside bnxprod's event loop; closes the window at the end.
    void drive(FlashToolWindow* window)
    {
        flashes = std::make_unique<BenchLab::FlashTally>(window);
        BenchLab::writeLineFlashFile(flashFolder(), options.commands);
        ScriptedInteraction user;
        user.chooseFiles({flashFolder() + QStringLiteral("/flash.xml")});
        window->findChild<QAction*>(QStringLiteral("actionOpen"))->trigger();
        // The file loads in the window's flash-file thread.
        serveUntil([window] { return !window->isLoadingFlashFile(); }, RUN_LIMIT_MS);

        begin = nowMs();
        if (options.together)
            plugTogether();
        else
            plugOneByOne();
        serveUntil([this] { return flashes->finished >= options.devices; }, RUN_LIMIT_MS);
        wallMs = nowMs() - begin;

        user.clickButton(QMessageBox::Ok);
        window->close();
    }

    void print() const
    {
        std::vector<double> latency;
        std::vector<double> passToStart;
        double firstStart = -1;
        double lastStart = -1;
        for (int i = 0; i < options.devices; ++i) {
            const double start = moments.startOf(serialOf(i));
            if (start < 0 || plugged.value(i, -1) < 0)
                continue;
            latency.push_back(start - plugged.value(i));
            const double pass = moments.passBefore(start);
            if (pass >= 0)
                passToStart.push_back(start - pass);
            firstStart = firstStart < 0 ? start - begin : std::min(firstStart, start - begin);
            lastStart = std::max(lastStart, start - begin);
        }
        std::printf("mode %s devices %d started %zu succeeded %d latency_median %.0f latency_p90 %.0f latency_min %.0f "
                    "latency_max %.0f pass_to_start_median %.1f pass_to_start_max %.1f plug %.0f first_start %.0f "
                    "last_start %.0f wall %.0f\n",
                    options.together ? "together" : "one-by-one", options.devices, latency.size(), flashes ? flashes->succeeded : 0,
                    percentile(latency, 0.5), percentile(latency, 0.9), percentile(latency, 0.0),
                    percentile(latency, 1.0), percentile(passToStart, 0.5), percentile(passToStart, 1.0), plugMs,
                    firstStart, lastStart, wallMs);
    }

private:
    QString flashFolder() const { return lab.homePath() + QStringLiteral("/flash"); }
    QJsonObject holdSystemFlash() const
    {
        return {{"on", "fastboot flash system"}, {"do", "delay"}, {"ms", options.delayMs}};
    }

    void plugOneByOne()
    {
        QRandomGenerator random(options.seed);
        for (int i = 0; i < options.devices; ++i) {
            const double due = nowMs() + random.bounded(ProductionProgram::SCAN_PERIOD_MS);
            serveUntil([due] { return nowMs() >= due; }, ProductionProgram::SCAN_PERIOD_MS);
            const double before = nowMs();
            lab.addDevice(QStringLiteral("b%1").arg(i), QStringLiteral("soc"),
                          lineBoard(i));
            plugged.insert(i, nowMs());
            plugMs = std::max(plugMs, plugged.value(i) - before);
            const QString serial = serialOf(i);
            serveUntil([serial] { return moments.startOf(serial) >= 0; }, START_LIMIT_MS);
        }
    }

    // One world with every board: they appear in the USB tree in one step.
    void plugTogether()
    {
        QJsonArray boards;
        for (int i = 0; i < options.devices; ++i) {
            QJsonObject board = lineBoard(i);
            board.insert(QStringLiteral("id"), QStringLiteral("b%1").arg(i));
            board.insert(QStringLiteral("mode"), QStringLiteral("soc"));
            boards.append(board);
        }
        QJsonObject config;
        if (options.delayMs > 0)
            config.insert(QStringLiteral("faults"), QJsonArray{holdSystemFlash()});
        const QString path = lab.homePath() + QStringLiteral("/line.json");
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(QJsonObject{{"config", config}, {"devices", boards}}).toJson());
        file.close();
        const double before = nowMs();
        lab.loadScenario(path);
        const double after = nowMs();
        plugMs = after - before;
        for (int i = 0; i < options.devices; ++i)
            plugged.insert(i, after);
    }

    Options options;
    QTemporaryDir settings;
    DeviceLab lab;
    QMap<int, double> plugged;
    double begin = 0;
    double plugMs = 0;
    double wallMs = 0;
    std::unique_ptr<BenchLab::FlashTally> flashes;
};

bool parse(int argc, char** argv, Options& options)
{
    if (argc < 5)
        return false;
    const QByteArray mode(argv[1]);
    options.together = mode == "together";
    options.devices = QByteArray(argv[2]).toInt();
    options.commands = QByteArray(argv[3]).toInt();
    options.delayMs = QByteArray(argv[4]).toInt();
    options.seed = argc > 5 ? QByteArray(argv[5]).toUInt() : 1;
    return (options.together || mode == "one-by-one") && options.devices >= 1 && options.devices <= BenchLab::MAX_BOARDS
        && options.commands >= 0 && options.delayMs >= 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s one-by-one|together DEVICES(1-16) COMMANDS COMMAND_DELAY_MS [SEED]\n", argv[0]);
        return 2;
    }
    QCoreApplication::setApplicationName(ProductionProgram::APPLICATION_NAME);
    qInstallMessageHandler(watchScanPasses);
    QObject::connect(
        MessageHandler::instance(), &MessageHandler::newLog, MessageHandler::instance(),
        [](LOGLEVEL, const QString&, const QString& text) {
            if (text.startsWith(FLASH_STARTED))
                moments.flashStarted(text.mid(FLASH_STARTED.size()).section(QLatin1Char(' '), 0, 0));
        },
        Qt::DirectConnection);

    Line line(options);
    int passes = 0;
    const int code = ProductionProgram::run(argc, argv, [&line](FlashToolWindow* window) {
        QTimer::singleShot(0, window, [&line, window] { line.drive(window); });
    });
    {
        QMutexLocker locker(&moments.lock);
        passes = int(moments.passes.size());
    }
    std::printf("cores %d exit %d scan_passes %d\n", QThread::idealThreadCount(), code, passes);
    line.print();
    return code;
}
