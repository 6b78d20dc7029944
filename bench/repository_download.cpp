// Peak resident memory of one download from the repository server, made
// the way a user makes it: kadrel's repository flow (an archive by address,
// --download-only, --force-download, authenticated), or the simple
// downloader that fetches single files (self-update). The server runs as a
// process of its own, so its memory is not counted here.
//
// Usage: bench_repository_download flow|simple URL [USER PASSWORD]
// Prints one line: "result MODE ok BYTES bytes MS ms rss_start_kib KIB
// peak_rss_kib KIB" (peak: the process's largest resident size, from
// getrusage).

#include "AppSettings.h"
#include "Artifactory.h"
#include "CliRepositoryFlow.h"
#include "Downloader.h"
#include "Exceptions.h"
#include "HashManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long residentKiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

// kadrel's flow on an object of its own, with the client on its own thread
// as in the programs (the hash manager made first).
bool downloadWithTheFlow(const QString& url, const QString& user, const QString& password, qint64* bytes)
{
    AppSettings::downloadOnly = true;
    HashManager hashes;
    QThread thread;
    auto* client = new Artifactory();
    client->moveToThread(&thread);
    thread.start();
    bool ok = false;
    {
        CliRepositoryFlow flow;
        CliOptions& options = *flow.getOptions();
        options.uri = url;
        options.userName = user;
        options.password = password;
        options.forceDownload = true;
        options.interactive = false;
        try {
            ok = flow.flashFromArtifactory();
        } catch (const MyException& error) {
            std::fprintf(stderr, "flow failed: %s (%d)\n", error.what(), error.exitCode());
        }
        *bytes = QFileInfo(options.flashFile).size();
    }
    thread.quit();
    thread.wait();
    delete client;
    return ok;
}

bool downloadSimply(const QString& url, const QString& file, qint64* bytes)
{
    Downloader downloader;
    const bool ok = downloader.download(url, file, false, false, Downloader::DEFAULT_TIMEOUT_MS) == Downloader::Done;
    *bytes = QFileInfo(file).size();
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Brannox"));
    const QStringList args = QCoreApplication::arguments();
    const QString mode = args.value(1);
    if (args.size() < 3 || (mode != QLatin1String("flow") && mode != QLatin1String("simple"))) {
        std::fprintf(stderr, "usage: %s flow|simple URL [USER PASSWORD]\n", argv[0]);
        return 2;
    }
    QTemporaryDir dir;
    AppSettings::setDownloadDir(dir.filePath(QStringLiteral("cache")));
    const long startKiB = residentKiB();
    QElapsedTimer clock;
    clock.start();
    qint64 bytes = 0;
    const bool ok = mode == QLatin1String("flow")
                        ? downloadWithTheFlow(args[2], args.value(3), args.value(4), &bytes)
                        : downloadSimply(args[2], dir.filePath(QStringLiteral("file.bin")), &bytes);
    std::printf("result %s %s %lld bytes %lld ms rss_start_kib %ld peak_rss_kib %ld\n", qPrintable(mode),
                ok ? "ok" : "failed", static_cast<long long>(bytes), static_cast<long long>(clock.elapsed()),
                startKiB, peakKiB());
    return ok ? 0 : 1;
}
