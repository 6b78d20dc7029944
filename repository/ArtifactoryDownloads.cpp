// Files of the selected download server fetched into the local cache: one
// asynchronous flash-file download for the repository tab, synchronous
// downloads of one file or of a flash file with its dependencies, and the
// flash file that a build information file names.

#include "Artifactory.h"
#include "DownloadLimits.h"
#include "HashManager.h"
#include "RepositoryLog.h"
#include "RepositoryPaths.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

// Interval in milliseconds at which waitForJob wakes to check its job. It is read each time a wait
// starts.
std::atomic<int> SYNC_DOWNLOAD_POLL_MS{500};

namespace {

const QString MEMORY_FULL = QStringLiteral("Memory full");

// An empty or relative destination is replaced by the file's path in the cache.
bool isRelativeOrEmpty(const QString& path)
{
    return path.isEmpty() || QFileInfo(path).isRelative();
}

// The folder part of a path or URL text: everything before its last "/".
QString folderOf(const QString& path)
{
    // For example, "a/b/c.zip" gives "a/b". "c.zip" gives an empty text, and "/c" does too.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

// A download that failed before it reached the server still leaves its
// code: the console flow ends with it.
Artifactory::DownloadResult recorded(Artifactory* client, const Artifactory::DownloadResult& result)
{
    // Stores the result as the last error and returns it unchanged, so a refusal can be written as
    // a single return.
    client->setLastError(result.status, result.message, true);
    return result;
}

// Copies the children under the item's read lock. The caller can then walk them without holding
// that lock. A null item gives an empty list.
QList<DownloadItemPtr> childrenOf(const DownloadItemPtr& item)
{
    QList<DownloadItemPtr> children;
    if (!item)
        return children;
    QReadLocker locker(&item->lock());
    for (const DownloadItemPtr& child : item->getChildren())
        children << child;
    return children;
}

} // namespace

// Runs a local event loop until the job reports that it has finished. The loop is woken by the
// job's finish, by the job's destruction or by the poll timer, and each wake checks isFinished
// again. A job that tests false, before or after the wait, yields Canceled with "Download
// released".
Artifactory::DownloadResult Artifactory::waitForJob(const DownloadItemPtr& job)
{
    QEventLoop loop;
    // The job's end (or its release) ends the wait; the poll is a fallback.
    if (job) {
        // Queued, so a quit posted just before exec starts is handled once the loop runs, instead
        // of being lost.
        connect(job, &DownloadItem::downloadFinished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        connect(job, &QObject::destroyed, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    }
    // Wakes the loop even if no signal arrives, so isFinished is checked at least every
    // SYNC_DOWNLOAD_POLL_MS.
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(SYNC_DOWNLOAD_POLL_MS.load());
    while (job && !job->isFinished())
        loop.exec();
    if (!job)
        return {DownloadManager::Canceled, QStringLiteral("Download released")};
    return {job->getStatus(), job->getStatusMessage()};
}

// Chooses the overload with or without the user's credentials, then connects the authentication
// handling to the new job.
DownloadItemPtr Artifactory::createFlashFileJob(const QUrl& url, const QString& folder,
                                                DownloadBehavior behavior, bool withCredentials)
{
    DownloadItemPtr job =
        withCredentials ? managerD->downloadFlashFile(url, getDownloadServerAddress(), QDir(folder),
                                                      userName, getDownloadServerPassword(), behavior)
                        : managerD->downloadFlashFile(url, getDownloadServerAddress(), QDir(folder), behavior);
    connectAuthentication(job);
    return job;
}

// Resets the last error and turns remotePath into its download URL. An empty or relative
// destination is filled with that URL's cache path.
QString Artifactory::beginDownload(const QString& remotePath, QString& destination)
{
    const QString url = getDownloadUrl(remotePath);
    storeLastError(NoError, QString());
    if (isRelativeOrEmpty(destination))
        localCachePath(url, &destination);
    return url;
}

// Returns the job's id, or 0 when the download could not start. The destination is handed back as
// a folder, not as a file path. An id is also returned when retryDownload declines but
// setLastError finds the job's status not to be an error.
DownloadManager::DownloadId Artifactory::startFlashFileDownload(const QString& remotePath,
                                                                QString& destination,
                                                                DownloadBehavior behavior,
                                                                bool withCredentials)
{
    const QString url = beginDownload(remotePath, destination);
    // From here on, destination holds the folder, and the caller sees it that way.
    destination = folderOf(destination);
    const DownloadItemPtr job =
        destination.isEmpty() ? DownloadItemPtr()
                              : createFlashFileJob(QUrl(url), destination, behavior, withCredentials);
    // Both an empty folder and a failed job creation end here as OutOfMemory.
    if (!job) {
        storeLastError(OutOfMemory, QStringLiteral("No enough memory"));
        return 0;
    }
    if (managerD->retryDownload(job))
        return job->getId();
    const DownloadManager::DownloadStatus status = job->getStatus();
    if (!setLastError(status, job->getStatusMessage(), true))
        return job->getId();
    return 0;
}

Artifactory::DownloadResult Artifactory::downloadFile(const QString& remotePath,
                                                      QString& destination,
                                                      DownloadBehavior behavior,
                                                      bool withCredentials, bool release,
                                                      bool priority)
{
    const QString url = beginDownload(remotePath, destination);
    // Only an empty cache path can leave the destination empty at this point, so the failure is
    // reported as an OutputError for the URL.
    if (destination.isEmpty())
        return recorded(this, {DownloadManager::OutputError, QStringLiteral("Invalid local path for %1")
                                                                 .arg(RepositoryLog::withoutUserInfo(url))});
    // Configuration and information files are never hashed.
    if (HashManager* hashes = HashManager::instanceIfAny()) {
        // The old digest is dropped and the path is excluded from hashing, so the hash cache never
        // holds digests of these files.
        hashes->forgetHash(destination);
        hashes->addToIgnoreList(destination);
    }
    // The QFile only carries the path to the manager. It is not opened here.
    const QFile file(destination);
    const DownloadItemPtr job =
        withCredentials ? managerD->downloadSimpleFile(QUrl(url), getDownloadServerAddress(), file, userName,
                                                       getDownloadServerPassword(), behavior)
                        : managerD->downloadSimpleFile(QUrl(url), getDownloadServerAddress(), file, behavior);
    if (!job)
        return recorded(this, {DownloadManager::OutOfMemory, MEMORY_FULL});
    connectAuthentication(job);
    // A priority download goes through startPriorityDownload instead of startDownload.
    const bool started = priority ? managerD->startPriorityDownload(job) : managerD->startDownload(job);
    // If the start fails, the job's current status is the result, and no wait takes place.
    const DownloadResult result =
        started ? waitForJob(job) : DownloadResult{job->getStatus(), job->getStatusMessage()};
    if (!setLastError(result.status, result.message, true))
        RepositoryLog::log(INFO, QStringLiteral("Artifactory download OK"));
    // Without release the manager keeps the job after the call.
    if (release && job)
        managerD->releaseDownload(job);
    return result;
}

// Walks the dependency tree breadth-first and skips null children. It returns the first child
// whose status setLastError records as an error. For a job with children A and B, where A has a
// child A1, the order is A, B, A1. With no failure it returns Succeeded.
Artifactory::DownloadResult Artifactory::firstFailingDependency(const DownloadItemPtr& job)
{
    QList<DownloadItemPtr> level = childrenOf(job);
    while (!level.isEmpty()) {
        QList<DownloadItemPtr> next;
        for (const DownloadItemPtr& child : std::as_const(level)) {
            if (!child)
                continue;
            const DownloadResult result{child->getStatus(), child->getStatusMessage()};
            if (setLastError(result.status, result.message, true))
                return result;
            next << childrenOf(child);
        }
        level = next;
    }
    return {DownloadManager::Succeeded, QString()};
}

Artifactory::DownloadResult Artifactory::downloadFlashFileSync(const QString& remotePath,
                                                               QString& destination,
                                                               DownloadBehavior behavior,
                                                               bool withCredentials)
{
    const QString url = beginDownload(remotePath, destination);
    // The text after the last dot, or the whole name if there is no dot. Anything but "xml" or
    // "zip", such as "img.bin", becomes a plain file download that is not released.
    const QString extension = destination.section(QLatin1Char('.'), -1);
    if (extension != QLatin1String("xml") && extension != QLatin1String("zip"))
        return downloadFile(remotePath, destination, behavior, withCredentials, false, false);

    const QString folder = folderOf(destination);
    const DownloadItemPtr job =
        folder.isEmpty() ? DownloadItemPtr() : createFlashFileJob(QUrl(url), folder, behavior, withCredentials);
    if (!job)
        return recorded(this, {DownloadManager::OutOfMemory, MEMORY_FULL});
    // When retryDownload declines, the job's status is read without any wait.
    if (managerD->retryDownload(job->getId())) {
        RepositoryLog::log(TRACE, QStringLiteral("Download started,before while exec"));
        if (!job->isFinished()) {
            RepositoryLog::log(TRACE, QStringLiteral("Download started, waiting for finish in Artifactory()"));
            waitForJob(job);
            RepositoryLog::log(TRACE, QStringLiteral("Download finished, loop exited in Artifactory()"));
        }
        RepositoryLog::log(TRACE, QStringLiteral("Download after while exec"));
    }
    if (!job)
        return recorded(this, {DownloadManager::Canceled, QStringLiteral("Download released")});
    // The job may store its file somewhere other than the path the caller passed, so the caller
    // gets the real one.
    destination = job->getDestination();
    const DownloadResult result{job->getStatus(), job->getStatusMessage()};
    if (setLastError(result.status, result.message, true))
        return result;
    // The main file has succeeded here. The first failing dependency, if any, becomes the result.
    const DownloadResult dependency = firstFailingDependency(job);
    if (dependency.status != DownloadManager::Succeeded)
        return dependency;
    setLastError(result.status, result.message, false);
    return result;
}

// An entry is "name" or "name:configuration", and more than one colon is refused. The name is
// taken relative to the folder of the information file, and the result must end in ".zip" or
// ".xml", case-sensitively. For example, "img/flash.zip:cfg" with jsonPath
// "builds/42/build_info.json" gives "builds/42/img/flash.zip" and "cfg".
bool Artifactory::flashFileOfEntry(const QString& jsonPath, const QString& entry, QString* flashPath,
                                   QString* configuration, QString* error)
{
    // Logs the detailed text and stores the short one in *error for the caller's last error.
    const auto refuse = [error](const QString& logged, const char* message) {
        RepositoryLog::log(ERROR, logged);
        *error = QString::fromLatin1(message);
        return false;
    };
    QString name = entry;
    // Cleared so that an entry without a colon leaves no earlier configuration behind.
    configuration->clear();
    if (name.contains(QLatin1Char(':'))) {
        const QStringList pieces = name.split(QLatin1Char(':'));
        if (pieces.size() != 2)
            return refuse(QStringLiteral("ERROR invalid format of flashfile value in JSON file"),
                          "Invalid JSon data (invalid format of flash file value in JSON data)");
        name = pieces.at(0);
        *configuration = pieces.at(1);
    }
    // The name is a path below the information file's folder.
    if (!RepositoryPaths::isSafeName(name))
        return refuse(QStringLiteral("ERROR invalid flash file path in JSON file: %1").arg(name),
                      "Invalid JSon data (invalid flash file path in JSON data)");
    *flashPath = folderOf(jsonPath) + QLatin1Char('/') + name;
    if (!flashPath->endsWith(QLatin1String(".zip")) && !flashPath->endsWith(QLatin1String(".xml")))
        return refuse(QStringLiteral("ERROR invalid flash file extension (not xml or zip) in JSON file"),
                      "Invalid JSon data (invalid flash file extension in JSON data)");
    return true;
}

bool Artifactory::downloadFlashFilesFromJson(const QString& jsonPath, QList<RemoteFlashFile>& files,
                                             bool withCredentials, DownloadBehavior behavior)
{
    files.clear();
    storeLastError(NoError, QString());
    QString jsonFile;
    // The information file is always fetched again, as a priority download. The empty jsonFile
    // puts it at its cache path.
    if (downloadFile(jsonPath, jsonFile, AlwaysDownload, withCredentials, false, true).status
        != DownloadManager::Succeeded) {
        RepositoryLog::log(ERROR,
                           QStringLiteral("Download failed (%1)").arg(RepositoryLog::withoutUserInfo(jsonPath)));
        return false;
    }
    const auto invalid = [this](const QString& message) {
        storeLastError(OtherFailure, message);
        return false;
    };
    QVariantMap map;
    if (!loadJsonFile(jsonFile, map))
        return invalid(QStringLiteral("Cannot parse JSon data"));
    QStringList entries;
    // The last error is already stored by the selection itself.
    if (!getRemoteFlashFileFromBuildInfoJsonData(map, entries))
        return false;
    if (entries.isEmpty()) {
        RepositoryLog::log(ERROR, QStringLiteral("Cannot find flash files from json "));
        return invalid(QStringLiteral("Invalid JSon data"));
    }

    QString flashPath;
    QString configuration;
    QString error;
    // Only the first entry is downloaded. Any others get the warning below.
    if (!flashFileOfEntry(jsonPath, entries.first(), &flashPath, &configuration, &error))
        return invalid(error);
    QString local;
    if (downloadFlashFileSync(flashPath, local, behavior, withCredentials).status
        != DownloadManager::Succeeded) {
        RepositoryLog::log(ERROR,
                           QStringLiteral("Download failed (%1)").arg(RepositoryLog::withoutUserInfo(flashPath)));
        return false;
    }
    files << RemoteFlashFile{flashPath, local, configuration};
    if (entries.size() > 1)
        RepositoryLog::log(WARNING, QStringLiteral("Multiple flashfile flashes is not supported"));
    return true;
}

// Dispatches on kind. Each branch clears the output list and appends one file on success. A kind
// other than FlashXml, BuildInfo or ArchiveFile is refused as a ProtocolFailure.
bool Artifactory::downloadRemoteFlashFiles(int kind, const QString& remotePath,
                                           QList<RemoteFlashFile>& files, bool withCredentials,
                                           DownloadBehavior behavior)
{
    storeLastError(NoError, QString());
    files.clear();
    QString local;
    switch (kind) {
    case FlashXml:
        // local is empty, so beginDownload fills it with the cache path of the download URL.
        if (downloadFlashFileSync(remotePath, local, behavior, withCredentials).status
            != DownloadManager::Succeeded) {
            RepositoryLog::log(ERROR, QStringLiteral("Artifactory download failed (%1)")
                                              .arg(RepositoryLog::withoutUserInfo(remotePath)));
            return false;
        }
        files << RemoteFlashFile{remotePath, local, QString()};
        return true;
    case BuildInfo:
        return downloadFlashFilesFromJson(remotePath, files, withCredentials, behavior);
    case ArchiveFile: {
        // The cache path is computed here from remotePath as given, before beginDownload sees it.
        // beginDownload replaces it only if it is empty or relative.
        localCachePath(remotePath, &local);
        if (downloadFlashFileSync(remotePath, local, behavior, withCredentials).status != DownloadManager::Succeeded)
            return false;
        files << RemoteFlashFile{remotePath, local, QString()};
        return true;
    }
    default:
        storeLastError(ProtocolFailure, QStringLiteral("Unknown kind of remote flash file: %1").arg(kind));
        return false;
    }
}
