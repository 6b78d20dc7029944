/*
 * Tracks one tool invocation from construction to end and journals it. start writes a start entry
 * through the World transaction and marks the process as running. end writes an end entry and
 * clears the running mark only when the transaction commits. onAbort hooks undo the flags so a
 * rerun writes again. harnessFailure and finish write straight to state for the case where no
 * transaction will finish the call. The fault helpers add hangs, crashes, delays and holds. Every
 * wait is capped by hangCapMs, which ends the call with DevsimExit::HangCap and throws.
 */
#include "Call.h"

#include "DevsimError.h"
#include "World.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

// Per-thread pointer to the live Call; construction sets it.
thread_local Call* Call::current = nullptr;

Call::Call(const DevsimState& s, const QString& t, const QStringList& a)
    : state(s)
    , tool(t)
    , argv(a)
{
    timer.start();
    startedAt = QDateTime::currentMSecsSinceEpoch();
    current = this;
}

Call::~Call()
{
    // A later Call may already have replaced this one, and its pointer is left alone.
    if (current == this)
        current = nullptr;
}

QJsonObject Call::entry(const QString& phase) const
{
    return QJsonObject{{QStringLiteral("t"), QDateTime::currentMSecsSinceEpoch()},
                       {QStringLiteral("pid"), qint64(::getpid())},
                       {QStringLiteral("tool"), tool},
                       {QStringLiteral("argv"), QJsonArray::fromStringList(argv)},
                       {QStringLiteral("device"), deviceId},
                       {QStringLiteral("fault"), fault.isEmpty() ? QJsonValue() : QJsonValue(fault)},
                       {QStringLiteral("phase"), phase}};
}

void Call::start(World& world, const QString& id, const QJsonObject& f)
{
    deviceId = id;
    fault = f;
    // Device, fault and timing are refreshed on every call, so a rerun after an abort picks up new
    // values. Only the journal entry is written once; pollMs is kept at 10 ms or more.
    hangCapMs = world.configMs(QStringLiteral("hangCapMs"), 600000);
    pollMs = qMax<qint64>(10, world.configMs(QStringLiteral("pollMs"), 100));
    if (started)
        return;
    // A snapshot that is given up for a rerun takes its journal entry along.
    started = true;
    world.onAbort([this] { started = false; });
    state.markRunning(::getpid(), tool, argv);
    markedRunning = true;
    world.journal(entry(QStringLiteral("start")));
}

void Call::end(World& world, int exitCode)
{
    if (!started || ended)
        return;
    ended = true;
    world.onAbort([this] { ended = false; });
    QJsonObject e = entry(QStringLiteral("end"));
    e.insert(QStringLiteral("exit"), exitCode);
    e.insert(QStringLiteral("ms"), timer.elapsed());
    world.journal(e);
    // The running mark is cleared only once the end entry has been committed with it.
    world.onCommit([this] { state.clearRunning(::getpid()); });
}

void Call::once(World& world, const QString& id, const QJsonObject& f, int exitCode)
{
    start(world, id, f);
    end(world, exitCode);
}

void Call::harnessFailure(int exitCode)
{
    // Nothing to do if the call already ended, or if it never reached start.
    if (ended || !markedRunning)
        return;
    // The start entry may have gone with the snapshot that failed.
    if (!started) {
        try {
            // Errors while appending are swallowed, so reporting a harness failure cannot itself
            // throw.
            state.appendCalls({entry(QStringLiteral("start"))});
        } catch (const DevsimError&) {
        }
        started = true;
    }
    finish(exitCode);
}

void Call::finish(int exitCode)
{
    if (!started || ended)
        return;
    ended = true;
    QJsonObject e = entry(QStringLiteral("end"));
    e.insert(QStringLiteral("exit"), exitCode);
    e.insert(QStringLiteral("ms"), timer.elapsed());
    try {
        state.appendCalls({e});
    } catch (const DevsimError&) {
    }
    // Cleared straight away, even if appending the end entry failed.
    state.clearRunning(::getpid());
}

QString Call::faultAction() const
{
    return fault.value(QLatin1String("do")).toString();
}

QString Call::applyCommonFault()
{
    const QString action = faultAction();
    // hang and crash never return; other actions are returned to the caller after any delay or
    // hold.
    if (action == QLatin1String("hang"))
        hang();
    if (action == QLatin1String("crash"))
        crash();
    faultWait();
    return action;
}

bool Call::faultWaits() const
{
    const QString action = faultAction();
    return action == QLatin1String("delay") || action == QLatin1String("hold");
}

void Call::faultWait()
{
    const QString action = faultAction();
    if (action == QLatin1String("delay"))
        sleep(fault.value(QLatin1String("ms")).toInteger());
    else if (action == QLatin1String("hold"))
        holdUntil(fault.value(QLatin1String("until")).toString());
}

void Call::sleep(qint64 ms)
{
    if (ms <= 0)
        return;
    // A wait that would pass the cap sleeps only up to it. For example, with a cap of 600000 ms,
    // 599950 ms elapsed and a 100 ms request, it sleeps 50 ms, records the HangCap end and throws.
    if (timer.elapsed() + ms > hangCapMs) {
        QThread::msleep(qMax<qint64>(0, hangCapMs - timer.elapsed()));
        finish(DevsimExit::HangCap);
        throw DevsimError{DevsimExit::HangCap, QStringLiteral("hang cap reached")};
    }
    QThread::msleep(ms);
}

void Call::hang()
{
    // The cap plus one always passes the cap, so this sleep throws.
    sleep(hangCapMs + 1);
    throw DevsimError{DevsimExit::HangCap, QStringLiteral("hang cap reached")};
}

void Call::holdUntil(const QString& path)
{
    // Without a file to wait for the fault holds until the cap.
    while (path.isEmpty() || !QFileInfo::exists(path))
        sleep(pollMs);
}

void Call::pollUntil(const std::function<bool(World&)>& check)
{
    // Each check runs in its own transaction. Between checks the call sleeps pollMs, so the hang
    // cap bounds the wait.
    for (;;) {
        bool done = false;
        World::transact(state, [&](World& w) { done = check(w); });
        if (done)
            return;
        sleep(pollMs);
    }
}

void Call::crash()
{
    // A zero core limit and the default SIGABRT action make the process die by the abort signal
    // without leaving a core file.
    struct rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}
