// A download item's life outside its transfer: construction, state, status
// changes, abort, links between a flash file and its files, destruction.

#include "DownloadItem.h"

#include "CustomEventLoop.h"
#include "DownloadLimits.h"
#include "FileManager.h"
#include "PartFile.h"
#include "RepositoryLog.h"
#include "RepositorySsl.h"
#include "Utils.h"

#include <QDebug>
#include <QFile>
#include <QMetaObject>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QReadLocker>
#include <QSslConfiguration>
#include <QWriteLocker>

using RepositoryLog::log;

std::atomic<quint32> DOWNLOAD_TIMEOUT_DIVISOR{1};

// The server address is resolved later, in initialize.
DownloadItem::DownloadItem(DownloadManager* manager, const QUrl& source, QIODevice* device,
                           const QString& user, const QString& password,
                           DownloadManager::DownloadId id)
    : DownloadItem(manager, QHostAddress(), source, device, user, password, id)
{
}

// A Device item writes to the caller's device, which it never deletes, and always downloads.
DownloadItem::DownloadItem(DownloadManager* manager, const QHostAddress& serverAddress,
                           const QUrl& source, QIODevice* device, const QString& user,
                           const QString& password, DownloadManager::DownloadId id)
    : m_id(id), m_source(source), m_kind(Device), m_manager(manager),
      m_serverAddress(serverAddress), m_output(device), m_user(user), m_password(password),
      m_behavior(AlwaysDownload)
{
    initialize(manager ? manager->objectName() : QString());
}

DownloadItem::DownloadItem(DownloadManager* manager, DownloadKind kind, const QUrl& source,
                           const QString& destination, const QString& user,
                           const QString& password, DownloadManager::DownloadId id,
                           DownloadBehavior behavior)
    : DownloadItem(manager, kind, QHostAddress(), source, destination, user, password, id,
                   behavior)
{
}

// File kinds write through a PartFile for the destination that the item owns and deletes.
DownloadItem::DownloadItem(DownloadManager* manager, DownloadKind kind,
                           const QHostAddress& serverAddress, const QUrl& source,
                           const QString& destination, const QString& user,
                           const QString& password, DownloadManager::DownloadId id,
                           DownloadBehavior behavior)
    : m_id(id), m_source(source), m_kind(kind), m_manager(manager),
      m_serverAddress(serverAddress), m_destination(destination),
      m_output(new PartFile(destination)), m_user(user), m_password(password), m_behavior(behavior)
{
    initialize(manager ? manager->objectName() : QString());
}

void DownloadItem::initialize(const QString& managerName)
{
    DownloadManager::registerMetaTypes();
    // A pool never deletes an item: its manager does.
    setAutoDelete(false);
    // The message that stays until a first status change replaces it.
    m_statusMessage = QStringLiteral("Download never started");
    // A manager named "M" and id 7 give "Download #M7".
    setObjectName(QStringLiteral("Download #") + managerName + QString::number(m_id));
    // Whatever named this address (an option, a server's answer), no line
    // prints its password from now on.
    AddressText::registerLogin(m_source);
    // Resolves only when no address was given. If the lookup fails, the address stays null.
    resolveServerAddress();
}

void DownloadItem::resolveServerAddress()
{
    if (!m_serverAddress.isNull())
        return;
    const QList<QHostAddress> addresses = Utils::resolveHost(m_source.host());
    if (!addresses.isEmpty())
        m_serverAddress = addresses.first();
}

DownloadItem::~DownloadItem()
{
    // The read lock is dropped before abort(), which takes the write lock itself.
    m_lock.lockForRead();
    const bool running = m_status == DownloadManager::Running;
    m_lock.unlock();
    if (running) {
        log(ERROR, QStringLiteral("Trying to delete a running download. Next time abort it before"));
        abort();
    }
    // The run (and a post-processing it started) must not outlive the item,
    // nor may a pool that still holds it start one.
    {
        QMutexLocker locker(&m_runLock);
        // Waits both for a run and for every pool entry counted by enterPool, until leavePool or
        // the end of the run wakes it.
        while (m_running || m_poolCount > 0)
            m_runOver.wait(&m_runLock);
    }

    // A child that is ending may be telling this item so on its own thread:
    // each child is detached under its report lock, which waits for that.
    m_lock.lockForRead();
    // The children are copied and the lock is dropped first. stopReportingTo locks the child
    // before this item, and holding this lock here could deadlock with it.
    const QList<DownloadItemPtr> children = m_children.values();
    m_lock.unlock();
    for (const DownloadItemPtr& child : children) {
        if (child)
            child->stopReportingTo(this);
    }

    // The report lock comes before the item lock, in the same order as addParent and removeParent.
    QMutexLocker reportLocker(&m_reportLock);
    m_lock.lockForWrite();
    m_children.clear();
    // Takes this item out of each parent's children.
    detachAllParents();
    if (m_reply) {
        log(WARNING, QStringLiteral("Deleting a non released response."));
        delete m_reply;
        m_reply = nullptr;
    }
    if (m_output && m_output->isOpen()) {
        log(ERROR, QStringLiteral("Closing a destination file in destructor"));
        // Never completed: a file's partial bytes go.
        if (PartFile* file = partFile())
            file->discard();
        else
            m_output->close();
    }
    // A Device output belongs to the caller.
    if (m_kind != Device)
        delete m_output;
    m_sslConfiguration.reset();
    m_lock.unlock();
    reportLocker.unlock();
    // Emitted after every lock is released, so slots may use the manager freely.
    emit downloadReleased(m_id);
    qDebug() << "destructor DownloadItem OK ID=" << objectName()
             << " URL=" << RepositoryLog::urlText(m_source);
}

// ---- State ----------------------------------------------------------------

bool DownloadItem::isFinishedStatus(DownloadManager::DownloadStatus status)
{
    // Any status other than the four in-progress ones is finished, which includes both Succeeded
    // and every failure.
    return status != DownloadManager::NotStarted && status != DownloadManager::Pending
        && status != DownloadManager::Running && status != DownloadManager::FlashFilePending;
}

bool DownloadItem::isFailedStatus(DownloadManager::DownloadStatus status)
{
    // Failure depends on the enum's numeric order. Any status below NotStarted or above
    // FlashFilePending counts, so where a new status is placed in the enum decides whether it is a
    // failure.
    return status < DownloadManager::NotStarted || status > DownloadManager::FlashFilePending;
}

QString DownloadItem::getLockedDestination() const
{
    QReadLocker locker(&m_lock);
    return m_destination;
}

QString DownloadItem::getLockedUser() const
{
    QReadLocker locker(&m_lock);
    return m_user;
}

DownloadManager::DownloadStatus DownloadItem::getLockedStatus() const
{
    QReadLocker locker(&m_lock);
    return m_status;
}

bool DownloadItem::hasHash() const
{
    QReadLocker locker(&m_lock);
    return m_hasHash;
}

QString DownloadItem::getStatusMessage() const
{
    QReadLocker locker(&m_lock);
    return m_statusMessage;
}

bool DownloadItem::isFinished() const
{
    QReadLocker locker(&m_lock);
    return isFinishedStatus(m_status);
}

void DownloadItem::setExpectedFailure(DownloadManager::DownloadStatus status)
{
    QWriteLocker locker(&m_lock);
    m_expectedFailures.insert(int(status));
}

bool DownloadItem::isExpectedFailure(DownloadManager::DownloadStatus status) const
{
    QReadLocker locker(&m_lock);
    return m_expectedFailures.contains(int(status));
}

bool DownloadItem::hasFailed() const
{
    QReadLocker locker(&m_lock);
    return isFailedStatus(m_status);
}

void DownloadItem::getProgress(quint64* done, quint64* total) const
{
    QReadLocker locker(&m_lock);
    if (done)
        *done = m_doneBytes;
    if (total)
        *total = m_totalBytes;
}

QString DownloadItem::getContentType() const
{
    QReadLocker locker(&m_lock);
    return m_contentType;
}

void DownloadItem::setContentType(const QString& contentType)
{
    QWriteLocker locker(&m_lock);
    m_contentType = contentType;
}

QString DownloadItem::getMd5() const
{
    QReadLocker locker(&m_lock);
    // A hash is given only after success and when one was computed. Otherwise the text is empty.
    return m_status == DownloadManager::Succeeded && m_hasHash ? m_md5Hex : QString();
}

QString DownloadItem::getSha1() const
{
    QReadLocker locker(&m_lock);
    return m_status == DownloadManager::Succeeded && m_hasHash ? m_sha1Hex : QString();
}

void DownloadItem::setStatus(DownloadManager::DownloadStatus status, const QString& message,
                             bool lock)
{
    // The caller passes false when it already holds the write lock, as abort() does.
    if (lock)
        m_lock.lockForWrite();
    const DownloadManager::DownloadStatus old = m_status;
    m_status = status;
    m_finished = isFinishedStatus(status);
    m_statusMessage = message;
    if (lock)
        m_lock.unlock();
    log(TRACE, QStringLiteral("Status changed of ") + objectName() + QStringLiteral(" to ")
                   + QString::number(int(status)));
    const DownloadManager::DownloadId id = m_id;
    // The statusChanged signal is sent through a queued call on this item, with the old and new
    // status captured now, so it arrives after the change has been made.
    QMetaObject::invokeMethod(
        this, [this, id, status, old] { emit statusChanged(id, status, old); },
        Qt::QueuedConnection);
}

void DownloadItem::setDestination(const QString& destination)
{
    m_destination = destination;
    PartFile* file = partFile();
    // The final name follows the destination only while the part file is closed.
    if (file && !file->isOpen())
        file->setFinalName(destination);
}

PartFile* DownloadItem::partFile() const
{
    // File and flash-file items write through the PartFile they made.
    return m_kind == Device ? nullptr : static_cast<PartFile*>(m_output);
}

void DownloadItem::enterPool()
{
    QMutexLocker locker(&m_runLock);
    // Each counted pool entry holds back the destructor until a matching leavePool.
    ++m_poolCount;
}

void DownloadItem::leavePool()
{
    QMutexLocker locker(&m_runLock);
    // Never drops below zero. Every call wakes the waiting destructor so it can check again.
    if (m_poolCount > 0)
        --m_poolCount;
    m_runOver.wakeAll();
}

bool DownloadItem::isRunInProgress() const
{
    QMutexLocker locker(&m_runLock);
    return m_running || m_poolCount > 0;
}

void DownloadItem::stopPostProcessing()
{
    // The flag is set first. The unpacker is then asked to stop under the run lock, so it cannot
    // go away meanwhile, and last the children are aborted.
    m_stopRequested = true;
    {
        QMutexLocker locker(&m_runLock);
        if (m_unpacker)
            m_unpacker->requestStopUnpacking();
    }
    abortChildren();
}

void DownloadItem::setSslConfiguration(const QSslConfiguration& configuration)
{
    // A plain configuration is wrapped into a shared lazy one.
    setSslConfiguration(std::make_shared<RepositorySsl::LazyConfiguration>(configuration));
}

void DownloadItem::setSslConfiguration(std::shared_ptr<RepositorySsl::LazyConfiguration> configuration)
{
    QWriteLocker locker(&m_lock);
    m_sslConfiguration = std::move(configuration);
}

void DownloadItem::setTimeouts(uint64_t p_iStartTimeout, uint64_t p_iPacketTimeout)
{
    m_startTimeout = p_iStartTimeout;
    m_packetTimeout = p_iPacketTimeout;
}

void DownloadItem::sendProgress()
{
    // Values are read under the lock, and the signal is emitted after the lock is released.
    m_lock.lockForRead();
    const DownloadManager::DownloadId id = m_id;
    const quint64 done = m_doneBytes;
    const quint64 total = m_totalBytes;
    m_lock.unlock();
    emit downloadProgress(id, done, total);
}

void DownloadItem::setProgress(quint64 total)
{
    m_lock.lockForWrite();
    m_totalBytes = total;
    const quint64 done = m_doneBytes;
    m_lock.unlock();
    emit downloadProgress(m_id, done, total);
}

bool DownloadItem::retry()
{
    // False when the item has no manager.
    return m_manager && m_manager->retryDownload(m_id);
}

void DownloadItem::abort()
{
    m_lock.lockForWrite();
    // An item that has not started is cancelled right here. Its status is set under the held lock,
    // it is taken from the manager's task list, and downloadFinished is emitted after unlocking,
    // so slots may lock the item.
    if (m_status == DownloadManager::NotStarted || m_status == DownloadManager::Pending) {
        setStatus(DownloadManager::Canceled, QStringLiteral("Download canceled"), false);
        m_lock.unlock();
        if (m_manager)
            m_manager->removeDownloadFromTaskList(this);
        emit downloadFinished(m_id, DownloadManager::Canceled);
        return;
    }
    // A running transfer is ended through its wait; the run aborts the reply
    // on its own thread, where the reply lives, and removes the partial file.
    if (m_status == DownloadManager::Running && m_loop)
        m_loop->exit(1);
    m_lock.unlock();
}

// ---- Links ------------------------------------------------------------------

void DownloadItem::addParent(DownloadItem* parent)
{
    QMutexLocker reportLocker(&m_reportLock);
    m_lock.lockForWrite();
    // Null, self and duplicate parents are ignored.
    if (!parent || parent == this || m_parents.value(parent)) {
        m_lock.unlock();
        return;
    }
    // Locks are taken as report lock, own lock, then parent lock, always child before parent.
    parent->m_lock.lockForWrite();
    m_parents.insert(parent, DownloadItemPtr(parent));
    parent->m_children.insert(this, DownloadItemPtr(this));
    // m_reportTo holds the parents that are told when this item finishes.
    m_reportTo.insert(parent);
    // Connected to this item, which outlives its own signal, rather than to
    // the parent, which another thread may be deleting meanwhile.
    connect(this, &DownloadItem::downloadFinished, this, &DownloadItem::reportToParents,
            Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    parent->m_lock.unlock();
    m_lock.unlock();
    reportLocker.unlock();
    // Emitted after all locks are released.
    emit parent->childDownloadAdded(parent->m_id, m_id);
}

void DownloadItem::addChild(DownloadItem* child)
{
    if (child)
        child->addParent(this);
}

void DownloadItem::detachFromParent(DownloadItem* parent)
{
    // The caller holds both items' write locks. The disconnect drops every connection from this
    // item to the parent.
    if (!m_parents.contains(parent))
        return;
    parent->m_children.remove(this);
    disconnect(this, nullptr, parent, nullptr);
}

void DownloadItem::removeParent(DownloadItem* parent)
{
    QMutexLocker reportLocker(&m_reportLock);
    QWriteLocker locker(&m_lock);
    if (parent && parent != this) {
        QWriteLocker parentLocker(&parent->m_lock);
        detachFromParent(parent);
    }
    // Runs even for a null or self parent, so stale entries are cleared.
    m_parents.remove(parent);
    m_reportTo.remove(parent);
}

void DownloadItem::removeAllParents()
{
    QMutexLocker reportLocker(&m_reportLock);
    QWriteLocker locker(&m_lock);
    detachAllParents();
}

// The caller holds the report lock and the write lock.
void DownloadItem::detachAllParents()
{
    // Each parent is locked after this item's own lock, keeping the child-before-parent order.
    for (const DownloadItemPtr& parent : std::as_const(m_parents)) {
        if (!parent)
            continue;
        QWriteLocker parentLocker(&parent->m_lock);
        detachFromParent(parent);
    }
    m_parents.clear();
    m_reportTo.clear();
}

void DownloadItem::stopReportingTo(DownloadItem* parent)
{
    // Used by a parent's destructor. This waits for a reportToParents in progress to end, and
    // afterwards the parent is no longer reached.
    QMutexLocker reportLocker(&m_reportLock);
    QWriteLocker locker(&m_lock);
    QWriteLocker parentLocker(&parent->m_lock);
    m_reportTo.remove(parent);
    detachFromParent(parent);
}

void DownloadItem::reportToParents()
{
    QMutexLocker reportLocker(&m_reportLock);
    // Runs on the thread that emitted downloadFinished, under the report lock, so no parent can
    // detach until every call has returned.
    for (DownloadItem* parent : std::as_const(m_reportTo))
        parent->onChildComplete();
}
