#pragma once

#include "DownloadManager.h"

#include <QNetworkReply>
#include <QString>

// How a failed reply is stored as a download status. The toolkit reports the
// HTTP server errors 500, 501 and 503 as the network errors 401, 402 and 403
// and other 5xx answers as 499: numbers that the download statuses use for
// their own meanings. Those become QNetworkReply::UnknownContentError, and
// the message keeps the HTTP status ("... (HTTP 503)"). The message never
// holds the user information of an address (the toolkit's error text
// holds the whole URL).
struct NetworkErrorStatus
{
    DownloadManager::DownloadStatus status;
    QString message;
};

NetworkErrorStatus networkErrorStatus(QNetworkReply::NetworkError error, int httpStatus,
                                      const QString& errorText);
// The same for a reply that ended with an error.
NetworkErrorStatus networkErrorStatus(const QNetworkReply& reply);

// The message of a failed request followed by what the server said about it
// (the first message of its JSON error body, {"errors":[{"status":N,
// "message":...}]}) in parentheses: "Failed to find the repository ...", how
// long a blocked user waits. Unchanged when the body says nothing or the
// message already holds it. Control characters and the user information of
// an address never reach the log.
QString withServerMessage(const QString& message, const QByteArray& body);
