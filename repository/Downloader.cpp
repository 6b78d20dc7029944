/*
 * Downloads one HTTP GET at a time into a file or, through DownloaderRunnable, into memory. For a
 * file, output goes to a PartFile temporary while a local event loop runs until the reply
 * finishes, fails or the single-shot inactivity timer fires. readyRead streams bytes into the
 * temporary, and downloadStatus logs progress and restarts the timer, so the timeout measures
 * silence rather than total time. finishFile then commits or discards the temporary, and dispose
 * frees the reply and the file, which every path must reach. DownloaderRunnable holds the request
 * and reports the code, text and result through finished. Both prompt callbacks are process-wide
 * and shared under one mutex.
 */
#include "Downloader.h"

#include "DownloadLimits.h"
#include "PartFile.h"
#include "RepositoryLog.h"
#include "RequestUrls.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QNetworkInterface>
#include <QNetworkProxy>

#include <cmath>

namespace {

// Header added to every request built by resultDetailRequest and by DownloaderRunnable's
// constructor.
const QByteArray RESULT_DETAIL_HEADER("X-Result-Detail");
const QByteArray RESULT_DETAIL_VALUE("info, properties");
// Totals up to this many KiB take the coarser progress step.
constexpr qint64 SMALL_TOTAL_KIB = 100;

// Guards both callbacks, in setUserPrompts and for the whole time a callback runs. A callback that
// calls setUserPrompts would therefore block on this non-recursive mutex.
QMutex promptsLock;
Downloader::OverwriteQuestion overwriteQuestion;
Downloader::ErrorNotice errorNotice;

QNetworkRequest resultDetailRequest()
{
    QNetworkRequest request;
    request.setRawHeader(RESULT_DETAIL_HEADER, RESULT_DETAIL_VALUE);
    return request;
}

} // namespace

// Empty callbacks are allowed. Then confirmOverwrite keeps existing files and no error notice is
// shown.
void Downloader::setUserPrompts(const OverwriteQuestion& question, const ErrorNotice& notice)
{
    QMutexLocker locker(&promptsLock);
    overwriteQuestion = question;
    errorNotice = notice;
}

Downloader::Downloader(QObject* parent) : QObject(parent)
{
    // A request may carry credentials: they never follow a redirect to
    // another server.
    m_network.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    // Single-shot, so after a timeout isActive() is false, which is how resultOfTransfer tells the
    // timeout apart.
    m_inactivity.setSingleShot(true);
    connect(&m_inactivity, &QTimer::timeout, this, &Downloader::progressTimeout);
}

Downloader::~Downloader()
{
    m_inactivity.stop();
    if (m_reply) {
        // Disconnecting first keeps the reply's signals from reaching slots of an object being
        // destroyed.
        disconnect(m_reply, nullptr, this, nullptr);
        delete m_reply;
    }
    delete m_output;
}

bool Downloader::confirmOverwrite(const QString& file, bool askOverwrite, bool interactive) const
{
    // Returns true, meaning go on, when the file is absent, the call is not interactive or no
    // question is wanted. Only an existing file with both flags set reaches the callback.
    if (!QFileInfo::exists(file) || !interactive || !askOverwrite)
        return true;
    QMutexLocker locker(&promptsLock);
    // Without a way to ask, the existing file is kept.
    return overwriteQuestion ? overwriteQuestion(file) : false;
}

bool Downloader::openOutput(const QString& file)
{
    // m_output is set even when opening fails, so the caller must call dispose to free it.
    m_output = new PartFile(file);
    if (m_output->openForWriting())
        return true;
    RepositoryLog::log(ERROR, QStringLiteral("Fail to write ") + file + QStringLiteral("! ")
                                  + m_output->errorString());
    return false;
}

void Downloader::runTransfer(const QNetworkRequest& request, int timeout)
{
    // Resets the per-transfer state before the GET. -1 makes the first progress report with a
    // known total always log.
    m_timeout = timeout;
    m_lastProgressStep = -1;
    m_cancelled = false;
    m_writeFailed = false;
    m_reply = m_network.get(request);
    // The reply holds no more than this of what the file has not taken yet.
    m_reply->setReadBufferSize(DOWNLOAD_READ_BUFFER_BYTES);
    m_inactivity.start(m_timeout);
    m_stopwatch.start();
    QEventLoop loop;
    // The loop ends on inactivity timeout, finish or error. Progress and data reach this object's
    // slots while the loop runs.
    connect(&m_inactivity, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(m_reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(m_reply, &QNetworkReply::errorOccurred, &loop, &QEventLoop::quit);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &Downloader::downloadStatus);
    connect(m_reply, &QNetworkReply::readyRead, this, &Downloader::readyRead);
    loop.exec();
}

int Downloader::resultOfTransfer() const
{
    // The order matters. failWrite aborts the reply, which then shows OperationCanceledError, so
    // the write failure is checked first and reported as Failed rather than Cancelled.
    if (!m_inactivity.isActive() || m_writeFailed)
        return Failed;
    if (m_cancelled || m_reply->error() == QNetworkReply::OperationCanceledError)
        return Cancelled;
    return m_reply->error() == QNetworkReply::NoError ? Done : Failed;
}

int Downloader::finishFile(int result)
{
    // Without an output there is nothing to keep or drop, and the result passes through.
    if (!m_output)
        return result;
    const QString partial = m_output->fileName();
    // Any result but Done drops the temporary. The debug line appears only if it was still open.
    if (result != Done) {
        const bool existed = m_output->isOpen();
        m_output->discard();
        if (existed)
            qDebug() << "Delete OK of" << partial;
        return result;
    }
    // Replaced in one step: the file that was there stays if this fails.
    if (m_output->commit())
        return Done;
    m_errorCode = OWN_ERROR;
    m_errorText = QStringLiteral("Cannot replace local file");
    RepositoryLog::log(ERROR, m_output->errorString());
    return Failed;
}

int Downloader::download(const QString& url, const QString& file, bool askOverwrite,
                         bool interactive, int timeout)
{
    QNetworkRequest request = resultDetailRequest();
    request.setUrl(QUrl(url));
    return downloadHttp(request, file, askOverwrite, interactive, timeout);
}

int Downloader::downloadHttp(const QNetworkRequest& request, const QString& file, bool askOverwrite,
                             bool interactive, int timeout)
{
    AddressText::registerLogin(request.url());
    qDebug() << "downloadHttp with request " << RepositoryLog::urlText(request.url());
    if (!confirmOverwrite(file, askOverwrite, interactive))
        return Failed;
    // Creates the parent directories of the target file.
    QDir().mkpath(QFileInfo(file).absolutePath());
    if (!openOutput(file)) {
        m_errorCode = OWN_ERROR;
        m_errorText = QStringLiteral("Cannot create local file");
        QMutexLocker locker(&promptsLock);
        if (interactive && errorNotice)
            errorNotice(QStringLiteral("Download Error"), QStringLiteral("Fail to write ") + file + QStringLiteral("!"));
        locker.unlock();
        dispose();
        return Failed;
    }
    runTransfer(request, timeout);
    if (!m_reply) {
        m_errorCode = OWN_ERROR;
        m_errorText = QStringLiteral("Cannot get reply");
        finishFile(Failed);
        dispose();
        return Failed;
    }
    // After a write failure failWrite has already set OWN_ERROR and its text; the reply's own
    // error would only be the abort.
    if (!m_writeFailed) {
        m_errorCode = m_reply->error();
        m_errorText = RepositoryLog::withoutUserInfo(m_reply->errorString(), m_reply->url());
    }
    int result = resultOfTransfer();
    if (result == Done) {
        // Bytes still buffered after the finish are read and flushed, which can itself fail. The
        // result is then computed again.
        takeLastBytes();
        result = resultOfTransfer();
    }
    // Kept or dropped while the temporary is still held.
    result = finishFile(result);
    dispose();
    return result;
}

// Returns an HTTP status or a local code: 1 cancelled, 2 local file not created or written, 3 no
// reply, 4 inactivity timeout. It asks no overwrite question.
QPair<int, QString> Downloader::downloadRedirected(const QNetworkRequest& request,
                                                   const QString& file, int timeout)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QString redirection;
    if (!openOutput(QFileInfo(file).absoluteFilePath())) {
        m_errorCode = OWN_ERROR;
        m_errorText = QStringLiteral("Cannot create local file");
        dispose();
        return {2, redirection};
    }
    // The redirect is reported, not followed.
    QNetworkRequest unfollowed = request;
    unfollowed.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                            QNetworkRequest::ManualRedirectPolicy);
    runTransfer(unfollowed, timeout);
    if (!m_reply) {
        m_errorCode = OWN_ERROR;
        m_errorText = QStringLiteral("Cannot get reply");
        finishFile(Failed);
        dispose();
        return {3, redirection};
    }
    if (!m_writeFailed) {
        m_errorCode = m_reply->error();
        m_errorText = RepositoryLog::withoutUserInfo(m_reply->errorString(), m_reply->url());
    }
    int code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!m_inactivity.isActive())
        code = 4;
    else if (m_writeFailed)
        code = 2;
    else if (m_cancelled || m_reply->error() == QNetworkReply::OperationCanceledError)
        code = 1;
    if (code == 301 || code == 302 || code == 307) {
        // For example, a 302 with Location "../b.xml" becomes an absolute address on the request's
        // server.
        redirection = joinUrl(request.url(), m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
        qDebug() << "Redirect to " << RepositoryLog::urlText(QUrl(redirection));
    }
    if (code == 200) {
        takeLastBytes();
        if (m_writeFailed)
            code = 2;
    }
    // Only a 200 keeps the file. A 200 whose commit fails becomes 2.
    if (finishFile(code == 200 ? Done : Failed) != Done && code == 200)
        code = 2;
    dispose();
    return {code, redirection};
}

// A target whose scheme begins with "http", which includes https, is taken as it stands. Otherwise
// the base's scheme, user info, host and port are used. Worked example: base /a/b/c.xml with
// target ../d.xml gives parts a, b, d.xml after the last base part is dropped; ".." then removes
// b, giving /a/d.xml.
QString Downloader::joinUrl(const QUrl& base, const QUrl& target)
{
    if (target.scheme().startsWith(QLatin1String("http")))
        return target.toString().trimmed();
    QUrl joined = target;
    joined.setScheme(base.scheme());
    joined.setUserInfo(base.userInfo());
    joined.setHost(base.host());
    joined.setPort(base.port());
    if (target.toString().startsWith(QLatin1Char('/')))
        return joined.toString().trimmed();
    QStringList parts = base.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A base path ending in '/' is a directory and keeps its last part.
    if (!base.path().endsWith(QLatin1Char('/')) && !parts.isEmpty())
        parts.removeLast();
    parts << target.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList cleaned;
    for (const QString& part : std::as_const(parts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!cleaned.isEmpty())
                cleaned.removeLast();
            continue;
        }
        cleaned << part;
    }
    joined.setPath(QLatin1Char('/') + cleaned.join(QLatin1Char('/')));
    return joined.toString().trimmed();
}

bool Downloader::isNetworkAvailable()
{
    // True as soon as one interface is up, not loopback, and has at least one address.
    for (const QNetworkInterface& entry : QNetworkInterface::allInterfaces()) {
        const auto flags = entry.flags();
        if (flags.testFlag(QNetworkInterface::IsUp) && !flags.testFlag(QNetworkInterface::IsLoopBack)
            && !entry.addressEntries().isEmpty())
            return true;
    }
    return false;
}

void Downloader::cancelCurrentDownload()
{
    // The flag is set before the abort, because the abort quits the loop and resultOfTransfer must
    // then see Cancelled.
    m_cancelled = true;
    if (m_reply)
        m_reply->abort();
    // The partial file goes when the transfer ends (its temporary is removed).
}

void Downloader::dispose()
{
    m_inactivity.stop();
    if (m_reply) {
        // All connections go first, so the abort below cannot call readyRead on an output being
        // deleted.
        disconnect(m_reply, nullptr, nullptr, nullptr);
        if (!m_reply->isFinished())
            m_reply->abort();
    }
    // A temporary still open goes with it (nothing kept it).
    delete m_output;
    // The reply stays with the access manager, which deletes it.
    if (m_reply)
        m_reply->deleteLater();
    // A second call finds both pointers null and only stops the timer.
    m_reply = nullptr;
    m_output = nullptr;
}

void Downloader::readyRead()
{
    // Once a write has failed, later data is ignored. Everything available is read, and a short
    // write counts as a failure.
    if (!m_reply || !m_output || !m_output->isOpen() || m_writeFailed)
        return;
    const QByteArray bytes = m_reply->readAll();
    if (m_output->write(bytes) != bytes.size())
        failWrite();
}

void Downloader::takeLastBytes()
{
    readyRead();
    if (!m_writeFailed && m_output && m_output->isOpen() && !m_output->flush())
        failWrite();
}

void Downloader::failWrite()
{
    // The flag is set before the abort, so readyRead ignores anything still arriving and
    // resultOfTransfer reports Failed.
    m_writeFailed = true;
    m_errorCode = OWN_ERROR;
    m_errorText = QStringLiteral("Cannot write local file: ") + m_output->errorString();
    RepositoryLog::log(ERROR, QStringLiteral("Fail to write %1: %2")
                                  .arg(m_output->fileName(), m_output->errorString()));
    // The rest of the transfer has nowhere to go.
    if (m_reply && !m_reply->isFinished())
        m_reply->abort();
}

// 500 bytes logs every 50 %; 50 KiB logs every 10 %; 200 KiB, above the limit, logs every 5 %.
int Downloader::progressStep(qint64 totalBytes)
{
    if (totalBytes < 1024)
        return 50;
    return totalBytes / 1024 > SMALL_TOTAL_KIB ? 5 : 10;
}

// Examples: 1536 gives "1.5 KB", and 2097152 as a speed gives "2.0 MB/s".
QString Downloader::sizeText(double bytes, bool speed)
{
    double value = bytes;
    QString unit = speed ? QStringLiteral("Bytes/sec") : QStringLiteral("Bytes");
    if (bytes >= 1048576) {
        value = bytes / 1048576;
        unit = speed ? QStringLiteral("MB/s") : QStringLiteral("MB");
    } else if (bytes >= 1024) {
        value = bytes / 1024;
        unit = speed ? QStringLiteral("KB/s") : QStringLiteral("KB");
    }
    return QStringLiteral("%1 %2").arg(value, 3, 'f', 1).arg(unit).leftJustified(3);
}

void Downloader::downloadStatus(qint64 bytesRead, qint64 totalBytes)
{
    // An unknown total (0 or less) gives 0 % and no log line.
    const int percent = totalBytes > 0 ? int(double(bytesRead) * 100 / double(totalBytes)) : 0;
    emit downloadProgress(bytesRead, totalBytes);
    // Clamped to 1 ms, so the first report cannot divide by zero.
    const qint64 elapsed = std::max<qint64>(1, m_stopwatch.elapsed());
    const double speed = double(bytesRead) * 1000 / double(elapsed);
    const int step = progressStep(totalBytes);
    // With step 10, reports from 10 % to 19 % share bucket 1, so only the first of them logs.
    if (totalBytes > 0 && percent / step != m_lastProgressStep) {
        const QString name = m_output ? QFileInfo(m_output->finalName()).fileName() : QString();
        RepositoryLog::log(DEBUG, QStringLiteral("Download progress %1 % (%2 / %3)  %4  (file:%6)")
                                      .arg(double(percent), 3, 'f', 0)
                                      .arg(sizeText(double(bytesRead), false), sizeText(double(totalBytes), false),
                                           sizeText(speed, true), name));
        m_lastProgressStep = percent / step;
    }
    // Every report, logged or not, restarts the inactivity period.
    m_inactivity.start(m_timeout);
}

// Left empty: a timeout takes effect through the loop's quit and the stopped timer.
void Downloader::progressTimeout() {}

// ---- DownloaderRunnable -----------------------------------------------------

DownloaderRunnable::DownloaderRunnable()
{
    m_request.setRawHeader(RESULT_DETAIL_HEADER, RESULT_DETAIL_VALUE);
}

DownloaderRunnable::~DownloaderRunnable() = default;

void DownloaderRunnable::setRawHeader(const QString& name, const QString& value)
{
    m_request.setRawHeader(name.toLocal8Bit(), value.toLocal8Bit());
}

void DownloaderRunnable::setCredentials(const QString& user, const QString& password)
{
    // Sends Basic authentication: the Base64 form of the UTF-8 text "user:password".
    m_request.setRawHeader("Authorization",
                           "Basic " + QStringLiteral("%1:%2").arg(user, password).toUtf8().toBase64());
}

void DownloaderRunnable::setUrl(const QString& url)
{
    const QUrl parsed(url);
    AddressText::registerLogin(url);
    m_request.setUrl(parsed);
    // An IPv6 literal gets the header too: written in brackets, as a
    // request to another address (replaceHostByAddress) must still name it.
    if (QHostAddress(parsed.host()).protocol() != QAbstractSocket::IPv4Protocol)
        m_request.setRawHeader("Host", RequestUrls::hostHeader(parsed));
}

void DownloaderRunnable::replaceHostByAddress(const QHostAddress& address)
{
    QUrl url = m_request.url();
    // A null address or an invalid URL leaves the request unchanged.
    if (address.isNull() || !url.isValid())
        return;
    RepositoryLog::log(DEBUG, QStringLiteral("Replacing %1 by IP %2").arg(url.host(), address.toString()));
    // TLS still checks the certificate against the host name.
    m_request.setPeerVerifyName(url.host());
    url.setHost(address.toString());
    m_request.setUrl(url);
}

QNetworkReply::NetworkError DownloaderRunnable::getResult(QString& text) const
{
    text = m_errorText;
    return m_errorCode;
}

void DownloaderRunnable::stop()
{
    // The signal reaches the running Downloader's cancelCurrentDownload, or the in-memory reply's
    // abort.
    emit cancelDownload();
    // Only the partial file: the file itself is the one from before the
    // download, or the complete new one. One that the running transfer
    // still holds goes when the cancel reaches it.
    if (!m_outputFile.isEmpty())
        PartFile::removeLeftover(PartFile::partNameOf(m_outputFile));
}

void DownloaderRunnable::run()
{
    qDebug() << "DownloaderRunnable started";
    m_currentDownloader = nullptr;
    // A set output file means a download to disk; otherwise the body is kept in memory.
    if (!m_outputFile.isEmpty())
        runIntoFile();
    else
        runInMemory();
    qDebug() << "DownloaderRunnable::finished ";
}

void DownloaderRunnable::runIntoFile()
{
    Downloader downloader;
    m_currentDownloader = &downloader;
    connect(&downloader, &Downloader::downloadProgress, this, &DownloaderRunnable::downloadProgress);
    connect(this, &DownloaderRunnable::cancelDownload, &downloader, &Downloader::cancelCurrentDownload);
    // Not interactive, so confirmOverwrite always goes on. The returned result is not kept:
    // callers see only the error code and text, and m_resultText is the file path whatever
    // happened.
    downloader.downloadHttp(m_request, m_outputFile, true, false, Downloader::DEFAULT_TIMEOUT_MS);
    m_resultText = m_outputFile;
    m_errorCode = QNetworkReply::NetworkError(downloader.errorCode());
    m_errorText = downloader.errorText();
    emit finished(m_errorCode, m_errorText, m_outputFile);
    qDebug() << "DownloaderRunnable::run() " << "ended 1";
    m_currentDownloader = nullptr;
}

void DownloaderRunnable::runInMemory()
{
    QNetworkAccessManager network;
    network.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    // Each in-memory run has its own access manager, with the same redirect rule as Downloader.
    if (!network.proxy().hostName().isEmpty())
        RepositoryLog::log(DEBUG, QStringLiteral("Proxy %1").arg(network.proxy().hostName()));
    QNetworkReply* reply = network.get(m_request);
    connect(reply, &QNetworkReply::downloadProgress, this, &DownloaderRunnable::downloadProgress);
    // A stop ends an in-memory transfer too.
    connect(this, &DownloaderRunnable::cancelDownload, reply, &QNetworkReply::abort);
    QEventLoop loop;
    connect(&network, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);
    // The loop runs only if the reply has not finished already, since a quit sent before exec
    // would be missed.
    if (!reply->isFinished())
        loop.exec();
    m_replyData = reply->readAll();
    m_resultText = QString::fromUtf8(m_replyData);
    m_errorCode = reply->error();
    m_errorText = RepositoryLog::withoutUserInfo(reply->errorString(), reply->url());
    emit finished(m_errorCode, m_errorText, m_resultText);
    reply->close();
    // The reply is deleted here while its access manager still exists.
    delete reply;
}
