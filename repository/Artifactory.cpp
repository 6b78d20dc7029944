#include "Artifactory.h"

#include "AppSettings.h"
#include "CredentialsFile.h"
#include "HashManager.h"
#include "RepositoryLog.h"

#include <QDebug>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>

Artifactory::Artifactory()
    : managerD(new DownloadManager(1))
    , managerP(new DownloadManager(0))
{
    searchPool.setMaxThreadCount(1);
    qRegisterMetaType<Artifactory::BuildsList>("Artifactory::BuildsList");
    qRegisterMetaType<Artifactory::Search*>("Artifactory::Search*");
    qRegisterMetaType<const Artifactory::Search*>("const Artifactory::Search*");
    const QString credentials = AppSettings::artifactoryCredentialsFile();
    if (QFileInfo::exists(credentials)) {
        CredentialsFile::restrictPermissions(credentials);
        loadSettings();
    }
    lastError = 0;
    lastErrorMessage.clear();
    managerD->setCacheManager(this);
    setDownloadThreadQuantity(AppSettings::DownloadThreadQuantity.load());
    managerD->setObjectName(QStringLiteral("D"));
    managerP->setObjectName(QStringLiteral("P"));
    // Downloads of manager "D" are never hashed while they write.
    if (HashManager* hashes = HashManager::instanceIfAny())
        hashes->setDownloadManager(managerD);
    // The settings store passes every new DownloadThreadQuantity here.
    AppSettings::setDownloadThreadQuantityListener(
        [this](quint8 quantity) { setDownloadThreadQuantity(quantity); });
    connect(managerD, &DownloadManager::downloadReleased, this,
            [this](DownloadManager::DownloadId id) { forgetAuthenticationRounds(managerD, id); },
            Qt::DirectConnection);
}

Artifactory::~Artifactory()
{
    AppSettings::setDownloadThreadQuantityListener({});
    // Queued searches go without their callbacks; a running one is stopped.
    searchPool.cancelAll();
    {
        QMutexLocker locker(&liveSearchesMutex);
        for (Search* search : std::as_const(liveSearches))
            search->cancelled = true;
    }
    searchPool.setMaxThreadCount(0);
    searchPool.waitForDone();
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

int Artifactory::errorCodeOf(DownloadManager::DownloadStatus status, bool checkIntegrity)
{
    const int code = int(status);
    if (code >= 501 && code <= 505)
        return NoError;
    switch (code) {
    case 402: return InvalidFlashFile;
    case 403: return OutputError;
    case 404: return OutOfMemory;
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

bool Artifactory::setLastError(DownloadManager::DownloadStatus status, const QString& message,
                               bool log)
{
    lastErrorMessage = message;
    if (int(status) >= 501 && int(status) <= 505) {
        lastError = NoError;
        return false;
    }
    lastError = errorCodeOf(status, AppSettings::ArtifactoryCheckIntegrity.load());
    if (log)
        RepositoryLog::log(ERROR, QStringLiteral("Artifactory NetworkError %1, %2")
                                      .arg(int(status))
                                      .arg(message));
    return true;
}

void Artifactory::setLastError(QNetworkReply::NetworkError error, const QString& message, bool log)
{
    switch (int(error)) {
    case 0: lastError = NoError; break;
    case 1:
    case 201:
    case 202: lastError = Refused; break;
    case 2:
    case 3: lastError = ConnectionFailure; break;
    case 5: lastError = Canceled; break;
    case 203: lastError = NotFound; break;
    case 204: lastError = AuthenticationRequired; break;
    default: lastError = OtherFailure; break;
    }
    lastErrorMessage = message;
    if (lastError != NoError && log)
        RepositoryLog::log(ERROR, QStringLiteral("Artifactory NetworkError %1, %2")
                                      .arg(int(error))
                                      .arg(message));
}

void Artifactory::setDownloadThreadQuantity(quint8 quantity)
{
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
    const int servers = int(remoteConfig.queryServers.size());
    const int priority = std::max(1, std::min(QThread::idealThreadCount(), servers));
    managerD->setMaxPriorityThreadCount(quint8(std::min(priority, 255)));
}

QString Artifactory::joinUrl(const QString& base, const QString& path)
{
    const QUrl baseUrl(base);
    QUrl result(path);
    if (baseUrl.isValid()) {
        result.setScheme(baseUrl.scheme());
        result.setAuthority(baseUrl.authority());
        result.setPath(baseUrl.path() + QStringLiteral("/") + result.path());
    }
    static const QRegularExpression slashes(QStringLiteral("/+"));
    QString joined = result.path();
    joined.replace(slashes, QStringLiteral("/"));
    result.setPath(joined);
    return result.toString();
}

QString Artifactory::getDownloadUrl(const QString& path) const
{
    return joinUrl(getDownloadServerUrl(), path);
}
