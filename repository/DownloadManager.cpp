// The download manager's life (threads, pools, TLS set-up, destruction) and
// its lookups.

#include "DownloadManager.h"

#include "DownloadItem.h"
#include "RepositoryLog.h"
#include "RepositorySsl.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QReadLocker>
#include <QSslCertificate>
#include <QWriteLocker>

#include <mutex>

using RepositoryLog::log;

namespace {

// Certificates built into the program (none today: the setting
// ArtifactoryCaFiles names extra authorities).
const QString BUILT_IN_CERTIFICATES = QStringLiteral(":/ssl");

QList<QSslCertificate> builtInCertificates()
{
    QList<QSslCertificate> certificates;
    QDirIterator it(BUILT_IN_CERTIFICATES, {QStringLiteral("*.crt"), QStringLiteral("*.pem")},
                    QDir::Files);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString path = info.canonicalFilePath();
        const QString suffix = QLatin1Char('.') + info.completeSuffix().toLower();
        if (suffix != QLatin1String(".crt") && suffix != QLatin1String(".pem")) {
            qWarning() << "Unrecognized format of certificate" << path;
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning() << "Fail to open" << path << ":" << file.errorString();
            continue;
        }
        const QSslCertificate certificate(&file, QSsl::Pem);
        file.close();
        if (certificate.isNull()) {
            qWarning() << "Fail to load" << path;
            continue;
        }
        certificates << certificate;
        qDebug() << path << " certificate loaded";
    }
    return certificates;
}

// The configuration handed to the items: the system authorities, those of
// the ArtifactoryCaFiles setting, then those built into the program.
QSslConfiguration buildSslConfiguration()
{
    QSslConfiguration configuration = RepositorySsl::configuration();
    qDebug() << configuration.caCertificates().size() << "system certificates";
    const QList<QSslCertificate> builtIn = builtInCertificates();
    if (!builtIn.isEmpty())
        configuration.setCaCertificates(configuration.caCertificates() + builtIn);
    return configuration;
}

} // namespace

// The SSL configuration is not built here: buildSslConfiguration runs only when the shared lazy
// holder is first asked for it. A threadsPerPool of 0 gives each pool QThread::idealThreadCount(),
// so on an 8-core machine both pools get 8 threads each.
DownloadManager::DownloadManager(quint8 threadsPerPool)
    : m_sslConfiguration(std::make_shared<RepositorySsl::LazyConfiguration>(&buildSslConfiguration))
{
    registerMetaTypes();
    const int threads = threadsPerPool == 0 ? QThread::idealThreadCount() : threadsPerPool;
    m_normalPool.setMaxThreadCount(threads);
    m_priorityPool.setMaxThreadCount(threads);
    m_managerThread.setObjectName(QStringLiteral("DownloadManager"));
    m_itemThread.setObjectName(QStringLiteral("DownloadItems"));
    m_managerThread.start();
    m_itemThread.start();
    // The move comes last, after both threads have started. From here on, the events posted to the
    // manager (the cache questions and its queued slots) are handled in m_managerThread, not in
    // the constructing thread.
    moveToThread(&m_managerThread);
}

DownloadManager::~DownloadManager()
{
    qDebug() << "destructor DownloadManager ...";
    // Destruction from either thread the manager started would end in waiting on the calling
    // thread itself at the quit-and-wait steps below.
    if (QThread::currentThread() == &m_managerThread || QThread::currentThread() == &m_itemThread)
        log(FATAL, QStringLiteral("A download manager is destroyed from its own thread"));

    // No further run starts; what was queued is withdrawn and what runs is
    // aborted before the pools are awaited: a stalled transfer without a
    // time-out would otherwise keep the program from ending.
    m_normalPool.setMaxThreadCount(0);
    m_priorityPool.setMaxThreadCount(0);
    cancelAllDownloads();
    m_normalPool.waitForDone();
    m_priorityPool.waitForDone();

    for (;;) {
        DownloadItemPtr lowest;
        {
            QReadLocker locker(&m_tableLock);
            if (m_itemsById.isEmpty())
                break;
            // The lowest id is picked under the read lock, and the lock is dropped before the
            // release. releaseDownload takes the table lock itself, and an item is deleted with no
            // manager lock held.
            lowest = m_itemsById.first();
        }
        // The id is read before the release, because after it the QPointer may read null.
        const DownloadId id = lowest ? lowest->getId() : 0;
        releaseDownload(lowest);
        // A release that was refused must not keep the loop going.
        QWriteLocker locker(&m_tableLock);
        if (m_itemsById.value(id) == lowest.data())
            m_itemsById.remove(id);
    }
    {
        QWriteLocker locker(&m_tableLock);
        m_itemsById.clear();
    }

    // The threads are stopped only after every item is gone, since items are deleted in
    // m_itemThread, whose event loop must still run during the releases above.
    m_managerThread.quit();
    m_itemThread.quit();
    m_managerThread.wait();
    m_itemThread.wait();
    qDebug() << "destructor DownloadManager OK";
}

void DownloadManager::registerMetaTypes()
{
    // The registration runs once per process, even when managers and items on several threads call
    // this at the same moment.
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<DownloadManager::DownloadId>("DownloadManager::DownloadId");
        qRegisterMetaType<DownloadManager::DownloadStatus>("DownloadManager::DownloadStatus");
        qRegisterMetaType<DownloadManager::DownloadActionAnswer>(
            "DownloadManager::DownloadActionAnswer");
        qRegisterMetaType<DownloadManager::DownloadActionAnswer*>(
            "DownloadManager::DownloadActionAnswer*");
        qRegisterMetaType<DownloadBehavior>("DownloadBehavior");
        qRegisterMetaType<DownloadItemPtr>("DownloadItemPtr");
        qRegisterMetaType<DownloadItem*>("DownloadItem*");
        qRegisterMetaType<uint64_t>("uint64_t");
    });
}

void DownloadManager::setCacheManager(CacheManager* cacheManager)
{
    QWriteLocker locker(&m_tableLock);
    // The table lock guards the cache manager pointer because askCacheAction reads it under that
    // lock from other threads.
    m_cacheManager = cacheManager;
}

void DownloadManager::setMaxThreadCount(quint8 count)
{
    m_normalPool.setMaxThreadCount(count);
}

void DownloadManager::setMaxPriorityThreadCount(quint8 count)
{
    m_priorityPool.setMaxThreadCount(count);
}

void DownloadManager::setTimeouts(uint64_t p_iStartTimeout, uint64_t p_iPacketTimeout)
{
    // prepareItem copies these values into each item created afterwards, and the signal hands them
    // to whoever is connected to it.
    m_startTimeout = p_iStartTimeout;
    m_packetTimeout = p_iPacketTimeout;
    emit timeoutsChanged(p_iStartTimeout, p_iPacketTimeout);
}

// ---- Lookups ------------------------------------------------------------------

DownloadItemPtr DownloadManager::getDownload(DownloadId id) const
{
    QReadLocker locker(&m_tableLock);
    // An unknown id gives a null pointer.
    return DownloadItemPtr(m_itemsById.value(id));
}

QList<DownloadItemPtr> DownloadManager::getDownloads() const
{
    QReadLocker locker(&m_tableLock);
    QList<DownloadItemPtr> items;
    items.reserve(m_itemsById.size());
    // QMap iterates in ascending key order, which is what makes the list run in increasing id
    // order.
    for (DownloadItem* item : m_itemsById)
        items << DownloadItemPtr(item);
    return items;
}

DownloadManager::DownloadId DownloadManager::getDownloadId(const QUrl& url) const
{
    QReadLocker locker(&m_tableLock);
    // The key is the URL text stored by registerItem. Device items are not in this table, so their
    // URLs give 0.
    const DownloadItem* item = m_itemsByUrl.value(url.toString());
    return item ? item->getId() : 0;
}

QString DownloadManager::destinationKey(const QString& path)
{
    // An empty path stays empty, so it never matches a registered key. Otherwise, for example,
    // "dl/../dl/a.bin" with /tmp as the working directory becomes "/tmp/dl/a.bin".
    return path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

DownloadItemPtr DownloadManager::findByDestination(const QString& path) const
{
    QReadLocker locker(&m_tableLock);
    return DownloadItemPtr(m_itemsByDestination.value(destinationKey(path)));
}

bool DownloadManager::isDownloading(const QString& path) const
{
    QReadLocker locker(&m_tableLock);
    DownloadItem* item = m_itemsByDestination.value(destinationKey(path));
    if (!item)
        return false;
    // The item's lock is taken while the table lock is held, which is the lock order this class
    // keeps.
    QReadLocker itemLocker(&item->lock());
    const DownloadStatus status = item->getStatus();
    return status == Pending || status == Running;
}

quint64 DownloadManager::getActiveDownloadCount() const
{
    QReadLocker locker(&m_tableLock);
    quint64 count = 0;
    for (DownloadItem* item : m_itemsById) {
        QReadLocker itemLocker(&item->lock());
        const DownloadStatus status = item->getStatus();
        // Only items not yet finished count: 501, 502 and 503. Every end state is left out.
        if (status == NotStarted || status == Pending || status == Running)
            ++count;
    }
    return count;
}

bool DownloadManager::isOwnItem(const DownloadItem* item) const
{
    // A null item is never counted as the manager's own.
    return item && item->getManager() == this;
}
