#pragma once

#include "ThreadPool.h"

#include <QMetaType>
#include <QNetworkReply>
#include <QObject>
#include <QReadWriteLock>
#include <QtGlobal>

class DownloadItem;

// Cache policy of one download.
enum DownloadBehavior : int {
    // Take the cached file whenever it is in the cache, else download; never ask.
    UseCacheAlways = 0,
    // Take the cached file when it is in the cache or up to date; never ask.
    UseCacheWhenCurrent = 1,
    // Always download; no cache check.
    AlwaysDownload = 2,
    // Check the cache and ask for every cached file.
    AskForCachedFiles = 3,
    // Ask for files in the cache or up to date; fetch absent and out-of-date ones.
    AskForCurrentFiles = 4,
};

// The queue and registry of the repository downloads. This first form holds
// the shared types, the two worker pools and what a download item asks of
// its manager; the registry, the cache decisions and the relays come with
// the full manager.
class DownloadManager : public QObject
{
    Q_OBJECT

public:
    using DownloadId = quint64;

    // Where a download stands, or how it ended. Besides these values, every
    // QNetworkReply::NetworkError of a failed reply is stored as it is, except
    // the server-error numbers that these values reuse (see
    // networkErrorStatus in NetworkErrors.h).
    enum DownloadStatus : int {
        Canceled = QNetworkReply::OperationCanceledError, // 5: canceled or aborted
        InvalidRequest = 401,
        InvalidFlashFile = 402,
        OutputError = 403,
        OutOfMemory = 404,
        IntegrityCheckFailed = 405,
        UnhandledCode = 499,
        NotStarted = 501,
        Pending = 502,
        Running = 503,
        Succeeded = 504,
        FlashFilePending = 505,
        NoDataTimeout = 506,
    };
    Q_ENUM(DownloadStatus)

    enum DownloadActionAnswer : int {
        CancelDownload = 0,
        UseCachedFile = 1,
        UseCachedFileAlways = 2,
        Download = 3,
        DownloadAlways = 4,
    };
    Q_ENUM(DownloadActionAnswer)

    // threadsPerPool 0: the processor count for each pool.
    explicit DownloadManager(quint8 threadsPerPool = 0);
    ~DownloadManager() override;

    // Registers the repository types used in queued signals (done by every
    // manager and item; repeated calls are free).
    static void registerMetaTypes();

public slots:
    // Resets a finished download and starts it again; false when the id is
    // unknown or the download cannot be started.
    bool retryDownload(DownloadManager::DownloadId p_iId);

private slots:
    // Drops a download that is still queued from both pools.
    void removeDownloadFromTaskList(DownloadItem* p_pkItem);

private:
    friend class DownloadItem;

    ThreadPool m_normalPool;
    ThreadPool m_priorityPool;
    QReadWriteLock m_tableLock;
};
