#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QWaitCondition>

#include <functional>

// Brings a worker's message-box request into the thread the relay lives in
// (the window's) and keeps the worker waiting until the receivers of
// boxRequested have returned there (the box was shown and closed). The
// wait is the relay's own, not a blocking connection, so it can be given
// up: shut-down cancels every pending request before it waits for the
// workers, and a stopped worker stops waiting.
class MessageBoxRelay : public QObject
{
    Q_OBJECT

public:
    using StopTest = std::function<bool()>;

    // How often a waiting worker looks at its stop test.
    static constexpr int STOP_POLL_MS = 100;

    MessageBoxRelay();
    ~MessageBoxRelay() override;

    // From a worker thread: emits boxRequested(text) in the relay's thread
    // and returns when its receivers have returned, when the request was
    // cancelled, or when `stopped` turns true. In the relay's own thread it
    // emits at once.
    void ask(const QString& text, const StopTest& stopped = {});

    // Answers every pending request without showing it; later requests
    // return at once.
    void cancelAll();

    // Requests asked and not answered yet.
    int pendingCount() const;

signals:
    void boxRequested(QString text);

private:
    struct Request
    {
        QString text;
        bool done = false;
    };

    void present(const QSharedPointer<Request>& request);
    void settle(const QSharedPointer<Request>& request);

    mutable QMutex lock;
    QWaitCondition answered;
    QList<QSharedPointer<Request>> pending;
    bool closed = false;
};
