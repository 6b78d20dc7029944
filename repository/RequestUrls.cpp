#include "RequestUrls.h"

namespace RequestUrls {

namespace {

int defaultPort(const QString& scheme)
{
    if (scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        return 443;
    if (scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0)
        return 80;
    return -1;
}

} // namespace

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

} // namespace RequestUrls
