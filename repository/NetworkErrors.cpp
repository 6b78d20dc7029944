#include "NetworkErrors.h"

#include <QNetworkRequest>

namespace {

bool isServerErrorNumber(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::InternalServerError
        || error == QNetworkReply::OperationNotImplementedError
        || error == QNetworkReply::ServiceUnavailableError
        || error == QNetworkReply::UnknownServerError;
}

} // namespace

NetworkErrorStatus networkErrorStatus(QNetworkReply::NetworkError error, int httpStatus,
                                      const QString& errorText)
{
    if (!isServerErrorNumber(error))
        return {DownloadManager::DownloadStatus(error), errorText};
    QString message = errorText;
    if (httpStatus > 0)
        message += QStringLiteral(" (HTTP %1)").arg(httpStatus);
    return {DownloadManager::DownloadStatus(QNetworkReply::UnknownContentError), message};
}

NetworkErrorStatus networkErrorStatus(const QNetworkReply& reply)
{
    const int httpStatus = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return networkErrorStatus(reply.error(), httpStatus, reply.errorString());
}
