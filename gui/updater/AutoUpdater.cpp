/*
 * Drives an external updater program from this dialog in two runs: a check, whose exit code
 * decides what the dialog shows, and an update, started from the button. Each run gets a fresh
 * QProcess from newProcess(), which first releases the previous one, so at most one process is
 * connected to the dialog at a time. Standard output is cut into lines and shown in white in the
 * terminal view. Error output is cut into command lines that move the progress bar, set the status
 * text or store a new update address, and lines it does not recognise are shown in red. A silent
 * check opens the dialog only when the program exits normally with code 1, while a non-silent one
 * opens it shortly after the start.
 */
#include "AutoUpdater.h"

#include "AddressText.h"
#include "AppSettings.h"
#include "Constants.h"
#include "MessageHandler.h"
#include "ToolProcess.h"
#include "UpdaterCommand.h"
#include "UpdaterOutput.h"
#include "UserInteraction.h"
#include "ui_CheckForUpdate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QtDebug>

namespace {

// Put into the terminal view before each check run, so the view starts empty on a black
// background.
const QString TERMINAL_START = QStringLiteral("<html><body style=\"background: #000;\">");

// Read from the settings on every call, so an address stored by an Update command is used by the
// next run.
QStringList baseArguments()
{
    return UpdaterCommand::baseArguments(AppSettings::remoteAutoUpdateFile.load());
}

// Passes the numeric value of the current log level on, so the updater logs at the same level as
// this program.
QStringList logLevelArguments()
{
    return {QStringLiteral("--log-level"), QString::number(MessageHandler::instance()->logLevel())};
}

} // namespace

AutoUpdater::AutoUpdater(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui_CheckForUpdate>()), program(defaultUpdaterProgram())
{
    // Only the key press and the timer are wired here; the process signals are wired anew for each
    // run in newProcess() and by its callers.
    ui->setupUi(this);
    // The terminal view starts hidden and the dialog is sized without it.
    ui->textEditUpdate->hide();
    adjustSize();
    setWindowTitle(QCoreApplication::applicationName());
    connect(&checkTimer, &QTimer::timeout, this, &AutoUpdater::checkTimeout);
    connect(ui->update, &QPushButton::clicked, this, &AutoUpdater::do_update);
}

// An updater still running when the dialog goes is stopped: none outlives us.
AutoUpdater::~AutoUpdater()
{
    // Stopped first so checkTimeout() cannot run while the process is being torn down.
    checkTimer.stop();
    if (process) {
        // Disconnected before the kill, so the finished signal the kill causes reaches no slot of
        // a dialog that is being destroyed.
        disconnect(process, nullptr, this, nullptr);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(STOP_WAIT_MS);
        }
        delete process;
    }
}

QString AutoUpdater::defaultUpdaterProgram()
{
    // The tool name joined to the folder of the running executable, so the result is absolute
    // whenever that folder is.
    return QDir(QCoreApplication::applicationDirPath()).filePath(AUTOUPDATER_TOOL_NAME);
}

void AutoUpdater::setUpdaterProgram(const QString& path)
{
    // Not checked here: startProcess() refuses a relative path when a run begins.
    program = path;
}

void AutoUpdater::startCheck(bool silentCheck)
{
    silent = silentCheck;
    // The flag is stored now, but the check runs later from the event loop, so startCheck()
    // returns at once.
    QMetaObject::invokeMethod(this, &AutoUpdater::do_startCheck, Qt::QueuedConnection);
}

QStringList AutoUpdater::checkArguments() const
{
    // The check run passes --check; the log level comes last.
    return baseArguments() + QStringList{QStringLiteral("--log-progress"), QStringLiteral("--check"),
                                         QStringLiteral("--gui")} +
           logLevelArguments();
}

QStringList AutoUpdater::updateArguments() const
{
    // The update run passes --force where the check passes --check, with the log level before the
    // flags.
    return baseArguments() + logLevelArguments() +
           QStringList{QStringLiteral("--log-progress"), QStringLiteral("--force"), QStringLiteral("--gui")};
}

// Kills and releases the previous run; its late signals no longer reach us.
void AutoUpdater::stopProcess()
{
    if (!process)
        return;
    // Without this, the finished signal of the kill would call checkFinished() or
    // procUpdateFinished() for a run that is being dropped.
    disconnect(process, nullptr, this, nullptr);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        // Blocks the GUI thread for at most STOP_WAIT_MS.
        process->waitForFinished(STOP_WAIT_MS);
    }
    process->deleteLater(); // we may be inside one of its signals
    // An empty pointer is what the read slots and checkTimeout() test for "no run".
    process = nullptr;
}

QProcess* AutoUpdater::newProcess()
{
    stopProcess();
    process = new QProcess;
    // Cleared so that a partial line left by the previous run does not become the start of the new
    // run's first line.
    outBuffer.clear();
    errBuffer.clear();
    // Kept apart because the two channels carry different things: free text on standard output,
    // commands on the error output.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // Only the read signals are wired here; each caller adds its own finished handler.
    connect(process, &QProcess::readyReadStandardOutput, this, &AutoUpdater::readProcOutput);
    connect(process, &QProcess::readyReadStandardError, this, &AutoUpdater::readProcMetadata);
    return process;
}

// Only an absolute path is started: a bare name would be looked up in PATH.
bool AutoUpdater::startProcess(const QStringList& arguments)
{
    // Logged before the path test, so a refused program also appears in the log.
    logLine(DEBUG, QStringLiteral("Starting ") + UpdaterOutput::commandText(program, arguments));
    if (!QFileInfo(program).isAbsolute()) {
        logLine(ERROR, QStringLiteral("AutoUpdater: the updater program must be given by an absolute path: ") + program);
        return false;
    }
    // The updater ends with this program like any tool; the installer it
    // starts to replace our files is its own child, which goes on.
    ToolProcess::start(*process, program, arguments);
    // True means only that a start was requested; do_startCheck() then waits for the start, and
    // do_update() learns of a failure through errorOccurred.
    return true;
}

void AutoUpdater::showFinishedProgress()
{
    ui->progressBar->show();
    // A range of 0 to 1 at value 1 draws a full bar, and the empty format hides the percentage.
    ui->progressBar->setMaximum(1);
    ui->progressBar->setValue(1);
    ui->progressBar->setFormat(QString());
}

static void showBusy(QProgressBar* bar)
{
    // The format is restored because showFinishedProgress() cleared it; a later Progress command
    // then shows its percentage.
    bar->setFormat(QStringLiteral("%p%"));
    // A range of 0 to 0 makes QProgressBar show a busy indicator instead of a value.
    bar->setRange(0, 0);
    bar->show();
}

void AutoUpdater::do_startCheck()
{
    showBusy(ui->progressBar);
    ui->info->setText(QStringLiteral("Checking for update, please wait."));
    ui->update->hide();
    // Draws the busy state at once, before waitForStarted() below blocks the GUI thread.
    repaint();

    newProcess();
    // Started before the process; checkTimeout() looks at the process state, so a time-out after a
    // finished check does nothing.
    checkTimer.start(checkTimeoutMs);
    connect(process, &QProcess::finished, this, &AutoUpdater::checkFinished);
    // A non-silent check opens the dialog whatever the result; a silent one waits for
    // checkFinished() to decide.
    if (!silent)
        QTimer::singleShot(OPEN_DELAY_MS, this, &AutoUpdater::do_execDialog);

    const QStringList arguments = checkArguments();
    ui->textEditUpdate->setHtml(TERMINAL_START);
    // Blocks for at most START_WAIT_MS; on success the result arrives later through
    // checkFinished().
    if (startProcess(arguments) && process->waitForStarted(START_WAIT_MS))
        return;
    // Said in the dialog too: a busy bar that never ends would look like a
    // check that hangs.
    logLine(ERROR, QStringLiteral("Cannot start ") + UpdaterOutput::commandText(program, arguments));
    checkTimer.stop();
    showFinishedProgress();
    ui->info->setText(QStringLiteral("Failed to check update"));
}

void AutoUpdater::checkTimeout()
{
    if (!process) {
        logLine(WARNING, QStringLiteral("AutoUpdater: Internal Error, invalid pointer"));
        return;
    }
    // A process that has finished or never started makes the time-out a no-op.
    if (process->state() != QProcess::Running)
        return;
    // A silent check only logs the time-out, so no dialog appears for it.
    if (!silent) {
        showFinishedProgress();
        ui->info->setText(QStringLiteral("Error!\n\nNetwork connection timeout\nPlease check the url of the "
                                         "auto-update xml file in the settings."));
    }
    checkTimer.stop();
    logLine(WARNING, QStringLiteral("AutoUpdater: Network connection timeout, please check the url of the auto-update "
                                "xml file in the settings."));
}

void AutoUpdater::checkFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    ui->update->setEnabled(true);
    showFinishedProgress();
    checkTimer.stop();
    // Flushed before the result is shown, because code 1 appends to the status text, which a final
    // Message command may just have set.
    flushBuffers();
    logLine(DEBUG, QStringLiteral("AutoUpdater exited with status %1 and code %2").arg(int(exitStatus)).arg(exitCode));
    showCheckResult(exitCode, exitStatus);
    // A silent check opens the dialog only for code 1, an available update, and without the
    // progress bar.
    if (exitStatus == QProcess::NormalExit && exitCode == 1 && silent) {
        ui->progressBar->hide();
        QTimer::singleShot(OPEN_DELAY_MS, this, &AutoUpdater::do_execDialog);
    }
}

void AutoUpdater::showCheckResult(int exitCode, QProcess::ExitStatus exitStatus)
{
    // A crash is mapped to -1 and so lands in the default text; for example a normal exit with
    // code 3 gives the download failure text, and a crash with any code gives the general failure
    // text.
    const int code = exitStatus == QProcess::NormalExit ? exitCode : -1;
    if (code == 0 || code == 1) {
        if (code == 0) {
            ui->info->setText(QStringLiteral("Brannox is up to date!"));
            ui->update->setText(QStringLiteral("Download and &re-install latest version"));
        } else {
            // Appended to the current status text, which is the last Message command's text or the
            // "Checking" text.
            ui->info->setText(ui->info->text() + QStringLiteral("\nClick update to download and install the new version."));
            ui->update->setText(QStringLiteral("&Update"));
        }
        ui->update->show();
        logLine(INFO, code == 0 ? QStringLiteral("Brannox is up to date!") : QStringLiteral("Update is available"));
        return;
    }
    QString text;
    switch (code) {
    case 2: text = QStringLiteral("Network is not accessible"); break;
    case 3: text = QStringLiteral("Failed to download remote xml file"); break;
    case 4: text = QStringLiteral("Invalid format of remote xml file"); break;
    default: text = QStringLiteral("Failed to check update"); break;
    }
    ui->info->setText(text);
    ui->update->hide();
    logLine(ERROR, QStringLiteral("AutoUpdater: ") + text);
}

void AutoUpdater::do_update()
{
    ui->progressBar->show();
    ui->textEditUpdate->clear();
    // Disabled until the run finishes or fails to start, so a second update cannot be started over
    // the first.
    ui->update->setEnabled(false);
    const QStringList arguments = updateArguments();

    // Releases the check run's process, so its finished signal cannot call checkFinished() again.
    newProcess();
    showBusy(ui->progressBar);
    connect(process, &QProcess::finished, this, &AutoUpdater::procUpdateFinished);
    // A program that cannot start never finishes: give the button back.
    connect(process, &QProcess::errorOccurred, this, [this, arguments](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        logLine(ERROR, QStringLiteral("Cannot start ") + UpdaterOutput::commandText(program, arguments));
        showFinishedProgress();
        ui->update->setEnabled(true);
    });
    // A relative program path is refused before any start attempt, so errorOccurred never fires
    // for it and the button is given back here.
    if (!startProcess(arguments)) {
        logLine(ERROR, QStringLiteral("Cannot start ") + UpdaterOutput::commandText(program, arguments));
        showFinishedProgress();
        ui->update->setEnabled(true);
    }
}

void AutoUpdater::procUpdateFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // Must come before stopProcess(), which disconnects and drops the process that flushBuffers()
    // reads the last output from.
    flushBuffers();
    stopProcess();
    showFinishedProgress();
    ui->update->setEnabled(true);
    // Any other result leaves the dialog open, with the program's output and the final status on
    // show.
    if (exitStatus != QProcess::NormalExit || exitCode != EXIT_INSTALLER_STARTED)
        return;
    // The dialog is closed before the message, so the message is not shown over it.
    close();
    UserInteraction::information(parentWidget(), QCoreApplication::applicationName(),
                                 QStringLiteral("Brannox installer started, Brannox will be closed by the installer"),
                                 QMessageBox::Ok);
}

void AutoUpdater::do_execDialog()
{
    if (isVisible()) // already open: a second exec() would nest
        return;
    // Runs the dialog modally through the application's interaction layer.
    UserInteraction::current().exec(*this);
}

void AutoUpdater::on_close_clicked()
{
    if (process && process->state() != QProcess::NotRunning) {
        logLine(DEBUG, QStringLiteral("Stopping AutoUpdater process ..."));
        stopProcess();
        logLine(DEBUG, QStringLiteral("AutoUpdater process stopped"));
    }
    stopProcess();
    // Stopping the timer too keeps a time-out from being reported for a check that was closed.
    checkTimer.stop();
}

void AutoUpdater::readProcOutput()
{
    // Output that arrives as the program ends is read by flushBuffers() instead, once the process
    // is no longer running.
    if (!process || process->state() != QProcess::Running)
        return;
    // The chunk joins outBuffer and only the complete lines are shown; a partial line waits for
    // the next chunk.
    showOutputLines(UpdaterOutput::takeLines(outBuffer, UpdaterOutput::chunkText(process->readAllStandardOutput())));
}

void AutoUpdater::readProcMetadata()
{
    if (!process || process->state() != QProcess::Running)
        return;
    runCommands(UpdaterOutput::takeLines(errBuffer, UpdaterOutput::chunkText(process->readAllStandardError())));
}

// The last line of a channel may come without a line end: it is handled when
// the program ends rather than lost.
void AutoUpdater::flushBuffers()
{
    if (process) {
        // Whatever is still unread on both channels is added to the buffers before they are
        // emptied.
        outBuffer += UpdaterOutput::chunkText(process->readAllStandardOutput());
        errBuffer += UpdaterOutput::chunkText(process->readAllStandardError());
    }
    const QString newline = QStringLiteral("\n");
    // Adding a line end turns a remainder into a last line; for example a buffer "Message done"
    // becomes "Message done\n", which yields the line "Message done" and an empty buffer.
    showOutputLines(UpdaterOutput::takeLines(outBuffer, newline));
    runCommands(UpdaterOutput::takeLines(errBuffer, newline));
}

void AutoUpdater::showOutputLines(const QStringList& lines)
{
    for (const QString& line : lines)
        appendTerminal(QStringLiteral("white"), line);
}

void AutoUpdater::runCommands(const QStringList& lines)
{
    QStringList unknown;
    for (const QString& line : lines) {
        const UpdaterOutput::Command command = UpdaterOutput::parseCommand(line);
        // Only lines with a blank can carry an address, and the address's user information is
        // removed before the line is logged.
        if (line.contains(QLatin1Char(' ')))
            qDebug() << "Command:" << AddressText::withoutUserInfo(line);
        switch (command.kind) {
        case UpdaterOutput::Command::Progress:
            // For example "Progress 3 10" shows 30%; a maximum of 0 sets the range 0 to 0 and
            // turns the bar back into a busy indicator.
            ui->progressBar->setRange(0, command.maximum);
            ui->progressBar->setValue(command.value);
            break;
        // Only addresses that passed the https check reach here; the stored address is used by the
        // next run through baseArguments().
        case UpdaterOutput::Command::Update: AppSettings::setRemoteAutoUpdateFile(command.text); break;
        case UpdaterOutput::Command::RefusedUpdate:
            logLine(WARNING, QStringLiteral("AutoUpdater: update address refused, only https addresses are accepted: ") +
                             AddressText::withoutUserInfo(command.text));
            break;
        case UpdaterOutput::Command::Message: ui->info->setText(command.text); break;
        case UpdaterOutput::Command::Ignored: break;
        // Unknown lines are collected and shown in red after the whole batch has been handled.
        case UpdaterOutput::Command::Unknown: unknown.append(line); break;
        }
    }
    for (const QString& line : unknown)
        appendTerminal(QStringLiteral("red"), line);
}

// The program's output is text: escaped before it enters the rich-text view.
void AutoUpdater::appendTerminal(const QString& colour, const QString& line)
{
    // pre-wrap keeps the program's spacing and lets long lines wrap in the view.
    ui->textEditUpdate->append(QStringLiteral("<div style=\"color:%1; white-space:pre-wrap;\">%2</div>")
                                   .arg(colour, line.toHtmlEscaped()));
}

void AutoUpdater::on_checkBoxShowTerminal_toggled(bool)
{
    // Refits the dialog to its contents when the terminal option changes.
    adjustSize();
}

void AutoUpdater::showAndAdjust(QWidget* widget)
{
    widget->show();
    // Lets the show take effect before adjustSize() measures the widget.
    QCoreApplication::processEvents();
    widget->adjustSize();
}

namespace {

// Compares one field of two versions: 1 remote newer, -1 older, 0 equal.
int compareField(const QString& local, const QString& remote)
{
    // toInt() gives 0 for a field that is not a number, so such a field counts as 0; fields
    // compare as numbers, so "10" is newer than "9".
    const int a = local.toInt();
    const int b = remote.toInt();
    return b > a ? 1 : (b < a ? -1 : 0);
}

void debugVersion(const char* what, const QStringList& parts, const QString& build)
{
    qDebug().noquote() << what << QStringLiteral("(%1)").arg(parts.join(QStringLiteral(", "))) << build.toInt();
}

} // namespace

bool AutoUpdater::isNewerVersion(const Version& local, const Version& remote)
{
    const QStringList localParts = local.first.split(QLatin1Char('.'));
    const QStringList remoteParts = remote.first.split(QLatin1Char('.'));
    if (localParts.size() != 3 || remoteParts.size() != 3) {
        qDebug() << "invalid version format";
        return false;
    }
    debugVersion("local version", localParts, local.second);
    debugVersion("remote version", remoteParts, remote.second);
    // The most significant field comes first and the first field that differs decides; for example
    // local 1.2.9 against remote 1.3.0 gives 1 at the second field, so an update is available.
    for (int field = 0; field < 3; ++field) {
        const int order = compareField(localParts.at(field), remoteParts.at(field));
        if (order > 0) {
            qDebug() << "update is available";
            return true;
        }
        if (order < 0) {
            qDebug() << "update is not available";
            return false;
        }
    }
    // With equal version fields the build number decides; a build that is not a number counts as
    // 0.
    return remote.second.toInt() > local.second.toInt();
}
