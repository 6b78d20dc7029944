// devsim under concurrent calls: CONCURRENT fake tool processes run at all
// times for SECONDS against a world of DEVICES simulated devices (half in
// fastboot, half in Android), as a flash station does while it flashes all
// its devices and keeps scanning. One job per device cycles through that
// device's commands (fastboot: flash, getvar, oem; Android: getprop,
// get-state), the other jobs list the devices (adb devices, fastboot
// devices). Each job starts its next call as soon as the last one ended.
//
// Prints the calls per second, call times, exit codes other than 0, and
// devsim's state-lock figures that every fake reports through
// DEVSIM_LOCK_STATS: how many locks were taken, the longest wait for one,
// the 99th percentile of each call's longest wait, and the longest hold.
// Used by bench/devsim_lock.sh.
//
//   bench_devsim_lock [DEVICES] [CONCURRENT] [SECONDS]   (16 32 20)

#include "BenchFigures.h"
#include "DeviceLab.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using BenchFigures::percentile;

struct Job
{
    QString program;
    QList<QStringList> commands;   // cycled through
    int next = 0;
    std::unique_ptr<QProcess> process;
    QElapsedTimer started;
};

struct Figures
{
    std::vector<double> callMs;
    QMap<int, int> exits;   // exit code (-1: crashed) -> count
};

void addDevices(DeviceLab& lab, int count)
{
    for (int i = 0; i < count; ++i) {
        const bool fastboot = i < count / 2;
        const QJsonObject usb{{"bus", 1 + 2 * (i / 8)}, {"ports", QJsonArray{1 + i % 8}}};
        lab.addDevice(QStringLiteral("d%1").arg(i), fastboot ? QStringLiteral("fastboot") : QStringLiteral("android"),
                      {{"serial", QStringLiteral("BENCH%1").arg(i, 2, 10, QLatin1Char('0'))}, {"usb", usb}});
    }
}

std::vector<std::unique_ptr<Job>> makeJobs(int devices, int concurrent, const QString& image)
{
    std::vector<std::unique_ptr<Job>> jobs;
    for (int j = 0; j < concurrent; ++j) {
        auto job = std::make_unique<Job>();
        const QString serial = QStringLiteral("BENCH%1").arg(j, 2, 10, QLatin1Char('0'));
        if (j < devices && j < devices / 2) {
            job->program = DeviceLab::fastbootPath();
            job->commands = {{"-s", serial, "flash", "system", image},
                             {"-s", serial, "getvar", "product"},
                             {"-s", serial, "oem", "get_batt_info"}};
        } else if (j < devices) {
            job->program = DeviceLab::adbPath();
            job->commands = {{"-s", serial, "shell", "getprop", "ro.bootmode"}, {"-s", serial, "get-state"}};
        } else if (j % 2 == 0) {
            job->program = DeviceLab::adbPath();
            job->commands = {{"devices"}};
        } else {
            job->program = DeviceLab::fastbootPath();
            job->commands = {{"devices"}};
        }
        jobs.push_back(std::move(job));
    }
    return jobs;
}

struct LockFigures
{
    qint64 calls = 0;
    qint64 locks = 0;
    double waitMaxMs = 0;
    double waitP99Ms = 0;
    double waitMeanMs = 0;
    double holdMaxMs = 0;
    QString waitMaxLock = QStringLiteral("-");   // the kind of lock of the longest wait
    QString holdMaxLock = QStringLiteral("-");
};

// Lines "pid tool locks waitMaxUs waitTotalUs holdMaxUs [waitName holdName]".
LockFigures readLockStats(const QString& file)
{
    LockFigures f;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return f;
    std::vector<double> perCallMax;
    qint64 waitTotalUs = 0;
    for (const QByteArray& line : in.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6)
            continue;
        ++f.calls;
        f.locks += fields.at(2).toLongLong();
        const double waitMs = fields.at(3).toDouble() / 1000.0;
        if (waitMs > f.waitMaxMs) {
            f.waitMaxMs = waitMs;
            f.waitMaxLock = QString::fromLatin1(fields.value(6, "-"));
        }
        perCallMax.push_back(waitMs);
        waitTotalUs += fields.at(4).toLongLong();
        const double holdMs = fields.at(5).toDouble() / 1000.0;
        if (holdMs > f.holdMaxMs) {
            f.holdMaxMs = holdMs;
            f.holdMaxLock = QString::fromLatin1(fields.value(7, "-"));
        }
    }
    f.waitP99Ms = percentile(perCallMax, 0.99);
    f.waitMeanMs = f.locks ? double(waitTotalUs) / 1000.0 / double(f.locks) : 0;
    return f;
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 0) : QStringLiteral("?");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int devices = args.value(1, QStringLiteral("16")).toInt();
    const int concurrent = args.value(2, QStringLiteral("32")).toInt();
    const int seconds = args.value(3, QStringLiteral("20")).toInt();

    DeviceLab lab;
    addDevices(lab, devices);
    const QString image = lab.homePath() + QStringLiteral("/system.img");
    {
        QFile f(image);
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(64 * 1024, 'b')) < 0)
            return 1;
    }
    const QString statsFile = lab.homePath() + QStringLiteral("/lockstats");
    qputenv("DEVSIM_LOCK_STATS", QFile::encodeName(statsFile));

    Figures figures;
    QElapsedTimer clock;
    clock.start();
    const qint64 endAt = qint64(seconds) * 1000;
    std::vector<std::unique_ptr<Job>> jobs = makeJobs(devices, concurrent, image);
    int running = 0;
    std::function<void(Job*)> launch = [&](Job* job) {
        job->process = std::make_unique<QProcess>();
        QProcess* p = job->process.get();
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->setStandardOutputFile(QProcess::nullDevice());
        QObject::connect(p, &QProcess::finished, &app, [&, job](int code, QProcess::ExitStatus status) {
            figures.callMs.push_back(double(job->started.nsecsElapsed()) / 1e6);
            ++figures.exits[status == QProcess::NormalExit ? code : -1];
            --running;
            job->process.release()->deleteLater();
            if (clock.elapsed() < endAt)
                launch(job);
            else if (running == 0)
                app.quit();
        });
        job->started.start();
        p->start(job->program, job->commands.at(job->next));
        job->next = (job->next + 1) % job->commands.size();
        ++running;
    };
    for (auto& job : jobs)
        launch(job.get());
    app.exec();
    const double wallS = double(clock.elapsed()) / 1000.0;

    const LockFigures lock = readLockStats(statsFile);
    QString exits;
    for (auto it = figures.exits.cbegin(); it != figures.exits.cend(); ++it)
        if (it.key() != 0)
            exits += QStringLiteral(" %1:%2").arg(it.key()).arg(it.value());
    std::printf("cores %d load %s devices %d concurrent %d seconds %.1f\n", QThread::idealThreadCount(), qPrintable(loadAverage()),
                devices, concurrent, wallS);
    std::printf("calls %zu calls_per_s %.1f call_ms median %.0f p99 %.0f max %.0f failed%s\n", figures.callMs.size(),
                double(figures.callMs.size()) / wallS, percentile(figures.callMs, 0.5), percentile(figures.callMs, 0.99),
                percentile(figures.callMs, 1.0), exits.isEmpty() ? " none" : qPrintable(exits));
    std::printf("locks %lld per_call %.1f wait_ms longest %.1f (%s) p99_of_call_longest %.1f mean %.2f hold_ms longest %.1f (%s)\n",
                lock.locks, lock.calls ? double(lock.locks) / double(lock.calls) : 0.0, lock.waitMaxMs, qPrintable(lock.waitMaxLock),
                lock.waitP99Ms, lock.waitMeanMs, lock.holdMaxMs, qPrintable(lock.holdMaxLock));
    return 0;
}
