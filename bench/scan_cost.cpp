// Cost of one pass of the Linux device scan against devsim: CPU of the
// scanning process, CPU of the tool processes it runs, and how many it runs.
//
//   bench_scan_cost [passes] [counts] [modes]
//     passes  measured passes per row (default 30)
//     counts  comma-separated device counts (default 0,4,16)
//     modes   comma-separated devsim modes (default android,fastboot,soc)
//
// Each row is a fresh devsim lab with that many devices in that mode, each
// on its own USB port (4 hubs of 4). After two warm-up passes (the first
// finds the devices), passes are asked one after the other; CPU comes from
// getrusage (self: every thread of this process; children: the reaped tool
// processes), processes from devsim's calls.log. Prints a Markdown table.

#include "DeviceLab.h"
#include "HotplugSource.h"
#include "MessageHandler.h"
#include "QDeviceManagerLinux.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <sys/resource.h>

namespace {

struct Row
{
    QString mode;
    int devices = 0;
    quint64 passes = 0;
    double wallMs = 0;
    double selfCpuMs = 0;
    double toolCpuMs = 0;
    double adbRuns = 0;
    double fastbootRuns = 0;
    double allRuns = 0;
};

double cpuMs(int who)
{
    struct rusage usage {};
    getrusage(who, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void addDevices(DeviceLab& lab, const QString& mode, int count)
{
    for (int i = 0; i < count; ++i) {
        const QString serial = QStringLiteral("BENCH%1").arg(i, 3, 10, QLatin1Char('0'));
        const QJsonObject usb{{"bus", 1}, {"ports", QJsonArray{i / 4 + 1, i % 4 + 1}}, {"speed", 480}};
        QJsonObject fields{{"serial", serial}, {"usb", usb}};
        if (mode == QLatin1String("soc"))
            fields.insert("socSerial", serial);
        lab.addDevice(QStringLiteral("dev%1").arg(i), mode, fields);
    }
}

Row measure(const QString& mode, int devices, int passes)
{
    DeviceLab lab;
    addDevices(lab, mode, devices);
    Utils::setAdbPath(DeviceLab::adbPath());
    Utils::setFastbootPath(DeviceLab::fastbootPath());
    qputenv("BNXUSB_SYSFS_ROOT", lab.usbRoot().toLocal8Bit());

    QDeviceManagerLinux manager(QString(), std::make_unique<NoHotplugSource>());
    manager.setPeriod(600000); // only the passes asked for here
    manager.start();
    manager.waitForScan();
    manager.waitForScan();

    Row row{mode, devices};
    const qsizetype adbBefore = lab.calls(QStringLiteral("adb")).size();
    const qsizetype fastbootBefore = lab.calls(QStringLiteral("fastboot")).size();
    const qsizetype allBefore = lab.calls().size();
    const quint64 passesBefore = manager.completedPasses();
    const double selfBefore = cpuMs(RUSAGE_SELF);
    const double childrenBefore = cpuMs(RUSAGE_CHILDREN);
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < passes; ++i)
        manager.waitForScan();
    const double wallMs = double(wall.nsecsElapsed()) / 1e6;
    const double selfMs = cpuMs(RUSAGE_SELF) - selfBefore;
    const double childrenMs = cpuMs(RUSAGE_CHILDREN) - childrenBefore;
    row.passes = manager.completedPasses() - passesBefore;
    manager.stop();
    manager.waitForFinished();

    const double n = double(row.passes);
    row.wallMs = wallMs / n;
    row.selfCpuMs = selfMs / n;
    row.toolCpuMs = childrenMs / n;
    row.adbRuns = double(lab.calls(QStringLiteral("adb")).size() - adbBefore) / n;
    row.fastbootRuns = double(lab.calls(QStringLiteral("fastboot")).size() - fastbootBefore) / n;
    row.allRuns = double(lab.calls().size() - allBefore) / n;
    qunsetenv("BNXUSB_SYSFS_ROOT");
    return row;
}

void print(const Row& row)
{
    std::printf("| %-8s | %7d | %6llu | %8.2f | %11.2f | %8.2f | %9.2f | %9.2f | %4.2f | %8.2f |\n",
                qPrintable(row.mode), row.devices, static_cast<unsigned long long>(row.passes), row.wallMs,
                row.selfCpuMs, row.toolCpuMs, row.selfCpuMs + row.toolCpuMs, row.allRuns, row.adbRuns,
                row.fastbootRuns);
    std::fflush(stdout);
}

QList<int> parseCounts(const QString& text)
{
    QList<int> counts;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        counts.append(qBound(0, part.toInt(), 16));
    return counts;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int passes = args.size() > 1 ? qMax(1, args.at(1).toInt()) : 30;
    const QList<int> counts = parseCounts(args.size() > 2 ? args.at(2) : QStringLiteral("0,4,16"));
    const QStringList modes = (args.size() > 3 ? args.at(3) : QStringLiteral("android,fastboot,soc"))
                                  .split(QLatin1Char(','), Qt::SkipEmptyParts);
    MessageHandler::instance()->setLevel(INFO);
    // The console flasher drops Qt's debug output unless asked for it.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    // Per pass: wall time, CPU (ms) of this process and of the tools, and
    // the processes started.
    std::printf("| mode     | devices | passes |  wall ms | scanner CPU | tool CPU | total CPU | processes |  adb | fastboot |\n"
                "|----------|--------:|-------:|---------:|------------:|---------:|----------:|----------:|-----:|---------:|\n");
    for (const QString& mode : modes) {
        for (int count : counts)
            print(measure(mode, count, passes));
    }
    return 0;
}
