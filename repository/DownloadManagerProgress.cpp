// What the manager makes of its items' progress and ends: the aggregated
// progress, the log line of each outcome, the digests handed to the hash
// manager and the signal that every download has finished.

#include "DownloadManager.h"

#include "DownloadItem.h"
#include "HashManager.h"
#include "RepositoryLog.h"
#include "Utils.h"

#include <QReadLocker>

using RepositoryLog::log;

void DownloadManager::getTotalProgress(quint64* done, quint64* total) const
{
    quint64 doneSum = 0;
    quint64 totalSum = 0;
    QReadLocker locker(&m_tableLock);
    for (DownloadItem* item : m_itemsById) {
        quint64 itemDone = 0;
        quint64 itemTotal = 0;
        item->getProgress(&itemDone, &itemTotal);
        if (itemTotal != 0 && itemTotal >= itemDone) {
            doneSum += itemDone;
            totalSum += itemTotal;
        }
    }
    if (done)
        *done = doneSum;
    if (total)
        *total = totalSum;
}

void DownloadManager::onDownloadProgress()
{
    // A recomputation that another thread is doing now will do.
    if (!m_progressMutex.tryLock())
        return;
    quint64 doneBytes = 0;
    quint64 totalBytes = 0;
    quint64 doneFiles = 0;
    quint64 totalFiles = 0;
    {
        QReadLocker locker(&m_tableLock);
        for (DownloadItem* item : std::as_const(m_itemsById)) {
            if (!item || item->getKind() == DownloadItem::Device)
                continue;
            ++totalFiles;
            QReadLocker itemLocker(&item->lock());
            const DownloadStatus status = item->getStatus();
            if (status < NotStarted || status == Succeeded || status > FlashFilePending) {
                ++doneFiles;
            } else if (status != FlashFilePending) {
                quint64 done = 0;
                quint64 total = 0;
                // The item's lock is held already: read the fields directly.
                item->getProgressUnlocked(&done, &total);
                if (total != 0 && total >= done) {
                    doneBytes += done;
                    totalBytes += total;
                }
            }
        }
    }
    m_progressMutex.unlock();
    emit globalDownloadProgress(doneBytes, totalBytes, doneFiles, totalFiles);
}

void DownloadManager::onDownloadDone(DownloadManager::DownloadId p_iId)
{
    QString hashedFile;
    Hash hash;
    bool allFinished = true;
    {
        QReadLocker locker(&m_tableLock);
        DownloadItem* item = m_itemsById.value(p_iId);
        if (!item)
            return;
        const DownloadStatus status = item->getLockedStatus();
        const QUrl source = item->getSource();
        const QString url = RepositoryLog::urlText(source);
        // The transfer's error text may repeat its address.
        const QString said = RepositoryLog::withoutUserInfo(item->getStatusMessage(), source);
        if (status == Canceled) {
            log(WARNING, url + QStringLiteral(" download aborted"));
        } else if (status == Succeeded || status == FlashFilePending) {
            log(INFO, url + QStringLiteral(" downloaded"));
            if (item->getKind() != DownloadItem::Device && item->hasHash()) {
                hashedFile = item->getLockedDestination();
                hash = {item->getMd5(), item->getSha1()};
            }
        } else if (item->isExpectedFailure(status)) {
            log(DEBUG, url + QStringLiteral(" answered: ") + said);
        } else {
            log(ERROR, url + QStringLiteral(" failed"));
            QString message = said;
            const QStringList tenNet = Utils::getLocalTenNetAddresses();
            if (!tenNet.isEmpty())
                message += QStringLiteral(" localHostAddress={") + tenNet.join(QLatin1Char(','))
                    + QLatin1Char('}');
            log(ERROR, message);
        }
        for (DownloadItem* registered : std::as_const(m_itemsById))
            allFinished = allFinished && registered->isFinished();
    }
    // Outside the table lock: the hash manager asks this manager whether a
    // file is being downloaded while it holds its own lock.
    if (!hashedFile.isEmpty()) {
        if (HashManager* hashes = HashManager::instanceIfAny())
            hashes->setHash(hash, hashedFile);
    }
    if (allFinished)
        emit downloadsCompleted();
}
