#include "RepositoryPaths.h"

#include "PathGuard.h"

#include <QDir>

namespace RepositoryPaths {

bool isSafeName(const QString& name)
{
    if (!PathGuard::isSafeRelativeName(name))
        return false;
    const QString decoded = QUrl::fromPercentEncoding(name.toUtf8());
    return decoded == name || PathGuard::isSafeRelativeName(decoded);
}

QString localPath(const QString& folder, const QString& name)
{
    if (!isSafeName(name))
        return QString();
    const QString root = QDir::cleanPath(QDir(folder).absolutePath());
    const QString path = QDir::cleanPath(QDir(root).absoluteFilePath(name));
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!path.startsWith(prefix) || path.size() == prefix.size())
        return QString();
    return path;
}

QString relativeUrlPath(const QUrl& url)
{
    QString path = url.path(QUrl::FullyDecoded);
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return isSafeName(path) ? path : QString();
}

QString localPathForUrl(const QString& folder, const QUrl& url)
{
    const QString relative = relativeUrlPath(url);
    return relative.isEmpty() ? QString() : localPath(folder, relative);
}

} // namespace RepositoryPaths
