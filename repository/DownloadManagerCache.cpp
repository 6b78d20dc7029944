// The cache decision before a download: the item's policy and the cache
// manager's answer give either an answer at once or a question, which is
// emitted in the manager's thread while the asking thread waits.

#include "DownloadManager.h"

#include "CacheManager.h"
#include "CustomEventLoop.h"
#include "DownloadItem.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QReadLocker>

#include <climits>

namespace {

const QString IN_CACHE = QStringLiteral("File already in cache");
const QString OUT_OF_DATE = QStringLiteral("File already in cache but out to date");
const QString UP_TO_DATE = QStringLiteral("File already in cache and up to date");

// The code that ends an asking thread's wait once the question was emitted
// (non-zero, so that an end that comes before the wait is not lost).
constexpr int QUESTION_EMITTED = 1;

} // namespace

// One question carried to the manager's thread.
class DownloadManager::DeferredSignal : public QEvent
{
public:
    DeferredSignal(Question question, DownloadActionAnswer* answer, DownloadItem* item,
                   CustomEventLoop* loop, bool multipleFiles)
        : QEvent(QEvent::User), question(question), answer(answer), item(item), loop(loop),
          multipleFiles(multipleFiles)
    {
    }

    const Question question;
    DownloadActionAnswer* const answer;
    const DownloadItemPtr item; // null once the item is gone
    CustomEventLoop* const loop;
    const bool multipleFiles;
};

DownloadManager::Question DownloadManager::chooseQuestion(int behavior, int cacheState,
                                                          QString* message, int* answer) const
{
    switch (cacheState) {
    case CacheManager::NotInCache:
        *answer = Download;
        return nullptr;
    case CacheManager::InCache:
        *message = IN_CACHE;
        if (behavior == UseCacheWhenCurrent)
            return nullptr; // answer 1
        return &DownloadManager::downloadInCacheAction;
    case CacheManager::OutToDate:
        if (behavior == AskForCachedFiles) {
            *message = OUT_OF_DATE;
            return &DownloadManager::downloadOutToDateAction;
        }
        *answer = Download;
        return nullptr;
    case CacheManager::UpToDate:
        *message = UP_TO_DATE;
        if (behavior == UseCacheWhenCurrent)
            return nullptr;
        return &DownloadManager::downloadUpToDateAction;
    default:
        return nullptr; // an unknown state: the cached file is used
    }
}

DownloadManager::Question DownloadManager::decideWithoutCacheManager(int behavior,
                                                                     const QString& destination,
                                                                     QString* cachePath,
                                                                     QString* message,
                                                                     int* answer) const
{
    if (behavior == AlwaysDownload || !QFileInfo(destination).isFile()) {
        *answer = Download;
        return nullptr;
    }
    *cachePath = destination;
    *message = IN_CACHE;
    return &DownloadManager::downloadInCacheAction;
}

int DownloadManager::askCacheAction(DownloadItemPtr& item, bool multipleFiles, QString* cachePath,
                                    QString* message, bool authenticate)
{
    QString localPath;
    QString localMessage;
    cachePath = cachePath ? cachePath : &localPath;
    message = message ? message : &localMessage;
    if (!item)
        return UseCachedFile;

    item->lock().lockForRead();
    const int behavior = item->getBehavior();
    const QString destination = item->getDestination();
    const QString url = item->getSource().toString();
    *message = item->getStatusMessageUnlocked();
    item->lock().unlock();
    *cachePath = destination;
    CacheManager* cacheManager = nullptr;
    {
        QReadLocker locker(&m_tableLock);
        cacheManager = m_cacheManager;
    }

    // The item's lock is not held while the cache manager works: it may
    // create requests of its own on this manager.
    int answer = UseCachedFile;
    Question question = nullptr;
    if (!cacheManager) {
        question = decideWithoutCacheManager(behavior, destination, cachePath, message, &answer);
    } else if (behavior == UseCacheAlways) {
        if (cacheManager->isInCache(url, cachePath))
            *message = IN_CACHE;
        else
            answer = Download;
    } else if (behavior == AlwaysDownload) {
        answer = Download;
    } else if (behavior >= UseCacheWhenCurrent && behavior <= AskForCurrentFiles) {
        const int state = cacheManager->checkCache(url, authenticate, cachePath);
        question = chooseQuestion(behavior, state, message, &answer);
    }
    if (!question)
        return answer;

    // Nobody connected to the question leaves the answer at 1.
    DownloadActionAnswer asked = UseCachedFile;
    CustomEventLoop loop;
    QCoreApplication::postEvent(this, new DeferredSignal(question, &asked, item.data(), &loop,
                                                         multipleFiles),
                                INT_MAX);
    loop.exec();
    return asked;
}

void DownloadManager::customEvent(QEvent* event)
{
    if (event->type() != QEvent::User) {
        QObject::customEvent(event);
        return;
    }
    const auto& deferred = *static_cast<DeferredSignal*>(event);
    // The emission: receivers in other threads are connected blocking-queued,
    // so they have answered when it returns.
    const Question question = deferred.question;
    (this->*question)(deferred.answer, deferred.item.data(), deferred.multipleFiles);
    deferred.loop->quit(QUESTION_EMITTED);
    event->accept();
}
