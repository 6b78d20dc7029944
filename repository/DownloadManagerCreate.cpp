// Creating, numbering and registering download items, and relaying their
// signals under the manager's name.

#include "DownloadManager.h"

#include "DownloadItem.h"
#include "RepositoryLog.h"
#include "RepositoryPaths.h"

#include <QReadLocker>
#include <QWriteLocker>

#include <new>

using RepositoryLog::log;

namespace {

const QString NO_MEMORY = QStringLiteral("No enough memory to start doanload");
const QString SAME_ID =
    QStringLiteral("Strange, two downloads with the same ID : impossible in normal usage");

} // namespace

// Ids start at 1 and grow under the write lock, so no item ever gets 0, and the 0 returned by
// getDownloadId means that no item was found.
DownloadManager::DownloadId DownloadManager::takeNextId()
{
    QWriteLocker locker(&m_tableLock);
    return m_nextId++;
}

void DownloadManager::prepareItem(DownloadItem* item)
{
    // The item object lives in the item thread, where its own events run and where it is later
    // deleted.
    item->moveToThread(&m_itemThread);
    item->setSslConfiguration(m_sslConfiguration);
    item->setTimeouts(m_startTimeout, m_packetTimeout);
    // Auto-deletion is turned off because items are deleted only through the manager's release,
    // not at the end of a pool run.
    item->setAutoDelete(false);
}

void DownloadManager::connectRelays(DownloadItem* item)
{
    // Direct connections make each relay run in the emitting thread, at the moment the item emits,
    // with the item still alive. Nothing is queued through the manager's thread.
    constexpr auto direct = Qt::DirectConnection;
    connect(item, &DownloadItem::downloadWaiting, this, &DownloadManager::downloadWaiting, direct);
    connect(item, &DownloadItem::downloadStarted, this, &DownloadManager::downloadStarted, direct);
    connect(item, &DownloadItem::downloadProgress, this, &DownloadManager::downloadProgress, direct);
    connect(item, &DownloadItem::downloadReleased, this, &DownloadManager::downloadReleased, direct);
    connect(item, &DownloadItem::downloadFinished, this, &DownloadManager::downloadFinished, direct);
    const auto progress = [this] { onDownloadProgress(); };
    const auto done = [this](DownloadId id, DownloadStatus) { onDownloadDone(id); };
    // Device items get the same hooks as file items, minus the flash-file one. Here the done
    // handler is connected before the progress handler, and direct slots run in connection order.
    // In both cases the manager's downloadFinished relay, connected earlier, runs first.
    if (item->getKind() == DownloadItem::Device) {
        connect(item, &DownloadItem::downloadFinished, this, done, direct);
        connect(item, &DownloadItem::downloadProgress, this, progress, direct);
        connect(item, &DownloadItem::downloadFinished, this, progress, direct);
        connect(item, &DownloadItem::downloadWaiting, this, progress, direct);
        return;
    }
    connect(item, &DownloadItem::downloadProgress, this, progress, direct);
    connect(item, &DownloadItem::downloadFinished, this, progress, direct);
    connect(item, &DownloadItem::downloadWaiting, this, progress, direct);
    connect(item, &DownloadItem::downloadFinished, this, done, direct);
    // Only flash-file items relay childDownloadsFinished, under the name flashFileCompleted.
    if (item->getKind() == DownloadItem::FlashFile)
        connect(item, &DownloadItem::childDownloadsFinished, this,
                &DownloadManager::flashFileCompleted, direct);
}

// The item is made ready (thread, TLS, time-outs, relays) before it is
// registered: once listed, any thread may start it.
bool DownloadManager::registerItem(DownloadItem* item)
{
    prepareItem(item);
    connectRelays(item);
    QWriteLocker locker(&m_tableLock);
    // A duplicate id only arises if an id did not come from takeNextId. The new item is deleted
    // after the lock is released, since receivers of its last signals may take the table lock, and
    // callers then return failure or a null pointer.
    if (m_itemsById.contains(item->getId())) {
        locker.unlock();
        delete item;
        log(FATAL, SAME_ID);
        return false;
    }
    m_itemsById.insert(item->getId(), item);
    // Device items are kept only by id, so findByDestination and getDownloadId never return them.
    // An empty destination, such as that of a refused flash file, is left out of the destination
    // table. A repeated destination or URL replaces the earlier entry there, while the earlier
    // item stays registered by id.
    if (item->getKind() != DownloadItem::Device) {
        const QString key = destinationKey(item->getDestination());
        if (!key.isEmpty())
            m_itemsByDestination.insert(key, item);
        m_itemsByUrl.insert(item->getSource().toString(), item);
    }
    return true;
}

bool DownloadManager::createDownload(bool flashFile, const QUrl& source,
                                     const QHostAddress& serverIP, const QString& destination,
                                     const QString& user, const QString& password,
                                     DownloadBehavior behavior, DownloadItemPtr* item)
{
    // The id is taken first; the item is made without the lock held, since
    // an item without an address looks its host up.
    const DownloadId id = takeNextId();
    const DownloadItem::DownloadKind kind = flashFile ? DownloadItem::FlashFile : DownloadItem::File;
    // The nothrow new gives null instead of throwing when memory runs out. The id already taken is
    // then simply skipped.
    auto* created = new (std::nothrow)
        DownloadItem(this, kind, serverIP, source, destination, user, password, id, behavior);
    if (!created) {
        log(FATAL, NO_MEMORY);
        return false;
    }
    if (!registerItem(created))
        return false;
    // The out parameter is optional. Registration has happened either way.
    if (item)
        *item = created;
    return true;
}

DownloadItemPtr DownloadManager::downloadSimpleFile(const QUrl& source, const QHostAddress& serverIP,
                                                    QIODevice* destination)
{
    return downloadSimpleFile(source, serverIP, destination, QString(), QString());
}

DownloadItemPtr DownloadManager::downloadSimpleFile(const QUrl& source, const QHostAddress& serverIP,
                                                    QIODevice* destination, const QString& user,
                                                    const QString& password)
{
    // A null device is refused before any id is taken.
    if (!destination)
        return DownloadItemPtr();
    const DownloadId id = takeNextId();
    auto* created =
        new (std::nothrow) DownloadItem(this, serverIP, source, destination, user, password, id);
    if (!created) {
        log(FATAL, NO_MEMORY);
        return DownloadItemPtr();
    }
    if (!registerItem(created))
        return DownloadItemPtr();
    // The announcement comes only after registration, so its receivers can already find the item
    // by id.
    emit downloadCreated(id);
    return DownloadItemPtr(created);
}

DownloadItemPtr DownloadManager::downloadSimpleFile(const QUrl& source, const QHostAddress& serverIP,
                                                    const QFile& destination,
                                                    DownloadBehavior downloadBehavior)
{
    return downloadSimpleFile(source, serverIP, destination, QString(), QString(), downloadBehavior);
}

DownloadItemPtr DownloadManager::downloadSimpleFile(const QUrl& source, const QHostAddress& serverIP,
                                                    const QFile& destination, const QString& user,
                                                    const QString& password,
                                                    DownloadBehavior downloadBehavior)
{
    DownloadItemPtr item;
    // QFile::fileName() is the path as given, relative or absolute. registerItem keys it through
    // destinationKey.
    if (!createDownload(false, source, serverIP, destination.fileName(), user, password,
                        downloadBehavior, &item))
        return DownloadItemPtr();
    emit downloadCreated(item->getId());
    return item;
}

DownloadItemPtr DownloadManager::downloadFlashFile(const QUrl& source, const QHostAddress& serverIP,
                                                   const QDir& destination,
                                                   DownloadBehavior downloadBehavior)
{
    return downloadFlashFile(source, serverIP, destination, QString(), QString(), downloadBehavior);
}

DownloadItemPtr DownloadManager::downloadFlashFile(const QUrl& source, const QHostAddress& serverIP,
                                                   const QDir& destination, const QString& user,
                                                   const QString& password,
                                                   DownloadBehavior downloadBehavior)
{
    // For example, "/repo/fw/image.bin" gives the parts "repo", "fw" and "image.bin", and the name
    // "image.bin". A path of "/" or "" gives no parts at all.
    const QStringList parts = source.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString name = parts.isEmpty() ? QString() : parts.last();
    // A name from the server becomes a local file only when it stays in the
    // destination folder.
    const bool safe = parts.isEmpty() || RepositoryPaths::isSafeName(name);
    // An unsafe name leaves the path empty. A URL with no parts maps to the destination folder
    // itself.
    const QString path = !safe ? QString()
        : parts.isEmpty()      ? destination.absolutePath()
                               : RepositoryPaths::localPath(destination.absolutePath(), name);
    if (!path.isEmpty()) {
        QReadLocker locker(&m_tableLock);
        // An item already registered for this destination is reused: only its behavior changes,
        // the new source and credentials are not used, and downloadCreated is sent again with the
        // old id. The item's write lock is taken under the table read lock, keeping the lock
        // order.
        if (DownloadItem* existing = m_itemsByDestination.value(destinationKey(path))) {
            {
                QWriteLocker itemLocker(&existing->lock());
                existing->setBehavior(downloadBehavior);
            }
            const DownloadId id = existing->getId();
            const DownloadItemPtr found(existing);
            // The table lock is released before the emission, so receivers of downloadCreated may
            // take it themselves.
            locker.unlock();
            emit downloadCreated(id);
            return found;
        }
    }

    DownloadItemPtr item;
    if (!createDownload(true, source, serverIP, path, user, password, downloadBehavior, &item))
        return DownloadItemPtr();
    // Each refused request still yields a registered item, holding InvalidRequest and its message,
    // and it is returned without downloadCreated. The checks run in this order: no path parts, an
    // unsafe name, then a name without a dot.
    if (parts.isEmpty()) {
        item->setStatus(InvalidRequest, QStringLiteral("Unable to download a folder"));
        return item;
    }
    if (!safe || path.isEmpty()) {
        log(ERROR, QStringLiteral("Refused to download %1: its name would leave the folder %2")
                       .arg(RepositoryLog::urlText(source), destination.absolutePath()));
        item->setStatus(InvalidRequest, QStringLiteral("Unable to download a file whose name leaves its folder"));
        return item;
    }
    // For example, "/repo/fw/" and "/repo/fw" both give the name "fw", which has no dot and is
    // refused as a folder or a file without an extension.
    if (!name.contains(QLatin1Char('.'))) {
        item->setStatus(InvalidRequest,
                        QStringLiteral("Unable to download a folder or a file without extension"));
        return item;
    }
    emit downloadCreated(item->getId());
    return item;
}
