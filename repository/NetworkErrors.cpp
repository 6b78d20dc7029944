#include "NetworkErrors.h"

#include "RepositoryLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

namespace {

// The longest part of a server's error text that is shown.
constexpr int SERVER_TEXT_LIMIT = 200;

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
    // The toolkit's text holds the URL, password included: never shown so.
    QString message = RepositoryLog::withoutUserInfo(errorText);
    if (!isServerErrorNumber(error))
        return {DownloadManager::DownloadStatus(error), message};
    if (httpStatus > 0)
        message += QStringLiteral(" (HTTP %1)").arg(httpStatus);
    return {DownloadManager::DownloadStatus(QNetworkReply::UnknownContentError), message};
}

NetworkErrorStatus networkErrorStatus(const QNetworkReply& reply)
{
    const int httpStatus = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return networkErrorStatus(reply.error(), httpStatus,
                              RepositoryLog::withoutUserInfo(reply.errorString(), reply.url()));
}

QString withServerMessage(const QString& message, const QByteArray& body)
{
    const QJsonArray errors = QJsonDocument::fromJson(body).object().value(QLatin1String("errors")).toArray();
    QString said = errors.isEmpty() ? QString()
                                    : errors.first().toObject().value(QLatin1String("message")).toString();
    said = said.left(SERVER_TEXT_LIMIT);
    for (QChar& c : said) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    said = RepositoryLog::withoutUserInfo(said.trimmed());
    if (said.isEmpty() || message.contains(said))
        return message;
    return message + QStringLiteral(" (") + said + QLatin1Char(')');
}
