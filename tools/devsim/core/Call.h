#pragma once

#include "DevsimState.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QStringList>

#include <functional>

class World;

// One invocation of a fake tool: its journal entries in calls.log, its
// running/<pid> marker, and the bounded blocking it may do between two
// transactions on the world.
class Call
{
public:
    Call(const DevsimState& state, const QString& tool, const QStringList& argv);
    ~Call();

    // Journal phase "start" (written with the world's commit), running/<pid>.
    void start(World& world, const QString& deviceId, const QJsonObject& fault);
    // Journal phase "end" with the world's commit, then the running marker goes.
    void end(World& world, int exitCode);
    // start + end in one go, for calls that block nowhere.
    void once(World& world, const QString& deviceId, const QJsonObject& fault, int exitCode);
    // Journal phase "end" at once.
    void finish(int exitCode);
    // After a harness error: the call's start (if it got that far) and end.
    void harnessFailure(int exitCode);

    // Sleeps outside the lock; longer than the hang cap ends the process (124).
    void sleep(qint64 ms);
    // Blocks until killed, or until the hang cap ends the process (124).
    [[noreturn]] void hang();
    // Blocks until the file at path exists (polled every pollMs), or until
    // the hang cap ends the process (124).
    void holdUntil(const QString& path);
    // Polls the world every pollMs until check() is true; hang cap applies.
    void pollUntil(const std::function<bool(World&)>& check);
    // Dies by a signal (the caller sees a crash).
    [[noreturn]] static void crash();
    // The fault's action ("do"), empty without a fault.
    QString faultAction() const;
    // true for the faults that hold the normal answer back: "delay" (for
    // "ms") and "hold" (until the file "until" exists).
    bool faultWaits() const;
    // Waits as such a fault asks; nothing for any other.
    void faultWait();
    // Carries out the actions every persona treats alike (hang, crash,
    // delay, hold) and returns the action, so the caller handles the rest.
    QString applyCommonFault();

    const DevsimState& state;
    const QString tool;
    const QStringList argv;
    QString deviceId;
    QJsonObject fault;
    qint64 hangCapMs = 600000;
    qint64 pollMs = 100;

    static thread_local Call* current;

private:
    QJsonObject entry(const QString& phase) const;
    QElapsedTimer timer;
    qint64 startedAt = 0;
    bool started = false;
    bool ended = false;
    bool markedRunning = false;
};
