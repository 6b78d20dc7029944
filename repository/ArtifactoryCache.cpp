// The cache of the repository client: where a URL's file lies in the
// download folder and whether the cached copy is still the server's file
// (its digests against the checksums of the server's storage API).

#include "AppSettings.h"
#include "Artifactory.h"
#include "DownloadLimits.h"
#include "HashManager.h"
#include "RepositoryLog.h"
#include "RepositoryPaths.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

std::atomic<quint64> CACHE_HASH_WAIT_MS{600000};

namespace {

const QString DEFAULT_VIRTUAL_REPOSITORY = QStringLiteral("pellam-absp");

void logFor(LOGLEVEL level, const char* text, const QString& url)
{
    RepositoryLog::log(level, QString::fromLatin1(text).arg(RepositoryLog::withoutUserInfo(url)));
}

const char* const OUTSIDE_SERVER =
    "File in cache but not on the artifactory download server (File: %1)";

// The cached copy is used without knowing whether the server's file has
// changed; said where users look, so that one who works offline knows it.
CacheManager::CacheState unknownFreshness(const char* reason, const QString& url)
{
    logFor(DEBUG, reason, url);
    logFor(WARNING, "Checksum of the cached file could not be checked on artifactory, the cached copy is used "
                    "(File: %1)",
           url);
    return CacheManager::InCache;
}

// The longest virtual repository name the first path component starts with
// replaces that component.
QString mapRepository(const QString& rel, QStringList names)
{
    static const QRegularExpression first(QStringLiteral("^[^/]+"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = first.match(rel);
    const QString component = match.captured(0);
    if (names.isEmpty())
        names << DEFAULT_VIRTUAL_REPOSITORY;
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& name : names)
        if (component.startsWith(name))
            return name + rel.mid(component.size());
    return rel;
}

} // namespace

bool Artifactory::localCachePath(const QString& url, QString* localPath) const
{
    // The path of a URL from outside must stay inside the download folder.
    *localPath = RepositoryPaths::localPathForUrl(
        QDir(AppSettings::StrOptDownloadDir.load()).absolutePath(), QUrl(url));
    return true;
}

bool Artifactory::isInCache(const QString& url, QString* localPath)
{
    *localPath = QString();
    localCachePath(url, localPath);
    return !localPath->isEmpty() && QFileInfo::exists(*localPath);
}

QString Artifactory::storageUrl(const QString& url, bool throughVirtual) const
{
    const QString prefix = getDownloadUrl(QStringLiteral("/artifactory/"));
    if (!url.startsWith(prefix))
        return QString();
    const QString rel = url.mid(prefix.size());
    if (rel.isEmpty() || rel.startsWith(QLatin1Char('/')))
        return QString();
    return prefix + QStringLiteral("api/storage/")
        + (throughVirtual ? mapRepository(rel, getRemoteConfig().virtualRepositories) : rel);
}

CacheManager::CacheState Artifactory::checkCache(const QString& url, bool authenticate,
                                                 QString* localPath)
{
    if (!isInCache(url, localPath)) {
        logFor(DEBUG, "File not in cache (File: %1)", url);
        return NotInCache;
    }
    if (!AppSettings::ArtifactoryCheckIntegrity.load()) {
        logFor(DEBUG, "Integrity check disabled (File: %1)", url);
        return InCache;
    }
    const QString storage = storageUrl(url, true);
    if (storage.isEmpty())
        return unknownFreshness(OUTSIDE_SERVER, url);
    HashManager* hashes = HashManager::instanceIfAny();
    Hash hash;
    if (hashes)
        hashes->getCachedHash(*localPath, hash); // queues it: hashing overlaps the request

    const QString user = authenticate ? userName : QString();
    const QString password = authenticate ? getDownloadServerPassword() : QString();
    QByteArray body;
    QString message;
    // A 404 is an answer here: the file's own repository is asked next, or
    // the freshness is unknown (said below).
    const auto missing = DownloadManager::DownloadStatus(QNetworkReply::ContentNotFoundError);
    DownloadManager::DownloadStatus status = fetch(managerD, QUrl(storage), getDownloadServerAddress(), user,
                                                   password, &body, &message, authenticate, missing);
    // A virtual repository that does not hold the file's own repository
    // knows nothing of it: the file's own repository may.
    const QString own = storageUrl(url, false);
    if (status == missing && own != storage)
        status = fetch(managerD, QUrl(own), getDownloadServerAddress(), user, password, &body, &message,
                       authenticate, missing);
    QFile info(QDir(AppSettings::StrOptDownloadDir.load()).filePath(QStringLiteral("file_info.json")));
    if (info.open(QIODevice::WriteOnly | QIODevice::Truncate))
        info.write(body);
    info.close();
    if (refusedForGood(status)) {
        // Without credentials no later run can check this copy either: it
        // is fetched as if absent, and a refusal of the file itself ends
        // the run as it does without a cache.
        logFor(INFO, "File in cache but artifactory tells its checksum only after a login, and authentication is "
                     "off: it is downloaded again (File: %1)",
               url);
        return NotInCache;
    }
    if (status != DownloadManager::Succeeded)
        return unknownFreshness("File in cache but no information found on artifactory storage (File: %1)", url);
    const StorageChecksum checksum = readStorageChecksum(body);
    switch (checksum.kind) {
    case StorageChecksum::NotJson:
        return unknownFreshness("File in cache but information on artifactory repository is not a valid JSon "
                                "file (File: %1)",
                                url);
    case StorageChecksum::NoChecksums:
        return unknownFreshness("File in cache but no checksum found in information from artifactory (File: %1)",
                                url);
    case StorageChecksum::NoKnownChecksum:
        return unknownFreshness(
            "File in cache but no known checksum found in information from artifactory (File: %1)", url);
    case StorageChecksum::Sha1:
    case StorageChecksum::Md5:
        break;
    }
    // The digests of the cached file; a file that goes away, starts being
    // downloaded or cannot be hashed, or a hash that takes too long, ends the
    // wait with its freshness unknown.
    if (!hashes || !hashes->waitForHash(*localPath, CACHE_HASH_WAIT_MS.load())
        || !hashes->getCachedHash(*localPath, hash))
        return unknownFreshness("File in cache but its digests are unknown (File: %1)", url);
    const QString& server = checksum.value;
    if (checksum.kind == StorageChecksum::Sha1) {
        RepositoryLog::log(TRACE, QStringLiteral("Comparing received SHA1=%1  to computed SHA1=%2")
                                      .arg(server, hash.sha1));
        if (server.compare(hash.sha1, Qt::CaseInsensitive) == 0) {
            logFor(INFO, "File up to date (SHA1 compare) (File: %1)", url);
            return UpToDate;
        }
        logFor(WARNING, "File out of date (SHA1 compare) (File: %1)", url);
        return OutToDate;
    }
    if (server.compare(hash.md5, Qt::CaseInsensitive) == 0) {
        logFor(INFO, "File up to date (MD5 compare) (File: %1)", url);
        return UpToDate;
    }
    logFor(WARNING, "File out of date (MD5 compare) (File: %1)", url);
    return OutToDate;
}

bool Artifactory::refusedForGood(DownloadManager::DownloadStatus status) const
{
    return !authenticationEnabled
        && (status == DownloadManager::DownloadStatus(QNetworkReply::AuthenticationRequiredError)
            || status == DownloadManager::DownloadStatus(QNetworkReply::ContentAccessDenied));
}

Artifactory::StorageChecksum Artifactory::readStorageChecksum(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return {StorageChecksum::NotJson, QString()};
    const QJsonValue checksums = document.object().value(QLatin1String("checksums"));
    if (!checksums.isObject())
        return {StorageChecksum::NoChecksums, QString()};
    const QJsonObject sums = checksums.toObject();
    if (sums.contains(QLatin1String("sha1")))
        return {StorageChecksum::Sha1, sums.value(QLatin1String("sha1")).toVariant().toString()};
    if (sums.contains(QLatin1String("md5")))
        return {StorageChecksum::Md5, sums.value(QLatin1String("md5")).toVariant().toString()};
    return {StorageChecksum::NoKnownChecksum, QString()};
}

bool Artifactory::getCacheStatus(const QString& url, bool authenticate, int* state,
                                 QString* localPath)
{
    QString local;
    if (!localPath)
        localPath = &local;
    if (!isInCache(url, localPath)) {
        *state = NotInCache;
        logFor(DEBUG, "File not in cache (File: %1)", url);
        return true;
    }
    if (!AppSettings::ArtifactoryCheckIntegrity.load()) {
        *state = InCache;
        logFor(DEBUG, "Integrity check disabled (File: %1)", url);
        return true;
    }
    HashManager* hashes = HashManager::instanceIfAny();
    if (hashes && hashes->isHashKnown(*localPath)) {
        *state = checkCache(url, authenticate, localPath);
        return true;
    }
    *state = InCache;
    return false;
}
