// Short copies of image files whose paths are too long for the tools, and
// one-step file replacement.

#include "Utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 COPY_BLOCK_SIZE = 1024 * 1024;
// Longest file suffix carried over to the copy.
constexpr int MAX_KEPT_SUFFIX = 16;

// The folder must be ours alone: a real directory owned by this user that
// nobody else can write or list.
bool isPrivateFolder(const QString& folder)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

bool ensurePrivateFolder(const QString& folder)
{
    const QByteArray native = QFile::encodeName(QDir::cleanPath(folder));
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(QFileInfo(QDir::cleanPath(folder)).path()))
            return false;
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return isPrivateFolder(QDir::cleanPath(folder));
}

QString copyTemplate(const QString& folder, const QString& path)
{
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.isEmpty() || suffix.size() > MAX_KEPT_SUFFIX)
        return folder + QStringLiteral("XXXXXX");
    return folder + QStringLiteral("XXXXXX.") + suffix;
}

bool copyContents(QFile& from, QFile& to)
{
    QByteArray block;
    while (!from.atEnd()) {
        block = from.read(COPY_BLOCK_SIZE);
        if (block.isEmpty() && from.error() != QFileDevice::NoError)
            return false;
        if (to.write(block) != block.size())
            return false;
    }
    return to.flush();
}

} // namespace

namespace Utils {

QString shortPathFolder()
{
    static const QString folder = [] {
        QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        if (base.isEmpty())
            base = QDir::tempPath() + QStringLiteral("/brannox-%1").arg(::getuid());
        return QDir(base).absoluteFilePath(QStringLiteral("brannox/lfm-short")) + QLatin1Char('/');
    }();
    return folder;
}

QString copyToShortPath(const QString& path)
{
    const QString folder = shortPathFolder();
    if (!QFileInfo(path).isFile())
        return path;
    if (!ensurePrivateFolder(folder))
        return path;
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        return path;
    QTemporaryFile copy(copyTemplate(folder, path));
    copy.setAutoRemove(false);
    if (!copy.open())
        return path;
    if (!copyContents(source, copy)) {
        copy.remove();
        return path;
    }
    copy.close();
    return copy.fileName();
}

bool makeFolder(const QString& folder, QString* error)
{
    const QString path = QDir::cleanPath(QDir(folder).absolutePath());
    // Each folder from the top down; one that is there already is passed
    // whatever mkdir answers of it (EEXIST, or EACCES / EROFS on some systems).
    for (qsizetype slash = path.indexOf(QLatin1Char('/'), 1);; slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
        const QByteArray native = QFile::encodeName(slash < 0 ? path : path.left(slash));
        if (::mkdir(native.constData(), 0777) != 0) {
            const int failure = errno;
            struct stat info = {};
            if (::stat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                if (error)
                    *error = QString::fromLocal8Bit(std::strerror(failure == EEXIST ? ENOTDIR : failure));
                return false;
            }
        }
        if (slash < 0)
            return true;
    }
}

bool renameInPlace(const QString& from, const QString& to, QString* error)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

} // namespace Utils
