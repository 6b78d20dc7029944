// Starts the tool named on its command line (program, then its arguments)
// through the programs' shared tool start, prints the tool's pid on a line
// of its own, and waits until it is killed.

#include "ToolProcess.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    if (arguments.isEmpty())
        return 2;
    QProcess tool;
    const QString program = arguments.takeFirst();
    ToolProcess::start(tool, program, arguments);
    if (!tool.waitForStarted(60000))
        return 3;
    std::printf("%lld\n", static_cast<long long>(tool.processId()));
    std::fflush(stdout);
    return application.exec();
}
