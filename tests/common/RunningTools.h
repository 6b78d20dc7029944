#pragma once

// The simulated tools that are running now: a call counts from its journal
// start until it ends, and only while its process is listed as running and
// alive (a killed call has a start and no end in the journal).

#include "DeviceLab.h"
#include "ProcessState.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtTest>

namespace RunningTools {

// Process ids of the running calls of the tool whose arguments hold every
// word of `words` (separated by blanks; all calls for an empty text).
inline QList<qint64> pids(const DeviceLab& lab, const QString& tool, const QString& words = QString())
{
    const QList<qint64> alive = lab.runningPids();
    const QStringList wanted = words.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QList<qint64> found;
    for (const QJsonObject& call : lab.calls(tool, false)) {
        if (call.value(QStringLiteral("phase")).toString() != QLatin1String("start"))
            continue;
        const qint64 pid = call.value(QStringLiteral("pid")).toInteger();
        const QJsonArray argv = call.value(QStringLiteral("argv")).toArray();
        bool matches = alive.contains(pid);
        for (const QString& word : wanted)
            matches = matches && argv.contains(word);
        if (matches && !found.contains(pid))
            found << pid;
    }
    return found;
}

// Waits until such a call is listed as running (the test's events flow
// meanwhile); returns its process id, or -1 when none came within the limit.
inline qint64 waitFor(const DeviceLab& lab, const QString& tool, const QString& words = QString(),
                      int timeoutMs = 30000)
{
    qint64 pid = -1;
    const bool listed = QTest::qWaitFor(
        [&] {
            pid = pids(lab, tool, words).value(0, -1);
            return pid > 0;
        },
        timeoutMs);
    return listed ? pid : -1;
}

} // namespace RunningTools
