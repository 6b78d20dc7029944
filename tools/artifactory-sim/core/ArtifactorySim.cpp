/*
 * Runs a fake HTTP or HTTPS server whose listening socket and connections live on a dedicated
 * QThread, so callers on other threads can block while requests are served. start() builds a
 * SimServer, gives it the stored TLS material, moves it to m_thread and calls listen() there
 * through a blocking queued call. Each accepted socket gets a SimConnection that answers from the
 * shared SimRepository and reports every request through a recorder lambda into record(). m_lock
 * guards the server pointer, address, port, error, TLS material and recorded requests. stop()
 * deletes the server inside its own thread before quitting the thread, and start() calls stop()
 * first, so restarting is allowed.
 */
#include "ArtifactorySim.h"

#include "SimConnection.h"

#include <QFile>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>

// Repository path where setRemoteConfig() stores the JSON.
const QString ArtifactorySim::REMOTE_CONFIG_REPO_PATH =
    QStringLiteral("pellam-absp-tl/config/bnx/bnx.json");

// The listening socket, in the server thread; every connection is its child.
class SimServer : public QTcpServer
{
public:
    // The repository pointer is shared by every connection and is not owned here.
    SimServer(SimRepository* repository, SimConnection::Recorder recorder)
        : m_repository(repository), m_recorder(std::move(recorder))
    {
    }

    // An empty chain leaves the server on plain HTTP, since isTls() tests only the chain.
    void setTls(const QList<QSslCertificate>& chain, const QSslKey& key)
    {
        m_chain = chain;
        m_key = key;
    }
    bool isTls() const { return !m_chain.isEmpty(); }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket* socket = isTls() ? new QSslSocket : new QTcpSocket;
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // Created before the handshake starts, so its readyRead and disconnect handlers are
        // connected before any data can arrive; parenting it to the server makes deleting the
        // server delete every connection.
        new SimConnection(socket, isTls(), m_repository, m_recorder, this);
        if (auto* ssl = qobject_cast<QSslSocket*>(socket)) {
            ssl->setLocalCertificateChain(m_chain);
            ssl->setPrivateKey(m_key);
            // The server asks for no client certificate.
            ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
            QSslConfiguration configuration = ssl->sslConfiguration();
            // Only http/1.1 is offered through ALPN, the one protocol the connections speak.
            configuration.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
            ssl->setSslConfiguration(configuration);
            ssl->startServerEncryption();
        }
    }

private:
    SimRepository* m_repository;
    SimConnection::Recorder m_recorder;
    QList<QSslCertificate> m_chain;
    QSslKey m_key;
};

ArtifactorySim::ArtifactorySim(QObject* parent) : QObject(parent)
{
    // Registration lets SimRequest travel through queued connections, such as requestReceived
    // emitted on the server thread to receivers on other threads.
    qRegisterMetaType<SimRequest>("SimRequest");
    m_thread.setObjectName(QStringLiteral("artifactory-sim"));
}

ArtifactorySim::~ArtifactorySim()
{
    stop();
}

bool ArtifactorySim::setTlsFiles(const QString& certificateFile, const QString& keyFile,
                                 QString* error)
{
    // Every PEM certificate in the file is read, in file order, as the chain.
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificateFile);
    QFile file(keyFile);
    QSslKey key;
    // Tries the key as EC first and, if that yields a null key, rereads the same bytes from the
    // start as RSA.
    if (file.open(QIODevice::ReadOnly))
        key = QSslKey(file.readAll(), QSsl::Ec);
    if (key.isNull()) {
        file.seek(0);
        key = QSslKey(file.readAll(), QSsl::Rsa);
    }
    if (chain.isEmpty() || key.isNull()) {
        if (error)
            *error = QStringLiteral("cannot read the certificate %1 or the key %2")
                         .arg(certificateFile, keyFile);
        return false;
    }
    // Only a later start() uses these; a running server keeps the copy it was given.
    QMutexLocker locker(&m_lock);
    m_certificates = chain;
    m_key = key;
    return true;
}

bool ArtifactorySim::start(const QHostAddress& address, quint16 port)
{
    stop();
    m_thread.start();
    auto recorder = [this](const SimRequest& request) { record(request); };
    auto* server = new SimServer(&m_repository, recorder);
    {
        QMutexLocker locker(&m_lock);
        server->setTls(m_certificates, m_key);
    }
    // Moved before listen() so the listening socket belongs to the server thread.
    server->moveToThread(&m_thread);
    bool listening = false;
    QString error;
    // Blocks until the lambda has run on the server thread, which is why capturing the locals by
    // reference works; calling start() from the server thread itself would deadlock.
    QMetaObject::invokeMethod(
        server,
        [&] {
            listening = server->listen(address, port);
            error = server->errorString();
        },
        Qt::BlockingQueuedConnection);
    QMutexLocker locker(&m_lock);
    // Stored even when listening failed, so the stop() below deletes it.
    m_server = server;
    m_address = address;
    // serverPort() gives the port actually bound, the free one chosen when 0 was asked for.
    m_port = listening ? server->serverPort() : 0;
    m_error = listening ? QString() : error;
    if (!listening) {
        locker.unlock();
        stop();
        return false;
    }
    const QString scheme = server->isTls() ? QStringLiteral("https") : QStringLiteral("http");
    locker.unlock();
    if (m_repository.baseUrl().isEmpty() || m_repository.baseUrl().port() != m_port) {
        QUrl base;
        base.setScheme(scheme);
        base.setHost(address.toString());
        base.setPort(m_port);
        base.setPath(QStringLiteral("/"));
        m_repository.setBaseUrl(base);
    }
    return true;
}

void ArtifactorySim::stop()
{
    SimServer* server = nullptr;
    {
        QMutexLocker locker(&m_lock);
        // The pointer is taken and the lock released before the blocking delete, so a record() on
        // the server thread that takes m_lock during shutdown cannot deadlock.
        server = m_server;
        m_server = nullptr;
        m_port = 0;
    }
    if (server) {
        // Closed and deleted in its own thread, with every open connection.
        QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    }
    // Runs even without a server; quit() and wait() on a stopped thread return at once.
    m_thread.quit();
    m_thread.wait();
}

QString ArtifactorySim::errorString() const
{
    QMutexLocker locker(&m_lock);
    return m_error;
}

bool ArtifactorySim::isTls() const
{
    QMutexLocker locker(&m_lock);
    // Follows the stored certificates, not the running server.
    return !m_certificates.isEmpty();
}

quint16 ArtifactorySim::port() const
{
    QMutexLocker locker(&m_lock);
    return m_port;
}

QHostAddress ArtifactorySim::address() const
{
    QMutexLocker locker(&m_lock);
    return m_address;
}

QUrl ArtifactorySim::url(const QString& path) const
{
    return url(address().toString(), path);
}

QUrl ArtifactorySim::url(const QString& host, const QString& path) const
{
    QUrl result;
    result.setScheme(isTls() ? QStringLiteral("https") : QStringLiteral("http"));
    result.setHost(host);
    result.setPort(port());
    result.setPath(QStringLiteral("/"));
    // Resolved against "/", so "a/b?x=1" becomes "/a/b?x=1" and the query is kept.
    return result.resolved(QUrl(path));
}

SimRepository& ArtifactorySim::repository()
{
    return m_repository;
}

void ArtifactorySim::setRemoteConfig(const QByteArray& json)
{
    m_repository.addFile(REMOTE_CONFIG_REPO_PATH, json);
}

QList<SimRequest> ArtifactorySim::requests() const
{
    QMutexLocker locker(&m_lock);
    return m_requests;
}

QList<SimRequest> ArtifactorySim::requests(const QString& path) const
{
    QList<SimRequest> result;
    // Filters a copy taken under the lock, comparing the decoded path without query: a target
    // "/r/a%20b?x" matches "/r/a b".
    for (const SimRequest& request : requests()) {
        if (request.path() == path)
            result << request;
    }
    return result;
}

void ArtifactorySim::clearRequests()
{
    QMutexLocker locker(&m_lock);
    m_requests.clear();
}

void ArtifactorySim::record(const SimRequest& request)
{
    {
        QMutexLocker locker(&m_lock);
        m_requests.append(request);
    }
    // Emitted after the lock is released, so a slot that calls requests() does not deadlock on the
    // non-recursive mutex.
    emit requestReceived(request);
}
