/*
 * Checks file names and paths. It rejects relative names that are absolute, escape the folder or
 * hold control characters, tests canonical containment in a folder, finds characters that would
 * split a quoted argument, and flags the filesystem root and the home folder.
 */
#include "PathGuard.h"

#include <QDir>
#include <QFileInfo>

bool PathGuard::isSafeRelativeName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    // Rejects any name whose second character is a colon, for example "C:boot.img".
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
        return false; // drive letter
    // Qt's file classes take ":/..." (and ":name") for a resource path,
    // which is absolute.
    if (name.startsWith(QLatin1Char(':')))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    // Only a component that is exactly ".." is refused; "." and empty components from "//" pass.
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part == QLatin1String(".."))
            return false;
    }
    return true;
}

bool PathGuard::isInside(const QString& folder, const QString& path)
{
    // Canonical paths resolve symbolic links and are empty for paths that do not exist, so a
    // missing folder or target gives false.
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString target = QFileInfo(path).canonicalFilePath();
    if (root.isEmpty() || target.isEmpty())
        return false;
    if (target == root)
        return true;
    // The trailing slash keeps "/a/bc" from counting as inside "/a/b".
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return target.startsWith(prefix);
}

bool PathGuard::hasUnsafeCharacters(const QString& text)
{
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

bool PathGuard::isProtectedFolder(const QString& path)
{
    // An empty or blank path counts as protected.
    if (path.trimmed().isEmpty())
        return true;
    const QFileInfo info(path);
    QString canonical = info.canonicalFilePath();
    // A path that does not exist is compared in its cleaned absolute form.
    if (canonical.isEmpty())
        canonical = QDir::cleanPath(info.absoluteFilePath());
    if (canonical == QLatin1String("/"))
        return true;
    const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    return !home.isEmpty() && canonical == home;
}
