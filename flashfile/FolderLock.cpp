#include "FolderLock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

FolderLock::FolderLock(const QString& folder, Mode mode)
{
    // Close-on-exec: a tool started meanwhile must not carry the lock on.
    // No-follow: a link named like the folder is never locked through.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    const int operation = mode == Mode::Wait ? LOCK_EX : LOCK_EX | LOCK_NB;
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

FolderLock::~FolderLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // drops the lock
}

bool FolderLock::isStillAt(const QString& path) const
{
    struct stat held;
    struct stat named;
    if (m_fd < 0 || ::fstat(m_fd, &held) != 0 || held.st_nlink == 0)
        return false;
    return ::lstat(QFile::encodeName(path).constData(), &named) == 0 && named.st_dev == held.st_dev
        && named.st_ino == held.st_ino;
}
