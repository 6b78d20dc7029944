#ifndef BNX_DEVICES_FLASHDEVICETHREADWORKER_H
#define BNX_DEVICES_FLASHDEVICETHREADWORKER_H

#include "PendingLogs.h"

#include <QString>
#include <QThread>

#include <atomic>

// Runs the crash-event check of one Android device on a thread of its own:
// "adb root", "adb wait-for-device", then faultrec's event list. Works on a
// copy of the serial and never touches the device object.
//
// The result stays in the worker. pendingLogsChecked is emitted in the
// thread that owns the worker, after the thread has finished.
class FlashDeviceThreadWorker : public QThread
{
    Q_OBJECT

public:
    // Finish limits of the three adb steps; tests may lower them.
    static std::atomic<int> rootLimitMs;
    static std::atomic<int> waitForDeviceLimitMs;
    static std::atomic<int> getEventLimitMs;

    explicit FlashDeviceThreadWorker(const QString& serial, QObject* parent = nullptr);
    // Waits for the thread: a running thread is never destroyed.
    ~FlashDeviceThreadWorker() override;

    QString serial() const { return m_serial; }
    // PendingLogs::Result; TOOL_FAILED until the check has run.
    int result() const { return m_result.load(); }

signals:
    void pendingLogsChecked(int result);

protected:
    void run() override;

private:
    PendingLogs::Result check() const;
    QString adb(const QString& arguments, int finishMs, bool* ok) const;

    const QString m_serial;
    std::atomic<int> m_result{PendingLogs::TOOL_FAILED};
};

#endif
