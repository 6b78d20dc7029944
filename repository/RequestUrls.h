#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// What the repository server reads of a request's address.
namespace RequestUrls {

// The Host header of a request to the URL (HTTP/1.1): the host, in
// brackets for an IPv6 address, with the port when it is not the scheme's
// default. A server builds the addresses of its answers from it.
QByteArray hostHeader(const QUrl& url);

} // namespace RequestUrls
