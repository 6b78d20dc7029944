#include "ToolProcess.h"

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace ToolProcess {

namespace {

// Runs in the child between fork and exec, where only async-signal-safe
// calls are allowed (no allocation: another thread may have held the
// allocator's lock at the fork).
void dieWithParent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the line above sends nothing any more: the
    // child now belongs to another process.
    if (::getppid() != parent)
        ::_exit(127);
}

} // namespace

void start(QProcess& process, const QString& program, const QStringList& arguments, QIODevice::OpenMode mode)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] { dieWithParent(parent); });
    process.start(program, arguments, mode);
}

} // namespace ToolProcess
