#include "Cli.h"

#include "DeleteInOwnThread.h"
#include "ExitCodes.h"
#include "Exceptions.h"
#include "FileManager.h"
#include "FlashDevice.h"
#include "FlashManager.h"
#include "MessageHandler.h"
#include "StatusServer.h"

#include <QCoreApplication>
#include <QDebug>
#include <QProcess>

#include <climits>

std::atomic<int> Cli::minuteMs{Cli::MINUTE_MS};


Cli::Cli(QObject* parent, FlashManager* flashManager) : CliRepositoryFlow(parent), flashManager(flashManager)
{
    fileThread.setObjectName(QStringLiteral("Cli file thread"));
    fileThread.start();
    // Devices on the FlashManager's thread hold it too: the last one to let
    // go may be there, while the manager lives in the file thread.
    fileManager = QSharedPointer<FileManager>(new FileManager(&fileThread), &deleteInOwnThread);
    QTimer::singleShot(0, this, &Cli::execInMainEventLoop);
}

Cli::~Cli()
{
    qDebug() << "destructor Cli ...";
    cliTimer.stop();
    fileManager.reset();
    // Clients hear the closing event while the manager still exists.
    delete statusServer;
    statusServer = nullptr;
    // Stops the scan and every worker in the manager's own thread.
    if (flashManager)
        FlashManager::destroyInThread(flashManager, flashManager->thread());
    flashManager = nullptr;
    // A reboot command still running is ended with its process object.
    delete adbRebootProcess;
    delete fastbootRebootProcess;
    fileThread.quit();
    fileThread.wait();
    qDebug() << "destructor Cli OK";
}

void Cli::end(int code)
{
    if (endCode >= 0)
        return;
    endCode = code;
    cliTimer.stop();
    fileManager.reset();
    emit finished(code);
}

void Cli::execInMainEventLoop()
{
    int code = parseCommandLine();
    if (code == GO_ON)
        code = startStatusServer();
    if (code != GO_ON)
        return end(code);
    armTimeout();
    code = prepareFlashFile();
    if (code != GO_ON)
        return end(code);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    connectEngine();
    do_startFlashOfConnectedDevices();
    if (!flashStarted && endCode < 0)
        logLine(INFO, QStringLiteral("Waiting for devices ..."));
}

int Cli::parseCommandLine()
{
    int argc = 0;
    char** argv = nullptr;
    if (!buildArgv(argc, argv))
        return ExitCode::InternalError;
    try {
        parseOptions(argc, argv, options);
    } catch (const MyException& error) {
        const QString message = QString::fromStdString(error.what());
        if (error.exitCode() != 0)
            logLine(ERROR, QStringLiteral("Error %1").arg(message));
        else if (!message.isEmpty())
            logLine(INFO, message);
        return error.exitCode();
    }
    return GO_ON;
}

int Cli::startStatusServer()
{
    if (!options.statusServerEnabled) {
        logLine(DEBUG, QStringLiteral("Status server disabled"));
        return GO_ON;
    }
    // A text that is no address must not become "every interface".
    if (options.statusServerAddress.isNull()) {
        logLine(ERROR, QStringLiteral("Status server failed to initialise : ") + QStringLiteral("invalid listen address"));
        return ExitCode::StatusServerFailed;
    }
    statusServer = new StatusServer(options.statusServerAddress, options.statusServerPort,
                                    options.statusServerMaxClients);
    if (!statusServer->isListening()) {
        logLine(ERROR, QStringLiteral("Status server failed to initialise : ") + statusServer->errorString());
        return ExitCode::StatusServerFailed;
    }
    FlashManager* manager = flashManager;
    statusServer->setFlashManager(manager, [manager] { return manager->devices(); });
    return GO_ON;
}

void Cli::armTimeout()
{
    if (options.timeoutMinutes < 1) {
        logLine(DEBUG, QStringLiteral("CLI Flash timeout not activated"));
        return;
    }
    connect(&cliTimer, &QTimer::timeout, this, &Cli::do_cliTimeout);
    logLine(DEBUG, QStringLiteral("CLI Flash timeout set to %1 min").arg(options.timeoutMinutes));
    // Beyond what the timer can count, the longest period it can.
    const qint64 period = qint64(options.timeoutMinutes) * minuteMs.load();
    cliTimer.start(int(qMin<qint64>(period, INT_MAX)));
}

void Cli::connectEngine()
{
    connect(flashManager, &FlashManager::new_android_device_ready_to_flash, this, &Cli::do_startFlash);
    connect(flashManager, &FlashManager::new_soc_device_ready_to_flash, this, &Cli::do_startFlash);
    connect(this, &Cli::startFlash, this, &Cli::do_startFlash);
    connect(flashManager, &FlashManager::flash_finished, this, &Cli::flash_finished);
}

void Cli::flash_finished(QSharedPointer<FlashDevice> device, QString, int result)
{
    if (device)
        device->setFlashFile(QSharedPointer<FileManager>());
    end(ExitCode::forFlashResult(result));
}

// Flashes still running when the run ends would lose their results and
// leave their tools behind: they are stopped first.
void Cli::stopRunningFlashes()
{
    if (flashManager && flashManager->isFlashInProgress())
        flashManager->do_stop_flash();
}

void Cli::do_cliTimeout()
{
    if (endCode >= 0)
        return;
    logLine(ERROR, QStringLiteral("CLI Flash timeout (> %1 min)").arg(options.timeoutMinutes));
    // The stopped flashes report queued, after the run has ended with 16.
    stopRunningFlashes();
    end(ExitCode::Timeout);
}

void Cli::do_interrupt(int signalNumber)
{
    if (endCode >= 0)
        return;
    logLine(ERROR, QStringLiteral("Interrupted by signal %1").arg(signalNumber));
    // A stopped flash ends the run through flash_finished; a flash that
    // cannot be stopped (a firmware download in the library) does not hold
    // the run: the program's end waits for it.
    if (flashStarted && flashManager && flashManager->isFlashInProgress() && flashManager->do_stop_flash())
        return;
    end(INTERRUPTED_EXIT_CODE);
}
