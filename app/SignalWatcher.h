#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a queued signal of the main thread (the
// handler only writes the number to a pipe). One per process; the default
// actions come back when it is destroyed.
class SignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

    bool isActive() const { return notifier != nullptr; }

signals:
    void signalReceived(int signalNumber);

private slots:
    void readSignal();

private:
    static void handler(int signalNumber);

    QSocketNotifier* notifier = nullptr;
    static int pipeFds[2];
};
