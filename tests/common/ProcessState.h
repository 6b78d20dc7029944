#pragma once

// Whether a process a test started (or saw started) still runs, read from
// /proc. A zombie has ended: it only waits for its parent to collect its
// exit status, so it counts as gone.

#include <QFile>
#include <QString>

namespace RunningTools {

// True while a process of that id exists and is not a zombie.
inline bool running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) state ...": the name may hold blanks and parentheses.
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return false;
    const QByteArray state = text.mid(close + 2, 1);
    return state != "Z" && state != "X";
}

// True once the process of a valid id has ended (gone, or a zombie); never
// for an id that names no process a test could have started (0 or less).
inline bool ended(qint64 pid)
{
    return pid > 0 && !running(pid);
}

} // namespace RunningTools
