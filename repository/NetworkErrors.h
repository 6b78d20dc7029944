#pragma once

#include "DownloadManager.h"

#include <QNetworkReply>
#include <QString>

// How a failed reply is stored as a download status. The toolkit reports the
// HTTP server errors 500, 501 and 503 as the network errors 401, 402 and 403
// and other 5xx answers as 499: numbers that the download statuses use for
// their own meanings. Those become QNetworkReply::UnknownContentError, and
// the message keeps the HTTP status ("... (HTTP 503)").
struct NetworkErrorStatus
{
    DownloadManager::DownloadStatus status;
    QString message;
};

NetworkErrorStatus networkErrorStatus(QNetworkReply::NetworkError error, int httpStatus,
                                      const QString& errorText);
// The same for a reply that ended with an error.
NetworkErrorStatus networkErrorStatus(const QNetworkReply& reply);
