/*
 * Accepts TCP status clients, refuses those beyond maxClients (0 means no limit) with a
 * connectionFailed document, and writes each event document with a trailing 0x00 to one socket or
 * to all clients. Accepted sockets stay in clients until their disconnected signal or
 * dropSlowClient removes them and schedules deleteLater. Every write passes writeDocument's
 * unsent-byte check, which can remove a client in the middle of a broadcast, so loops run over
 * copies of the list.
 */
#include "StatusServer.h"

#include "MessageHandler.h"

#include <QTcpSocket>

namespace {

// The backlog never drops below what a burst of clients may need.
constexpr int MIN_PENDING_CONNECTIONS = 256;

} // namespace

StatusServer::Event::Event(const QString& name)
    : name(name), time(QDateTime::currentDateTime())
{
}

StatusServer::Event::Event(const QString& name, const FlashDevicePtr& device)
    : name(name), device(device), time(QDateTime::currentDateTime())
{
}

// Returns *this so calls chain, as flashProgress does when it sets done, total and deviceStatus in
// one statement.
StatusServer::Event& StatusServer::Event::setParameter(const QString& key, const QVariant& value)
{
    if (value.isValid())
        parameters.insert(key, value);
    else
        parameters.remove(key);
    return *this;
}

StatusServer::StatusServer(const QHostAddress& address, quint16 port, quint16 maxClients)
    : QObject(nullptr), server(this), maxClients(maxClients)
{
    FlashDevice::registerMetaTypes();
    // The name matches the type text in the SIGNAL/SLOT strings, so queued signals carrying
    // FlashDevicePtr from the engine's thread can be delivered.
    qRegisterMetaType<FlashDevicePtr>("QSharedPointer<FlashDevice>");
    connect(&server, &QTcpServer::newConnection, this, &StatusServer::onConnectionStarts,
            Qt::DirectConnection);
    // For example, maxClients 10 or 0 gives a backlog of 256, while 1000 gives 1000.
    server.setMaxPendingConnections(maxClients >= MIN_PENDING_CONNECTIONS ? int(maxClients)
                                                                          : MIN_PENDING_CONNECTIONS);
    if (server.listen(address, port)) {
        logLine(INFO, QStringLiteral("Status server started on %1:%2")
                            .arg(address.toString())
                            .arg(server.serverPort()));
    } else {
        logLine(ERROR, QStringLiteral("Status server failed to start on %1:%2 (%3)")
                             .arg(address.toString())
                             .arg(port)
                             .arg(server.errorString()));
    }
}

StatusServer::~StatusServer()
{
    // Every client gets a last document without the device snapshot before its socket is closed.
    Event closing(QStringLiteral("connectionClosed"));
    closing.withDevices = false;
    sendEvent(closing);
    // Closing a socket may remove it from the list at once (disconnected).
    const QList<QTcpSocket*> open = clients;
    for (QTcpSocket* socket : open)
        socket->close();
    // Sockets still flushing after close would stay listed until their disconnected signal, so the
    // list is emptied here; the sockets remain children of the QTcpServer.
    clients.clear();
    server.close();
}

bool StatusServer::isListening() const
{
    return server.isListening();
}

QString StatusServer::errorString() const
{
    return server.errorString();
}

quint16 StatusServer::serverPort() const
{
    return server.serverPort();
}

int StatusServer::clientCount() const
{
    return int(clients.size());
}

int StatusServer::pendingConnectionLimit() const
{
    return server.maxPendingConnections();
}

void StatusServer::onConnectionStarts()
{
    while (server.hasPendingConnections()) {
        QTcpSocket* socket = server.nextPendingConnection();
        if (!socket)
            break;
        // Clients only listen; anything they send is thrown away.
        connect(socket, &QIODevice::readyRead, this, &StatusServer::discardClientInput);
        // With maxClients 2 and two clients listed, a third connection is refused, and refused
        // sockets never enter clients.
        if (maxClients != 0 && clients.size() >= maxClients)
            refuseClient(socket);
        else
            acceptClient(socket);
    }
}

void StatusServer::acceptClient(QTcpSocket* socket)
{
    clients.append(socket);
    connect(socket, &QAbstractSocket::disconnected, this, &StatusServer::onConnectionClosed,
            Qt::DirectConnection);
    // The greeting goes only to the new socket and carries the full device snapshot.
    sendEvent(Event(QStringLiteral("connectionSucceed")), socket);
    logLine(INFO, QStringLiteral("Client connection successful (%1 active connections)")
                        .arg(clients.size()));
}

void StatusServer::refuseClient(QTcpSocket* socket)
{
    Event refused(QStringLiteral("connectionFailed"));
    refused.setParameter(QStringLiteral("message"), QStringLiteral("Too many connections"));
    refused.withDevices = false;
    sendEvent(refused, socket);
    logLine(ERROR, QStringLiteral("Client connection to status server refused due to connection limit."));
    // Free the refused socket once it is closed instead of keeping it until
    // the server goes away.
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    socket->close();
    // If the refusal was flushed at once, the socket is already unconnected and is freed here;
    // otherwise the disconnected connection above frees it when the close finishes.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

void StatusServer::onConnectionClosed()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket)
        return;
    // A socket that is not in the list is left alone, so it is neither deleted twice nor logged.
    if (clients.removeAll(socket) == 0)
        return;
    socket->deleteLater();
    logLine(INFO, QStringLiteral("Client disconnected (%1 active connections)").arg(clients.size()));
}

void StatusServer::discardClientInput()
{
    if (auto* socket = qobject_cast<QTcpSocket*>(sender()))
        socket->readAll();
}

void StatusServer::sendEvent(const Event& event, QAbstractSocket* socket)
{
    QByteArray bytes = document(event);
    bytes.append('\0');
    if (socket) {
        writeDocument(socket, bytes);
        return;
    }
    // A slow client may leave the list while the others are served.
    const QList<QTcpSocket*> targets = clients;
    for (QTcpSocket* client : targets)
        writeDocument(client, bytes);
}

void StatusServer::writeDocument(QAbstractSocket* socket, const QByteArray& bytes)
{
    socket->write(bytes);
    socket->flush();
    // flush hands the OS what it accepts now and the rest stays in bytesToWrite, so a client with
    // 3.9 MiB queued that gets a 200 KiB document passes the 4 MiB (4194304 bytes) limit and is
    // dropped.
    if (socket->bytesToWrite() > MAX_UNSENT_BYTES)
        dropSlowClient(socket);
}

void StatusServer::dropSlowClient(QAbstractSocket* socket)
{
    logLine(WARNING, QStringLiteral("Status server client %1:%2 dropped: it does not read its events "
                                      "(%3 bytes unsent, limit %4)")
                           .arg(socket->peerAddress().toString())
                           .arg(socket->peerPort())
                           .arg(socket->bytesToWrite())
                           .arg(MAX_UNSENT_BYTES));
    // Cutting this object's connections first keeps the disconnected signal from abort out of
    // onConnectionClosed, which would schedule a second deleteLater and log again.
    disconnect(socket, nullptr, this, nullptr);
    const bool wasClient = clients.removeAll(static_cast<QTcpSocket*>(socket)) > 0;
    // abort discards the unsent data and closes at once, instead of waiting to flush it as close
    // does.
    socket->abort();
    socket->deleteLater();
    if (wasClient)
        logLine(INFO, QStringLiteral("Client disconnected (%1 active connections)").arg(clients.size()));
}
