#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// What the repository server reads of a request's address: the Host header
// and the path the server is published under. A server may sit at the root
// of its host (its requests go to "/artifactory/...") or behind a path of a
// reverse proxy ("/jfrog/artifactory/...").
namespace RequestUrls {

// The Host header of a request to the URL (HTTP/1.1): the host, in
// brackets for an IPv6 address, with the port when it is not the scheme's
// default. A server builds the addresses of its answers from it.
QByteArray hostHeader(const QUrl& url);

// Where "/artifactory/" begins in a (decoded) URL path, -1 when it has no
// such part: what comes before is the path the server is published under.
int artifactoryPathStart(const QString& path);

// The address of the server that a file or request URL of the repository
// names: scheme, user information, host, port and the path before the
// first "/artifactory/" (none for a server at the root, "/jfrog" for one
// behind that path). An invalid URL when the path has no "/artifactory/".
QUrl serverBaseOf(const QUrl& url);

// The port a scheme uses when a URL names none: 443 for https, 80 for
// http, -1 for any other.
int defaultPort(const QString& scheme);

// The origin of a URL: its scheme, host and port (always written out),
// nothing else. Two URLs of one origin reach the same server; another port
// or another host name, even on the same address, may be another server.
// An invalid URL for a URL without a host or a known port.
QUrl originOf(const QUrl& url);

} // namespace RequestUrls
