#pragma once

#include <QByteArray>
#include <QString>

// The value of the Authorization header a client sends for HTTP Basic
// credentials: "Basic " and base64 of "user:password" in UTF-8.
inline QByteArray basicAuthorization(const QString& user, const QString& password)
{
    return "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
}
