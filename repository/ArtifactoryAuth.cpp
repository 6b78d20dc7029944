// Credentials and authentication of the repository client: the credentials
// file, the request that trades the typed password for the one the server
// issues, and the retry of a download refused for lack of authentication.

#include "AppSettings.h"
#include "Artifactory.h"
#include "CredentialsFile.h"
#include "DownloadItem.h"
#include "DownloadLimits.h"
#include "RepositoryLog.h"
#include "RequestUrls.h"

#include <QBuffer>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QMutexLocker>
#include <QTimer>

#include <algorithm>
#include <climits>

std::atomic<quint64> REQUEST_WAIT_MS{600000};

namespace {

const QString ENCRYPTED_PASSWORD_PATH = QStringLiteral("/artifactory/api/security/encryptedPassword");

// The server a file or request URL goes to: scheme, host, port and the
// path the server is published under (none for a URL without
// "/artifactory/").
QUrl serverOf(const QUrl& url)
{
    const QUrl base = RequestUrls::serverBaseOf(url);
    if (base.isValid())
        return base.adjusted(QUrl::RemoveUserInfo);
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery
                        | QUrl::RemoveFragment);
}

// The same for a URL that may also be a server's own address (the download
// server, "https://host/jfrog/"), which keeps its path.
QUrl serverOfAddress(const QUrl& url)
{
    const QUrl base = RequestUrls::serverBaseOf(url);
    if (base.isValid())
        return base.adjusted(QUrl::RemoveUserInfo);
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// Runs the loop until the item has finished, at most for the limit; false
// when it is still going. Stopping it is left to its release, which bounds
// its own wait.
bool waitAtMost(DownloadItem* item, QEventLoop* loop, quint64 limitMs)
{
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, loop, &QEventLoop::quit);
    limit.start(int(std::min<quint64>(limitMs, INT_MAX)));
    while (!item->isFinished() && limit.isActive())
        loop->exec();
    return item->isFinished();
}

bool sameServer(const QUrl& a, const QUrl& b)
{
    const QUrl origin = RequestUrls::originOf(a);
    return origin.isValid() && origin == RequestUrls::originOf(b);
}

} // namespace

void Artifactory::loadSettings()
{
    qDebug() << "Loading Artifactory settings";
    CredentialsFile::load(AppSettings::artifactoryCredentialsFile(), &userName, passwords);
    qDebug() << "Artifactory settings loaded";
}

void Artifactory::saveCredentials()
{
    const QString path = AppSettings::artifactoryCredentialsFile();
    if (!rememberCredentials) {
        QFile::remove(path);
        return;
    }
    AppSettings::ensureFlasherDir();
    CredentialsFile::save(path, userName, passwords);
}

void Artifactory::clearCredentials()
{
    passwords.clearPasswords();
    saveCredentials();
}

DownloadManager::DownloadStatus Artifactory::authenticationFailedEarly(const QString& suffix,
                                                                       const char* debugText)
{
    storeLastError(AuthenticationRequired, suffix);
    qDebug() << debugText;
    return DownloadManager::DownloadStatus(QNetworkReply::AuthenticationRequiredError);
}

bool Artifactory::mayReceiveTypedPassword(const QUrl& server) const
{
    if (sameServer(server, QUrl(getDownloadServerUrl())))
        return true;
    const RemoteConfig config = getRemoteConfig();
    const auto listed = [&server](const QList<Server>& servers) {
        return std::any_of(servers.begin(), servers.end(), [&server](const Server& entry) {
            return sameServer(server, QUrl(entry.url));
        });
    };
    return listed(config.downloadServers) || listed(config.queryServers);
}

DownloadManager::DownloadStatus Artifactory::fetch(DownloadManager* manager, const QUrl& url,
                                                   const QHostAddress& host, const QString& user,
                                                   const QString& password, QByteArray* body,
                                                   QString* message, bool authenticate,
                                                   std::optional<DownloadManager::DownloadStatus> expectedFailure)
{
    QBuffer buffer;
    QEventLoop loop;
    DownloadItemPtr item = user.isEmpty()
                               ? manager->downloadSimpleFile(url, host, &buffer)
                               : manager->downloadSimpleFile(url, host, &buffer, user, password);
    if (!item) {
        *message = QStringLiteral("Not enough memory to create download");
        return DownloadManager::OutOfMemory;
    }
    if (authenticate)
        connectAuthentication(item);
    if (expectedFailure)
        item->setExpectedFailure(*expectedFailure);
    connect(item, &DownloadItem::downloadFinished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    manager->startPriorityDownload(item);
    const quint64 limit = REQUEST_WAIT_MS.load();
    DownloadManager::DownloadStatus status = DownloadManager::NoDataTimeout;
    *message = QStringLiteral("No answer within %1 seconds").arg(limit / 1000);
    if (waitAtMost(item, &loop, limit)) {
        status = item->getStatus();
        *message = item->getStatusMessage();
    }
    manager->releaseDownload(item);
    *body = buffer.data();
    return status;
}

DownloadManager::DownloadStatus Artifactory::requestEncryptedPassword(const QString& base,
                                                                      const QHostAddress& host,
                                                                      const QString& user,
                                                                      const QString& password,
                                                                      bool log)
{
    qDebug() << "Authentication check started";
    // The reason alone: the exit code table has no text for this code to
    // put before it, and callers put their own prefix in front.
    if (user.isEmpty())
        return authenticationFailedEarly(QStringLiteral("User name is empty"),
                                         "Authentication check failed (user name empty)");
    if (password.isEmpty())
        return authenticationFailedEarly(QStringLiteral("Password is empty"),
                                         "Authentication check failed (password empty)");
    const QUrl url(joinUrl(base, ENCRYPTED_PASSWORD_PATH));
    const QString server = RepositoryLog::urlText(serverOf(url));
    // A password the user typed (not one this server issued) goes only to
    // the servers of the repository configuration. Issued means issued by
    // this origin: one of another port or name on the same address is no
    // password of this server.
    const bool issued =
        passwords.hasHostPassword(url, host) && password == passwords.getHostPassword(url, host);
    if (!issued && !mayReceiveTypedPassword(url)) {
        const QString refusal = QStringLiteral("Password not sent to %1: not a server of the "
                                               "repository configuration")
                                    .arg(server);
        setLastError(DownloadManager::DownloadStatus(QNetworkReply::ContentAccessDenied), refusal,
                     log);
        qDebug() << "Authentication check refused for" << server;
        return DownloadManager::DownloadStatus(QNetworkReply::ContentAccessDenied);
    }
    if (!issued && url.scheme() != QLatin1String("https"))
        RepositoryLog::log(WARNING,
                           QStringLiteral("Password sent without encryption (http) to %1").arg(server));

    QByteArray body;
    QString message;
    // 409: the server issues no passwords; the typed one stays in use. An
    // answer of such a server, not a failure.
    const auto noEncryption = DownloadManager::DownloadStatus(QNetworkReply::ContentConflictError);
    DownloadManager::DownloadStatus status =
        fetch(managerP, url, host, user, password, &body, &message, false, noEncryption);
    const bool noIssuedPassword = status == noEncryption;
    if (noIssuedPassword) {
        status = DownloadManager::Succeeded;
        message = QStringLiteral("Password encryption disabled on the server");
    }
    setLastError(status, message, log);
    if (status != DownloadManager::Succeeded) {
        qDebug() << "Authentication download failed:" << RepositoryLog::withoutUserInfo(message, url) << "("
                 << int(status) << ")";
        return status;
    }
    if (noIssuedPassword) {
        // The server takes only the typed password: it is the one to send
        // from now on (it stays in memory, never in the credentials file),
        // and the server is not asked for an issued one again in this run.
        passwords.unsetHostPassword(url);
        passwords.setIssuesNoPassword(url, user);
        if (!issued && user == userName)
            passwords.setPlainPassword(password);
    } else {
        const int end = body.indexOf('\0');
        passwords.setHostPassword(url, QString::fromUtf8(end < 0 ? body : body.left(end)));
    }
    saveCredentials();
    qDebug() << "Authentication check succeed";
    return DownloadManager::Succeeded;
}

QString Artifactory::getHostPassword(const QUrl& server, const QHostAddress& host)
{
    const QString password = passwords.getHostPassword(server, host);
    if (password != passwords.getPlainPassword() || passwords.issuesNoPassword(server, userName))
        return password;
    requestEncryptedPassword(serverOfAddress(server).toString(), host, userName, password, false);
    return passwords.getHostPassword(server, host);
}

QString Artifactory::getDownloadServerPassword()
{
    QMutexLocker locker(&stateMutex);
    const QUrl server = downloadServerUrl;
    const QHostAddress host = downloadServerAddress;
    locker.unlock();
    return getHostPassword(server, host);
}

void Artifactory::connectAuthentication(const DownloadItemPtr& item)
{
    if (item)
        connect(item, &DownloadItem::authentificationFailed, this,
                &Artifactory::onAuthentificationFailed,
                Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
}

bool Artifactory::takeAuthenticationRound(const DownloadItemPtr& item)
{
    QMutexLocker locker(&roundsMutex);
    int& rounds = authenticationRounds[item->objectName()];
    return ++rounds <= MAX_AUTHENTICATION_ROUNDS;
}

void Artifactory::forgetAuthenticationRounds(DownloadManager* manager,
                                             DownloadManager::DownloadId id)
{
    QMutexLocker locker(&roundsMutex);
    authenticationRounds.remove(QStringLiteral("Download #") + manager->objectName()
                                + QString::number(id));
}

void Artifactory::onAuthentificationFailed(DownloadItemPtr p_pkItem, QString* p_sUserName,
                                           QString* p_sPassword, bool* p_bFail)
{
    QMutexLocker locker(&authMutex);
    *p_bFail = true;
    if (!p_pkItem || !authenticationEnabled)
        return;
    // A download gets a few rounds; then it fails with its status.
    if (!takeAuthenticationRound(p_pkItem))
        return;
    const QHostAddress host = p_pkItem->getServerAddress();
    const QUrl source = p_pkItem->getSource();
    const QString server = serverOf(source).toString();
    const QString typed = passwords.getPlainPassword();
    if (*p_sUserName != userName) {
        *p_sUserName = userName;
        *p_sPassword = passwords.getHostPassword(source, host);
        *p_bFail = false;
        return;
    }
    if (*p_sPassword != typed && !typed.isEmpty()) {
        if (requestEncryptedPassword(server, host, userName, typed, false)
            == DownloadManager::Succeeded) {
            const QString hostPassword = passwords.getHostPassword(source, host);
            *p_sPassword = *p_sPassword == hostPassword ? typed : hostPassword;
            *p_sUserName = userName;
            *p_bFail = false;
        } else {
            passwords.unsetHostPassword(source);
        }
    }
    if (*p_bFail)
        askForCredentials(p_pkItem, server, host, p_sUserName, p_sPassword, p_bFail);
}

// Asks the receiver of authentificationFailed until the server takes the
// answer, the question is dismissed or the item's rounds are spent. An
// answer the server refused is asked for again, never sent with the
// download: each refusal counts towards the server's lockout of the user.
void Artifactory::askForCredentials(const DownloadItemPtr& item, const QString& server,
                                    const QHostAddress& host, QString* user, QString* password,
                                    bool* fail)
{
    for (;;) {
        emit authentificationFailed(item, user, password, fail);
        if (*fail)
            return;
        // Logged: the user sees why the answer was refused (a lockout says
        // how long it lasts).
        const DownloadManager::DownloadStatus status =
            requestEncryptedPassword(server, host, *user, *password, true);
        if (status == DownloadManager::Succeeded) {
            passwords.setPlainPassword(*password);
            return;
        }
        *fail = true;
        if (int(status) != QNetworkReply::AuthenticationRequiredError || !item
            || !takeAuthenticationRound(item))
            return;
    }
}

DownloadManager::DownloadStatus Artifactory::checkHostAuthentication(const QString& base,
                                                                     const QHostAddress& host,
                                                                     const QString& user, bool log)
{
    const QString password = getHostPassword(QUrl(base), host);
    const DownloadManager::DownloadStatus status =
        requestEncryptedPassword(base, host, user, password, log);
    if (int(status) == QNetworkReply::AuthenticationRequiredError && !user.isEmpty()
        && !password.isEmpty()) {
        // Only this server's own: a refusal here says nothing of the
        // password another server (another port or name) issued.
        passwords.unsetHostPassword(QUrl(base));
        saveCredentials();
    }
    return status;
}

DownloadManager::DownloadStatus Artifactory::checkUserAuthentication(const QString& user, bool log)
{
    return checkHostAuthentication(getDownloadServerUrl(), getDownloadServerAddress(), user, log);
}

DownloadManager::DownloadStatus Artifactory::checkStoredAuthentication()
{
    return checkUserAuthentication(userName, true);
}

DownloadManager::DownloadStatus Artifactory::checkPasswordAuthentication(const QString& user,
                                                                         const QString& password,
                                                                         bool log)
{
    return requestEncryptedPassword(getDownloadServerUrl(), getDownloadServerAddress(), user, password,
                                    log);
}
