#pragma once

#include "AdbCall.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>

// The wait, after an adb "backup" or "restore" has ended, for the device's
// side of it: reads sys.backup_status every PAUSE_MS while it says
// "running", without blocking the window, and gives up once the deadline
// has passed. finished() carries the last value read (trimmed, lower case;
// empty when a read failed) and whether the deadline ended the wait.
class BackupStatusWait : public QObject
{
    Q_OBJECT

public:
    static constexpr int READ_LIMIT_MS = 10000;
    // Pause after each read, and the longest wait; tests may lower them.
    static std::atomic<int> pauseMs;
    static std::atomic<int> deadlineMs;

    explicit BackupStatusWait(QObject* parent = nullptr);

    void start(const QString& serial);
    // Ends a running wait at once, with an empty status.
    void cancel();
    bool isActive() const { return active; }
    int reads() const { return readCount; }

signals:
    void finished(const QString& status, bool deadlineReached);

private:
    void read();
    void onRead(const AdbOutcome& outcome);
    void afterPause();
    void end(bool deadlineReached);

    AdbCall adb;
    QTimer pause;
    QElapsedTimer clock;
    QString serial;
    QString status;
    int readCount = 0;
    bool active = false;
};
