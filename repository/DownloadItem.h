#pragma once

#include "DownloadManager.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QReadWriteLock>
#include <QRunnable>
#include <QSet>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QUrl>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class CustomEventLoop;
class FileManager;
class PartFile;
class QAuthenticator;
class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QTimer;

// Linked items, ordered by address; an entry of an item that is gone stays
// and reads null.
using DownloadItemSet = QMap<const DownloadItem*, DownloadItemPtr>;

// One HTTP(S) GET of one file: where it comes from, which server address it
// is sent to, where the bytes go, with which credentials, how far it got and
// how it ended. Lives in its manager's item thread; its run() executes on a
// worker pool thread. Every field that changes after construction is guarded
// by the item's read-write lock (not recursive: internal calls made while it
// is held use the non-locking forms).
class DownloadItem : public QObject, public QRunnable
{
    Q_OBJECT

public:
    enum DownloadKind : int {
        Device = 0,    // a caller-owned QIODevice
        File = 1,      // a file at the destination path
        FlashFile = 2, // a flash file, post-processed once downloaded
    };
    Q_ENUM(DownloadKind)

    DownloadItem(DownloadManager* manager, const QUrl& source, QIODevice* device,
                 const QString& user, const QString& password, DownloadManager::DownloadId id);
    DownloadItem(DownloadManager* manager, const QHostAddress& serverAddress, const QUrl& source,
                 QIODevice* device, const QString& user, const QString& password,
                 DownloadManager::DownloadId id);
    DownloadItem(DownloadManager* manager, DownloadKind kind, const QUrl& source,
                 const QString& destination, const QString& user, const QString& password,
                 DownloadManager::DownloadId id, DownloadBehavior behavior);
    DownloadItem(DownloadManager* manager, DownloadKind kind, const QHostAddress& serverAddress,
                 const QUrl& source, const QString& destination, const QString& user,
                 const QString& password, DownloadManager::DownloadId id,
                 DownloadBehavior behavior);
    // The owner aborts a running item and waits for its downloadFinished
    // first; an item destroyed while running is aborted and its run awaited.
    ~DownloadItem() override;

    // The transfer, executed by a pool (see DownloadItemRun.cpp).
    void run() override;

    // ---- Without locking (fixed values, or the caller holds the lock) ----
    DownloadManager::DownloadId getId() const { return m_id; }
    const QUrl& getSource() const { return m_source; }
    QHostAddress getServerAddress() const { return m_serverAddress; }
    QString getDestination() const { return m_destination; }
    DownloadManager::DownloadStatus getStatus() const { return m_status; }
    DownloadKind getKind() const { return m_kind; }
    DownloadManager* getManager() const { return m_manager; }
    DownloadBehavior getBehavior() const { return m_behavior; }
    QString getUser() const { return m_user; }
    const DownloadItemSet& getChildren() const { return m_children; }
    const DownloadItemSet& getParents() const { return m_parents; }
    const DownloadItemSet& getFathers() const { return m_parents; }
    QReadWriteLock& lock() { return m_lock; }
    // The caller holds the lock.
    QString getStatusMessageUnlocked() const { return m_statusMessage; }
    void getProgressUnlocked(quint64* done, quint64* total) const
    {
        *done = m_doneBytes;
        *total = m_totalBytes;
    }
    // The caller holds the write lock.
    void setBehavior(DownloadBehavior behavior) { m_behavior = behavior; }
    // The output file follows (it is not open between runs).
    void setDestination(const QString& destination);
    void setDoneBytes(quint64 done) { m_doneBytes = done; }
    void setTotalBytes(quint64 total) { m_totalBytes = total; }

    // ---- Under the read lock ----
    QString getLockedDestination() const;
    QString getLockedUser() const;
    DownloadManager::DownloadStatus getLockedStatus() const;
    bool hasHash() const;
    QString getStatusMessage() const;
    // Not 501, 502, 503 or 505.
    bool isFinished() const;
    // Outside 501 to 505.
    bool hasFailed() const;
    // An answer the caller expects and reports itself (a server without
    // password encryption, a storage check that asks elsewhere next): the
    // manager logs it at DEBUG, not as a failed download. Set before the start.
    void setExpectedFailure(DownloadManager::DownloadStatus status);
    bool isExpectedFailure(DownloadManager::DownloadStatus status) const;
    void getProgress(quint64* done, quint64* total) const;
    QString getContentType() const;
    // Lower-case hexadecimal digests of the written bytes; empty unless the
    // item succeeded (504) with bytes written.
    QString getMd5() const;
    QString getSha1() const;
    void setContentType(const QString& contentType);

    // Logs the change at TRACE and announces it with a queued statusChanged.
    // Callers that hold the write lock pass lock = false.
    void setStatus(DownloadManager::DownloadStatus status, const QString& message, bool lock = true);
    void setSslConfiguration(const QSslConfiguration& configuration);
    // The manager's configuration, built by the first https run that needs it.
    void setSslConfiguration(std::shared_ptr<RepositorySsl::LazyConfiguration> configuration);
    void setProgress(quint64 total);

    // ---- Links between a flash file and the files it names ----
    void addParent(DownloadItem* parent);
    void addChild(DownloadItem* child);
    void removeParent(DownloadItem* parent);
    void removeAllParents();

    // ---- The manager's side of the pools ----
    // Counts the pools that may still run this item: raised before a pool
    // gets it, lowered when a pool withdraws it or when its run() returns.
    // The destructor waits until no pool can run it any more.
    void enterPool();
    void leavePool();
    // The next run post-processes a flash file taken from the cache (505)
    // instead of downloading. The caller holds the write lock.
    void setPostProcessOnRun() { m_postProcessOnRun = true; }
    // Ends post-processing early: no further child is started, an unpack
    // in progress is stopped and every child is aborted.
    void stopPostProcessing();
    void clearStopRequest() { m_stopRequested = false; }
    // A run (transfer or post-processing) is going on, or a pool may start one.
    bool isRunInProgress() const;
    bool isStopRequested() const { return m_stopRequested; }

    // Whether a status counts as finished, and as failed.
    static bool isFinishedStatus(DownloadManager::DownloadStatus status);
    static bool isFailedStatus(DownloadManager::DownloadStatus status);

signals:
    void downloadStarted(DownloadManager::DownloadId downloadId);
    void downloadWaiting(DownloadManager::DownloadId downloadId);
    void downloadProgress(DownloadManager::DownloadId downloadId, quint64 done, quint64 total);
    void downloadFinished(DownloadManager::DownloadId, DownloadManager::DownloadStatus);
    void downloadReleased(DownloadManager::DownloadId downloadId);
    void childDownloadsFinished(DownloadManager::DownloadId downloadId);
    void childDownloadAdded(DownloadManager::DownloadId p_iFatherId,
                            DownloadManager::DownloadId p_iSonId);
    void statusChanged(DownloadManager::DownloadId downloadId,
                       DownloadManager::DownloadStatus p_eNewStatus,
                       DownloadManager::DownloadStatus p_eOldStatus);
    // Answered on the emitting thread (connect it directly): the receiver may
    // replace the user name and password and clear *p_pbFailure to retry.
    void authentificationFailed(DownloadItemPtr p_pkDownloadItem, QString* p_psUsername,
                                QString* p_psPassword, bool* p_pbFailure);

public slots:
    void abort();
    void abortChildren();
    bool retry();
    void setTimeouts(uint64_t p_iStartTimeout, uint64_t p_iPacketTimeout);

private slots:
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onDownloadReadReady();
    void onChildComplete();
    void onSSLError(QList<QSslError> errors);
    void onAuthentificationFailed(QNetworkReply* reply, QAuthenticator* authenticator);
    void sendProgress();
    void onDownloadFlashFileDone();

private:
    // Logs and sends the progress when it has moved by a step (every 5 %)
    // since the last step; on the run's thread, without the item's lock.
    void reportProgressStep();

    // ---- Post-processing of a flash file (DownloadItemFlashFile.cpp) ----
    struct ChildPlan;
    void unpackArchive();
    void fetchFlashFileChildren();
    void endPostProcessing(DownloadManager::DownloadStatus status, const QString& message);
    bool planChildren(const QStringList& names, QList<ChildPlan>* plans);
    DownloadItemPtr findOwnChild(const QString& destination, bool* mustStart) const;
    DownloadItemPtr findOrCreateChild(const ChildPlan& plan, DownloadBehavior policy,
                                      bool* mustStart);
    int decideChild(const DownloadItemPtr& child, DownloadBehavior* policy);

    void initialize(const QString& managerName);
    // The output of a file or flash-file item (null for a device item): its
    // bytes go to a temporary that takes the destination's name only once
    // the transfer ended well and passed its checks.
    PartFile* partFile() const;
    void resolveServerAddress();
    void detachFromParent(DownloadItem* parent);
    void detachAllParents();
    // Tells every parent that this item ended (its onChildComplete), under
    // the report lock: a parent being deleted waits for a report in progress
    // and gets no further one (stopReportingTo).
    void reportToParents();
    void stopReportingTo(DownloadItem* parent);

    // ---- The transfer (DownloadItemRun.cpp) ----
    struct RunOutcome;
    bool prepareOutput(DownloadManager::DownloadStatus* status, QString* message);
    std::optional<QSslConfiguration> tlsConfigurationForRun();
    QNetworkRequest buildRequest(const std::optional<QSslConfiguration>& tls) const;
    QString startLogLine(const QNetworkAccessManager& access) const;
    bool createWaitObjects(DownloadManager::DownloadStatus* status, QString* message);
    void connectReply();
    int waitForReply();
    void decideWaitOutcome(int code, RunOutcome& outcome);
    void abortReplyUnlocked();
    void decideReplyOutcome(RunOutcome& outcome);
    // The start of what the server sent with a refused request, as written
    // to the output (the output is removed afterwards).
    QByteArray errorBodyHead() const;
    bool checkLength(RunOutcome& outcome) const;
    void checkIntegrity(RunOutcome& outcome);
    void releaseRunObjects(QNetworkAccessManager* access);
    // Keeps a file that passed (under its final name) or drops it; closes a
    // device. A file that cannot take its final name fails the run.
    void settleOutput(RunOutcome& outcome);
    void finishRun(RunOutcome outcome, bool outputOpened);
    bool writeData(DownloadManager::DownloadStatus* status, QString* message);
    void restartTimeoutTimer(quint64 nominalMs);
    void endRun();

    // ---- Fixed after construction ----
    const DownloadManager::DownloadId m_id;
    const QUrl m_source;
    const DownloadKind m_kind;
    DownloadManager* const m_manager;

    // ---- Guarded by m_lock ----
    quint64 m_doneBytes = 0;
    quint64 m_totalBytes = 0;
    quint64 m_loggedBytes = 0;
    quint64 m_writtenBytes = 0; // written in the current run
    QHostAddress m_serverAddress;
    QString m_destination;
    QIODevice* m_output = nullptr;
    QString m_user;
    QString m_password;
    DownloadManager::DownloadStatus m_status = DownloadManager::NotStarted;
    // isFinishedStatus(m_status), also readable without m_lock: a parent
    // checks its children while it holds its own lock, and may not take a
    // child's lock then (a child's lock comes before its parent's).
    std::atomic<bool> m_finished{false};
    // A flash file is still adding the files it names (under m_lock): a
    // child that ends meanwhile must not complete it from a partial list.
    bool m_listingChildren = false;
    QString m_statusMessage;
    DownloadBehavior m_behavior = AlwaysDownload;
    QString m_contentType;
    QNetworkReply* m_reply = nullptr;
    CustomEventLoop* m_loop = nullptr;
    QTimer* m_timeoutTimer = nullptr;
    quint64 m_timerNominalMs = 0; // the limit the time-out timer stands for
    DownloadItemSet m_parents;
    DownloadItemSet m_children;
    // The parents that hear of this item's end. Taken before m_lock.
    QMutex m_reportLock;
    QSet<DownloadItem*> m_reportTo;
    QCryptographicHash m_md5{QCryptographicHash::Md5};
    QCryptographicHash m_sha1{QCryptographicHash::Sha1};
    bool m_hasHash = false;
    QString m_md5Hex;  // digests of a finished run
    QString m_sha1Hex;
    std::shared_ptr<RepositorySsl::LazyConfiguration> m_sslConfiguration;
    std::atomic<quint64> m_startTimeout{0};
    std::atomic<quint64> m_packetTimeout{0};
    mutable QReadWriteLock m_lock;

    bool m_postProcessOnRun = false;
    // The flash file's bytes came from the server in its last run, not
    // from the cache (guarded by m_lock).
    bool m_bytesFromServer = false;
    QSet<int> m_expectedFailures; // guarded by m_lock
    std::atomic<bool> m_stopRequested{false};

    // A run in progress and the pools holding the item, awaited by the
    // destructor; the unpack of a flash archive in progress.
    mutable QMutex m_runLock;
    QWaitCondition m_runOver;
    bool m_running = false;
    int m_poolCount = 0;
    FileManager* m_unpacker = nullptr;
};

Q_DECLARE_METATYPE(DownloadItemPtr)
