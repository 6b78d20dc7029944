/*
 * Implements the request accessors and the HTTP/1.1 text helpers of the fake server. parseHead()
 * turns a request head into a SimRequest, and responseHead() writes the status line and headers.
 * Every response head ends with a Content-Length taken from the body and "Connection: close", so
 * each connection carries one answer. The error builders reproduce the real server's JSON error
 * bodies, escaping the message through QJsonDocument.
 */
#include "SimHttp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QUrl>

// Header names are compared case-insensitively and the first match wins; an absent header gives an
// empty value.
QByteArray SimRequest::header(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

bool SimRequest::hasHeader(const QByteArray& name) const
{
    return headerCount(name) > 0;
}

// Counts every match, so repeated headers can be detected.
int SimRequest::headerCount(const QByteArray& name) const
{
    int count = 0;
    for (const auto& header : headers)
        count += header.first.compare(name, Qt::CaseInsensitive) == 0 ? 1 : 0;
    return count;
}

QString SimRequest::path() const
{
    const int query = target.indexOf('?');
    // Drops the query and percent-decodes the rest: "/a%20b?x=1" gives "/a b".
    return QUrl::fromPercentEncoding(query < 0 ? target : target.left(query));
}

QUrlQuery SimRequest::query() const
{
    const int query = target.indexOf('?');
    return QUrlQuery(query < 0 ? QString() : QString::fromUtf8(target.mid(query + 1)));
}

namespace SimHttp {

std::optional<SimRequest> parseHead(const QByteArray& head)
{
    // Splits on '\n' only; the trim below removes each trailing '\r'.
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty())
        return std::nullopt;
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    // Exactly three parts separated by single spaces are required, as in "GET /a HTTP/1.1". A
    // doubled space makes an empty fourth part and is refused, as is any version other than
    // HTTP/1.x.
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
        return std::nullopt;
    SimRequest request;
    request.method = requestLine[0];
    request.target = requestLine[1];
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        // Splits at the first colon, so "Host: localhost:8080" gives name "Host" and value
        // "localhost:8080". A line with no name before a colon, or with no colon at all, refuses
        // the whole head.
        const int colon = line.indexOf(':');
        if (colon <= 0)
            return std::nullopt;
        request.headers.append(qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
    }
    return request;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 206: return "Partial Content";
    case 409: return "Conflict";
    case 416: return "Requested Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

QByteArray responseHead(const SimResponse& response)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + reasonPhrase(response.status) + "\r\n";
    for (const auto& header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    // Always the body's full size, even for a HEAD answer whose body SimConnection does not send.
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

QByteArray errorBody(int status, const QString& message)
{
    // Written by hand: the real server puts "status" before "message".
    const QByteArray quoted = QJsonDocument(QJsonArray{message}).toJson(QJsonDocument::Compact);
    return "{\"errors\":[{\"status\":" + QByteArray::number(status) + ",\"message\":"
        + quoted.mid(1, quoted.size() - 2) + "}]}";
}

SimResponse errorResponse(int status, const QString& message)
{
    SimResponse response;
    response.status = status;
    response.addHeader("Content-Type", "application/json");
    response.body = errorBody(status, message);
    return response;
}

SimResponse authenticationFailure(const QString& message)
{
    SimResponse response;
    response.status = 401;
    response.addHeader("WWW-Authenticate", "Basic realm=\"Artifactory Realm\"");
    response.addHeader("Content-Type", "application/json;charset=ISO-8859-1");
    const QByteArray quoted = QJsonDocument(QJsonArray{message}).toJson(QJsonDocument::Compact);
    // The same escaped message, inside the indented layout and spacing this body uses.
    response.body = "{\n  \"errors\" : [ {\n    \"status\" : 401,\n    \"message\" : "
        + quoted.mid(1, quoted.size() - 2) + "\n  } ]\n}";
    return response;
}

SimResponse plainText(int status, const QByteArray& text)
{
    SimResponse response;
    response.status = status;
    response.addHeader("Content-Type", "text/plain");
    response.body = text;
    return response;
}

QByteArray httpDate(const QDateTime& time)
{
    // The C locale keeps day and month names in English whatever the system locale, and the time
    // is converted to UTC before formatting.
    return QLocale::c()
        .toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

QString defaultErrorMessage(int status)
{
    switch (status) {
    case 401: return QStringLiteral("Bad Credentials");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("File not found.");
    case 500: return QStringLiteral("Internal Server Error");
    case 503: return QStringLiteral("Service Unavailable");
    // Statuses without a message of their own fall back to the reason phrase: 409 gives
    // "Conflict".
    default: return QString::fromLatin1(reasonPhrase(status));
    }
}

} // namespace SimHttp
