#include "AdbCall.h"

#include "BackupCommands.h"
#include "LocalWait.h"

#include "ToolProcess.h"
#include "Utils.h"

#include <QProcess>

namespace {
// How long a killed child gets to be reaped.
constexpr int REAP_LIMIT_MS = 5000;
} // namespace

AdbCall::AdbCall(QObject* parent) : QObject(parent)
{
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, this, &AdbCall::onLimit);
}

AdbCall::~AdbCall()
{
    stopChild();
    delete retired;
}

QString AdbCall::commandText() const
{
    return BackupCommands::commandText(Utils::getAdbPath(), arguments);
}

void AdbCall::start(const QStringList& args, int finishLimitMs, bool mergeChannels)
{
    stopChild();
    arguments = args;
    finishMs = finishLimitMs;
    outcome = AdbOutcome();
    active = true;
    process = std::make_unique<QProcess>();
    if (mergeChannels)
        process->setProcessChannelMode(QProcess::MergedChannels);
    connect(process.get(), &QProcess::started, this, &AdbCall::onStarted);
    connect(process.get(), &QProcess::finished, this,
            [this](int code, QProcess::ExitStatus status) { onFinished(code, status); });
    connect(process.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) { onError(e); });
    limit.start(START_LIMIT_MS);
    ToolProcess::start(*process, Utils::getAdbPath(), arguments);
}

AdbOutcome AdbCall::run(const QStringList& args, int finishLimitMs, bool mergeChannels)
{
    AdbOutcome result;
    const QMetaObject::Connection keep =
        connect(this, &AdbCall::done, this, [&result](const AdbOutcome& o) { result = o; });
    waitForSignal(this, &AdbCall::done, [&] { start(args, finishLimitMs, mergeChannels); });
    disconnect(keep);
    return result;
}

void AdbCall::cancel()
{
    if (!active)
        return;
    outcome.cancelled = true;
    stopChild();
    finish();
}

void AdbCall::onStarted()
{
    outcome.started = true;
    limit.stop();
    if (finishMs >= 0)
        limit.start(finishMs);
    emit started();
}

void AdbCall::onFinished(int exitCode, int exitStatus)
{
    if (!active)
        return;
    outcome.exitCode = exitCode;
    outcome.crashed = exitStatus != QProcess::NormalExit;
    outcome.output = Utils::outputText(process->readAll());
    finish();
}

void AdbCall::onError(int error)
{
    // A crash or a read error is followed by finished(); a start failure is not.
    if (error == QProcess::FailedToStart && active)
        finish();
}

void AdbCall::onLimit()
{
    if (!active)
        return;
    outcome.timedOut = true;
    stopChild();
    finish();
}

void AdbCall::finish()
{
    limit.stop();
    active = false;
    const AdbOutcome result = outcome;
    emit done(result);
}

void AdbCall::stopChild()
{
    limit.stop();
    if (!process)
        return;
    // Our own reports of the killed child are not wanted: the caller hears
    // of the end through finish().
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(REAP_LIMIT_MS);
    }
    // This may run inside one of the process's own signals (a new start
    // from a done() receiver): the object goes once control has left it.
    delete retired;
    retired = process.release();
    retired->deleteLater();
}
