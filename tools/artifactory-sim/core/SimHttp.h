#pragma once

#include "SimTypes.h"

#include <QDateTime>

#include <optional>

// Plain HTTP/1.1 helpers of the fake server.
namespace SimHttp {

// Largest request head the server reads.
constexpr int MAX_HEAD_BYTES = 64 * 1024;

// Parses "METHOD target HTTP/1.x" and the header lines of a complete head
// (ending with an empty line); nothing for a malformed head.
std::optional<SimRequest> parseHead(const QByteArray& head);
QByteArray reasonPhrase(int status);
// The status line and headers, ending with the empty line.
QByteArray responseHead(const SimResponse& response);
// The error body of the real server: {"errors":[{"status":N,"message":"..."}]}.
QByteArray errorBody(int status, const QString& message);
// An answer with that error body and JSON content type.
SimResponse errorResponse(int status, const QString& message);
// A refused login: 401 with the realm, the body pretty-printed by the
// server's JSON writer and its ISO-8859-1 content type.
SimResponse authenticationFailure(const QString& message);
// An answer with a plain text body (some servlet errors are not JSON).
SimResponse plainText(int status, const QByteArray& text);
// An HTTP date (RFC 7231), as in Last-Modified.
QByteArray httpDate(const QDateTime& time);
// The message the real server gives for a status.
QString defaultErrorMessage(int status);

} // namespace SimHttp
