#pragma once

#include "SimRepository.h"
#include "SimTypes.h"

#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QThread>
#include <QUrl>

class SimServer;

// A fake Artifactory server: HTTP/1.1 (or HTTPS) on a loopback port, served
// from a thread of its own so that a test may block its own thread while a
// download runs. It records every request and answers from its repository
// (files, checksums, property search, issued passwords) and the scripted
// behaviours of paths (errors, redirects, stalls, trickles, cut bodies,
// authentication). Every method may be called from any thread.
class ArtifactorySim : public QObject
{
    Q_OBJECT

public:
    // Where the client finds the remote configuration by default.
    static const QString REMOTE_CONFIG_REPO_PATH;

    explicit ArtifactorySim(QObject* parent = nullptr);
    ~ArtifactorySim() override;

    // Serves HTTPS with this certificate (chain) and key, both PEM files;
    // call before start().
    bool setTlsFiles(const QString& certificateFile, const QString& keyFile,
                     QString* error = nullptr);
    // Listens on the address (a free port for 0); false with errorString().
    bool start(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    void stop();
    QString errorString() const;

    bool isTls() const;
    quint16 port() const;
    QHostAddress address() const;
    // scheme://<address>:<port> + path (which may hold a query).
    QUrl url(const QString& path = QStringLiteral("/")) const;
    // The same, naming the host (a name that resolves to the address).
    QUrl url(const QString& host, const QString& path) const;

    SimRepository& repository();
    // Serves bnx.json at its default place.
    void setRemoteConfig(const QByteArray& json);

    QList<SimRequest> requests() const;
    // Requests whose path (without the query) is that path.
    QList<SimRequest> requests(const QString& path) const;
    void clearRequests();

signals:
    // Emitted from the server thread for every request received.
    void requestReceived(const SimRequest& request);

private:
    void record(const SimRequest& request);

    SimRepository m_repository;
    QThread m_thread;
    SimServer* m_server = nullptr; // lives in m_thread
    mutable QMutex m_lock;
    QList<SimRequest> m_requests;
    QList<QSslCertificate> m_certificates;
    QSslKey m_key;
    QString m_error;
    QHostAddress m_address;
    quint16 m_port = 0;
};
