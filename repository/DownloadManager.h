#pragma once

#include "ThreadPool.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QMetaType>
#include <QMutex>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QReadWriteLock>
#include <QString>
#include <QThread>
#include <QUrl>
#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <memory>

class CacheManager;
class DownloadItem;
class QEventLoop;
namespace RepositorySsl {
class LazyConfiguration;
}

// A link to an item that reads null once the item is gone.
using DownloadItemPtr = QPointer<DownloadItem>;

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

// The queue and registry of the repository downloads. It creates, numbers
// and owns the download items, keeps them by id, destination and URL, asks
// its cache manager (and, for some policies, the user) whether a file must
// be fetched, runs the items in a normal and a priority pool, relays their
// signals under its own name, folds their progress into one signal, hands
// the digests of finished downloads to the hash manager and releases
// (deletes) items on request.
//
// Threads: the manager lives in a thread of its own (its queued slots and
// the cache questions run there), every item in a second one; transfers run
// on the pools' threads; the public operations may be called from any
// thread. Lock order: the table lock before an item's lock, a child's lock
// before its parent's. An item is deleted only in the item thread, with no
// lock of the manager held (the receivers of its last signals take them).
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

    // Answer to a cache question. A question nobody answers counts as 1.
    enum DownloadActionAnswer : int {
        CancelDownload = 0,
        UseCachedFile = 1,
        UseCachedFileAlways = 2, // and stop asking
        Download = 3,
        DownloadAlways = 4,      // and stop asking
    };
    Q_ENUM(DownloadActionAnswer)

    // threadsPerPool 0: the processor count for each pool.
    explicit DownloadManager(quint8 threadsPerPool = 0);
    // Stops both pools, releases every item (aborting what runs) and stops
    // the two threads. Never call it from the manager's or the items' thread.
    ~DownloadManager() override;

    // Registers the repository types used in queued signals (done by every
    // manager and item; repeated calls are free).
    static void registerMetaTypes();

    void setCacheManager(CacheManager* cacheManager);
    void setMaxThreadCount(quint8 count);
    void setMaxPriorityThreadCount(quint8 count);

    DownloadItemPtr getDownload(DownloadId id) const;
    DownloadItemPtr findDownload(DownloadId id) const { return getDownload(id); }
    bool hasDownload(DownloadId id) const { return !getDownload(id).isNull(); }
    // Every registered item in increasing id order.
    QList<DownloadItemPtr> getDownloads() const;
    // The id of the item registered for that URL text, or 0.
    DownloadId getDownloadId(const QUrl& url) const;
    // The file or flash-file item registered for that destination path.
    DownloadItemPtr findByDestination(const QString& path) const;
    // Whether a pending or running item writes to that file.
    bool isDownloading(const QString& path) const;
    bool hasActiveDownloads() const { return getActiveDownloadCount() != 0; }
    // Registered items in 501, 502 or 503.
    quint64 getActiveDownloadCount() const;
    // Sums over every registered item whose total is known and not below
    // what it has done.
    void getTotalProgress(quint64* done, quint64* total) const;

    // Creates and registers a file (or flash-file) item without announcing it.
    bool createDownload(bool flashFile, const QUrl& source, const QHostAddress& serverIP,
                        const QString& destination, const QString& user, const QString& password,
                        DownloadBehavior behavior, DownloadItemPtr* item);

    // The cache decision for an item: blocks the calling thread until the
    // answer is known (a question is emitted in the manager's thread).
    int askCacheAction(DownloadItemPtr& item, bool multipleFiles, QString* cachePath,
                       QString* message, bool authenticate);

    // Queues an item whose cache decision was just made (the children of a
    // flash file): reset as a retry, then pending in the normal pool.
    bool restartDecidedDownload(DownloadItemPtr item);

    // Plain files: the destination file's name is the path.
    DownloadItemPtr downloadSimpleFile(const QUrl& source, const QHostAddress& serverIP,
                                       const QFile& destination, DownloadBehavior downloadBehavior);
    DownloadItemPtr downloadSimpleFile(const QUrl& source, const QHostAddress& serverIP,
                                       const QFile& destination, const QString& user,
                                       const QString& password, DownloadBehavior downloadBehavior);

signals:
    // The first two carry byte counts.
    void globalDownloadProgress(quint64 p_lDoneKB, quint64 p_lTotalKB, quint64 p_lDoneFiles,
                                quint64 p_lTotalFiles);
    void downloadCreated(DownloadManager::DownloadId p_iId);
    void downloadWaiting(DownloadManager::DownloadId p_iId);
    void downloadStarted(DownloadManager::DownloadId p_iId);
    void downloadFinished(DownloadManager::DownloadId p_iId, DownloadManager::DownloadStatus);
    void downloadProgress(DownloadManager::DownloadId p_iId, quint64 p_lDoneKB, quint64 p_lTotalKB);
    void downloadReleased(DownloadManager::DownloadId p_iId);
    void downloadsCompleted();
    void flashFileCompleted(DownloadManager::DownloadId p_iId);
    // Cache questions, emitted in the manager's thread: a receiver in another
    // thread connects blocking-queued and writes its answer through p_eAnswer.
    void downloadInCacheAction(DownloadManager::DownloadActionAnswer* p_eAnswer,
                               DownloadItem* p_pkItem, bool p_bIsMultipleFilesDownload);
    void downloadOutToDateAction(DownloadManager::DownloadActionAnswer* p_eAnswer,
                                 DownloadItem* p_pkItem, bool p_bIsMultipleFilesDownload);
    void downloadUpToDateAction(DownloadManager::DownloadActionAnswer* p_eAnswer,
                                DownloadItem* p_pkItem, bool p_bIsMultipleFilesDownload);
    void timeoutsChanged(uint64_t p_iStartTimeout, uint64_t p_iPacketTimeout);

public slots:
    DownloadItemPtr downloadFlashFile(const QUrl& source, const QHostAddress& serverIP,
                                      const QDir& destination, DownloadBehavior downloadBehavior);
    DownloadItemPtr downloadFlashFile(const QUrl& source, const QHostAddress& serverIP,
                                      const QDir& destination, const QString& user,
                                      const QString& password, DownloadBehavior downloadBehavior);
    // Device items: the caller reads the reply from its own device.
    DownloadItemPtr downloadSimpleFile(const QUrl& source, const QHostAddress& serverIP,
                                       QIODevice* destination);
    DownloadItemPtr downloadSimpleFile(const QUrl& source, const QHostAddress& serverIP,
                                       QIODevice* destination, const QString& user,
                                       const QString& password);
    // Internal requests: no cache decision.
    bool startPriorityDownload(DownloadItemPtr p_pkItem);
    // A created item (501), after the cache decision.
    bool startDownload(DownloadItemPtr p_pkItem);
    bool retryDownload(DownloadItemPtr p_pkItem);
    bool retryDownload(DownloadManager::DownloadId p_iId);
    bool retryPriorityDownload(DownloadItemPtr p_pkItem);
    bool retryPriorityDownload(DownloadManager::DownloadId p_iId);
    // Deletes an item; one in progress is aborted (a flash file's children
    // first) and awaited.
    void releaseDownload(DownloadItemPtr p_pkItem);
    void releaseDownload(DownloadManager::DownloadId p_iId);
    // Releases every finished tree, children first.
    void releaseCompletedDownloads();
    void cancelAllDownloads();
    void waitAllDownloadForFinish();
    // Passed to every item created or started from now on.
    void setTimeouts(uint64_t p_iStartTimeout, uint64_t p_iPacketTimeout);

protected:
    void customEvent(QEvent* event) override;

private slots:
    void onDownloadDone(DownloadManager::DownloadId p_iId);
    void onDownloadProgress();
    // Drops a download that is still queued from both pools.
    void removeDownloadFromTaskList(DownloadItem* p_pkItem);

private:
    friend class DownloadItem;
    class DeferredSignal;
    using Question = void (DownloadManager::*)(DownloadManager::DownloadActionAnswer*,
                                               DownloadItem*, bool);

    // Destination paths are kept absolute and cleaned.
    static QString destinationKey(const QString& path);
    DownloadId takeNextId();
    bool registerItem(DownloadItem* item);
    void prepareItem(DownloadItem* item);
    void connectRelays(DownloadItem* item);
    bool isOwnItem(const DownloadItem* item) const;
    int prepareRetry(DownloadItem* item);
    void resetForRetry(DownloadItem* item);
    // Applies a cache decision's answer to an item still in 501, under its
    // lock; false when it has changed meanwhile (cancelled while its
    // question was open, it has reported its end already).
    bool takeAnswer(DownloadItem* item, int answer, const QString& cachePath,
                    const QString& message);
    void serveFromCache(DownloadItem* item, const QString& cachePath);
    void queuePending(DownloadItem* item);
    void queueNormal(DownloadItem* item);
    void queueInPool(DownloadItem* item, ThreadPool& pool);
    // True when the item was still queued in a pool and has been withdrawn.
    bool dropFromPools(DownloadItem* item);
    // The caller holds the item's write lock.
    void applyAnswerToBehavior(DownloadItem* item, int answer);
    void stopForRelease(DownloadItem* item);
    void waitForEnd(DownloadItem* item);
    void forgetItem(DownloadItem* item);
    void deleteItem(DownloadItem* item);
    bool releaseIfCompleted(DownloadId id);
    Question chooseQuestion(int behavior, int cacheState, QString* message, int* answer) const;
    Question decideWithoutCacheManager(int behavior, const QString& destination, QString* cachePath,
                                       QString* message, int* answer) const;

    ThreadPool m_normalPool;
    ThreadPool m_priorityPool;
    DownloadId m_nextId = 1;
    QMap<DownloadId, DownloadItem*> m_itemsById;
    QMap<QString, DownloadItem*> m_itemsByDestination;
    QMap<QString, DownloadItem*> m_itemsByUrl;
    std::atomic<quint64> m_startTimeout{0};
    std::atomic<quint64> m_packetTimeout{0};
    mutable QReadWriteLock m_tableLock;
    QMutex m_progressMutex;
    CacheManager* m_cacheManager = nullptr;
    QThread m_itemThread;
    QThread m_managerThread;
    // Shared with every item; built by the first https request (see
    // RepositorySsl::LazyConfiguration).
    std::shared_ptr<RepositorySsl::LazyConfiguration> m_sslConfiguration;
};

Q_DECLARE_METATYPE(DownloadManager::DownloadActionAnswer*)
