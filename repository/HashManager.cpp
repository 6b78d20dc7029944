/*
 * Caches MD5 and SHA-1 digests of files by absolute path and drops them when the file changes on
 * disk. A single worker thread (run) computes them from m_queue. getCachedHash and isHashKnown
 * answer from m_known or queue the file; waitForHash puts the file first and blocks until its
 * digests appear, the job fails, or the file vanishes, is downloading or is ignored. Each entry
 * keeps a FileStamp, and its folder is watched through a FolderWatcher in its own thread, whose
 * signals run these handlers directly in that thread. m_lock guards all state; m_jobCondition
 * wakes the worker, m_hashCondition the waiters.
 */
#include "HashManager.h"

#include "DownloadManager.h"
#include "FolderWatcher.h"
#include "RepositoryLog.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QScopeGuard>

#include <sys/stat.h>

using RepositoryLog::log;

namespace {

// Read size when the file system does not tell its block size.
constexpr int DEFAULT_READ_SIZE = 2048;
// A waiting caller looks at the file at least this often: it may vanish,
// or start being downloaded, without an event that wakes the wait.
constexpr quint64 WAIT_CHECK_MS = 200;

// For example 2 s and 5 ns give 2000000005.
qint64 nanoseconds(const struct timespec& time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

} // namespace

// blockSize and kind are left out, so only identity (device, inode), size and the two times
// decide.
bool HashManager::FileStamp::operator==(const FileStamp& other) const
{
    return exists == other.exists && device == other.device && inode == other.inode
        && size == other.size && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
}

// The watcher is moved before start is queued, so start, and the notifier it creates, run in the
// watch thread. With direct connections the handlers run in that thread and take m_lock
// themselves. The final start() launches run.
HashManager::HashManager()
{
    qRegisterMetaType<Hash>("Hash");
    m_watchThread.setObjectName(QStringLiteral("HashWatcher"));
    m_watchThread.start();
    m_watcher = new FolderWatcher;
    m_watcher->moveToThread(&m_watchThread);
    connect(m_watcher, &FolderWatcher::fileTouched, this, &HashManager::onFileTouched,
            Qt::DirectConnection);
    connect(m_watcher, &FolderWatcher::folderTouched, this, &HashManager::onFolderTouched,
            Qt::DirectConnection);
    QMetaObject::invokeMethod(m_watcher, &FolderWatcher::start, Qt::QueuedConnection);
    setObjectName(QStringLiteral("HashManager"));
    start();
}

HashManager::~HashManager()
{
    qDebug() << "Destructor of HashManager...";
    {
        QMutexLocker locker(&m_lock);
        // Under the lock, m_stopping makes the worker, every waiter and both handlers return at
        // their next check.
        m_stopping = true;
        qDebug() << "Clear jobs";
        m_watcher->removeAll();
        m_watched.clear();
        m_watchedFolders.clear();
        m_queue.clear();
        qDebug() << "Wake threads";
    }
    m_jobCondition.wakeAll();
    m_hashCondition.wakeAll();
    {
        QMutexLocker locker(&m_lock);
        // Waiters still inside waitForHash use m_lock and the maps, so they must leave before
        // these go away.
        while (m_waiters > 0)
            m_waitersGone.wait(&m_lock);
    }
    qDebug() << "Wait hash thread finished";
    wait();
    // The watcher goes in its own thread, where its notifier lives.
    FolderWatcher* watcher = m_watcher;
    // Blocking, so the watcher is deleted before its thread quits.
    QMetaObject::invokeMethod(watcher, [watcher] { delete watcher; }, Qt::BlockingQueuedConnection);
    m_watcher = nullptr;
    m_watchThread.quit();
    m_watchThread.wait();
    qDebug() << "Destructor of HashManager OK";
}

void HashManager::setDownloadManager(DownloadManager* manager)
{
    QMutexLocker locker(&m_lock);
    m_downloads = manager;
}

// ---- Helpers (m_lock held where named *Locked) ------------------------------

QString HashManager::absolute(const QString& file)
{
    // Relative paths resolve against the current directory at the time of the call, and are
    // cleaned, so "a/./b" and "a/b" key the same entry.
    return QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(file));
}

HashManager::FileStamp HashManager::stampOf(const QString& path)
{
    struct stat info;
    FileStamp stamp;
    // stat follows symbolic links; on failure the stamp keeps its defaults, with exists false.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return stamp;
    stamp.blockSize = info.st_blksize > 0 ? int(info.st_blksize) : 0;
    // Not a regular file: kind Other, exists stays false, and no identity is kept.
    if (!S_ISREG(info.st_mode)) {
        stamp.kind = PathKind::Other;
        return stamp;
    }
    stamp.kind = PathKind::File;
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = qint64(info.st_size);
    stamp.modifiedNs = nanoseconds(info.st_mtim);
    stamp.changedNs = nanoseconds(info.st_ctim);
    return stamp;
}

bool HashManager::isDownloadingLocked(const QString& path) const
{
    // Without a DownloadManager no file counts as downloading.
    return m_downloads && m_downloads->isDownloading(path);
}

void HashManager::watchLocked(const QString& path)
{
    if (m_stopping || m_watched.contains(path))
        return;
    m_watched.insert(path);
    const QString folder = QFileInfo(path).absolutePath();
    // Counts watched files per folder: the first adds the folder's watch and the last
    // unwatchLocked removes it. With two files of one folder the count is 2, and unwatching one
    // keeps the watch.
    if (m_watchedFolders[folder]++ == 0)
        m_watcher->addFolder(folder);
}

void HashManager::unwatchLocked(const QString& path)
{
    if (!m_watched.remove(path))
        return;
    const QString folder = QFileInfo(path).absolutePath();
    if (--m_watchedFolders[folder] <= 0) {
        m_watchedFolders.remove(folder);
        m_watcher->removeFolder(folder);
    }
}

void HashManager::forgetLocked(const QString& path)
{
    m_queue.removeAll(path);
    m_known.remove(path);
    unwatchLocked(path);
    // A caller waiting for these digests looks again.
    m_hashCondition.wakeAll();
}

void HashManager::failLocked(const QString& path)
{
    // The count only grows; waitForHash compares it with its value when the wait began.
    ++m_failures[path];
    m_hashCondition.wakeAll();
}

void HashManager::storeLocked(const QString& path, const Entry& entry, bool replace)
{
    // With replace false, the worker's result never overwrites digests that setHash stored
    // meanwhile.
    if (replace || !m_known.contains(path))
        m_known.insert(path, entry);
    watchLocked(path);
    m_hashCondition.wakeAll();
}

// ---- Queries ------------------------------------------------------------------

bool HashManager::queryLocked(const QString& path, Hash* hash)
{
    // Nothing there, or nothing that has digests: no job.
    if (kindOf(path) != PathKind::File)
        return false;
    // A file being downloaded is still changing: its digests are dropped and nothing is queued.
    if (isDownloadingLocked(path)) {
        forgetLocked(path);
        return false;
    }
    if (m_ignored.contains(path))
        return false;
    const auto known = m_known.constFind(path);
    if (known != m_known.constEnd()) {
        if (hash)
            *hash = known->hash;
        return true;
    }
    // An unknown file is queued at the end and the caller is told no; it asks again later.
    m_queue.append(path);
    m_jobCondition.wakeAll();
    return false;
}

bool HashManager::getCachedHash(const QString& file, Hash& hash)
{
    const QString path = absolute(file);
    QMutexLocker locker(&m_lock);
    return queryLocked(path, &hash);
}

bool HashManager::isHashKnown(const QString& file)
{
    const QString path = absolute(file);
    QMutexLocker locker(&m_lock);
    return queryLocked(path, nullptr);
}

bool HashManager::waitForHash(const QString& file, quint64 timeout)
{
    const QString path = absolute(file);
    QElapsedTimer elapsed;
    elapsed.start();
    QMutexLocker locker(&m_lock);
    // Known digests end the wait at once, before the file is looked at.
    if (m_known.contains(path))
        return true;
    const PathKind kind = kindOf(path);
    if (kind != PathKind::File)
        return kind == PathKind::Missing; // a folder, say, never gets digests
    if (isDownloadingLocked(path)) {
        forgetLocked(path);
        return false;
    }
    if (m_ignored.contains(path))
        return false;
    // Moved to the front, so it is the worker's next job.
    m_queue.removeAll(path);
    m_queue.prepend(path);
    m_jobCondition.wakeAll();
    // A job that fails from now on ends this wait.
    const quint64 failures = m_failures.value(path);
    log(TRACE, QStringLiteral("Waiting for hash of ") + path);

    // The destructor waits until no caller is left in here.
    ++m_waiters;
    const auto leave = qScopeGuard([this] {
        if (--m_waiters == 0)
            m_waitersGone.wakeAll();
    });
    // m_hashCondition is shared by all paths, so every condition is checked again on each wake.
    for (;;) {
        if (m_stopping)
            return false;
        if (m_known.contains(path))
            return true;
        const PathKind now = kindOf(path);
        if (now != PathKind::File)
            return now == PathKind::Missing;
        if (m_failures.value(path) != failures)
            return false;
        if (m_ignored.contains(path))
            return false;
        if (isDownloadingLocked(path)) {
            forgetLocked(path);
            return false;
        }
        const quint64 spent = quint64(elapsed.elapsed());
        if (timeout != NO_LIMIT && spent >= timeout)
            return false;
        // With a timeout of 500 ms and 420 spent, it waits 80 ms; without a limit it waits 200 ms
        // at a time.
        const quint64 left = timeout == NO_LIMIT ? WAIT_CHECK_MS : qMin(timeout - spent, WAIT_CHECK_MS);
        m_hashCondition.wait(&m_lock, QDeadlineTimer(qint64(left)));
    }
}

Hash HashManager::getHash(QString file)
{
    // A missing file also passes the wait; m_known then has no entry and an empty Hash is
    // returned.
    if (!waitForHash(file, NO_LIMIT))
        return Hash();
    QMutexLocker locker(&m_lock);
    return m_known.value(absolute(file)).hash;
}

bool HashManager::setHash(const Hash& hash, const QString& file)
{
    // Both digests are needed. They are stored in lower case, as computeDigests writes them.
    if (hash.md5.isEmpty() || hash.sha1.isEmpty())
        return false;
    const QString path = absolute(file);
    const FileStamp stamp = stampOf(path);
    // The stamp is taken now, so a later change makes onFileTouched drop these digests.
    if (!stamp.exists)
        return false;
    {
        QMutexLocker locker(&m_lock);
        m_queue.removeAll(path);
        storeLocked(path, {{hash.md5.toLower(), hash.sha1.toLower()}, stamp}, true);
    }
    emit fileChanged();
    return true;
}

void HashManager::forgetHash(const QString& file)
{
    const QString path = absolute(file);
    QMutexLocker locker(&m_lock);
    forgetLocked(path);
}

void HashManager::addToIgnoreList(QString file)
{
    const QString path = absolute(file);
    QMutexLocker locker(&m_lock);
    m_ignored.insert(path);
    // A caller waiting for this path wakes and gives up.
    m_hashCondition.wakeAll();
}

void HashManager::removeFromIgnoreList(QString file)
{
    const QString path = absolute(file);
    QMutexLocker locker(&m_lock);
    // Nothing is queued here; the next query queues the file.
    m_ignored.remove(path);
}

// ---- The worker -----------------------------------------------------------------

void HashManager::run()
{
    QMutexLocker locker(&m_lock);
    for (;;) {
        while (!m_stopping && m_queue.isEmpty())
            m_jobCondition.wait(&m_lock);
        if (m_stopping)
            return;
        bool changed = false;
        while (!m_queue.isEmpty() && !m_stopping) {
            const QString file = m_queue.takeFirst();
            // The lock is released while a file is read, so queries and handlers go on meanwhile.
            locker.unlock();
            changed = retreiveHash(file) || changed;
            locker.relock();
        }
        if (changed) {
            locker.unlock();
            // Once for the whole batch.
            emit fileChanged();
            locker.relock();
        }
    }
}

// Returns whether m_known changed, which decides fileChanged in run. A missing file always counts
// as a change.
bool HashManager::retreiveHash(QString file)
{
    const QString path = absolute(file);
    log(TRACE, QStringLiteral("Computing hash of ") + path);
    const FileStamp before = stampOf(path);
    const int readSize = before.blockSize > 0 ? before.blockSize : DEFAULT_READ_SIZE;
    {
        QMutexLocker locker(&m_lock);
        if (!before.exists) {
            const bool dropped = m_known.remove(path) > 0;
            unwatchLocked(path);
            // Not a regular file: counted as a failure, so waiters end instead of waiting for
            // digests that will never come.
            if (before.kind == PathKind::Other) {
                log(TRACE, QStringLiteral("File ") + path + QStringLiteral(" is not a regular file"));
                failLocked(path);
                return dropped;
            }
            // A missing file: waiters wake, see it gone, and return true.
            m_hashCondition.wakeAll();
            log(TRACE, QStringLiteral("File ") + path + QStringLiteral(" not found"));
            return true;
        }
        if (isDownloadingLocked(path)) {
            forgetLocked(path);
            log(TRACE, QStringLiteral("Hash of ") + path + QStringLiteral(" ignored (file in download)"));
            return false;
        }
        if (m_ignored.contains(path)) {
            log(TRACE, QStringLiteral("Hash of ") + path + QStringLiteral(" ignored"));
            return false;
        }
        // The file may have been queued twice; the second job finds the digests already there.
        if (m_known.contains(path)) {
            log(TRACE, QStringLiteral("Hash of ") + path + QStringLiteral(" found"));
            return false;
        }
        // Followed from now on: a change while it is read is seen below.
        watchLocked(path);
    }

    Hash hash;
    if (!computeDigests(path, readSize, &hash)) {
        QMutexLocker locker(&m_lock);
        // Digests stored by setHash meanwhile keep the file watched.
        if (!m_known.contains(path))
            unwatchLocked(path);
        // While stopping, no failure is counted.
        if (!m_stopping)
            failLocked(path);
        return false;
    }
    QMutexLocker locker(&m_lock);
    if (stampOf(path) != before) {
        // Written while it was read: these digests are of no file.
        if (!m_stopping && !m_queue.contains(path))
            m_queue.append(path);
        return false;
    }
    storeLocked(path, {hash, before}, false);
    log(TRACE, QStringLiteral("Hash of ") + path + QStringLiteral(" computed"));
    return true;
}

bool HashManager::computeDigests(const QString& path, int readSize, Hash* hash) const
{
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly)) {
        log(TRACE, QStringLiteral("File ") + path + QStringLiteral(" can't be opened"));
        return false;
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    QByteArray block(readSize, Qt::Uninitialized);
    for (;;) {
        // Checked between blocks, so the destructor does not wait for a large file to be read to
        // its end.
        if (m_stopping)
            return false;
        const qint64 read = input.read(block.data(), block.size());
        if (read < 0) {
            // Digests of the bytes before a read error are of no file.
            log(TRACE, QStringLiteral("File ") + path + QStringLiteral(" can't be read: ")
                           + input.errorString());
            return false;
        }
        if (read == 0)
            break;
        const QByteArrayView bytes(block.constData(), read);
        md5.addData(bytes);
        sha1.addData(bytes);
    }
    // toHex gives lower case, the form setHash stores.
    hash->md5 = QString::fromLatin1(md5.result().toHex());
    hash->sha1 = QString::fromLatin1(sha1.result().toHex());
    return true;
}

// ---- Changes on disk (the watcher's thread) ----------------------------------------

void HashManager::onFileTouched(QString file)
{
    const QString path = absolute(file);
    bool dropped = false;
    {
        QMutexLocker locker(&m_lock);
        // Runs in the watcher's thread.
        if (m_stopping || !m_watched.contains(path))
            return; // another file of a watched folder
        if (isDownloadingLocked(path)) {
            forgetLocked(path);
            return;
        }
        if (m_ignored.contains(path))
            return;
        const auto known = m_known.constFind(path);
        if (known != m_known.constEnd() && known->stamp == stampOf(path))
            return; // an event of the writes its digests already cover
        // The digests are dropped and the file is queued again. Waiters wake too, and go on
        // waiting for the new digests.
        dropped = m_known.remove(path) > 0;
        if (!m_queue.contains(path))
            m_queue.append(path);
        m_jobCondition.wakeAll();
        m_hashCondition.wakeAll();
    }
    if (dropped)
        emit fileChanged();
}

void HashManager::onFolderTouched(const QString& folder)
{
    QStringList files;
    {
        QMutexLocker locker(&m_lock);
        const QString prefix = folder + QLatin1Char('/');
        for (const QString& path : std::as_const(m_watched)) {
            // Only direct children: for folder /a, /a/b matches but /a/sub/c does not.
            if (path.startsWith(prefix) && !path.mid(prefix.size()).contains(QLatin1Char('/')))
                files << path;
        }
        if (!QFileInfo(folder).isDir()) {
            // The folder went away (its watch with it): follow it again
            // once a file of it is hashed anew.
            m_watchedFolders.remove(folder);
            for (const QString& path : std::as_const(files))
                m_watched.remove(path);
            m_watcher->removeFolder(folder);
            for (const QString& path : std::as_const(files)) {
                const bool dropped = m_known.remove(path) > 0;
                Q_UNUSED(dropped);
                if (!m_queue.contains(path))
                    m_queue.append(path);
            }
            m_jobCondition.wakeAll();
            m_hashCondition.wakeAll();
            return;
        }
    }
    // The folder is still there (lost events, say): each file goes through onFileTouched, which
    // compares stamps. This runs after the lock is released, since onFileTouched takes m_lock
    // itself.
    for (const QString& path : std::as_const(files))
        onFileTouched(path);
}
