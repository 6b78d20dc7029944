#include "OsFlashOutput.h"

namespace OsFlashOutput {

namespace {

Verdict failure(LOGLEVEL level, const QString& text)
{
    return Verdict{false, level, text};
}

Verdict success(const Run& run)
{
    return Verdict{true, DEBUG,
                   QStringLiteral("\"%1\" returns: \n%2").arg(run.commandText, run.output.trimmed())};
}

QString failedText(const Run& run)
{
    return QStringLiteral("Failed to execute \"%1\": \n%2").arg(run.commandText, run.output.trimmed());
}

// A reboot returns before the device answers, so fastboot may print no
// OKAY for it. Only an argument (not an image path) counts as a reboot.
bool asksForReboot(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (argument.startsWith(QLatin1String("reboot")))
            return true;
    }
    return false;
}

Verdict judgeFastboot(const Run& run)
{
    if (run.exitCode != 0)
        return failure(WARNING, failedText(run));
    if (asksForReboot(run.arguments) || run.output.contains(QLatin1String("OKAY")))
        return success(run);
    return failure(WARNING, failedText(run));
}

// Older adb exits with 0 whatever the command did, so its text decides; from
// Android 7 on, adb also returns the command's own exit code, and a failure
// such as "rm: /data/x: Permission denied" names neither word.
Verdict judgeAdb(const Run& run)
{
    if (run.exitCode == 0 && run.output.isEmpty())
        return Verdict{true, DEBUG, QStringLiteral("\"%1\": message is empty").arg(run.commandText)};
    const bool reportsError = run.exitCode != 0 ||
                              run.output.contains(QLatin1String("failed"), Qt::CaseInsensitive) ||
                              run.output.contains(QLatin1String("error"), Qt::CaseInsensitive);
    if (!reportsError)
        return success(run);
    const bool removesMissingFile =
        run.argumentText.contains(QLatin1String("shell rm")) &&
        run.output.trimmed().toLower().contains(QLatin1String("no such file or directory"));
    if (removesMissingFile)
        return Verdict{true, WARNING, failedText(run)};
    return failure(ERROR, failedText(run));
}

Verdict judgeOther(const Run& run)
{
    if (run.exitCode != 0) {
        return failure(WARNING, QStringLiteral("Failed to execute \"%1\" errorCode=%2 : \n%3")
                                    .arg(run.commandText, QString::number(run.exitCode), run.output.trimmed()));
    }
    return success(run);
}

} // namespace

Verdict judge(const Run& run)
{
    // A tool killed by a signal has not done its work, whatever it printed.
    if (run.exitStatus == QProcess::CrashExit) {
        return failure(WARNING, QStringLiteral("Failed to execute \"%1\" (the tool crashed): \n%2")
                                    .arg(run.commandText, run.output.trimmed()));
    }
    switch (run.tool) {
    case OsFlashCommand::Tool::Fastboot:
        return judgeFastboot(run);
    case OsFlashCommand::Tool::Adb:
        return judgeAdb(run);
    default:
        return judgeOther(run);
    }
}

} // namespace OsFlashOutput
