/*
 * Derives from a URL the parts a repository request depends on: the scheme's default port, the
 * origin, the Host header value and the server base that precedes "/artifactory/". originOf and
 * hostHeader both rely on defaultPort to decide whether a port is implicit. serverBaseOf locates
 * its cut through artifactoryPathStart, so both depend on the single ARTIFACTORY_PART marker.
 */
#include "RequestUrls.h"

namespace RequestUrls {

namespace {

const QString ARTIFACTORY_PART = QStringLiteral("/artifactory/");

} // namespace

int defaultPort(const QString& scheme)
{
    if (scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        return 443;
    if (scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0)
        return 80;
    return -1;
}

QUrl originOf(const QUrl& url)
{
    const int port = url.port(defaultPort(url.scheme()));
    if (!url.isValid() || url.host().isEmpty() || port <= 0)
        return QUrl();
    QUrl origin;
    origin.setScheme(url.scheme().toLower());
    origin.setHost(url.host());
    origin.setPort(port);
    return origin;
}

QByteArray hostHeader(const QUrl& url)
{
    QString host = url.host(QUrl::FullyEncoded);
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const int port = url.port();
    if (port != -1 && port != defaultPort(url.scheme()))
        host += QLatin1Char(':') + QString::number(port);
    return host.toLatin1();
}

int artifactoryPathStart(const QString& path)
{
    return int(path.indexOf(ARTIFACTORY_PART));
}

QUrl serverBaseOf(const QUrl& url)
{
    const QString path = url.path();
    const int start = artifactoryPathStart(path);
    if (start < 0)
        return QUrl();
    QUrl base = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    base.setPath(path.left(start));
    return base;
}

} // namespace RequestUrls
