#pragma once

#include <QIODevice>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class QProcess;

// The one way the programs start an outside tool (adb, fastboot, heimdall,
// 7z, ping, the flash tool, the updater): a program and an argument list,
// never a shell, and a child that cannot outlive the program that started
// it, however that program ends (a SIGKILL included). A tool left running
// would go on writing to a device or filling a disk that nobody watches.
namespace ToolProcess {

// Starts `program` with `arguments` in `process` (its other settings, such
// as the channel mode or the working folder, are the caller's).
//
// The kernel kills the child when the thread that started it ends, which
// includes the end of the whole program. So start a tool only from a thread
// that lives as long as the tool: the thread that waits for the tool's end
// before it returns, or a long-lived thread (the main thread, a QThread
// whose run() deletes the process before it returns). A tool started from a
// pool job that returns while the tool runs on would be killed when the
// pool retires that thread.
void start(QProcess& process, const QString& program, const QStringList& arguments,
           QIODevice::OpenMode mode = QIODevice::ReadWrite);

// What start() runs in the tool's process between fork and exec: the tool
// is killed when its parent (the thread that started it) ends, and ends at
// once when its parent is no longer `startedBy`, the program that forked
// it: that program died before the tie was made, and the tool belongs to
// another process (pid 1, or a session's subreaper). Only
// async-signal-safe calls: another thread may have held a lock at the fork.
void tieToProgram(pid_t startedBy);

} // namespace ToolProcess
