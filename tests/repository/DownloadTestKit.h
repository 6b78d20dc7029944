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
                changes << qMakePair(int(now), int(before));
            },
            Qt::QueuedConnection);
    }

    bool waitFinished() { return waitFor([this] { return !finished.isEmpty(); }); }
    bool waitStarted() { return waitFor([this] { return started > 0; }); }
    static bool waitFor(const std::function<bool()>& condition)
    {
        return QTest::qWaitFor(condition, EVENT_WAIT_MS);
    }

    int started = 0;
    QList<DownloadManager::DownloadStatus> finished;
    QList<QPair<quint64, quint64>> progress;
    QList<QPair<int, int>> changes; // (new, old)

private:
    QObject m_context;
};

// Runs items as a download manager's pool does: pending, then run() on a
// pool thread.
class ItemRunner
{
public:
    ItemRunner() { m_pool.setMaxThreadCount(4); }
    ~ItemRunner() { m_pool.waitForDone(); }

    void start(DownloadItem* item)
    {
        item->setStatus(DownloadManager::Pending, QStringLiteral("Pending download"));
        m_pool.start(item);
    }

private:
    QThreadPool m_pool;
};
