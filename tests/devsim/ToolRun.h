#pragma once

// Runs a fake (or real) tool as a child process and collects what it did.

#include <QElapsedTimer>
#include <QThread>

#include <functional>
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

    // A fake under the sanitizers on a loaded machine can take many seconds
    // to start: the limit only ends a tool that hangs.
    static constexpr int kLimitMs = 60000;

    static ToolRun run(const QString& program, const QStringList& args, int limitMs = kLimitMs,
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
        if (!p.waitForStarted(30000))
            return r;
        r.finished = p.waitForFinished(limitMs);
        if (!r.finished) {
            p.kill();
            p.waitForFinished(30000);
        }
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        r.crashed = r.finished && p.exitStatus() == QProcess::CrashExit;
        r.exit = r.finished && !r.crashed ? p.exitCode() : -1;
        return r;
    }

    // For tools that are expected to block: waits until ready(out, err) holds
    // (at most limitMs), then gives the tool settleMs more to return, then
    // kills it. finished tells whether it returned by itself.
    static ToolRun runBlocking(const QString& program, const QStringList& args,
                               const std::function<bool(const QByteArray&, const QByteArray&)>& ready, int limitMs = kLimitMs,
                               int settleMs = 300)
    {
        ToolRun r;
        QProcess p;
        p.start(program, args);
        if (!p.waitForStarted(30000))
            return r;
        QElapsedTimer timer;
        timer.start();
        while (!ready(r.out, r.err) && timer.elapsed() < limitMs && p.state() == QProcess::Running) {
            p.waitForReadyRead(50);
            r.out += p.readAllStandardOutput();
            r.err += p.readAllStandardError();
        }
        r.finished = p.waitForFinished(settleMs);
        if (!r.finished) {
            p.kill();
            p.waitForFinished(30000);
        }
        r.out += p.readAllStandardOutput();
        r.err += p.readAllStandardError();
        r.exit = r.finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return r;
    }
};
