// The remote configuration (bnx.json, served by the repository server) and
// the choice of the download server.

#include "AppSettings.h"
#include "Artifactory.h"
#include "RepositoryLog.h"
#include "Utils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>

namespace {

// Delay before the server selection starts. The timer runs it from the event loop after
// loadRemoteConfiguration has returned.
constexpr int SELECTION_DELAY_MS = 100;
// Pings sent to each host when Utils::getFastestHost compares the servers.
constexpr int PING_COUNT = 2;
// Lookups that setDownloadServer tries before it leaves the address null.
constexpr int LOOKUP_ATTEMPTS = 3;

// A missing key or a non-array value gives an empty array, so the loops that use it simply do
// nothing.
QJsonArray arrayOf(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toArray();
}

// Values above 16 bits are clamped: a wrapped limit could become 0 (none).
quint16 clampedLimit(const QJsonValue& value)
{
    // A value that is not a number reads as 0. The !(limit > 0) test turns NaN, zero and negatives
    // into 0. The rest is capped and then truncated: 70000 gives 65535 and 12.7 gives 12.
    const double limit = value.toDouble(0);
    if (!(limit > 0))
        return 0;
    return quint16(std::min(limit, 65535.0));
}

// Appends to the lists, so the config should start without servers, as the fresh one in
// loadRemoteConfiguration does. A download server takes its limit from "download-limit" and has an
// empty repo. A query server has a fixed limit of 1 and a repo from "repo". An entry that is not
// an object yields empty fields, but it is still added.
void readServers(const QJsonObject& root, Artifactory::RemoteConfig* config)
{
    for (const QJsonValue& value : arrayOf(root, "download_servers")) {
        const QJsonObject entry = value.toObject();
        Artifactory::Server server{entry.value(QLatin1String("name")).toVariant().toString(),
                                   entry.value(QLatin1String("url")).toVariant().toString(),
                                   clampedLimit(entry.value(QLatin1String("download-limit"))),
                                   QString()};
        config->downloadServers << server;
        // The URLs are logged without their user info because a server URL may carry credentials.
        RepositoryLog::log(DEBUG, QStringLiteral("Artifactory download servers: {%1, %2}")
                                      .arg(server.name, RepositoryLog::withoutUserInfo(server.url)));
    }
    for (const QJsonValue& value : arrayOf(root, "query_servers")) {
        const QJsonObject entry = value.toObject();
        Artifactory::Server server{entry.value(QLatin1String("name")).toVariant().toString(),
                                   entry.value(QLatin1String("url")).toVariant().toString(), 1,
                                   entry.value(QLatin1String("repo")).toVariant().toString()};
        config->queryServers << server;
        RepositoryLog::log(DEBUG, QStringLiteral("Artifactory query servers: {%1, %2, %3}")
                                      .arg(server.name, server.repo,
                                           RepositoryLog::withoutUserInfo(server.url)));
    }
}

// Converts numbers and booleans to text as well. A missing key gives an empty string.
QString textOf(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toVariant().toString();
}

} // namespace

// A parse error is only logged. document.object() of an invalid document is empty, so every field
// stays empty and every list gains nothing. Maps are keyed by the entry's "name", so a repeated
// name keeps the last entry. resultsTable and virtualRepositories keep the file's order.
void Artifactory::parseRemoteConfiguration(const QByteArray& json, RemoteConfig* config)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        RepositoryLog::log(ERROR, QStringLiteral("Invalid JSON data: %1").arg(error.errorString()));
    const QJsonObject root = document.object();
    config->flashInfoProperty = textOf(root, "flash_info_property");
    config->repoProperty = textOf(root, "repo_property");
    config->ownerProperty = textOf(root, "owner_property");
    // Branches keep only their "query" value. Build types and custom properties keep the whole
    // entry object.
    for (const QJsonValue& value : arrayOf(root, "branches"))
        config->branches[textOf(value.toObject(), "name")] =
            value.toObject().value(QLatin1String("query")).toVariant();
    for (const QJsonValue& value : arrayOf(root, "buildtype"))
        config->buildTypes[textOf(value.toObject(), "name")] = value.toVariant();
    for (const QJsonValue& value : arrayOf(root, "custom_properties"))
        config->customProperties[textOf(value.toObject(), "name")] = value.toVariant();
    for (const QJsonValue& value : arrayOf(root, "results_table"))
        config->resultsTable << qMakePair(textOf(value.toObject(), "column_title"),
                                          textOf(value.toObject(), "property"));
    for (const QJsonValue& value : arrayOf(root, "virtual_repository"))
        config->virtualRepositories << value.toVariant().toString();
    RepositoryLog::log(DEBUG, QStringLiteral("Virtual Artifactory repositories: {%1}")
                                  .arg(config->virtualRepositories.join(QStringLiteral(", "))));
    readServers(root, config);
}

Artifactory::RemoteConfig Artifactory::loadRemoteConfiguration(bool selectServer)
{
    // Made apart and replaced as a whole: a search may be reading the one
    // in use meanwhile.
    RemoteConfig config;
    // Custom properties carry over from the config in use. Parsing then overwrites any with the
    // same name and adds new ones, so none are lost when a reload fails.
    config.customProperties = getRemoteConfig().customProperties;

    const QString localFile = QDir(AppSettings::StrOptDownloadDir.load()).filePath(
        QStringLiteral("bnx.json"));
    // Removed before the fetch, so a failed fetch leaves no stale bnx.json in the download folder.
    QFile::remove(localFile);
    const QUrl url(remoteConfigurationUrl());
    QByteArray body;
    QString message;
    // Asked without credentials; a server that wants a login refuses it and
    // the retry sends the user's (anonymous access is off on most servers).
    const DownloadManager::DownloadStatus status =
        fetch(managerD, url, getDownloadServerAddress(), QString(), QString(), &body, &message, true);
    // Records the fetch result as the last error, whether or not it succeeded.
    setLastError(status, message, true);
    if (status != DownloadManager::Succeeded) {
        // The address asked, not the setting's: its server is the selected one.
        RepositoryLog::log(ERROR, QStringLiteral("Artifactory download failed: %1").arg(RepositoryLog::urlText(url)));
        // Stored even on failure. The servers, branches and other lists of the previous config are
        // dropped, and only the carried-over custom properties remain.
        storeRemoteConfig(config);
        return config;
    }
    QDir().mkpath(QFileInfo(localFile).absolutePath());
    // QSaveFile writes to a temporary file and replaces bnx.json only on commit. If the file
    // cannot be opened, nothing is saved but the body is still parsed from memory.
    QSaveFile file(localFile);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(body);
        file.commit();
    }
    parseRemoteConfiguration(body, &config);
    storeRemoteConfig(config);
    // Deferred through the timer, so the caller gets the config before the selection starts
    // pinging servers.
    if (selectServer)
        QTimer::singleShot(SELECTION_DELAY_MS, this, &Artifactory::selectNearestLocalServer);
    // At least one thread, and at least one per query server. The count is capped at 255 to fit
    // quint8. For example, 8 ideal threads and 3 query servers give 8, while 300 query servers
    // give 255.
    const int threads = std::max({1, QThread::idealThreadCount(),
                                  int(config.queryServers.size())});
    managerP->setMaxThreadCount(quint8(std::min(threads, 255)));
    managerP->setMaxPriorityThreadCount(quint8(std::min(threads, 255)));
    return config;
}

QString Artifactory::remoteConfigurationUrl() const
{
    return getDownloadUrl(AppSettings::remoteConfigAddress.load());
}

void Artifactory::storeRemoteConfig(const RemoteConfig& config)
{
    // The config is replaced under stateMutex as a whole, so readers never see half of an old
    // config and half of a new one.
    QMutexLocker locker(&stateMutex);
    remoteConfig = config;
}

// The URL is stored and the old address cleared under the lock. The lookup then runs without the
// lock, because it may take several attempts. The found address is stored only if no other server
// was set while the lookup ran.
void Artifactory::setDownloadServer(const QString& url)
{
    AddressText::registerLogin(url);
    const QUrl server(url);
    {
        QMutexLocker locker(&stateMutex);
        downloadServerUrl = server;
        // Cleared so that the previous server's address is never paired with the new URL while the
        // lookup runs.
        downloadServerAddress = QHostAddress();
    }
    const QString host = server.host();
    qDebug() << "Retreive address for" << host;
    QHostAddress address;
    // Stops at the first non-empty result and keeps its first address. If all attempts fail, the
    // address stays null.
    for (int attempt = 1; attempt <= LOOKUP_ATTEMPTS && address.isNull(); ++attempt) {
        const QList<QHostAddress> found = Utils::resolveHost(host);
        if (found.isEmpty()) {
            qDebug() << "Address lookup failed #" << attempt;
            continue;
        }
        address = found.first();
        qDebug() << "Address found" << address.toString();
    }
    QMutexLocker locker(&stateMutex);
    // A server selected meanwhile keeps its own address.
    if (downloadServerUrl == server)
        downloadServerAddress = address;
}

bool Artifactory::isPingableHost(const QString& host)
{
    // An IP literal is accepted without further checks.
    if (!QHostAddress(host).isNull())
        return true;
    // A DNS name: labels of letters, digits and inner hyphens, dot-separated.
    static const QRegularExpression name(QStringLiteral(
        "^(?=.{1,253}$)[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
        "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?$"));
    // Total length 1 to 253, labels of 1 to 63 characters with no hyphen at either end, and an
    // optional final dot. So "a-b.example" passes, while "-a" and "host_1" fail.
    return name.match(host).hasMatch();
}

QString Artifactory::resultsFileName(const QString& serverName)
{
    // Each character outside letters, digits, '.', '_' and '-' becomes '_', so "Lab 2/EU" gives
    // "results_Lab_2_EU.json". Different names can give the same file, as "a b" and "a/b" do.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    QString name = serverName;
    name.replace(unsafe, QStringLiteral("_"));
    return QStringLiteral("results_") + name + QStringLiteral(".json");
}

// Walks the download servers from last to first and notes a favorite whose URL matches exactly. A
// favorite is set and announced without any ping. Otherwise the fastest pingable host is chosen.
void Artifactory::selectNearestLocalServer()
{
    const QString favorite = AppSettings::favoriteDownloadServer.load();
    QStringList urls;
    QString chosen;
    const RemoteConfig config = getRemoteConfig();
    for (auto server = config.downloadServers.crbegin(); server != config.downloadServers.crend();
         ++server) {
        if (server->url == favorite && !favorite.isEmpty())
            chosen = server->url;
        if (isPingableHost(QUrl(server->url).host()))
            urls << server->url;
        else
            RepositoryLog::log(WARNING, QStringLiteral("Download server not pinged, invalid host: %1")
                                            .arg(RepositoryLog::withoutUserInfo(server->url)));
    }
    if (!chosen.isEmpty()) {
        setDownloadServer(chosen);
        RepositoryLog::log(DEBUG, QStringLiteral("Favorite Artifactory server is %1")
                                      .arg(RepositoryLog::withoutUserInfo(chosen)));
        emit downloadServerSelected(chosen);
        return;
    }
    // No pings are sent when no host passed isPingableHost.
    const QString fastest = urls.isEmpty() ? QString() : Utils::getFastestHost(urls, PING_COUNT);
    if (!fastest.isEmpty()) {
        setDownloadServer(fastest);
        RepositoryLog::log(DEBUG, QStringLiteral("Nearest Artifactory server is %1")
                                      .arg(RepositoryLog::withoutUserInfo(fastest)));
    }
    // Emitted even when no host answered. The text is then empty, and the current download server
    // stays as it was.
    emit downloadServerSelected(fastest);
}
