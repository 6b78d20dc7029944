/*
 * Test client for the status server. The constructor connects a QTcpSocket to localhost on the
 * given port. Each read is appended to raw and to a pending buffer, which is cut at every NUL byte
 * into documents, and onDocument is called once per document. The wait helpers spin the event loop
 * through QTest::qWaitFor so the socket's signals get delivered. The static helpers pick fields
 * out of a document's event part with regular expressions.
 */
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <functional>

// A status-server client on 127.0.0.1 that splits what it reads into the
// 0x00-terminated documents.
class StatusClient
{
public:
    explicit StatusClient(quint16 port)
    {
        // Both handlers run on the thread that spins the event loop, during the waits below.
        QObject::connect(&socket, &QIODevice::readyRead, [this] { onData(); });
        QObject::connect(&socket, &QAbstractSocket::disconnected, [this] { closed = true; });
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    }

    bool waitForDocuments(int count, int timeoutMs = 60000)
    {
        // Counts every document received so far, not only new ones; returns false when the timeout
        // passes first.
        return QTest::qWaitFor([&] { return documents.size() >= count; }, timeoutMs);
    }

    bool waitForClose(int timeoutMs = 60000)
    {
        return QTest::qWaitFor([&] { return closed; }, timeoutMs);
    }

    static QByteArray eventPart(const QByteArray& document)
    {
        // Returns the text from the event object onward, or an empty array when there is none, in
        // which case eventId and eventValue give empty strings.
        const qsizetype at = document.indexOf("\"event\" : {");
        return at < 0 ? QByteArray() : document.mid(at);
    }

    // The "id" of the document's event.
    static QString eventId(const QByteArray& document)
    {
        static const QRegularExpression id(QStringLiteral("\"id\" : \"([A-Za-z]+)\""));
        return id.match(QString::fromLatin1(eventPart(document))).captured(1);
    }

    static QString eventValue(const QByteArray& document, const QString& key)
    {
        // The key is inserted into the pattern as regular-expression text. The capture is either a
        // quoted string, quotes included, or a bare token of digits, minus signs and lowercase
        // letters, such as true or -1.
        const QRegularExpression value(QStringLiteral("\"%1\" : (\"[^\"]*\"|[-0-9a-z]+)").arg(key));
        return value.match(QString::fromLatin1(eventPart(document))).captured(1);
    }

    QTcpSocket socket;
    QByteArray raw;
    QList<QByteArray> documents;
    bool closed = false;
    std::function<void(const QByteArray&)> onDocument;

private:
    void onData()
    {
        const QByteArray bytes = socket.readAll();
        raw += bytes;
        // A document may arrive split over several reads, so the unterminated tail waits in
        // m_pending for the next read.
        m_pending += bytes;
        qsizetype end;
        while ((end = m_pending.indexOf('\0')) >= 0) {
            const QByteArray document = m_pending.left(end);
            // Removes the document together with its NUL terminator, so the next search starts at
            // the following document.
            m_pending.remove(0, end + 1);
            documents.append(document);
            if (onDocument)
                onDocument(document);
        }
    }

    QByteArray m_pending;
};
