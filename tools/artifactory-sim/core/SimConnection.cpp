#include "SimConnection.h"

#include "SimHttp.h"

#include <QTcpSocket>
#include <QTimer>

namespace {

// Chunk size of a body sent with pauses but no chunk size of its own.
constexpr int DEFAULT_STALL_CHUNK = 1024;
// A body sent as fast as the client takes it goes in pieces of this size,
// the next one once the socket has sent most of the last: the connection
// never holds a second copy of a large file.
constexpr qint64 STREAM_PIECE = 1024 * 1024;

} // namespace

SimConnection::SimConnection(QTcpSocket* socket, bool tls, SimRepository* repository,
                             Recorder recorder, QObject* parent)
    : QObject(parent), m_socket(socket), m_tls(tls), m_repository(repository),
      m_recorder(std::move(recorder))
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &SimConnection::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &SimConnection::onBytesWritten);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            deleteLater();
    });
}

void SimConnection::onReadyRead()
{
    if (m_answering) {
        m_socket->readAll(); // a request body, or a second request: not served
        return;
    }
    m_head += m_socket->readAll();
    const int end = m_head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_head.size() > SimHttp::MAX_HEAD_BYTES)
            m_socket->abort();
        return;
    }
    m_answering = true;
    const auto request = SimHttp::parseHead(m_head.left(end));
    if (!request) {
        m_answer = {SimHttp::errorResponse(400, QStringLiteral("Bad request")), {}};
        sendHead();
        return;
    }
    SimRequest recorded = *request;
    recorded.tls = m_tls;
    answer(recorded);
}

void SimConnection::answer(const SimRequest& request)
{
    m_recorder(request);
    m_answer = m_repository->answer(request);
    m_headOnly = request.method == "HEAD";
    if (m_answer.behavior.stallBeforeMs > 0)
        QTimer::singleShot(m_answer.behavior.stallBeforeMs, this, &SimConnection::sendHead);
    else
        sendHead();
}

void SimConnection::sendHead()
{
    m_socket->write(SimHttp::responseHead(m_answer.response));
    if (m_headOnly || m_answer.response.body.isEmpty()) {
        finish();
        return;
    }
    sendChunk();
}

void SimConnection::sendChunk()
{
    const SimBehavior& behavior = m_answer.behavior;
    const QByteArray& body = m_answer.response.body;
    const bool paced = behavior.chunkBytes > 0 || behavior.stallBetweenMs > 0;
    qint64 size = body.size() - m_sent;
    if (behavior.chunkBytes > 0)
        size = qMin<qint64>(size, behavior.chunkBytes);
    else if (behavior.stallBetweenMs > 0)
        size = qMin<qint64>(size, DEFAULT_STALL_CHUNK);
    else
        size = qMin<qint64>(size, STREAM_PIECE);
    const bool cut = behavior.closeAfterBytes >= 0 && m_sent + size >= behavior.closeAfterBytes;
    if (cut)
        size = behavior.closeAfterBytes - m_sent;
    m_socket->write(body.constData() + m_sent, size);
    m_sent += size;
    m_streaming = false;
    if (cut || m_sent >= body.size()) {
        finish();
        return;
    }
    if (paced)
        QTimer::singleShot(behavior.stallBetweenMs, this, &SimConnection::sendChunk);
    else
        m_streaming = true; // the rest follows onBytesWritten
}

void SimConnection::onBytesWritten()
{
    if (m_streaming && m_socket->bytesToWrite() < STREAM_PIECE)
        sendChunk();
}

void SimConnection::finish()
{
    // Written bytes go out before the connection closes.
    m_socket->disconnectFromHost();
}
