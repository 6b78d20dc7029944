/*
 * Wraps one non-blocking inotify instance. addFolder puts a watch on a folder and records it in
 * two maps, kept as inverses of each other under m_lock, so folders can be added and removed from
 * any thread. start, called in the watcher's thread, hooks a socket notifier to the descriptor.
 * Each time it fires, readEvents drains every pending event, turns each into a path under the
 * lock, then emits fileTouched or folderTouched after releasing it. If inotify_init1 fails, start
 * and addFolder return at once and the maps stay empty.
 */
#include "FolderWatcher.h"

#include "RepositoryLog.h"

#include <QFile>
#include <QMutexLocker>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

using RepositoryLog::log;

namespace {

// IN_ONLYDIR makes inotify_add_watch refuse a path that is not a directory, so a file is never
// watched by mistake.
constexpr uint32_t FOLDER_EVENTS = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE
    | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Any of these says the watched folder itself is gone. IN_IGNORED comes when the kernel drops the
// watch, after which its descriptor means nothing.
constexpr uint32_t FOLDER_GONE = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

} // namespace

// Non-blocking so that read ends with EAGAIN once drained instead of stalling the thread;
// close-on-exec keeps child processes from inheriting the descriptor.
FolderWatcher::FolderWatcher() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (m_fd < 0)
        log(WARNING, QStringLiteral("Changes of cached files cannot be followed: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno))));
}

FolderWatcher::~FolderWatcher()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void FolderWatcher::start()
{
    // A second start creates no second notifier; without a descriptor there is nothing to read.
    if (m_fd < 0 || m_notifier)
        return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, &FolderWatcher::readEvents);
}

bool FolderWatcher::addFolder(const QString& folder)
{
    QMutexLocker locker(&m_lock);
    if (m_fd < 0)
        return false;
    // Adding a folder twice returns true without a new watch.
    if (m_descriptors.contains(folder))
        return true;
    const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), FOLDER_EVENTS);
    if (wd < 0) {
        log(WARNING, QStringLiteral("Changes in %1 cannot be followed: %2")
                         .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    // Two paths of one folder share a descriptor; the last one names it.
    m_descriptors.remove(m_folders.value(wd));
    m_folders.insert(wd, folder);
    m_descriptors.insert(folder, wd);
    return true;
}

void FolderWatcher::removeFolder(const QString& folder)
{
    QMutexLocker locker(&m_lock);
    const auto it = m_descriptors.find(folder);
    if (it == m_descriptors.end())
        return;
    ::inotify_rm_watch(m_fd, it.value());
    m_folders.remove(it.value());
    m_descriptors.erase(it);
}

void FolderWatcher::removeAll()
{
    QMutexLocker locker(&m_lock);
    for (auto it = m_folders.cbegin(); it != m_folders.cend(); ++it)
        ::inotify_rm_watch(m_fd, it.key());
    m_folders.clear();
    m_descriptors.clear();
}

bool FolderWatcher::isWatching(const QString& folder) const
{
    QMutexLocker locker(&m_lock);
    return m_descriptors.contains(folder);
}

void FolderWatcher::readEvents()
{
    // Aligned so that the casts to inotify_event below are valid.
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            return; // EAGAIN: every event has been read
        QList<QPair<QString, bool>> touched; // path, whole folder
        {
            QMutexLocker locker(&m_lock);
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                // Each record is a header followed by len name bytes, padding included.
                offset += ssize_t(sizeof(inotify_event) + event->len);
                // Events were lost, so every watched folder is reported whole.
                if (event->mask & IN_Q_OVERFLOW) {
                    for (const QString& folder : std::as_const(m_folders))
                        touched.append({folder, true});
                    continue;
                }
                const QString folder = m_folders.value(event->wd);
                // Events of a descriptor already removed.
                if (folder.isEmpty())
                    continue;
                if (event->mask & FOLDER_GONE) {
                    touched.append({folder, true});
                    // Delete-self and move-self come before IN_IGNORED; only IN_IGNORED drops the
                    // folder from both maps.
                    if (event->mask & IN_IGNORED) {
                        m_folders.remove(event->wd);
                        m_descriptors.remove(folder);
                    }
                } else if (event->len > 0) {
                    touched.append({folder + QLatin1Char('/') + QFile::decodeName(event->name), false});
                }
            }
        }
        // Emitted without the lock: receivers add and remove folders.
        for (const auto& [path, wholeFolder] : std::as_const(touched)) {
            if (wholeFolder)
                emit folderTouched(path);
            else
                emit fileTouched(path);
        }
    }
}
