#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

class QProcess;

namespace AdbTransfer {
struct Command;
}

// Provisions one device: installs every APK, then pushes every data file to
// its destination, one adb command after another on a thread of its own.
// Commands have no time limit; a failed one is logged and the next one runs.
// It reports only through log lines.
//
// Owner (GUI thread): construct, start(); stop() to cancel; wait(); delete
// only after the thread has finished. The destructor refuses nothing, so the
// owner must never delete a running job.
class QAPKThread : public QThread
{
    Q_OBJECT

public:
    QAPKThread(const QString& serial, const QStringList& apkFiles, const QStringList& dataFiles,
               const QStringList& dataDestinations);
    ~QAPKThread() override;

    // Skips every command not yet started and ends the running one: the
    // job's own thread sees the flag within a short slice and kills its adb.
    // Safe from any thread.
    void stop();
    bool stopRequested() const { return stopFlag.load(); }

protected:
    void run() override;

private:
    void runCommands();
    // Runs one adb command and logs its outcome; false when it was skipped,
    // did not start or failed.
    bool runAdb(const AdbTransfer::Command& command);

    const QString serial;
    const QStringList apkFiles;
    const QStringList dataFiles;
    const QStringList dataDestinations;
    // Created by the job's thread on first use, reused for every command,
    // killed and deleted only there.
    QProcess* process = nullptr;
    std::atomic<bool> stopFlag{false};
};
