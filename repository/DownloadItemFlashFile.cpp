// A flash file and the downloads it waits for: a flash-file item that has
// its bytes (505) completes once every child download has finished.

#include "DownloadItem.h"

#include "RepositoryLog.h"

#include <QReadLocker>

using RepositoryLog::log;

void DownloadItem::onDownloadFlashFileDone()
{
    log(TRACE, QStringLiteral("Flash file download succeed"));
    m_lock.lockForRead();
    const bool pending = m_status == DownloadManager::FlashFilePending;
    m_lock.unlock();
    if (!pending)
        return;
    // The flash file names no further downloads here: it completes once the
    // children linked so far have finished.
    onChildComplete();
}

void DownloadItem::onChildComplete()
{
    m_lock.lockForWrite();
    const DownloadManager::DownloadStatus status = m_status;
    if (status == DownloadManager::FlashFilePending) {
        bool allFinished = true;
        for (const DownloadItemPtr& child : std::as_const(m_children)) {
            if (!child)
                continue; // a child that is gone counts as finished
            QReadLocker childLocker(&child->m_lock);
            allFinished = allFinished && isFinishedStatus(child->m_status);
        }
        if (!allFinished) {
            m_lock.unlock();
            return;
        }
        setStatus(DownloadManager::Succeeded, m_statusMessage, false);
        m_lock.unlock();
        emit childDownloadsFinished(m_id);
        emit downloadFinished(m_id, DownloadManager::Succeeded);
        return;
    }
    m_lock.unlock();
    if (status == DownloadManager::NotStarted || status == DownloadManager::Pending
        || status == DownloadManager::Running)
        return;
    emit downloadFinished(m_id, status);
}

void DownloadItem::abortChildren()
{
    // Aborted without the lock: a child that ends reports to this item's
    // onChildComplete at once, which takes it.
    m_lock.lockForRead();
    const QList<DownloadItemPtr> children = m_children.values();
    m_lock.unlock();
    for (const DownloadItemPtr& child : children) {
        if (child)
            child->abort();
    }
}
