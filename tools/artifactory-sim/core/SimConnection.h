#pragma once

#include "SimRepository.h"
#include "SimTypes.h"

#include <QObject>

#include <functional>

class QTcpSocket;

// One client connection of the fake server: reads one request, records it,
// answers it with the scripted timing, then closes (every answer says
// "Connection: close"). Lives in the server thread and deletes itself when
// the socket closes.
class SimConnection : public QObject
{
    Q_OBJECT

public:
    using Recorder = std::function<void(const SimRequest&)>;

    SimConnection(QTcpSocket* socket, bool tls, SimRepository* repository, Recorder recorder,
                  QObject* parent);

private slots:
    void onReadyRead();
    void sendHead();
    void sendChunk();
    void onBytesWritten();

private:
    void answer(const SimRequest& request);
    void finish();

    QTcpSocket* m_socket;
    bool m_tls;
    SimRepository* m_repository;
    Recorder m_recorder;
    QByteArray m_head;
    bool m_answering = false;
    SimRepository::Answer m_answer;
    bool m_headOnly = false;
    qint64 m_sent = 0;
    // A body is being sent piece by piece as the socket drains.
    bool m_streaming = false;
};
