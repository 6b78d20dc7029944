#include "Brannox.h"

#include "AppSettings.h"
#include "Artifactory.h"
#include "BrannoxVersion.h"
#include "Cli.h"
#include "Constants.h"
#include "ExitCodes.h"
#include "FlashDevice.h"
#include "FlashLogger.h"
#include "FlashManager.h"
#include "FlashManagerApplication.h"
#include "GlobalValues.h"
#include "MessageHandler.h"
#include "StatusServer.h"
#include "Utils.h"
#include "EngineCall.h"

#include <QDir>
#include <QHostAddress>
#include <QNetworkInterface>

#include <QDateTime>
#include <QDebug>
#include <QNetworkReply>

#include <cstdio>

namespace {

constexpr int ADB_VERSION_TIMEOUT_MS = 1000;

WindowFrontEnd::Factory& windowFactory()
{
    static WindowFrontEnd::Factory factory;
    return factory;
}

// An interface that is up and not the loopback one.
bool isNetworkAvailable()
{
    for (const QNetworkInterface& entry : QNetworkInterface::allInterfaces()) {
        const auto flags = entry.flags();
        if (flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning)
            && !flags.testFlag(QNetworkInterface::IsLoopBack))
            return true;
    }
    return false;
}

// The banner's adb line: the version adb gives, or, when it cannot be run or
// prints nothing, a warning that says so instead of an empty version.
void logAdbVersion()
{
    bool finished = false;
    const QString version =
        Utils::runAdb(QString(), QStringLiteral("version"), ADB_VERSION_TIMEOUT_MS, false, false, &finished).trimmed();
    if (!version.isEmpty()) {
        // adb tells its version on several lines: one log line each, so
        // every line of the log keeps its time and level.
        const QStringList lines = version.split(QLatin1Char('\n'));
        logLine(INFO, QStringLiteral("Using %1").arg(lines.constFirst().trimmed()));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            if (!lines.at(i).trimmed().isEmpty())
                logLine(INFO, lines.at(i).trimmed());
        }
        return;
    }
    const QString why = finished ? QStringLiteral("printed none")
                                 : QStringLiteral("could not be run or did not end within %1 ms").arg(ADB_VERSION_TIMEOUT_MS);
    logLine(WARNING, QStringLiteral("Using adb: unknown version (\"%1\" %2)").arg(Utils::getAdbPath(), why));
}

} // namespace

Brannox::Brannox()
{
    flashManagerThread.setObjectName(QStringLiteral("FlashManager thread"));
    artifactoryThread.setObjectName(QStringLiteral("Artifactory thread"));
}

Brannox::~Brannox()
{
    qDebug() << "destructor Brannox ...";
    delete statusServer;
    statusServer = nullptr;
    // Reverse order of creation: the result writer, then the front end,
    // which shuts the FlashManager down in its thread and deletes it.
    delete flashLogger;
    flashLogger = nullptr;
    if (mainWindow) {
        mainWindow->detachLogView();
        MessageHandler::instance()->setTextEdit(nullptr);
        delete mainWindow;
        mainWindow = nullptr;
    }
    delete cli;
    cli = nullptr;
    flashManager = nullptr;
    // The client goes after the front ends that use it (the window's
    // download list holds its download manager).
    deleteArtifactory();
    flashManagerThread.quit();
    flashManagerThread.wait();
    qDebug() << "destructor Brannox OK";
}

bool Brannox::initialize(FlashManagerApplication*, bool isGui)
{
    MessageHandler::instance()->clear();
    fillExitCodeMessages();
    qRegisterMetaType<QNetworkReply::NetworkError>("QNetworkReply::NetworkError");
    FlashDevice::registerMetaTypes();
    gui = isGui;
    MessageHandler::instance()->setLogLevel(INFO);
    if (gui) {
        AppSettings::loadSettings();
        singleSocDeviceMode = true;
        ifwiToolMode = true;
        popupsEnabled = true;
        createArtifactory();
        if (!createFlashManager() || !createWindowFrontEnd())
            return failedStart();
    } else {
        MessageHandler::instance()->setConsoleOutput(true);
        logStartupBanner();
        AppSettings::loadSettings();
        ifwiToolMode = false;
        popupsEnabled = false;
        createArtifactory();
        if (!createFlashManager() || !createConsoleFrontEnd())
            return failedStart();
    }
    checkTools();
    createFlashLogger();
    AppSettings::loadSettings();
    if (QDeviceManager* scan = flashManager->getDeviceManager())
        scan->start();
    return true;
}

void Brannox::createArtifactory()
{
    artifactory = new Artifactory();
    artifactory->moveToThread(&artifactoryThread);
    artifactoryThread.start();
}

// A start that failed leaves no client (nor its threads) behind: the
// process is about to end, and nothing else holds it yet.
bool Brannox::failedStart()
{
    deleteArtifactory();
    return false;
}

// The client is called directly from this thread too: its thread is stopped
// before it goes, so that nothing is delivered to it while it is deleted. It
// is pulled back into this thread first (only its own thread may let it go).
void Brannox::deleteArtifactory()
{
    if (artifactory && artifactoryThread.isRunning()) {
        QThread* here = QThread::currentThread();
        Artifactory* client = artifactory;
        QMetaObject::invokeMethod(client, [client, here] { client->moveToThread(here); },
                                  Qt::BlockingQueuedConnection);
    }
    artifactoryThread.quit();
    artifactoryThread.wait();
    delete artifactory;
    artifactory = nullptr;
}

bool Brannox::createFlashManager()
{
    flashManager = new FlashManager();
    flashManager->moveToThread(&flashManagerThread);
    flashManagerThread.start();
    globalFlashManager = flashManager;
    if (!flashManager->createDeviceManager(DEVICE_SCAN_PERIOD_MS)) {
        logLine(FATAL, QStringLiteral("Cannot create the device manager of the FlashManager"));
        // Nobody else holds it yet: shut it down here.
        globalFlashManager = nullptr;
        FlashManager::destroyInThread(flashManager, &flashManagerThread);
        flashManager = nullptr;
        return false;
    }
    flashManager->setManualMode(FlashManager::ManualMode, QSharedPointer<FileManager>());
    flashManager->setDevicePropertyRefresh(AppSettings::TOOL_BEHAVIOR.load());
    QCoreApplication::processEvents();
    return true;
}

bool Brannox::createConsoleFrontEnd()
{
    cli = new Cli(this, flashManager);
    logLine(DEBUG, QStringLiteral("Cli allocated"));
    connect(cli, &Cli::finished, this, &Brannox::terminate);
    return true;
}

void Brannox::setWindowFactory(const WindowFrontEnd::Factory& factory)
{
    windowFactory() = factory;
}

bool Brannox::createWindowFrontEnd()
{
    const QString folder = QCoreApplication::applicationDirPath();
    logLine(TRACE, QStringLiteral("Resetting working directory to ") + folder);
    QDir::setCurrent(folder);
    mainWindow = windowFactory() ? windowFactory()() : nullptr;
    if (!mainWindow) {
        logLine(FATAL, QStringLiteral("Cannot allocate the MainWindow instance"));
        // Nobody holds the FlashManager: shut it down here.
        globalFlashManager = nullptr;
        FlashManager::destroyInThread(flashManager, &flashManagerThread);
        flashManager = nullptr;
        return false;
    }
    mainWindow->setFlashManager(flashManager);
    if (AppSettings::FlashLogAllFile.load())
        AppSettings::openGlobalLogFile();
    logStartupBanner();
    createStatusServer();
    QObject* window = mainWindow->object();
    connect(window, SIGNAL(closing(int)), this, SLOT(terminate(int)));
    // The engine's request arrives in this thread while its worker waits.
    connect(flashManager, SIGNAL(messageBoxInformation(QString)), window, SLOT(displayInformationMessageBox(QString)));
    if (!isNetworkAvailable())
        logLine(WARNING, QStringLiteral("Network is not accessible"));
    mainWindow->initFlashCustomTab();
    mainWindow->reloadLocalTabSettings();
    mainWindow->showAtStartSize();
    MessageHandler::instance()->scrollToBottom();
    return true;
}

void Brannox::createStatusServer()
{
    if (!AppSettings::isStatusServerEnabled())
        return;
    // Only a literal address: a host name would parse as the null address,
    // on which the server listens on every interface.
    const QString text = AppSettings::statusServerListenAddress();
    const QHostAddress address(text);
    if (address.isNull()) {
        logLine(ERROR, QStringLiteral("Status server not started: %1 \"%2\" is not an IP address")
                           .arg(SettingKey::StatusServerListenAdress, text));
        return;
    }
    statusServer = new StatusServer(address, AppSettings::statusServerListenPort(),
                                    AppSettings::statusServerMaxClient());
    // A server that cannot listen has said so itself; start-up goes on.
    FlashManager* manager = flashManager;
    statusServer->setFlashManager(manager, [manager] { return manager->devices(); });
}

void Brannox::checkTools()
{
    if (flashManager->checkTools())
        logLine(INFO, QStringLiteral("Adb and fastboot binaries OK"));
    else
        logLine(ERROR, QStringLiteral("Can not find Android adb and fastboot applications; Please check the path of adb "
                                  "and fastboot in the option panel"));
}

void Brannox::createFlashLogger()
{
    flashLogger = new FlashLogger();
    connect(flashManager, &FlashManager::flash_finished, flashLogger, &FlashLogger::logResult);
}

void Brannox::logStartupBanner()
{
    MessageHandler* handler = MessageHandler::instance();
    const int level = handler->logLevel();
    handler->setLogLevel(INFO);
    logLine(INFO, BrannoxVersion::versionLine());
    logLine(INFO, QStringLiteral("Using Vantix version: %1").arg(Utils::getDownloaderVersion()));
    logAdbVersion();
    logLine(INFO, QStringLiteral("OS version detected: %1").arg(Utils::getOsName()));
    if (!AppSettings::isStatusServerEnabled())
        logLine(DEBUG, QStringLiteral("Status server disabled"));
    handler->setLogLevel(level);
}

void Brannox::writeConsoleLine(const char* tag, const QString& text)
{
    const QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("MM/dd/yy hh:mm:ss.zzz  ")).toLocal8Bit()
        + tag + text.toLocal8Bit();
    std::fputs(line.constData(), stdout);
    std::fflush(stdout);
}

void Brannox::disconnectSenders()
{
    if (!flashManager)
        return;
    // Only the connections to the shell's objects: the engine keeps its
    // own wiring for its shut-down.
    if (QDeviceManager* scan = flashManager->getDeviceManager())
        disconnect(scan, nullptr, flashManager, nullptr);
    disconnect(flashManager, nullptr, this, nullptr);
    if (flashLogger)
        disconnect(flashManager, nullptr, flashLogger, nullptr);
    if (cli) {
        disconnect(flashManager, nullptr, cli, nullptr);
        disconnect(cli, nullptr, nullptr, nullptr);
    }
    if (mainWindow) {
        disconnect(flashManager, nullptr, mainWindow->object(), nullptr);
        disconnect(mainWindow->object(), nullptr, this, nullptr);
    }
}

void Brannox::terminate(int retval)
{
    qDebug() << "Brannox::terminate()";
    const int level = MessageHandler::instance()->logLevel();
    writeConsoleLine("DEBUG  :", QStringLiteral(" Exiting Brannox\n"));
    disconnectSenders();
    if (flashManager) {
        if (QDeviceManager* scan = flashManager->getDeviceManager()) {
            scan->stop();
            scan->waitForFinished();
        }
    }
    if (level == DEBUG)
        writeConsoleLine("DEBUG  :", QStringLiteral(" Processing pending events ...\n"));
    QCoreApplication::processEvents();
    if (level == DEBUG)
        writeConsoleLine("DEBUG  :", QStringLiteral(" Processing pending events OK\n"));
    // No flash may run on past the end of the program (its tools would be
    // left behind and its result lost).
    if (flashManager && flashManager->isFlashInProgress())
        EngineCall::run(flashManager, [this] { flashManager->do_stop_flash(); });
    if (level == DEBUG) {
        writeConsoleLine("DEBUG  :", QStringLiteral(" Device Manager terminated\n"));
        writeConsoleLine("DEBUG  :", QStringLiteral(" Flash Manager terminated\n"));
    }
    writeConsoleLine(retval != 0 ? "ERROR  :" : "INFO   :", QStringLiteral(" Brannox exited with code %1\n").arg(retval));
    QCoreApplication::exit(retval);
}
