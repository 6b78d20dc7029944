// The transfer of one download item on a pool thread: one GET to the
// server's address, bytes written and hashed as they arrive, a wait that a
// completion, an abort, a write error or a time-out ends, then the server's
// checksums and the final status.

#include "DownloadItem.h"

#include "AppSettings.h"
#include "Constants.h"
#include "CustomEventLoop.h"
#include "DownloadLimits.h"
#include "FileManager.h"
#include "NetworkErrors.h"
#include "PartFile.h"
#include "RepositoryLog.h"
#include "RepositorySsl.h"
#include "RequestUrls.h"
#include "Utils.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QReadLocker>
#include <QSslConfiguration>
#include <QTimer>
#include <QWriteLocker>

#include <algorithm>
#include <climits>
#include <new>

using RepositoryLog::log;

namespace {

// Wait codes: who ended the wait.
constexpr int CODE_REPLY_FINISHED = 0;
constexpr int CODE_ABORTED = 1;
constexpr int CODE_WRITE_ERROR = 2;
constexpr int CODE_TIMEOUT = 3;

// What is read of an error answer's body for the server's message.
constexpr qint64 ERROR_BODY_LIMIT = 16384;

// "A", "A and B", "A, B and C" for two names, as the messages read.
QString joinNames(const QStringList& names)
{
    if (names.size() == 2)
        return names.join(QStringLiteral(" and "));
    return names.join(QStringLiteral(", "));
}

bool sameDigest(const QByteArray& header, const QString& digest)
{
    return QString::fromLatin1(header.trimmed()).compare(digest, Qt::CaseInsensitive) == 0;
}

} // namespace

struct DownloadItem::RunOutcome
{
    DownloadManager::DownloadStatus status = DownloadManager::Succeeded;
    QString message = QStringLiteral("Success");
};

namespace {

// Tells the item, whatever way run() returns, that this pool run is over.
class PoolRunEnd
{
public:
    explicit PoolRunEnd(DownloadItem* item) : m_item(item) {}
    ~PoolRunEnd() { m_item->leavePool(); }
    PoolRunEnd(const PoolRunEnd&) = delete;
    PoolRunEnd& operator=(const PoolRunEnd&) = delete;

private:
    DownloadItem* m_item;
};

} // namespace

void DownloadItem::run()
{
    const PoolRunEnd poolRunEnd(this);
    const std::optional<QSslConfiguration> tls = tlsConfigurationForRun();
    m_lock.lockForWrite();
    if (m_status == DownloadManager::FlashFilePending && m_postProcessOnRun) {
        m_postProcessOnRun = false;
        m_bytesFromServer = false;
        {
            QMutexLocker locker(&m_runLock);
            m_running = true;
        }
        m_lock.unlock();
        onDownloadFlashFileDone();
        endRun();
        return;
    }
    if (m_status != DownloadManager::Pending || m_reply || m_loop || m_timeoutTimer) {
        m_lock.unlock();
        return;
    }
    {
        QMutexLocker locker(&m_runLock);
        m_running = true;
    }
    RunOutcome outcome;
    if (!prepareOutput(&outcome.status, &outcome.message)) {
        setStatus(outcome.status, outcome.message, false);
        m_lock.unlock();
        emit downloadFinished(m_id, outcome.status);
        endRun();
        return;
    }

    auto* access = new QNetworkAccessManager;
    connect(access, &QNetworkAccessManager::authenticationRequired, this,
            &DownloadItem::onAuthentificationFailed, Qt::DirectConnection);
    const QNetworkRequest request = buildRequest(tls);
    const QString startLine = startLogLine(*access);
    m_md5.reset();
    m_sha1.reset();
    m_writtenBytes = 0;
    m_hasHash = false;
    m_md5Hex.clear();
    m_sha1Hex.clear();

    if (!createWaitObjects(&outcome.status, &outcome.message)) {
        delete access;
        finishRun(outcome, true);
        return;
    }
    QTimer progressTimer;
    progressTimer.setInterval(DOWNLOAD_PROGRESS_INTERVAL_MS);
    connect(&progressTimer, &QTimer::timeout, this, &DownloadItem::sendProgress,
            Qt::DirectConnection);

    m_loggedBytes = 0;
    log(INFO, startLine);
    m_reply = access->get(request);
    if (!m_reply) {
        outcome = {DownloadManager::OutOfMemory, QStringLiteral("Not enough memory to create reply")};
        delete m_loop;
        m_loop = nullptr;
        delete m_timeoutTimer;
        m_timeoutTimer = nullptr;
        delete access;
        finishRun(outcome, true);
        return;
    }
    qDebug() << "Request launched for" << objectName();
    // Set before any data comes: the reply then holds no more than this,
    // whatever the file's size, and each readyRead writes it out.
    m_reply->setReadBufferSize(DOWNLOAD_READ_BUFFER_BYTES);
    connectReply();

    setStatus(DownloadManager::Running, QStringLiteral("Download in progress"), false);
    m_lock.unlock();
    emit downloadStarted(m_id);
    m_lock.lockForWrite();

    int code = CODE_REPLY_FINISHED;
    if (!m_reply->isFinished()) {
        progressTimer.start();
        if (m_startTimeout != 0)
            restartTimeoutTimer(m_startTimeout);
        log(TRACE, QStringLiteral("Waiting for download started"));
        CustomEventLoop* loop = m_loop;
        m_lock.unlock();
        code = loop->exec();
        progressTimer.stop();
        m_lock.lockForWrite();
        m_timeoutTimer->stop();
        m_lock.unlock();
        sendProgress();
        m_lock.lockForWrite();
        log(TRACE, QStringLiteral("Download %1 finished with code %2 %3")
                       .arg(objectName())
                       .arg(code)
                       .arg(int(m_reply->error())));
    }
    decideWaitOutcome(code, outcome);

    log(TRACE, QStringLiteral("Releasing memory used for download ") + objectName()
                   + QStringLiteral(" ..."));
    delete m_loop;
    m_loop = nullptr;
    delete m_timeoutTimer;
    m_timeoutTimer = nullptr;
    log(TRACE, QStringLiteral("Memory released for download ") + objectName());

    if (code == CODE_REPLY_FINISHED)
        decideReplyOutcome(outcome);
    releaseRunObjects(access);
    finishRun(outcome, true);
}

bool DownloadItem::prepareOutput(DownloadManager::DownloadStatus* status, QString* message)
{
    *status = DownloadManager::OutputError;
    if (!m_output) {
        *message = QStringLiteral("Invalid output handle");
        return false;
    }
    m_doneBytes = 0;
    m_loggedBytes = 0;
    if (m_output->isOpen()) {
        *message = QStringLiteral("File already open");
        return false;
    }
    if (m_kind != Device) {
        if (m_destination.isEmpty()) {
            *message = QStringLiteral("Invalid path");
            return false;
        }
        const int slash = m_destination.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash > 0 ? m_destination.left(slash) : QString();
        QString reason;
        if (!folder.isEmpty() && !QDir(folder).exists() && !Utils::makeFolder(folder, &reason)) {
            *message = QStringLiteral("Fail to create folder %1: %2").arg(QDir(folder).absolutePath(), reason);
            return false;
        }
    }
    // A file's bytes go to its temporary; a leftover of a run that never
    // ended is started over.
    PartFile* file = partFile();
    if (!(file ? file->openForWriting() : m_output->open(QIODevice::WriteOnly))) {
        *message = m_output->errorString();
        return false;
    }
    return true;
}

// The first https run of a manager builds its TLS configuration, which may
// read the system's certificate store: done before the item's lock is taken,
// so nobody who reads the item's state waits for it.
std::optional<QSslConfiguration> DownloadItem::tlsConfigurationForRun()
{
    std::shared_ptr<RepositorySsl::LazyConfiguration> configuration;
    {
        QReadLocker locker(&m_lock);
        if (m_source.scheme().toLower() != QLatin1String("https"))
            return std::nullopt;
        configuration = m_sslConfiguration;
    }
    if (!configuration)
        return std::nullopt;
    return configuration->get();
}

QNetworkRequest DownloadItem::buildRequest(const std::optional<QSslConfiguration>& tls) const
{
    QUrl url = m_source;
    url.setHost(m_serverAddress.toString());
    QNetworkRequest request(url);
    // The request goes to an address: the server still learns the host and
    // port it was asked by, and builds its answers' addresses from them.
    request.setRawHeader("Host", RequestUrls::hostHeader(m_source));
    request.setRawHeader("X-Result-Detail", "info, properties");
    request.setRawHeader("User-Agent",
                         (QCoreApplication::applicationName() + QLatin1Char(' ') + PRODUCT_VERSION)
                             .toLatin1());
    request.setRawHeader("Connection", "close");
    if (!m_user.isEmpty())
        request.setRawHeader("Authorization",
                             "Basic " + (m_user + QLatin1Char(':') + m_password).toUtf8().toBase64());
    // The server must see the Host header above, which HTTP/2 would replace.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Credentials never follow a redirect to another server.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    if (m_source.scheme().toLower() == QLatin1String("https")) {
        if (tls)
            request.setSslConfiguration(*tls);
        // The request goes to an address; the certificate must name the host.
        request.setPeerVerifyName(m_source.host());
    }
    return request;
}

QString DownloadItem::startLogLine(const QNetworkAccessManager& access) const
{
    QString line = QStringLiteral("Downloading ") + RepositoryLog::urlText(m_source);
    if (m_kind != Device)
        line += QStringLiteral(" in ") + m_destination;
    if (!m_user.isEmpty())
        line += QStringLiteral(" using credentials of ") + m_user;
    const QString proxyHost = access.proxy().hostName();
    if (!proxyHost.isEmpty())
        line += QStringLiteral(" (proxy: ") + proxyHost + QLatin1Char(')');
    return line;
}

bool DownloadItem::createWaitObjects(DownloadManager::DownloadStatus* status, QString* message)
{
    *status = DownloadManager::OutOfMemory;
    m_loop = new (std::nothrow) CustomEventLoop;
    if (!m_loop) {
        *message = QStringLiteral("Not enough memory to create event loop");
        return false;
    }
    m_timeoutTimer = new (std::nothrow) QTimer;
    if (!m_timeoutTimer) {
        delete m_loop;
        m_loop = nullptr;
        *message = QStringLiteral("Not enough memory to create timer");
        return false;
    }
    m_timeoutTimer->setSingleShot(true);
    CustomEventLoop* loop = m_loop;
    connect(m_timeoutTimer, &QTimer::timeout, loop, [loop] { loop->quit(CODE_TIMEOUT); },
            Qt::QueuedConnection);
    return true;
}

void DownloadItem::connectReply()
{
    CustomEventLoop* loop = m_loop;
    // Queued: an abort or a write error that ends the wait directly comes
    // before a completion that is still pending.
    connect(m_reply, &QNetworkReply::finished, loop, [loop] { loop->quit(CODE_REPLY_FINISHED); },
            Qt::QueuedConnection);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &DownloadItem::onDownloadProgress,
            Qt::DirectConnection);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadItem::onDownloadReadReady,
            Qt::DirectConnection);
    connect(m_reply, &QNetworkReply::sslErrors, this, &DownloadItem::onSSLError,
            Qt::DirectConnection);
}

void DownloadItem::restartTimeoutTimer(quint64 nominalMs)
{
    if (!m_timeoutTimer)
        return;
    m_timerNominalMs = nominalMs;
    const quint64 divisor = qMax<quint32>(1, DOWNLOAD_TIMEOUT_DIVISOR.load());
    const quint64 realMs = qBound<quint64>(1, nominalMs / divisor, INT_MAX);
    m_timeoutTimer->start(int(realMs));
}

void DownloadItem::decideWaitOutcome(int code, RunOutcome& outcome)
{
    switch (code) {
    case CODE_REPLY_FINISHED:
        return;
    case CODE_ABORTED:
        outcome = {DownloadManager::Canceled, QStringLiteral("Download aborted")};
        break;
    case CODE_WRITE_ERROR:
        outcome = {m_status, m_statusMessage};
        break;
    case CODE_TIMEOUT:
        outcome = {DownloadManager::NoDataTimeout,
                   QStringLiteral("No data retrieved in %1 minutes")
                       .arg(m_timerNominalMs / DOWNLOAD_MINUTE_MS)};
        break;
    default:
        outcome = {DownloadManager::UnhandledCode, QStringLiteral("Unhandle code %1").arg(code)};
        return;
    }
    m_hasHash = false;
    abortReplyUnlocked();
}

void DownloadItem::abortReplyUnlocked()
{
    // Nothing the abort emits reaches the item any more.
    disconnect(m_reply, nullptr, this, nullptr);
    QNetworkReply* reply = m_reply;
    m_lock.unlock();
    reply->abort();
    m_lock.lockForWrite();
}

void DownloadItem::decideReplyOutcome(RunOutcome& outcome)
{
    const QNetworkReply::NetworkError error = m_reply->error();
    if (error == QNetworkReply::OperationCanceledError) {
        if (m_status == DownloadManager::Running)
            outcome = {DownloadManager::Canceled, QStringLiteral("Download aborted")};
        else
            outcome = {m_status, m_statusMessage};
        m_hasHash = false;
        return;
    }
    if (error != QNetworkReply::NoError) {
        DownloadManager::DownloadStatus ignored;
        QString ignoredMessage;
        writeData(&ignored, &ignoredMessage);
        const NetworkErrorStatus failure = networkErrorStatus(*m_reply);
        outcome = {failure.status, withServerMessage(failure.message, errorBodyHead())};
        m_hasHash = false;
        return;
    }
    const int httpStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpStatus >= 300 && httpStatus < 400) {
        // A redirect that was not followed: its body is no file.
        const QByteArray location = m_reply->rawHeader("Location");
        QString message = QStringLiteral("Redirect not followed (HTTP %1").arg(httpStatus);
        if (!location.isEmpty())
            message += QStringLiteral(" to ") + RepositoryLog::withoutUserInfo(QString::fromUtf8(location));
        outcome = {DownloadManager::DownloadStatus(QNetworkReply::ProtocolFailure),
                   message + QLatin1Char(')')};
        m_hasHash = false;
        return;
    }
    if (m_totalBytes == 0)
        m_totalBytes = m_doneBytes;
    if (!writeData(&outcome.status, &outcome.message) || !checkLength(outcome))
        return;
    checkIntegrity(outcome);
}

QByteArray DownloadItem::errorBodyHead() const
{
    if (auto* buffer = qobject_cast<QBuffer*>(m_output))
        return buffer->data().left(ERROR_BODY_LIMIT);
    const PartFile* file = partFile();
    if (!file)
        return QByteArray();
    QFile written(file->fileName());
    return written.open(QIODevice::ReadOnly) ? written.read(ERROR_BODY_LIMIT) : QByteArray();
}

bool DownloadItem::checkLength(RunOutcome& outcome) const
{
    // The toolkit may end a reply whose connection closed early without an
    // error: a body shorter than announced is no file.
    const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
    const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!announced.isValid() || !(encoding.isEmpty() || encoding == "identity"))
        return true;
    const quint64 expected = announced.toULongLong();
    if (m_writtenBytes == expected)
        return true;
    outcome = {DownloadManager::DownloadStatus(QNetworkReply::RemoteHostClosedError),
               QStringLiteral("Connection closed after %1 of %2 bytes")
                   .arg(m_writtenBytes)
                   .arg(expected)};
    return false;
}

void DownloadItem::checkIntegrity(RunOutcome& outcome)
{
    m_md5Hex = QString::fromLatin1(m_md5.result().toHex());
    m_sha1Hex = QString::fromLatin1(m_sha1.result().toHex());
    if (!AppSettings::ArtifactoryCheckIntegrity) {
        outcome = {DownloadManager::Succeeded, QStringLiteral("Success (Integrity check disabled)")};
        return;
    }
    QStringList tested;
    QStringList failed;
    const auto compare = [&](const QByteArray& header, const QString& digest, const QString& name) {
        if (!m_reply->hasRawHeader(header))
            return;
        tested << name;
        if (!sameDigest(m_reply->rawHeader(header), digest))
            failed << name;
    };
    compare("X-Checksum-Sha1", m_sha1Hex, QStringLiteral("Sha-1"));
    compare("X-Checksum-Md5", m_md5Hex, QStringLiteral("MD5"));
    if (!failed.isEmpty()) {
        outcome = {DownloadManager::IntegrityCheckFailed,
                   QStringLiteral("Integrity check failed with ") + joinNames(failed)
                       + QStringLiteral(" (Integrity tested with ") + joinNames(tested)
                       + QLatin1Char(')')};
        return;
    }
    outcome = {DownloadManager::Succeeded,
               QStringLiteral("Success ")
                   + (tested.isEmpty() ? QStringLiteral("(No integrity check available)")
                                       : QStringLiteral("(Integrity checked with ")
                                             + joinNames(tested) + QLatin1Char(')'))};
}

void DownloadItem::releaseRunObjects(QNetworkAccessManager* access)
{
    disconnect(m_reply, nullptr, this, nullptr);
    m_reply->close();
    delete m_reply;
    m_reply = nullptr;
    delete access;
    // What the toolkit left for later deletion on this thread goes now: a
    // pool thread runs no event loop between jobs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void DownloadItem::settleOutput(RunOutcome& outcome)
{
    PartFile* file = partFile();
    if (!file) {
        m_output->close();
        return;
    }
    // A half file, an error page or a file that failed its checksums must
    // never be taken for the server's file: only a whole, checked one takes
    // the destination's name.
    if (outcome.status != DownloadManager::Succeeded) {
        file->discard();
        return;
    }
    // Making a large file durable takes a while: the item's state stays
    // readable meanwhile (it is still running, and nothing else touches its
    // output).
    m_lock.unlock();
    const bool kept = file->commit();
    m_lock.lockForWrite();
    if (!kept) {
        outcome = {DownloadManager::OutputError, file->errorString()};
        m_hasHash = false;
    }
}

void DownloadItem::finishRun(RunOutcome outcome, bool outputOpened)
{
    if (outputOpened)
        settleOutput(outcome);
    setStatus(outcome.status, outcome.message, false);
    const bool succeeded = outcome.status == DownloadManager::Succeeded;
    if (succeeded && m_kind == FlashFile) {
        m_bytesFromServer = true;
        setStatus(DownloadManager::FlashFilePending, outcome.message, false);
        m_lock.unlock();
        onDownloadFlashFileDone();
        endRun();
        return;
    }
    m_lock.unlock();
    emit downloadFinished(m_id, outcome.status);
    endRun();
}

void DownloadItem::endRun()
{
    QMutexLocker locker(&m_runLock);
    m_running = false;
    m_runOver.wakeAll();
}

bool DownloadItem::writeData(DownloadManager::DownloadStatus* status, QString* message)
{
    if (!m_reply || !m_reply->isOpen())
        return true;
    m_contentType = m_reply->header(QNetworkRequest::ContentTypeHeader).toString();
    if (m_reply->bytesAvailable() <= 0)
        return true;
    *status = DownloadManager::OutputError;
    if (!m_output->isOpen()) {
        *message = QStringLiteral("File not opened");
        return false;
    }
    if (!(m_output->openMode() & QIODevice::WriteOnly)) {
        *message = QStringLiteral("Wrong open mode");
        return false;
    }
    const QByteArray bytes = m_reply->readAll();
    auto* file = qobject_cast<QFile*>(m_output);
    if (m_output->write(bytes) != bytes.size() || (file && !file->flush())) {
        *message = QStringLiteral("Fail to write ") + (file ? file->fileName() : QString())
            + QStringLiteral(": ") + m_output->errorString();
        return false;
    }
    m_md5.addData(bytes);
    m_sha1.addData(bytes);
    m_writtenBytes += quint64(bytes.size());
    m_hasHash = true;
    return true;
}

// ---- Slots of the reply, on the run's thread --------------------------------

void DownloadItem::onDownloadReadReady()
{
    QWriteLocker locker(&m_lock);
    if (m_status != DownloadManager::Running)
        return; // a write error already ended the transfer
    if (m_timeoutTimer)
        m_timeoutTimer->stop();
    DownloadManager::DownloadStatus status;
    QString message;
    if (writeData(&status, &message)) {
        if (m_packetTimeout != 0)
            restartTimeoutTimer(m_packetTimeout);
        // The reply tells its progress at most every 100 ms, in which a fast
        // transfer crosses several steps: the bytes written count too (the
        // total is the one the reply told first).
        m_doneBytes = std::max(m_doneBytes, m_writtenBytes);
        locker.unlock();
        reportProgressStep();
        return;
    }
    setStatus(status, message, false);
    if (m_loop)
        m_loop->quit(CODE_WRITE_ERROR);
}

void DownloadItem::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    m_lock.lockForWrite();
    m_doneBytes = bytesReceived < 0 ? 0 : quint64(bytesReceived);
    m_totalBytes = bytesTotal < 0 ? 0 : quint64(bytesTotal);
    m_lock.unlock();
    reportProgressStep();

    QWriteLocker locker(&m_lock);
    if (m_packetTimeout != 0)
        restartTimeoutTimer(m_packetTimeout);
}

void DownloadItem::reportProgressStep()
{
    m_lock.lockForRead();
    const quint64 done = m_doneBytes;
    const quint64 total = m_totalBytes;
    const quint64 logged = m_loggedBytes;
    m_lock.unlock();

    // In whole bytes: a listener that logs at the same steps of the total
    // (kadrel's flow) hears of every one of them. A transfer that started
    // again (a redirect) logs its end even below the last line.
    const bool stepped =
        logged == 0 || done < logged || (done - logged) * DOWNLOAD_PROGRESS_LOG_PARTS >= total;
    if (total != 0 && (done >= logged || done == total) && stepped) {
        const QString path = m_source.path();
        log(DEBUG, QStringLiteral("Downloading %1 (%2) [%3% %4/%5]")
                       .arg(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1), m_source.host())
                       .arg(done * 100 / total)
                       .arg(FileManager::sizeToString(double(done), 2),
                            FileManager::sizeToString(double(total), 2)));
        m_lock.lockForWrite();
        m_loggedBytes = done;
        m_lock.unlock();
        // The 500 ms timer alone lets a fast transfer pass whole steps.
        sendProgress();
    }
}

void DownloadItem::onAuthentificationFailed(QNetworkReply* reply, QAuthenticator* authenticator)
{
    if (reply != m_reply)
        return;
    m_lock.lockForRead();
    QString user = m_user;
    QString password = m_password;
    m_lock.unlock();
    bool failure = true;
    // The user name only: a password never reaches a log.
    qDebug() << "Authentication failed with" << user;
    emit authentificationFailed(DownloadItemPtr(this), &user, &password, &failure);
    if (failure)
        return;
    qDebug() << "Retry authentication with" << user;
    authenticator->setUser(user);
    authenticator->setPassword(password);
    QWriteLocker locker(&m_lock);
    m_user = user;
    m_password = password;
}
