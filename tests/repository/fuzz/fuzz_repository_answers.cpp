// libFuzzer target: arbitrary bytes as the repository server's answers,
// through the client's reader of each: a property-search result (the
// builds kept, their names and creation times), a file's storage
// information (its checksums), the remote configuration (bnx.json) and a
// build's information (build_info.json: the flash file chosen and where
// it goes). Every local path made from an answer must stay inside its
// folder: one that leaves it aborts the run.
//
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DBNX_FUZZ=ON -DBNX_SANITIZE=ON
//   cmake --build build-fuzz --target fuzz_repository_answers
//   mkdir -p fuzz-repository && cp tests/repository/fuzz/corpus/* fuzz-repository/
//   build-fuzz/tests/repository/fuzz_repository_answers -max_total_time=600 \
//       -dict=tests/repository/fuzz/repository.dict fuzz-repository

#include "AppSettings.h"
#include "Artifactory.h"
#include "MessageHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The information file of a build as a search result would name it.
const QString BUILD_INFO = QStringLiteral("/artifactory/pellam-absp-local/builds/100/build_info.json");

struct Setup
{
    QTemporaryDir home;
    QString downloads;
    Artifactory* client = nullptr;
    Artifactory::RemoteConfig config;
};

Setup& setup()
{
    static Setup* state = [] {
        static int argc = 1;
        static char name[] = "fuzz_repository_answers";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        auto* made = new Setup;
        qputenv("HOME", made->home.path().toUtf8());
        MessageHandler::instance()->setLevel(FATAL);
        made->downloads = QDir(made->home.path()).absoluteFilePath(QStringLiteral("downloads"));
        QDir().mkpath(made->downloads);
        AppSettings::setDownloadDir(made->downloads);
        made->client = new Artifactory();
        made->client->setDownloadServer(QStringLiteral("http://127.0.0.1:8081/"));
        made->config.resultsTable = {{QStringLiteral("Build"), QStringLiteral("build.name")},
                                     {QStringLiteral("Number"), QStringLiteral("build.number")}};
        return made;
    }();
    return *state;
}

// A path made from a server's answer is empty (refused) or lies inside the
// folder, cleaned.
void assertInside(const QString& folder, const QString& path, const char* what)
{
    if (path.isEmpty())
        return;
    const QString root = QDir::cleanPath(folder) + QLatin1Char('/');
    if (path.startsWith(root) && path.size() > root.size() && QDir::cleanPath(path) == path)
        return;
    std::fprintf(stderr, "%s leaves %s: %s\n", what, qPrintable(folder), qPrintable(path));
    std::abort();
}

void cachePathInside(const QString& remotePath, const char* what)
{
    Setup& state = setup();
    QString local;
    state.client->localCachePath(state.client->getDownloadUrl(remotePath), &local);
    assertInside(state.downloads, local, what);
}

void searchResults(const QVariantMap& reply)
{
    Setup& state = setup();
    const std::atomic<bool> cancelled{false};
    const Artifactory::BuildsList builds = Artifactory::parseSearchResults(
        reply, state.config, {QStringLiteral("build.name")}, QVariant(), QStringLiteral("build.name=*"),
        cancelled);
    for (const Artifactory::Build& build : builds) {
        const QString uri = build.data.toMap().value(QStringLiteral("downloadUri")).toString();
        cachePathInside(uri, "a build's information file");
        QString flashPath;
        QString configuration;
        QString error;
        if (Artifactory::flashFileOfEntry(uri, QStringLiteral("flash.zip:cfg"), &flashPath, &configuration,
                                          &error))
            cachePathInside(flashPath, "the flash file next to a build's information");
    }
}

void remoteConfiguration(const QByteArray& bytes)
{
    Setup& state = setup();
    Artifactory::RemoteConfig config;
    Artifactory::parseRemoteConfiguration(bytes, &config);
    for (const Artifactory::Server& server : config.queryServers)
        assertInside(state.downloads,
                     QDir(state.downloads).filePath(Artifactory::resultsFileName(server.name)),
                     "a search's results file");
}

// The first name of each level, so that the choice goes all the way down.
void buildInformation(QVariantMap map)
{
    Setup& state = setup();
    const QVariantMap boards = map.value(QStringLiteral("hardwares")).toMap();
    const QString board = boards.isEmpty() ? QString() : boards.firstKey();
    const QVariantMap variants = boards.value(board).toMap().value(QStringLiteral("variants")).toMap();
    const QString variant = variants.isEmpty() ? QString() : variants.firstKey();
    const QVariantMap types = variants.value(variant).toMap().value(QStringLiteral("flashfiles")).toMap();
    state.client->setBoard(board);
    state.client->setBuildVariant(variant);
    state.client->setFlashFileType(types.isEmpty() ? QString() : types.firstKey());
    QStringList entries;
    bool chosen = false;
    QMetaObject::invokeMethod(state.client, "getRemoteFlashFileFromBuildInfoJsonData", Qt::DirectConnection,
                              Q_RETURN_ARG(bool, chosen), Q_ARG(QVariantMap&, map),
                              Q_ARG(QStringList&, entries));
    for (const QString& entry : entries) {
        QString flashPath;
        QString configuration;
        QString error;
        if (Artifactory::flashFileOfEntry(BUILD_INFO, entry, &flashPath, &configuration, &error))
            cachePathInside(flashPath, "a flash file named by a build's information");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setup();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QVariantMap map = QJsonDocument::fromJson(bytes).object().toVariantMap();
    searchResults(map);
    Artifactory::readStorageChecksum(bytes);
    remoteConfiguration(bytes);
    buildInformation(map);
    // A download URL taken as it comes (a search result's address).
    cachePathInside(QString::fromUtf8(bytes.left(512)), "a download address");
    QCoreApplication::sendPostedEvents();
    return 0;
}
