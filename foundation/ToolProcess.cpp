#include "ToolProcess.h"

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace ToolProcess {

void tieToProgram(pid_t startedBy)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the line above sends nothing any more.
    if (::getppid() != startedBy)
        ::_exit(127);
}

void start(QProcess& process, const QString& program, const QStringList& arguments, QIODevice::OpenMode mode)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] { tieToProgram(parent); });
    process.start(program, arguments, mode);
}

} // namespace ToolProcess
