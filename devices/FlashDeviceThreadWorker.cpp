/*
 * Runs one device's pending crash-log check on its own thread. run() stores check()'s result
 * atomically, and the finished connection made in the constructor re-emits it as
 * pendingLogsChecked. check() returns TOOL_FAILED at the first adb step that fails or times out;
 * otherwise the faultrec output decides.
 */
#include "FlashDeviceThreadWorker.h"

#include "Utils.h"

std::atomic<int> FlashDeviceThreadWorker::rootLimitMs{10000};
std::atomic<int> FlashDeviceThreadWorker::waitForDeviceLimitMs{30000};
std::atomic<int> FlashDeviceThreadWorker::getEventLimitMs{10000};

FlashDeviceThreadWorker::FlashDeviceThreadWorker(const QString& serial, QObject* parent)
    : QThread(parent), m_serial(serial)
{
    // Connected to finished, so the result is read only after run() has stored it.
    connect(this, &QThread::finished, this, [this] { emit pendingLogsChecked(result()); });
}

FlashDeviceThreadWorker::~FlashDeviceThreadWorker()
{
    // Blocks the destructor until run() has returned.
    wait();
}

void FlashDeviceThreadWorker::run()
{
    m_result.store(check());
}

QString FlashDeviceThreadWorker::adb(const QString& arguments, int finishMs, bool* ok) const
{
    return Utils::runAdb(m_serial, arguments, finishMs, true, true, ok);
}

PendingLogs::Result FlashDeviceThreadWorker::check() const
{
    bool ok = false;
    const QString rootAnswer = adb(QStringLiteral("root"), rootLimitMs.load(), &ok);
    if (!ok || PendingLogs::rootFailed(rootAnswer))
        return PendingLogs::TOOL_FAILED;
    // The answer is ignored: only success within the limit matters before querying events.
    adb(QStringLiteral("wait-for-device"), waitForDeviceLimitMs.load(), &ok);
    if (!ok)
        return PendingLogs::TOOL_FAILED;
    const QString events = adb(QStringLiteral("shell faultrec getevent --full -j"), getEventLimitMs.load(), &ok);
    if (!ok)
        return PendingLogs::TOOL_FAILED;
    return PendingLogs::evaluateEvents(events);
}
