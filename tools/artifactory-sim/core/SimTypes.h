#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QUrlQuery>

using SimHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request as the server received it.
struct SimRequest
{
    QByteArray method;
    QByteArray target; // as sent: path and query
    SimHeaders headers;
    bool tls = false;

    // First header of that name (case-insensitive); null when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    int headerCount(const QByteArray& name) const;
    // Decoded path without the query.
    QString path() const;
    QUrlQuery query() const;
};
Q_DECLARE_METATYPE(SimRequest)

// How a checksum is reported, in the file headers or in the storage answer.
enum class ChecksumMode { Correct, Wrong, Absent, UpperCase };

// Scripted behaviour of one path. Defaults give the normal answer.
struct SimBehavior
{
    int status = 0;          // 0: the normal answer; else this status (error body, or Location for 3xx)
    QByteArray location;     // Location header of a 3xx answer
    int stallBeforeMs = 0;   // silence before the status line
    int stallBetweenMs = 0;  // silence between two body chunks
    int chunkBytes = 0;      // body chunk size (0: the whole body at once)
    qint64 closeAfterBytes = -1; // close the connection after this many body bytes
    ChecksumMode sha1 = ChecksumMode::Correct;
    ChecksumMode md5 = ChecksumMode::Correct;
    bool requireAuth = false; // a registered user's password or issued password is needed
    int times = -1;           // requests it applies to (-1: every one), then the normal answer
};

// An answer before the behaviour's timing is applied.
struct SimResponse
{
    int status = 200;
    SimHeaders headers;
    QByteArray body;

    void addHeader(const QByteArray& name, const QByteArray& value)
    {
        headers.append(qMakePair(name, value));
    }
};
