// Starting downloads: after the cache decision in the normal pool, without
// it in the priority pool; retries, cancel-all and the pools' queues.

#include "DownloadManager.h"

#include "DownloadItem.h"
#include "RepositoryLog.h"

#include <QMetaObject>
#include <QReadLocker>
#include <QWriteLocker>

using RepositoryLog::log;

namespace {

// Status message given to every item that is put into Pending, both after a download answer and
// before a queue run.
const QString PENDING = QStringLiteral("Pending download");

// Statuses that count as already in progress: for these prepareRetry reports 1 and leaves the item
// alone instead of resetting it.
bool isInProgress(DownloadManager::DownloadStatus status)
{
    return status == DownloadManager::Pending || status == DownloadManager::Running
        || status == DownloadManager::FlashFilePending;
}

// downloadFinished of an item that did not run, delivered later in the
// item's thread (the caller may still be setting things up).
void finishLater(DownloadItem* item, DownloadManager::DownloadStatus status)
{
    const DownloadManager::DownloadId id = item->getId();
    // The id and status are captured by value. QueuedConnection runs the emit in the item's thread
    // once its event loop gets to it, never inside this call.
    QMetaObject::invokeMethod(
        item, [item, id, status] { emit item->downloadFinished(id, status); }, Qt::QueuedConnection);
}

} // namespace

// The timeouts are set before the item can reach a worker. enterPool comes before start, so a
// worker that takes the item at once finds it entered; a refused start is balanced by leavePool.
void DownloadManager::queueInPool(DownloadItem* item, ThreadPool& pool)
{
    item->setTimeouts(m_startTimeout, m_packetTimeout);
    item->enterPool();
    if (!pool.start(item, 0))
        item->leavePool(); // already queued there
}

// An item may sit in either pool, so both are tried, and each successful cancel is matched by one
// leavePool. Returns false when neither pool still held the item queued, for example when a worker
// already runs it.
bool DownloadManager::dropFromPools(DownloadItem* item)
{
    bool withdrawn = false;
    if (m_normalPool.cancel(item)) {
        item->leavePool();
        withdrawn = true;
    }
    if (m_priorityPool.cancel(item)) {
        item->leavePool();
        withdrawn = true;
    }
    return withdrawn;
}

void DownloadManager::removeDownloadFromTaskList(DownloadItem* p_pkItem)
{
    // A null item is ignored, and whether it was withdrawn is not reported.
    if (p_pkItem)
        dropFromPools(p_pkItem);
}

// The caller holds the item's write lock.
void DownloadManager::applyAnswerToBehavior(DownloadItem* item, int answer)
{
    // Only the "to all" answers change the behavior. UseCachedFileAlways turns AskForCachedFiles
    // into UseCacheAlways and AskForCurrentFiles into UseCacheWhenCurrent. DownloadAlways turns
    // both into AlwaysDownload. Other behaviors and one-off answers stay as they are.
    const DownloadBehavior behavior = item->getBehavior();
    if (answer == UseCachedFileAlways) {
        if (behavior == AskForCachedFiles)
            item->setBehavior(UseCacheAlways);
        else if (behavior == AskForCurrentFiles)
            item->setBehavior(UseCacheWhenCurrent);
    } else if (answer == DownloadAlways) {
        if (behavior == AskForCachedFiles || behavior == AskForCurrentFiles)
            item->setBehavior(AlwaysDownload);
    }
}

// Returns false only when the status has left NotStarted. An unknown answer still returns true
// with the status unchanged, and startDownload then gives false through its own default case.
bool DownloadManager::takeAnswer(DownloadItem* item, int answer, const QString& cachePath,
                                 const QString& message)
{
    QWriteLocker locker(&item->lock());
    // Cancelled while its question was open: it has reported its end.
    if (item->getStatus() != NotStarted)
        return false;
    applyAnswerToBehavior(item, answer);
    switch (answer) {
    case CancelDownload:
        item->setStatus(Canceled, QStringLiteral("Download canceled by the user"), false);
        break;
    case UseCachedFile:
    case UseCachedFileAlways:
        // An empty cache path keeps the item's current destination.
        if (!cachePath.isEmpty())
            item->setDestination(cachePath);
        // A flash file taken from the cache still needs post-processing. FlashFilePending and
        // setPostProcessOnRun let the pool run that serveFromCache queues do it.
        if (item->getKind() == DownloadItem::FlashFile) {
            item->setStatus(FlashFilePending, message, false);
            item->setPostProcessOnRun();
        } else {
            item->setStatus(Succeeded, message, false);
        }
        break;
    case Download:
    case DownloadAlways:
        item->setStatus(Pending, PENDING, false);
        break;
    default:
        break;
    }
    return true;
}

void DownloadManager::serveFromCache(DownloadItem* item, const QString& cachePath)
{
    log(INFO, QStringLiteral("Flash file already downloaded in ") + cachePath);
    // A cached flash file is post-processed by a pool run, like a
    // downloaded one: the items' thread never blocks on 7z or a question.
    if (item->getKind() == DownloadItem::FlashFile)
        queueInPool(item, m_normalPool);
    else
        finishLater(item, Succeeded);
}

void DownloadManager::queuePending(DownloadItem* item)
{
    // downloadWaiting goes out before the item is queued. The recomputation afterwards counts the
    // new Pending item in the file and byte totals.
    emit item->downloadWaiting(item->getId());
    queueInPool(item, m_normalPool);
    onDownloadProgress();
}

void DownloadManager::queueNormal(DownloadItem* item)
{
    // Unlike takeAnswer, this uses the setStatus call without the false argument, because no item
    // lock is held here.
    item->setStatus(Pending, PENDING);
    queuePending(item);
}

bool DownloadManager::startDownload(DownloadItemPtr p_pkItem)
{
    DownloadItem* item = p_pkItem.data();
    if (!item)
        return false;
    {
        // Both locks are released before askCacheAction. takeAnswer checks NotStarted again, since
        // the item may be canceled while the answer is awaited.
        QWriteLocker locker(&m_tableLock);
        QWriteLocker itemLocker(&item->lock());
        if (!isOwnItem(item) || item->getStatus() != NotStarted)
            return false;
    }
    // An XML flash file will fetch further files: its questions may offer
    // "to all" answers.
    const QString destination = item->getLockedDestination();
    const int dot = destination.lastIndexOf(QLatin1Char('.'));
    // For "list.XML" the dot is at 4 and the suffix "XML" matches regardless of case. A
    // destination without a dot gives false.
    const bool multipleFiles = item->getKind() == DownloadItem::FlashFile && dot >= 0
        && destination.mid(dot + 1).compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0;
    QString cachePath;
    QString message;
    const int answer = askCacheAction(p_pkItem, multipleFiles, &cachePath, &message,
                                      !item->getLockedUser().isEmpty());
    // The guard is tested again because the item can be released and deleted while the answer is
    // awaited.
    if (!p_pkItem || !takeAnswer(item, answer, cachePath, message))
        return false;

    switch (answer) {
    case CancelDownload:
        log(INFO, RepositoryLog::urlText(item->getSource()) + QStringLiteral(" download canceled"));
        // A canceled item still reports its end through downloadFinished, delivered later.
        finishLater(item, Canceled);
        return false;
    case UseCachedFile:
    case UseCachedFileAlways:
        serveFromCache(item, cachePath);
        return true;
    case Download:
    case DownloadAlways:
        queuePending(item);
        return true;
    default:
        return false;
    }
}

// Skips the cache question. It accepts NotStarted, Pending and finished items, but rejects Running
// and FlashFilePending as in progress, and InvalidRequest.
bool DownloadManager::startPriorityDownload(DownloadItemPtr p_pkItem)
{
    DownloadItem* item = p_pkItem.data();
    if (!item)
        return false;
    {
        QWriteLocker locker(&m_tableLock);
        QWriteLocker itemLocker(&item->lock());
        if (!isOwnItem(item))
            return false;
        const DownloadStatus status = item->getStatus();
        // A flash file still post-processing is in progress as well.
        if (status == InvalidRequest || status == Running || status == FlashFilePending)
            return false;
        if (status == Pending) {
            // A Pending item is withdrawn from the normal pool if it is still queued there, so
            // that it runs from the priority pool.
            if (m_normalPool.cancel(item))
                item->leavePool();
        } else if (status != Canceled && status != Succeeded) {
            // The known total survives only for Canceled and Succeeded; the done bytes are always
            // cleared.
            item->setTotalBytes(0);
        }
        item->setDoneBytes(0);
        item->setStatus(Pending, PENDING, false);
    }
    emit item->downloadWaiting(item->getId());
    queueInPool(item, m_priorityPool);
    onDownloadProgress();
    return true;
}

void DownloadManager::resetForRetry(DownloadItem* item)
{
    QWriteLocker locker(&item->lock());
    const DownloadStatus status = item->getStatus();
    // Same total-bytes rule as startPriorityDownload. clearStopRequest keeps an earlier stop from
    // ending the new run.
    item->setStatus(NotStarted, QStringLiteral("Download not started"), false);
    item->setDoneBytes(0);
    if (status != Canceled && status != Succeeded)
        item->setTotalBytes(0);
    item->clearStopRequest();
}

// -1: refused; 1: in progress already; 0: reset, to be started.
int DownloadManager::prepareRetry(DownloadItem* item)
{
    if (!item)
        return -1;
    // The status is read under a short read lock, and ownership is checked after it is released.
    // For example, an own Running item gives 1, and an own failed item is reset and gives 0.
    item->lock().lockForRead();
    const DownloadStatus status = item->getStatus();
    item->lock().unlock();
    if (status == InvalidRequest)
        return -1;
    if (isInProgress(status))
        return isOwnItem(item) ? 1 : -1;
    if (!isOwnItem(item))
        return -1;
    resetForRetry(item);
    return 0;
}

bool DownloadManager::retryDownload(DownloadItemPtr p_pkItem)
{
    const int prepared = prepareRetry(p_pkItem.data());
    // An item already in progress counts as success without being started again.
    return prepared == 0 ? startDownload(p_pkItem) : prepared > 0;
}

bool DownloadManager::retryDownload(DownloadManager::DownloadId p_iId)
{
    return retryDownload(getDownload(p_iId));
}

bool DownloadManager::retryPriorityDownload(DownloadItemPtr p_pkItem)
{
    const int prepared = prepareRetry(p_pkItem.data());
    return prepared == 0 ? startPriorityDownload(p_pkItem) : prepared > 0;
}

bool DownloadManager::retryPriorityDownload(DownloadManager::DownloadId p_iId)
{
    return retryPriorityDownload(getDownload(p_iId));
}

bool DownloadManager::restartDecidedDownload(DownloadItemPtr p_pkItem)
{
    // Unlike retryDownload, the reset item goes straight to the normal pool with no cache
    // question.
    const int prepared = prepareRetry(p_pkItem.data());
    if (prepared != 0 || !p_pkItem)
        return prepared > 0;
    queueNormal(p_pkItem.data());
    return true;
}

void DownloadManager::cancelAllDownloads()
{
    // This works on a snapshot of the items, so the table lock is not held while items are
    // aborted.
    const QList<DownloadItemPtr> items = getDownloads();
    for (const DownloadItemPtr& item : items) {
        if (!item || !dropFromPools(item))
            continue;
        // A cached flash file whose post-processing was still queued.
        item->lock().lockForRead();
        const bool waiting = item->getStatus() == FlashFilePending;
        item->lock().unlock();
        if (waiting) {
            // This emits at once in this thread, unlike finishLater, because no pool run will end
            // this item.
            item->setStatus(Canceled, QStringLiteral("Download canceled"));
            emit item->downloadFinished(item->getId(), Canceled);
        }
    }
    // The second pass also reaches Pending items that the first pass withdrew, which are aborted
    // like running ones.
    for (const DownloadItemPtr& item : items) {
        if (!item || item->isFinished())
            continue;
        item->lock().lockForRead();
        const bool postProcessing = item->getStatus() == FlashFilePending;
        item->lock().unlock();
        if (postProcessing)
            item->stopPostProcessing();
        else
            item->abort();
    }
    onDownloadProgress();
}

void DownloadManager::waitAllDownloadForFinish()
{
    // Blocks until the normal pool and then the priority pool have no work left.
    m_normalPool.waitForDone();
    m_priorityPool.waitForDone();
}
