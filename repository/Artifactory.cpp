/*
 * Sets up and tears down the repository client and keeps its shared bookkeeping. The constructor
 * creates managers "D" and "P", a one-thread search pool and the metatypes for queued signals. It
 * loads stored credentials when their file exists, hooks the thread-quantity listener and resets
 * authentication rounds on each download start and release. The destructor undoes this before
 * deleting both managers: it unhooks the listener, stops the searches and detaches the hash
 * manager. Download statuses and network errors are mapped to ErrorCode exit codes and stored with
 * the message under stateMutex. The effective download thread count combines the user setting with
 * the server limit, and joinUrl puts a path under a server address.
 */
#include "Artifactory.h"

#include "AppSettings.h"
#include "CredentialsFile.h"
#include "HashManager.h"
#include "RepositoryLog.h"
#include "RequestUrls.h"

#include <QDebug>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>

Artifactory::Artifactory()
    : managerD(new DownloadManager(1))
    , managerP(new DownloadManager(0))
{
    // One thread, so queued searches run one after another in queue order.
    searchPool.setMaxThreadCount(1);
    // Registered by name so these types can travel through queued signal connections.
    qRegisterMetaType<Artifactory::BuildsList>("Artifactory::BuildsList");
    qRegisterMetaType<Artifactory::Search*>("Artifactory::Search*");
    qRegisterMetaType<const Artifactory::Search*>("const Artifactory::Search*");
    const QString credentials = AppSettings::artifactoryCredentialsFile();
    if (QFileInfo::exists(credentials)) {
        // Permissions are restricted before the credentials are read.
        CredentialsFile::restrictPermissions(credentials);
        loadSettings();
    }
    storeLastError(NoError, QString());
    managerD->setCacheManager(this);
    // Must follow the creation of both managers, since applyThreadQuantity configures managerD.
    setDownloadThreadQuantity(AppSettings::DownloadThreadQuantity.load());
    managerD->setObjectName(QStringLiteral("D"));
    managerP->setObjectName(QStringLiteral("P"));
    // Downloads of manager "D" are never hashed while they write.
    if (HashManager* hashes = HashManager::instanceIfAny())
        hashes->setDownloadManager(managerD);
    // The settings store passes every new DownloadThreadQuantity here.
    AppSettings::setDownloadThreadQuantityListener(
        [this](quint8 quantity) { setDownloadThreadQuantity(quantity); });
    // A download's authentication rounds count from each of its starts (a
    // retried one gets them anew) and go with it.
    for (DownloadManager* manager : {managerD, managerP}) {
        const auto forget = [this, manager](DownloadManager::DownloadId id) {
            forgetAuthenticationRounds(manager, id);
        };
        // Direct connections run forget on the thread that emits the signal, as it fires, rather
        // than later on this object's thread.
        connect(manager, &DownloadManager::downloadStarted, this, forget, Qt::DirectConnection);
        connect(manager, &DownloadManager::downloadReleased, this, forget, Qt::DirectConnection);
    }
}

Artifactory::~Artifactory()
{
    // Unhooked first, so a settings change during teardown no longer reaches this object.
    AppSettings::setDownloadThreadQuantityListener({});
    // Queued searches go without their callbacks; a running one is stopped.
    searchPool.cancelAll();
    {
        // Held while flagging, so no live search can register or unregister mid-loop; each running
        // job sees its cancelled flag.
        QMutexLocker locker(&liveSearchesMutex);
        for (Search* search : std::as_const(liveSearches))
            search->cancelled = true;
    }
    searchPool.setMaxThreadCount(0);
    searchPool.waitForDone();
    // Detached before managerD is deleted, so the hash manager keeps no pointer to it.
    if (HashManager* hashes = HashManager::instanceIfAny())
        hashes->setDownloadManager(nullptr);
    delete managerD;
    managerD = nullptr;
    delete managerP;
    managerP = nullptr;
    qDebug() << "destructor Artifactory OK";
}

void Artifactory::setTimeouts(uint64_t startTimeout, uint64_t packetTimeout)
{
    managerD->setTimeouts(startTimeout, packetTimeout);
    managerP->setTimeouts(startTimeout, packetTimeout);
}

bool Artifactory::emitStopAllDownload()
{
    emit stopAllDownload();
    return true;
}

// Success statuses 501..505 are checked before the table. Examples: 404 gives OutOfMemory (17),
// 203 gives NotFound (63), and 101..105 fall through the switch to ConnectionFailure.
int Artifactory::errorCodeOf(DownloadManager::DownloadStatus status, bool checkIntegrity)
{
    const int code = int(status);
    if (code >= 501 && code <= 505)
        return NoError;
    switch (code) {
    case 402: return InvalidFlashFile;
    case 403: return OutputError;
    case 404: return OutOfMemory;
    // An integrity failure counts as an error only when the integrity check is on.
    case 405: return checkIntegrity ? IntegrityCheckFailed : NoError;
    case 204: return AuthenticationRequired;
    case 203: return NotFound;
    case 5: return Canceled;
    case 4:
    case 506: return Timeout;
    case 1:
    case 6:
    case 201:
    case 202:
    case 205:
    case 299: return Refused;
    case 2:
    case 3:
    case 7:
    case 99:
    case 199: return ConnectionFailure;
    case 301:
    case 302:
    case 399:
    case 401: return ProtocolFailure;
    default: break;
    }
    if (code >= 101 && code <= 105)
        return ConnectionFailure;
    return OtherFailure;
}

QString Artifactory::getDownloadServerUrl() const
{
    QMutexLocker locker(&stateMutex);
    return downloadServerUrl.toString();
}

QHostAddress Artifactory::getDownloadServerAddress() const
{
    QMutexLocker locker(&stateMutex);
    return downloadServerAddress;
}

int Artifactory::getLastError() const
{
    QMutexLocker locker(&stateMutex);
    return lastError;
}

QString Artifactory::getLastErrorMessage() const
{
    QMutexLocker locker(&stateMutex);
    return lastErrorMessage;
}

Artifactory::RemoteConfig Artifactory::getRemoteConfig() const
{
    QMutexLocker locker(&stateMutex);
    return remoteConfig;
}

// The message ends in the run's outcome and in log lines: never with a
// password of an address.
void Artifactory::storeLastError(int code, const QString& message)
{
    // User info is stripped before locking, so the lock covers only the two assignments.
    const QString shown = RepositoryLog::withoutUserInfo(message);
    QMutexLocker locker(&stateMutex);
    lastError = code;
    lastErrorMessage = shown;
}

bool Artifactory::setLastError(DownloadManager::DownloadStatus status, const QString& message,
                               bool log)
{
    // Returns false for the same success range as errorCodeOf, storing NoError; true means an
    // error was stored and, when log is set, logged.
    if (int(status) >= 501 && int(status) <= 505) {
        storeLastError(NoError, message);
        return false;
    }
    // The integrity setting is read at each call, so a change applies to the next error.
    storeLastError(errorCodeOf(status, AppSettings::ArtifactoryCheckIntegrity.load()), message);
    if (log)
        RepositoryLog::log(ERROR, QStringLiteral("Artifactory NetworkError %1, %2")
                                      .arg(int(status))
                                      .arg(RepositoryLog::withoutUserInfo(message)));
    return true;
}

void Artifactory::setLastError(QNetworkReply::NetworkError error, const QString& message, bool log)
{
    int code = OtherFailure;
    // Unlisted error codes give OtherFailure; NoError is stored but never logged.
    switch (int(error)) {
    case 0: code = NoError; break;
    case 1:
    case 201:
    case 202: code = Refused; break;
    case 2:
    case 3: code = ConnectionFailure; break;
    case 5: code = Canceled; break;
    case 203: code = NotFound; break;
    case 204: code = AuthenticationRequired; break;
    default: break;
    }
    storeLastError(code, message);
    if (code != NoError && log)
        RepositoryLog::log(ERROR, QStringLiteral("Artifactory NetworkError %1, %2")
                                      .arg(int(error))
                                      .arg(RepositoryLog::withoutUserInfo(message)));
}

void Artifactory::setDownloadThreadQuantity(quint8 quantity)
{
    // A quantity of 0 becomes 1, so at least one download runs at a time.
    userThreadQuantity = quantity == 0 ? 1 : quantity;
    applyThreadQuantity();
}

void Artifactory::setServerDownloadLimit(quint8 limit)
{
    serverDownloadLimit = limit;
    applyThreadQuantity();
}

void Artifactory::applyThreadQuantity()
{
    quint8 effective = userThreadQuantity;
    // Example: user 4 and server limit 2 give 2, logged as a restriction. A limit of 0, or one at
    // or above the user value, keeps the user value.
    if (serverDownloadLimit != 0 && serverDownloadLimit < userThreadQuantity) {
        effective = serverDownloadLimit;
        RepositoryLog::log(INFO, QStringLiteral("Applying server download restriction: %1 "
                                                "simultaneous download(s)")
                                     .arg(effective));
    } else {
        RepositoryLog::log(DEBUG, QStringLiteral("Applying user download setting: %1 "
                                                 "simultaneous download(s)")
                                      .arg(effective));
    }
    managerD->setMaxThreadCount(effective);
    // getRemoteConfig takes stateMutex, which is not recursive, so this must not be called with
    // that mutex held.
    const int servers = int(getRemoteConfig().queryServers.size());
    // Priority threads are the query-server count clamped to 1..idealThreadCount: 3 servers on 8
    // cores give 3, and no servers gives 1. The cap at 255 fits quint8.
    const int priority = std::max(1, std::min(QThread::idealThreadCount(), servers));
    managerD->setMaxPriorityThreadCount(quint8(std::min(priority, 255)));
}

QString Artifactory::joinUrl(const QString& base, const QString& path)
{
    const QUrl baseUrl(base);
    QUrl result(path);
    if (baseUrl.isValid()) {
        QString own = result.path();
        // A whole address of the server's own (a search's downloadUri, a
        // --uri) already holds the path that server is published under: the
        // base's path takes its place instead of going in front of it.
        const int start = result.host().isEmpty() ? -1 : RequestUrls::artifactoryPathStart(own);
        if (start > 0)
            own = own.mid(start);
        // The base's scheme and authority replace the path's own, so a full address of another
        // host is moved onto the base server.
        result.setScheme(baseUrl.scheme());
        result.setAuthority(baseUrl.authority());
        result.setPath(baseUrl.path() + QStringLiteral("/") + own);
    }
    // Collapses runs of slashes, e.g. "/a//repo/x" becomes "/a/repo/x"; with an invalid base, this
    // is the only change made to the path.
    static const QRegularExpression slashes(QStringLiteral("/+"));
    QString joined = result.path();
    joined.replace(slashes, QStringLiteral("/"));
    result.setPath(joined);
    return result.toString();
}

QString Artifactory::getDownloadUrl(const QString& path) const
{
    // The server URL is copied under stateMutex, and the join works on that copy without the lock.
    return joinUrl(getDownloadServerUrl(), path);
}
