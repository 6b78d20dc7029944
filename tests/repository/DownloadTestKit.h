/*
 * Helpers for download tests. ItemEvents and ManagerEvents record an item's or a manager's signals
 * through queued connections to a private context object, so every record is made in the thread
 * that built the recorder, and only while that thread runs its event loop. The wait methods run
 * that loop through QTest::qWaitFor for up to EVENT_WAIT_MS. ItemRunner schedules items the way a
 * manager's pool does. FakeCacheManager gives scripted cache answers and records calls under a
 * mutex. QuestionAnswerer answers the manager's blocking questions from its own thread.
 * flashXmlNaming and makeZipArchive build inputs for the tests.
 */
#pragma once

#include "DownloadItem.h"

#include <QCoreApplication>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTest>
#include <QThreadPool>

// Generous limit of every wait for a download event.
constexpr int EVENT_WAIT_MS = 30000;

// An item's signals, received queued in the test thread, in order.
class ItemEvents
{
public:
    // Each connection has m_context as its receiver, so Qt drops it when this object is destroyed.
    // Being queued, a signal is only recorded when the test thread processes events, even if the
    // item emits from that same thread.
    explicit ItemEvents(DownloadItem* item)
    {
        QObject::connect(item, &DownloadItem::downloadStarted, &m_context,
                         [this](DownloadManager::DownloadId) { ++started; }, Qt::QueuedConnection);
        QObject::connect(
            item, &DownloadItem::downloadFinished, &m_context,
            [this](DownloadManager::DownloadId, DownloadManager::DownloadStatus status) {
                finished << status;
            },
            Qt::QueuedConnection);
        QObject::connect(
            item, &DownloadItem::downloadProgress, &m_context,
            [this](DownloadManager::DownloadId, quint64 done, quint64 total) {
                progress << qMakePair(done, total);
            },
            Qt::QueuedConnection);
        QObject::connect(
            item, &DownloadItem::statusChanged, &m_context,
            [this](DownloadManager::DownloadId, DownloadManager::DownloadStatus now,
                   DownloadManager::DownloadStatus before) {
                // Both statuses are stored as plain ints, in the order (new, old).
                changes << qMakePair(int(now), int(before));
            },
            Qt::QueuedConnection);
    }

    // Returns true as soon as at least one finished status has been delivered, and false once
    // EVENT_WAIT_MS has passed without one.
    bool waitFinished() { return waitFor([this] { return !finished.isEmpty(); }); }
    bool waitStarted() { return waitFor([this] { return started > 0; }); }
    // Static so that ManagerEvents can reuse it. qWaitFor processes events between polls, and that
    // processing is what delivers the queued lambdas that fill the lists.
    static bool waitFor(const std::function<bool()>& condition)
    {
        return QTest::qWaitFor(condition, EVENT_WAIT_MS);
    }

    // These are read directly by tests. They are only written by lambdas that run in the test
    // thread, so no lock is needed.
    int started = 0;
    QList<DownloadManager::DownloadStatus> finished;
    QList<QPair<quint64, quint64>> progress;
    QList<QPair<int, int>> changes; // (new, old)

private:
    // Declared after the lists, so it is destroyed before them. Its connections are therefore gone
    // before the storage they append to.
    QObject m_context;
};

// Runs items as a download manager's pool does: pending, then run() on a
// pool thread.
class ItemRunner
{
public:
    // Up to four items run at once.
    ItemRunner() { m_pool.setMaxThreadCount(4); }
    // Blocks until every run() started here has returned, so no item is still running on a pool
    // thread once the runner is gone.
    ~ItemRunner() { m_pool.waitForDone(); }

    void start(DownloadItem* item)
    {
        // The status is set before the item is queued, matching the order the manager uses.
        item->setStatus(DownloadManager::Pending, QStringLiteral("Pending download"));
        // Counted in a pool as the manager counts it: the item's destructor
        // then waits until run() has returned, not only until its work ended.
        item->enterPool();
        // The pool takes the item as a QRunnable. Whether the pool deletes it after run() depends
        // on the item's autoDelete setting, which this code does not change.
        m_pool.start(item);
    }

private:
    QThreadPool m_pool;
};

// ---- The download manager ----------------------------------------------------

#include "CacheManager.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QThread>

// A manager's signals, received queued in the test thread, in order.
class ManagerEvents
{
public:
    using Id = DownloadManager::DownloadId;
    using Status = DownloadManager::DownloadStatus;

    // Uses the same pattern as ItemEvents: queued lambdas on a private context, so each list fills
    // in the test thread in the order the signals arrive.
    explicit ManagerEvents(DownloadManager* manager)
    {
        const auto queued = Qt::QueuedConnection;
        QObject::connect(manager, &DownloadManager::downloadCreated, &m_context,
                         [this](Id id) { created << id; }, queued);
        QObject::connect(manager, &DownloadManager::downloadWaiting, &m_context,
                         [this](Id id) { waiting << id; }, queued);
        QObject::connect(manager, &DownloadManager::downloadStarted, &m_context,
                         [this](Id id) { started << id; }, queued);
        QObject::connect(manager, &DownloadManager::downloadFinished, &m_context,
                         [this](Id id, Status status) { finished << qMakePair(id, status); }, queued);
        QObject::connect(manager, &DownloadManager::downloadReleased, &m_context,
                         [this](Id id) { released << id; }, queued);
        QObject::connect(manager, &DownloadManager::downloadsCompleted, &m_context,
                         [this] { ++completed; }, queued);
        QObject::connect(manager, &DownloadManager::flashFileCompleted, &m_context,
                         [this](Id id) { flashFiles << id; }, queued);
        QObject::connect(
            manager, &DownloadManager::globalDownloadProgress, &m_context,
            [this](quint64 doneBytes, quint64 totalBytes, quint64 doneFiles, quint64 totalFiles) {
                // Each entry holds four numbers, in this order: done bytes, total bytes, done
                // files, total files.
                global << QList<quint64>{doneBytes, totalBytes, doneFiles, totalFiles};
            },
            queued);
    }

    // The statuses reported for one download, in order.
    QList<Status> finishedOf(Id id) const
    {
        QList<Status> statuses;
        // Scans every recorded pair. A download that finishes twice, for example after a retry,
        // therefore yields two statuses, in arrival order.
        for (const auto& [finishedId, status] : finished) {
            if (finishedId == id)
                statuses << status;
        }
        return statuses;
    }
    bool waitFinished(Id id) const
    {
        // The condition rescans the whole list on each poll. It becomes true with the first status
        // delivered for this id.
        return ItemEvents::waitFor([&] { return !finishedOf(id).isEmpty(); });
    }

    QList<Id> created;
    QList<Id> waiting;
    QList<Id> started;
    QList<QPair<Id, Status>> finished;
    QList<Id> released;
    QList<Id> flashFiles;
    QList<QList<quint64>> global;
    int completed = 0;

private:
    QObject m_context;
};

// A cache manager with scripted answers; it records every call (from any
// thread).
class FakeCacheManager : public CacheManager
{
public:
    // One recorded call. The authenticate flag is always false for isInCache calls.
    struct Call
    {
        QString operation; // "checkCache" or "isInCache"
        QString url;
        bool authenticate = false;
    };

    // The answer for URLs that match no suffix set with setStateFor.
    void setState(CacheState state)
    {
        QMutexLocker locker(&m_lock);
        m_state = state;
    }
    // The state of the URLs that end with this text (before the default).
    void setStateFor(const QString& urlEnd, CacheState state)
    {
        QMutexLocker locker(&m_lock);
        m_states.insert(urlEnd, state);
    }
    void setInCache(bool inCache)
    {
        QMutexLocker locker(&m_lock);
        m_inCache = inCache;
    }
    // Written to the cache-path argument; empty leaves it as the caller set it.
    void setCachePath(const QString& path)
    {
        QMutexLocker locker(&m_lock);
        m_cachePath = path;
    }
    // Returns a copy made under the lock, so the test can read it while pool threads are still
    // calling in.
    QList<Call> calls() const
    {
        QMutexLocker locker(&m_lock);
        return m_calls;
    }

    // Records the call before answering, so every call is counted whatever the outcome.
    CacheState checkCache(const QString& url, bool authenticate, QString* localPath) override
    {
        QMutexLocker locker(&m_lock);
        m_calls.append({QStringLiteral("checkCache"), url, authenticate});
        if (!m_cachePath.isEmpty())
            *localPath = m_cachePath;
        // Suffixes are tried in QMap key order, and the first match wins. For example, with ".bin"
        // and "x.bin" both set, ".../x.bin" gets the ".bin" state, because '.' sorts before 'x'.
        for (auto it = m_states.cbegin(); it != m_states.cend(); ++it) {
            if (url.endsWith(it.key()))
                return it.value();
        }
        return m_state;
    }
    // Answers the same for every URL, apart from the optional path written back.
    bool isInCache(const QString& url, QString* localPath) override
    {
        QMutexLocker locker(&m_lock);
        m_calls.append({QStringLiteral("isInCache"), url, false});
        if (!m_cachePath.isEmpty())
            *localPath = m_cachePath;
        return m_inCache;
    }

private:
    // Mutable so that the const calls() can still lock it.
    mutable QMutex m_lock;
    // Unless set otherwise, every URL reports NotInCache.
    CacheState m_state = NotInCache;
    QMap<QString, CacheState> m_states;
    bool m_inCache = false;
    QString m_cachePath;
    QList<Call> m_calls;
};

// Answers the manager's cache questions from a thread of its own (as the
// window's repository tab does from the window's thread), connected
// blocking-queued; records which question came, in order.
class QuestionAnswerer : public QObject
{
    Q_OBJECT

public:
    // The object is moved to m_thread and that thread is started before the connections are made.
    // With this object as receiver and BlockingQueuedConnection, each emitting thread waits until
    // the slot has run in m_thread, so the answer is written before emit returns. The manager must
    // not emit these signals from m_thread itself, because a blocking queued connection to the
    // same thread deadlocks.
    explicit QuestionAnswerer(DownloadManager* manager, int answer) : m_answer(answer)
    {
        moveToThread(&m_thread);
        m_thread.start();
        const auto blocking = Qt::BlockingQueuedConnection;
        connect(manager, &DownloadManager::downloadInCacheAction, this,
                &QuestionAnswerer::onInCache, blocking);
        connect(manager, &DownloadManager::downloadOutToDateAction, this,
                &QuestionAnswerer::onOutToDate, blocking);
        connect(manager, &DownloadManager::downloadUpToDateAction, this,
                &QuestionAnswerer::onUpToDate, blocking);
    }
    // Stops the event loop and joins the thread before the recorded lists and the lock are
    // destroyed.
    ~QuestionAnswerer() override
    {
        m_thread.quit();
        m_thread.wait();
    }

    QStringList questions() const
    {
        QMutexLocker locker(&m_lock);
        return m_questions;
    }
    QList<bool> multipleFlags() const
    {
        QMutexLocker locker(&m_lock);
        return m_multiple;
    }
    // The threads the questions were answered in.
    QSet<QThread*> answeringThreads() const
    {
        QMutexLocker locker(&m_lock);
        return m_threads;
    }
    // Lets a test check that answeringThreads() holds only this thread.
    QThread* ownThread() { return &m_thread; }

private slots:
    void onInCache(DownloadManager::DownloadActionAnswer* answer, DownloadItem* item, bool multiple)
    {
        record(QStringLiteral("in cache"), answer, item, multiple);
    }
    void onOutToDate(DownloadManager::DownloadActionAnswer* answer, DownloadItem* item, bool multiple)
    {
        record(QStringLiteral("out of date"), answer, item, multiple);
    }
    void onUpToDate(DownloadManager::DownloadActionAnswer* answer, DownloadItem* item, bool multiple)
    {
        record(QStringLiteral("up to date"), answer, item, multiple);
    }

private:
    // Records, for example, "in cache a.bin" for an item whose source file name is a.bin. A null
    // item gives the question followed by a bare space. The fixed m_answer is written through the
    // pointer as a DownloadActionAnswer.
    void record(const QString& question, DownloadManager::DownloadActionAnswer* answer,
                DownloadItem* item, bool multiple)
    {
        QMutexLocker locker(&m_lock);
        m_questions << question + QLatin1Char(' ') + (item ? item->getSource().fileName() : QString());
        m_multiple << multiple;
        // Being a set, it keeps each answering thread once, however many questions came.
        m_threads.insert(QThread::currentThread());
        *answer = DownloadManager::DownloadActionAnswer(m_answer);
    }

    QThread m_thread;
    const int m_answer;
    mutable QMutex m_lock;
    QStringList m_questions;
    QList<bool> m_multiple;
    QSet<QThread*> m_threads;
};

// A flash.xml that names these image files.
inline QByteArray flashXmlNaming(const QStringList& names)
{
    // The result always holds the XML header, the flashfile element and the fastboot id. An empty
    // list gives a flash file with no file elements.
    QByteArray xml = "<?xml version=\"1.0\"?>\n<flashfile version=\"1.0\">\n  <id>fastboot</id>\n";
    // Each name becomes one SYSTEM file element. Names are escaped first, so "a&b.img" is written
    // as "a&amp;b.img".
    for (const QString& name : names)
        xml += "  <file TYPE=\"SYSTEM\"><name>" + name.toHtmlEscaped().toUtf8() + "</name></file>\n";
    xml += "</flashfile>\n";
    return xml;
}

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>

// A zip archive of these files (name to bytes), made with the real 7z in a
// fresh folder; empty when 7z fails.
inline QByteArray makeZipArchive(const QString& folder, const QMap<QString, QByteArray>& files)
{
    // The folder is wiped first so that an archive.zip left by an earlier call is not updated by
    // 7z's "a" command.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    // File names are given relative to the working directory, so the archive entries carry the
    // map's keys as their paths.
    QStringList arguments{QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("archive.zip")};
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        writeTestFile(folder + QLatin1Char('/') + it.key(), it.value());
        arguments << it.key();
    }
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.start(QStringLiteral("7z"), arguments);
    // Returns empty if 7z cannot start, runs longer than 60 seconds or exits with a non-zero code.
    if (!zip.waitForFinished(60000) || zip.exitCode() != 0)
        return QByteArray();
    QFile archive(folder + QStringLiteral("/archive.zip"));
    // Also returns empty if the archive cannot be opened.
    return archive.open(QIODevice::ReadOnly) ? archive.readAll() : QByteArray();
}
