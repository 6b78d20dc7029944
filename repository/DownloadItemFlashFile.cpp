// A flash file once its bytes are on disk (or once it was taken from the
// cache), in status 505: an archive is unpacked beside itself, a flash.xml
// brings every file it names as a child download of the same server,
// credentials and cache policy. The flash file completes (504) once every
// child has finished; a failed child does not fail it.

#include "DownloadItem.h"

#include "AppSettings.h"
#include "FileManager.h"
#include "RepositoryLog.h"
#include "RepositoryPaths.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QReadLocker>
#include <QWriteLocker>

using RepositoryLog::log;

namespace {

// decideChild: the child is gone, or changed while its question was open.
constexpr int CHILD_LEFT_ALONE = -1;

} // namespace

struct DownloadItem::ChildPlan
{
    QUrl url;
    QString destination;
};

void DownloadItem::onDownloadFlashFileDone()
{
    log(TRACE, QStringLiteral("Flash file download succeed"));
    m_lock.lockForWrite();
    if (m_status != DownloadManager::FlashFilePending) {
        m_lock.unlock();
        return;
    }
    log(TRACE, QStringLiteral("Post processing download ..."));
    const QString name = QFileInfo(m_destination).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    m_lock.unlock();

    if (suffix == QLatin1String("zip"))
        unpackArchive();
    else if (suffix == QLatin1String("xml"))
        fetchFlashFileChildren();
    else
        endPostProcessing(DownloadManager::InvalidFlashFile,
                          QStringLiteral("Invalid flash file ") + RepositoryLog::urlText(m_source));
}

void DownloadItem::endPostProcessing(DownloadManager::DownloadStatus status, const QString& message)
{
    setStatus(status, message);
    emit downloadFinished(m_id, status);
}

// ---- Archive ----------------------------------------------------------------

void DownloadItem::unpackArchive()
{
    m_lock.lockForRead();
    const QFileInfo archive(m_destination);
    // An archive fetched anew may have changed: none of the old one's files
    // may stay beside its own. One taken from the cache unpacks as it did.
    const ArchiveUnpacker::Target place =
        m_bytesFromServer ? ArchiveUnpacker::Target::Replace : ArchiveUnpacker::Target::Merge;
    m_lock.unlock();
    const QString folder = archive.absolutePath();
    if (!QFileInfo(folder).isWritable()) {
        log(ERROR, QStringLiteral("You must have write permission to the output directory ") + folder);
        endPostProcessing(DownloadManager::OutputError,
                          QStringLiteral("Fail to write in the output directory ") + folder);
        return;
    }
    if (!AppSettings::downloadOnly) {
        // The flash-file model's unpack: its checks on the archive's entries,
        // links and free space apply, and a stop kills 7z.
        FileManager unpacker;
        {
            QMutexLocker locker(&m_runLock);
            m_unpacker = m_stopRequested ? nullptr : &unpacker;
        }
        const bool unpacked = !m_stopRequested && unpacker.unzipWith7z(archive.absoluteFilePath(), place);
        {
            QMutexLocker locker(&m_runLock);
            m_unpacker = nullptr;
        }
        if (m_stopRequested)
            setStatus(DownloadManager::Canceled, QStringLiteral("Download aborted"));
        else if (!unpacked)
            setStatus(DownloadManager::OutputError, QStringLiteral("Fail to unzip"));
    }
    // An archive has no children: this completes it, or reports its failure.
    onChildComplete();
}

// ---- flash.xml ----------------------------------------------------------------

void DownloadItem::fetchFlashFileChildren()
{
    const QString invalid = QStringLiteral("Invalid flash file ") + RepositoryLog::urlText(m_source);
    QStringList names;
    if (!FileManager::getFlashFileNames(getLockedDestination(), names)) {
        log(TRACE, invalid);
        endPostProcessing(DownloadManager::InvalidFlashFile, invalid);
        return;
    }
    QList<ChildPlan> plans;
    if (!planChildren(names, &plans)) {
        endPostProcessing(DownloadManager::InvalidFlashFile, invalid);
        return;
    }

    m_lock.lockForWrite();
    DownloadBehavior policy = m_behavior;
    m_listingChildren = true;
    m_lock.unlock();
    QList<DownloadItemPtr> startList;
    bool canceled = false;
    for (const ChildPlan& plan : std::as_const(plans)) {
        if (m_stopRequested)
            break;
        bool mustStart = false;
        const DownloadItemPtr child = findOrCreateChild(plan, policy, &mustStart);
        if (!child)
            continue;
        addChild(child);
        if (!mustStart)
            continue;
        const int answer = decideChild(child, &policy);
        if (answer == CHILD_LEFT_ALONE)
            continue;
        if (answer == DownloadManager::CancelDownload) {
            canceled = true;
            break;
        }
        if (answer != DownloadManager::UseCachedFile && answer != DownloadManager::UseCachedFileAlways)
            startList << child;
    }

    if (canceled || m_stopRequested) {
        setStatus(DownloadManager::Canceled, canceled
                                                 ? QStringLiteral("Dependencies download canceled")
                                                 : QStringLiteral("Download aborted"));
        // Children that will not run end now, so that no download is left
        // waiting for a start that never comes.
        for (const DownloadItemPtr& child : std::as_const(startList)) {
            if (child)
                child->abort();
        }
    } else {
        // Queued together once the whole list is known, so they run in
        // parallel; the flash file completes from the last child's end.
        for (const DownloadItemPtr& child : std::as_const(startList)) {
            if (child)
                m_manager->restartDecidedDownload(child);
        }
    }
    m_lock.lockForWrite();
    m_listingChildren = false;
    m_lock.unlock();
    onChildComplete();
}

bool DownloadItem::planChildren(const QStringList& names, QList<ChildPlan>* plans)
{
    const QString sourcePath = m_source.path(QUrl::FullyDecoded);
    const QString urlFolder = sourcePath.left(sourcePath.lastIndexOf(QLatin1Char('/')) + 1);
    const QString destination = getLockedDestination();
    const QString localFolder = destination.left(destination.lastIndexOf(QLatin1Char('/')) + 1);
    for (const QString& name : names) {
        // The same checks for the URL and the local path: the name must stay
        // inside both folders.
        const QString local = RepositoryPaths::localPath(localFolder, name);
        if (local.isEmpty()) {
            log(ERROR, QStringLiteral("Invalid flash file %1: the file name \"%2\" would leave its folder")
                           .arg(RepositoryLog::urlText(m_source), name));
            return false;
        }
        QUrl url = m_source;
        // Decoded mode: a "%" of the name is a plain character, never an escape.
        url.setPath(urlFolder + name, QUrl::DecodedMode);
        plans->append({url, local});
    }
    return true;
}

DownloadItemPtr DownloadItem::findOwnChild(const QString& destination, bool* mustStart) const
{
    m_lock.lockForRead();
    const QList<DownloadItemPtr> children = m_children.values();
    m_lock.unlock();
    for (const DownloadItemPtr& child : children) {
        if (!child)
            continue;
        QReadLocker childLocker(&child->m_lock);
        if (child->m_destination == destination) {
            *mustStart = isFinishedStatus(child->m_status);
            return child;
        }
    }
    return DownloadItemPtr();
}

DownloadItemPtr DownloadItem::findOrCreateChild(const ChildPlan& plan, DownloadBehavior policy,
                                                bool* mustStart)
{
    DownloadItemPtr child = findOwnChild(plan.destination, mustStart);
    if (!child) {
        child = m_manager->findByDestination(plan.destination);
        if (child == this || (child && child->getKind() != File)) {
            // Only plain files are children: a flash file linked to another
            // could close a circle of parents.
            log(WARNING, QStringLiteral("%1 is not downloaded again for %2")
                             .arg(plan.destination, RepositoryLog::urlText(m_source)));
            return DownloadItemPtr();
        }
        if (child) {
            QReadLocker childLocker(&child->m_lock);
            const DownloadManager::DownloadStatus status = child->m_status;
            *mustStart = status < DownloadManager::Pending
                || (status == DownloadManager::Succeeded && policy > UseCacheWhenCurrent)
                || status > DownloadManager::Succeeded;
        }
    }
    if (child) {
        QWriteLocker childLocker(&child->m_lock);
        child->setBehavior(policy);
        return child;
    }

    m_lock.lockForRead();
    const QHostAddress serverAddress = m_serverAddress;
    const QString user = m_user;
    const QString password = m_password;
    m_lock.unlock();
    DownloadItemPtr created;
    if (!m_manager->createDownload(false, plan.url, serverAddress, plan.destination, user, password,
                                   policy, &created))
        return DownloadItemPtr();
    // A file fetched with the flash file's credentials asks for new ones
    // where the flash file does.
    connect(created, &DownloadItem::authentificationFailed, this,
            &DownloadItem::authentificationFailed, Qt::DirectConnection);
    *mustStart = true;
    return created;
}

int DownloadItem::decideChild(const DownloadItemPtr& child, DownloadBehavior* policy)
{
    child->m_lock.lockForRead();
    const bool authenticate = !child->m_user.isEmpty();
    const DownloadManager::DownloadStatus asked = child->m_status;
    child->m_lock.unlock();
    QString cachePath;
    QString message;
    DownloadItemPtr question = child;
    const int answer = m_manager->askCacheAction(question, true, &cachePath, &message, authenticate);
    if (!child)
        return CHILD_LEFT_ALONE;

    QWriteLocker childLocker(&child->m_lock);
    // Cancelled while its question was open: it has reported its end.
    if (child->m_status != asked)
        return CHILD_LEFT_ALONE;
    switch (answer) {
    case DownloadManager::CancelDownload:
        log(INFO, RepositoryLog::urlText(child->m_source) + QStringLiteral(" download canceled"));
        child->setStatus(DownloadManager::Canceled, QStringLiteral("Download canceled by the user"),
                         false);
        break;
    case DownloadManager::UseCachedFileAlways:
        if (*policy == AskForCachedFiles)
            *policy = UseCacheAlways;
        else if (*policy == AskForCurrentFiles)
            *policy = UseCacheWhenCurrent;
        child->setBehavior(*policy);
        [[fallthrough]];
    case DownloadManager::UseCachedFile:
        log(INFO, QStringLiteral("Flash file already downloaded in ") + cachePath);
        child->setDestination(cachePath);
        child->setStatus(DownloadManager::Succeeded, message, false);
        break;
    case DownloadManager::DownloadAlways:
        if (*policy == AskForCachedFiles || *policy == AskForCurrentFiles)
            *policy = AlwaysDownload;
        child->setBehavior(*policy);
        [[fallthrough]];
    case DownloadManager::Download:
        log(INFO, QStringLiteral("Start child download ") + RepositoryLog::urlText(child->m_source));
        break;
    default:
        break;
    }
    return answer;
}

// ---- Completion -----------------------------------------------------------------

void DownloadItem::onChildComplete()
{
    m_lock.lockForWrite();
    const DownloadManager::DownloadStatus status = m_status;
    if (status == DownloadManager::FlashFilePending && m_listingChildren) {
        m_lock.unlock();
        return; // the end of the listing checks again
    }
    if (status == DownloadManager::FlashFilePending) {
        bool allFinished = true;
        // A child in the list is alive: its destructor leaves the list under
        // this item's lock.
        for (const DownloadItemPtr& child : std::as_const(m_children)) {
            if (!child)
                continue; // a child that is gone counts as finished
            allFinished = allFinished && child->m_finished;
        }
        if (!allFinished) {
            m_lock.unlock();
            return;
        }
        if (m_stopRequested) {
            // Stopped by a release or a cancel-all: its files did not all come.
            setStatus(DownloadManager::Canceled, QStringLiteral("Download aborted"), false);
            m_lock.unlock();
            emit downloadFinished(m_id, DownloadManager::Canceled);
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
