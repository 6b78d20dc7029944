// libFuzzer target: arbitrary bytes as the repository server's answers,
// through the client's reader of each: a property-search result (the
// builds kept, their names and creation times), a file's storage
// information (its checksums), the remote configuration (bnx.json) and a
// build's information (build_info.json: the flash file chosen and where
// it goes). It aborts on any local path made from an answer that would
// leave its folder, and on any remote flash-file path that would leave its
// build's folder once percent-decoded.
//
// An input is the answer, optionally followed by a NUL and choice bytes:
// the board, build variant and flash-file type taken from
// build_info.json (by index, one byte each), then the search's filters,
// query and criteria (byte 3: bit 0 filters on build.name, bit 1 on
// build.number, bit 2 sets a query, bit 3 sets the criteria "build.name="
// followed by the rest of the bytes).
//
// The corpus and any crash file go to a scratch folder, never one in the
// checkout (here /tmp/bnx-fuzz); the seeds are tests/repository/fuzz/corpus
// (answers a real server documents), the dictionary
// tests/repository/fuzz/repository.dict:
//
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DBNX_FUZZ=ON -DBNX_SANITIZE=ON
//   cmake --build build-fuzz --target fuzz_repository_answers
//   mkdir -p /tmp/bnx-fuzz/repository && cp tests/repository/fuzz/corpus/* /tmp/bnx-fuzz/repository/
//   build-fuzz/tests/repository/fuzz_repository_answers -max_total_time=600 -artifact_prefix=/tmp/bnx-fuzz/ -dict=tests/repository/fuzz/repository.dict /tmp/bnx-fuzz/repository

#include "AppSettings.h"
#include "Artifactory.h"
#include "MessageHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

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

// A flash file named next to a build's information file: the name after
// that file's folder, percent-decoded as the server reads it, stays below
// the folder.
void remotePathBelow(const QString& infoPath, const QString& flashPath, const char* what)
{
    const QString folder = infoPath.left(qMax<qsizetype>(0, infoPath.lastIndexOf(QLatin1Char('/')))) + QLatin1Char('/');
    const QString name = QUrl::fromPercentEncoding(flashPath.mid(folder.size()).toUtf8());
    const QString cleaned = QDir::cleanPath(name);
    const bool below = flashPath.startsWith(folder) && !name.isEmpty()
        && !name.contains(QLatin1Char('\\')) && !cleaned.startsWith(QLatin1Char('/')) && cleaned != QLatin1String(".")
        && cleaned != QLatin1String("..") && !cleaned.startsWith(QLatin1String("../"));
    if (below)
        return;
    std::fprintf(stderr, "%s leaves %s: %s\n", what, qPrintable(folder), qPrintable(flashPath));
    std::abort();
}

void cachePathInside(const QString& remotePath, const char* what)
{
    Setup& state = setup();
    QString local;
    state.client->localCachePath(state.client->getDownloadUrl(remotePath), &local);
    assertInside(state.downloads, local, what);
}

// The choice bytes after the answer (see the header).
struct Choices
{
    QByteArray bytes;

    int index(int position, int count) const
    {
        return count > 0 ? int(quint8(bytes.size() > position ? bytes.at(position) : 0)) % count : 0;
    }
    bool flag(int bit) const { return bytes.size() > 3 && (bytes.at(3) & (1 << bit)); }
};

void searchResults(const QVariantMap& reply, const Choices& choices)
{
    Setup& state = setup();
    const std::atomic<bool> cancelled{false};
    QStringList filters;
    if (choices.flag(0))
        filters << QStringLiteral("build.name");
    if (choices.flag(1))
        filters << QStringLiteral("build.number");
    const QString query = choices.flag(2) ? QStringLiteral("build.name=*") : QString();
    const QVariant criteria = choices.flag(3)
        ? QVariant(QStringList{QStringLiteral("build.name=") + QString::fromUtf8(choices.bytes.mid(4))})
        : QVariant();
    const Artifactory::BuildsList builds =
        Artifactory::parseSearchResults(reply, state.config, filters, criteria, query, cancelled);
    for (const Artifactory::Build& build : builds) {
        const QString uri = build.data.toMap().value(QStringLiteral("downloadUri")).toString();
        cachePathInside(uri, "a build's information file");
        QString flashPath;
        QString configuration;
        QString error;
        if (Artifactory::flashFileOfEntry(uri, QStringLiteral("flash.zip:cfg"), &flashPath, &configuration,
                                          &error)) {
            remotePathBelow(uri, flashPath, "the flash file next to a build's information");
            cachePathInside(flashPath, "the flash file next to a build's information");
        }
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

QString chosenKey(const QVariantMap& map, int position, const Choices& choices)
{
    const QStringList keys = map.keys();
    return keys.isEmpty() ? QString() : keys.at(choices.index(position, int(keys.size())));
}

// A board, a variant and a type chosen by the choice bytes, all the way down.
void buildInformation(QVariantMap map, const Choices& choices)
{
    Setup& state = setup();
    const QVariantMap boards = map.value(QStringLiteral("hardwares")).toMap();
    const QString board = chosenKey(boards, 0, choices);
    const QVariantMap variants = boards.value(board).toMap().value(QStringLiteral("variants")).toMap();
    const QString variant = chosenKey(variants, 1, choices);
    const QVariantMap types = variants.value(variant).toMap().value(QStringLiteral("flashfiles")).toMap();
    state.client->setBoard(board);
    state.client->setBuildVariant(variant);
    state.client->setFlashFileType(chosenKey(types, 2, choices));
    QStringList entries;
    bool chosen = false;
    QMetaObject::invokeMethod(state.client, "getRemoteFlashFileFromBuildInfoJsonData", Qt::DirectConnection,
                              Q_RETURN_ARG(bool, chosen), Q_ARG(QVariantMap&, map),
                              Q_ARG(QStringList&, entries));
    for (const QString& entry : entries) {
        QString flashPath;
        QString configuration;
        QString error;
        if (Artifactory::flashFileOfEntry(BUILD_INFO, entry, &flashPath, &configuration, &error)) {
            remotePathBelow(BUILD_INFO, flashPath, "a flash file named by a build's information");
            cachePathInside(flashPath, "a flash file named by a build's information");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setup();
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype separator = input.indexOf('\0');
    const QByteArray bytes = separator < 0 ? input : input.left(separator);
    const Choices choices{separator < 0 ? QByteArray() : input.mid(separator + 1)};
    const QVariantMap map = QJsonDocument::fromJson(bytes).object().toVariantMap();
    searchResults(map, choices);
    Artifactory::readStorageChecksum(bytes);
    remoteConfiguration(bytes);
    buildInformation(map, choices);
    // A download URL taken as it comes (a search result's address).
    cachePathInside(QString::fromUtf8(bytes.left(512)), "a download address");
    QCoreApplication::sendPostedEvents();
    return 0;
}
