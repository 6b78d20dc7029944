#include "DownloadManager.h"

#include "DownloadItem.h"

#include <QThread>
#include <QWriteLocker>

#include <mutex>


DownloadManager::DownloadManager(quint8 threadsPerPool)
{
    registerMetaTypes();
    const int threads = threadsPerPool == 0 ? QThread::idealThreadCount() : threadsPerPool;
    m_normalPool.setMaxThreadCount(threads);
    m_priorityPool.setMaxThreadCount(threads);
}

DownloadManager::~DownloadManager()
{
    m_normalPool.cancelAll();
    m_priorityPool.cancelAll();
    m_normalPool.waitForDone();
    m_priorityPool.waitForDone();
}

void DownloadManager::registerMetaTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<DownloadManager::DownloadId>("DownloadManager::DownloadId");
        qRegisterMetaType<DownloadManager::DownloadStatus>("DownloadManager::DownloadStatus");
        qRegisterMetaType<DownloadManager::DownloadActionAnswer>(
            "DownloadManager::DownloadActionAnswer");
        qRegisterMetaType<DownloadItemPtr>("DownloadItemPtr");
        qRegisterMetaType<uint64_t>("uint64_t");
    });
}

bool DownloadManager::retryDownload(DownloadManager::DownloadId p_iId)
{
    // No registry of downloads by id in this form: nothing to retry.
    Q_UNUSED(p_iId);
    return false;
}

void DownloadManager::removeDownloadFromTaskList(DownloadItem* p_pkItem)
{
    QWriteLocker locker(&m_tableLock);
    m_normalPool.cancel(p_pkItem);
    m_priorityPool.cancel(p_pkItem);
}
