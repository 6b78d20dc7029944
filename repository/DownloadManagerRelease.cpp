// Releasing (deleting) download items: one on request, every finished tree,
// and everything when the manager goes.

#include "DownloadManager.h"

#include "DownloadItem.h"
#include "RepositoryLog.h"

#include <QDebug>
#include <QEventLoop>
#include <QMetaObject>
#include <QReadLocker>
#include <QWriteLocker>

using RepositoryLog::log;

namespace {

QString pointerText(const void* item)
{
    return QStringLiteral("0x%1").arg(quintptr(item), 8, 16, QLatin1Char('0'));
}

QString lowerFirst(QString name)
{
    if (!name.isEmpty())
        name[0] = name[0].toLower();
    return name;
}

QString upperFirst(QString name)
{
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    return name;
}

void debugLine(const QString& text)
{
    qDebug().noquote() << text;
}

} // namespace

void DownloadManager::releaseDownload(DownloadManager::DownloadId p_iId)
{
    const DownloadItemPtr item = getDownload(p_iId);
    if (!item) {
        debugLine(QStringLiteral("Releasing download requested (ptr=%1)").arg(pointerText(nullptr)));
        debugLine(QStringLiteral("Release request rejected: NULL pointer"));
        return;
    }
    releaseDownload(item);
}

void DownloadManager::releaseDownload(DownloadItemPtr p_pkItem)
{
    DownloadItem* item = p_pkItem.data();
    const QString ptr = pointerText(item);
    debugLine(QStringLiteral("Releasing download requested (ptr=%1)").arg(ptr));
    if (!item) {
        debugLine(QStringLiteral("Release request rejected: NULL pointer"));
        return;
    }
    QString name;
    {
        QWriteLocker locker(&m_tableLock);
        if (!p_pkItem) {
            debugLine(QStringLiteral("Release request rejected: Item released while waiting lock (ptr=%1)").arg(ptr));
            return;
        }
        if (!isOwnItem(item)) {
            debugLine(QStringLiteral("Release request rejected: Wrong manager (ptr=%1)").arg(ptr));
            return;
        }
        if (m_itemsById.value(item->getId()) != item) {
            debugLine(QStringLiteral("Release request rejected: No more in DownloadManager (ptr=%1)").arg(ptr));
            return;
        }
        m_itemsById.remove(item->getId());
        name = lowerFirst(item->objectName());
    }
    debugLine(QStringLiteral("Release request accepted (ptr=%1 / name=%2)").arg(ptr, name));
    log(TRACE, QStringLiteral("Releasing ") + name);

    stopForRelease(item);
    if (!p_pkItem) {
        debugLine(QStringLiteral("Release request rejected: Item deleted while waiting download to finish (ptr=%1 / name=%2)")
                      .arg(ptr, name));
        return;
    }
    forgetItem(item);
    debugLine(QStringLiteral("Freeing memory of item (ptr=%1 / name=%2)").arg(ptr, name));
    deleteItem(item);
    log(TRACE, upperFirst(name) + QStringLiteral(" released"));
    QMetaObject::invokeMethod(this, "onDownloadProgress", Qt::QueuedConnection);
}

// Brings the item to an end before it is deleted: out of the pools, a
// download that has not run canceled, one in progress aborted (a flash
// file's children first) and awaited.
void DownloadManager::stopForRelease(DownloadItem* item)
{
    const bool withdrawn = dropFromPools(item);
    item->lock().lockForRead();
    const DownloadStatus status = item->getStatus();
    item->lock().unlock();
    switch (status) {
    case NotStarted:
    case Pending:
        // Its parent, if any, then no longer waits for it.
        item->abort();
        return;
    case FlashFilePending:
        if (withdrawn) {
            // A cached flash file whose post-processing never ran.
            item->setStatus(Canceled, QStringLiteral("Download canceled"));
            emit item->downloadFinished(item->getId(), Canceled);
            return;
        }
        waitForEnd(item);
        return;
    case Running:
        waitForEnd(item);
        return;
    default:
        return;
    }
}

void DownloadManager::waitForEnd(DownloadItem* item)
{
    QEventLoop loop;
    const DownloadItemPtr watched(item);
    connect(item, &DownloadItem::downloadFinished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    connect(item, &QObject::destroyed, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    item->stopPostProcessing();
    item->abort();
    // A flash file that no run works on and whose children have all ended
    // completes now (it would otherwise wait for a child's end forever).
    if (item->getLockedStatus() == FlashFilePending && !item->isRunInProgress())
        QMetaObject::invokeMethod(item, "onChildComplete", Qt::DirectConnection);
    // An end that came before the connections is seen here; one that comes
    // later reaches the loop as a queued quit. A transfer that no run
    // carries on cannot end.
    const DownloadStatus status = item->getLockedStatus();
    const bool ending = item->isRunInProgress() || status == FlashFilePending;
    if (watched && !DownloadItem::isFinishedStatus(status) && ending)
        loop.exec();
}

void DownloadManager::forgetItem(DownloadItem* item)
{
    QWriteLocker locker(&m_tableLock);
    // Entries that a later item has taken over stay. The item's destination
    // may have moved to a cache path since it was registered: look for the
    // item itself.
    for (auto it = m_itemsByDestination.begin(); it != m_itemsByDestination.end();)
        it = it.value() == item ? m_itemsByDestination.erase(it) : std::next(it);
    const QString url = item->getSource().toString();
    if (m_itemsByUrl.value(url) == item)
        m_itemsByUrl.remove(url);
}

// In the items' thread, where the item's queued signals are delivered, and
// with no lock of the manager held: the item waits for its run, whose last
// signals reach receivers that take those locks.
void DownloadManager::deleteItem(DownloadItem* item)
{
    if (QThread::currentThread() == item->thread())
        delete item;
    else
        QMetaObject::invokeMethod(item, [item] { delete item; }, Qt::BlockingQueuedConnection);
}

bool DownloadManager::releaseIfCompleted(DownloadId id)
{
    QList<DownloadId> children;
    {
        QReadLocker locker(&m_tableLock);
        DownloadItem* item = m_itemsById.value(id);
        if (!item)
            return true;
        QReadLocker itemLocker(&item->lock());
        for (const DownloadItemPtr& child : item->getChildren()) {
            if (child)
                children << child->getId();
        }
    }
    bool allReleased = true;
    for (DownloadId child : std::as_const(children))
        allReleased = releaseIfCompleted(child) && allReleased;
    const DownloadItemPtr item = getDownload(id);
    if (!allReleased || (item && !item->isFinished()))
        return false;
    if (item)
        releaseDownload(item);
    return true;
}

void DownloadManager::releaseCompletedDownloads()
{
    QList<DownloadId> topLevel;
    {
        QReadLocker locker(&m_tableLock);
        for (DownloadItem* item : std::as_const(m_itemsById)) {
            QReadLocker itemLocker(&item->lock());
            bool hasParent = false;
            for (const DownloadItemPtr& parent : item->getParents())
                hasParent = hasParent || !parent.isNull();
            if (!hasParent)
                topLevel << item->getId();
        }
    }
    for (DownloadId id : std::as_const(topLevel))
        releaseIfCompleted(id);
}
