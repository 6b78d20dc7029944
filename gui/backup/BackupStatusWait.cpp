/*
 * Polls the device's backup status over adb without blocking the window. start() issues a read,
 * and each answer starts the single-shot pause. afterPause() then either ends the wait or reads
 * again. The active flag is shared by every path: once it is false, a late done() from a cancelled
 * read is dropped and no new pause or read begins.
 */
#include "BackupStatusWait.h"

#include "BackupCommands.h"

std::atomic<int> BackupStatusWait::pauseMs{2000};
std::atomic<int> BackupStatusWait::deadlineMs{180000};

BackupStatusWait::BackupStatusWait(QObject* parent) : QObject(parent)
{
    pause.setSingleShot(true);
    connect(&pause, &QTimer::timeout, this, &BackupStatusWait::afterPause);
    connect(&adb, &AdbCall::done, this, &BackupStatusWait::onRead);
}

void BackupStatusWait::start(const QString& deviceSerial)
{
    serial = deviceSerial;
    status = BackupCommands::STATUS_RUNNING;
    readCount = 0;
    active = true;
    // The deadline is measured from here, so it covers every read and pause since start(), not
    // just the last one.
    clock.start();
    read();
}

void BackupStatusWait::cancel()
{
    if (!active)
        return;
    active = false; // the cancelled read's done() is ignored
    pause.stop();
    adb.cancel();
    status.clear();
    end(false);
}

void BackupStatusWait::read()
{
    ++readCount;
    adb.start(BackupCommands::readStatusArguments(serial), READ_LIMIT_MS, false);
}

void BackupStatusWait::onRead(const AdbOutcome& outcome)
{
    if (!active)
        return;
    // A read that failed counts as an empty value: the property is unknown.
    status = outcome.succeeded() ? BackupCommands::statusValue(outcome.output) : QString();
    // Every read, failed or not, is followed by the pause; only afterPause() decides whether to
    // stop.
    pause.start(pauseMs.load());
}

void BackupStatusWait::afterPause()
{
    if (!BackupCommands::statusStillRunning(status)) {
        end(false);
        return;
    }
    // Checked after the status, so a read that no longer says running ends the wait as not timed
    // out, even if it arrives just past the deadline.
    if (clock.hasExpired(deadlineMs.load())) {
        end(true);
        return;
    }
    read();
}

void BackupStatusWait::end(bool deadlineReached)
{
    active = false;
    emit finished(status, deadlineReached);
}
