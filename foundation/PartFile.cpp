#include "PartFile.h"

#include "Utils.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A writer that has just moved its temporary away can make an open meet the
// old file once; a name that keeps changing after this many tries is given up.
constexpr int OPEN_ATTEMPTS = 3;
// Written bytes handed to the disk at a time while the file is written.
constexpr qint64 WRITEBACK_STEP_BYTES = 8 * 1024 * 1024;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The descriptor still names what the path names: nobody moved the file
// away or removed it between the open and the lock.
bool stillNamedBy(int fd, const QByteArray& path)
{
    struct stat opened;
    struct stat named;
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 && sameFile(opened, named);
}

// The descriptor of the temporary at `path` with its lock taken, or -1 when
// there is none or a writer holds it. Links are never followed.
int lockedLeftover(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !stillNamedBy(fd, path)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

const QString PartFile::SUFFIX = QStringLiteral(".part");

QString PartFile::partNameOf(const QString& finalName)
{
    return finalName + SUFFIX;
}

bool PartFile::isPartName(const QString& path)
{
    return path.endsWith(SUFFIX);
}

bool PartFile::isLeftover(const QString& partPath)
{
    const int fd = lockedLeftover(QFile::encodeName(partPath));
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool PartFile::removeLeftover(const QString& partPath)
{
    const QByteArray path = QFile::encodeName(partPath);
    struct stat info;
    if (::lstat(path.constData(), &info) != 0)
        return errno == ENOENT;
    const int fd = lockedLeftover(path);
    if (fd < 0)
        return false;
    // Removed while locked: a writer that opens it now finds the name gone.
    const bool removed = ::unlink(path.constData()) == 0;
    ::close(fd);
    return removed;
}

PartFile::PartFile(const QString& finalName)
{
    setFinalName(finalName);
}

PartFile::~PartFile()
{
    discard();
}

void PartFile::setFinalName(const QString& finalName)
{
    m_finalName = finalName;
    setFileName(finalName.isEmpty() ? QString() : partNameOf(finalName));
}

bool PartFile::refuse(const QString& reason)
{
    setErrorString(reason);
    return false;
}

bool PartFile::openForWriting()
{
    if (isOpen())
        return refuse(QStringLiteral("%1 is already open").arg(fileName()));
    if (m_finalName.isEmpty())
        return refuse(QStringLiteral("No file name"));
    struct stat info;
    // Nothing could ever replace a folder.
    if (::stat(QFile::encodeName(m_finalName).constData(), &info) == 0 && S_ISDIR(info.st_mode))
        return refuse(QStringLiteral("%1: %2").arg(m_finalName, systemError(EISDIR)));
    const QByteArray path = QFile::encodeName(fileName());
    for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
        // A link could make the bytes land anywhere.
        if (::lstat(path.constData(), &info) == 0 && S_ISLNK(info.st_mode))
            return refuse(QStringLiteral("%1: %2").arg(fileName(), systemError(ELOOP)));
        // Read and write: not emptied before the lock is ours, as it may be
        // another writer's. Unbuffered: the bytes reach the disk's queue as
        // they are written.
        if (!QFile::open(QIODevice::ReadWrite | QIODevice::Unbuffered))
            return refuse(QStringLiteral("%1: %2").arg(fileName(), errorString()));
        if (::flock(handle(), LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            QFile::close();
            if (error == EWOULDBLOCK)
                return refuse(QStringLiteral("%1 is being written by another download").arg(fileName()));
            return refuse(QStringLiteral("%1: %2").arg(fileName(), systemError(error)));
        }
        if (!stillNamedBy(handle(), path)) {
            QFile::close();
            continue;
        }
        if (!resize(0)) {
            const QString reason = errorString();
            QFile::close();
            return refuse(QStringLiteral("%1: %2").arg(fileName(), reason));
        }
        m_writebackFrom = 0;
        m_written = 0;
        return true;
    }
    return refuse(QStringLiteral("%1 keeps being replaced by another download").arg(fileName()));
}

bool PartFile::commit()
{
    if (!isOpen())
        return refuse(QStringLiteral("%1 is not open").arg(fileName()));
    QString reason;
    if (!flush())
        reason = errorString();
    // Durable before it takes the final name: after a power cut the final
    // name holds the whole file or what it held before, never a hole.
    else if (::fdatasync(handle()) != 0)
        reason = QStringLiteral("%1: %2").arg(fileName(), systemError(errno));
    else if (!Utils::renameInPlace(fileName(), m_finalName, &reason))
        reason = QStringLiteral("Cannot replace %1: %2").arg(m_finalName, reason);
    if (!reason.isEmpty()) {
        discard();
        return refuse(reason);
    }
    QFile::close();
    return true;
}

qint64 PartFile::writeData(const char* data, qint64 length)
{
    const qint64 written = writeWhole(data, length);
    if (written <= 0)
        return written;
    m_written += written;
    if (m_written - m_writebackFrom >= WRITEBACK_STEP_BYTES) {
        // Starts the writing out without waiting for it; a failure shows
        // at the commit.
        ::sync_file_range(handle(), m_writebackFrom, m_written - m_writebackFrom, SYNC_FILE_RANGE_WRITE);
        m_writebackFrom = m_written;
    }
    return written;
}

// An unbuffered write that the disk cuts short (full, over the size limit)
// returns the bytes that went without an error: only the next write meets
// the system's refusal and its reason. So the rest is written at once, and
// a failure reports what the system said instead of an unknown error.
qint64 PartFile::writeWhole(const char* data, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
        const qint64 written = QFile::writeData(data + done, length - done);
        if (written < 0)
            return -1;
        if (written == 0) {
            setErrorString(systemError(EIO));
            return -1;
        }
        done += written;
    }
    return done;
}

void PartFile::discard()
{
    // Only a temporary this object holds is removed: a closed one may be
    // another writer's by now.
    if (!isOpen())
        return;
    ::unlink(QFile::encodeName(fileName()).constData());
    QFile::close();
}
