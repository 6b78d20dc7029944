#pragma once

// Runs a fake (or real) tool as a child process and collects what it did.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

struct ToolRun
{
    QByteArray out;
    QByteArray err;
    int exit = -1;
    bool finished = false;   // false: still running at the limit (then killed)
    bool crashed = false;

    static ToolRun run(const QString& program, const QStringList& args, int limitMs = 20000,
                       const QStringList& extraEnv = {})
    {
        ToolRun r;
        QProcess p;
        if (!extraEnv.isEmpty()) {
            QStringList env = QProcess::systemEnvironment();
            env += extraEnv;
            p.setEnvironment(env);
        }
        p.start(program, args);
        if (!p.waitForStarted(5000))
            return r;
        r.finished = p.waitForFinished(limitMs);
        if (!r.finished) {
            p.kill();
            p.waitForFinished(5000);
        }
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        r.crashed = r.finished && p.exitStatus() == QProcess::CrashExit;
        r.exit = r.finished && !r.crashed ? p.exitCode() : -1;
        return r;
    }
};
