#include "ProductionProgram.h"

#include "BrannoxVersion.h"
#include "ExitCodes.h"
#include "FlashManager.h"
#include "FlashToolWindow.h"
#include "GlobalValues.h"
#include "GuiSetup.h"
#include "MessageHandler.h"
#include "QDeviceManagerWindowsMFG.h"
#include "SignalWatcher.h"
#include "UsbPortMap.h"
#include "Utils.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QThread>

#include <memory>

namespace {

MessageHandler* hub()
{
    return MessageHandler::instance();
}

// The production settings file is found by these names, so they are set
// before anything opens it (the device scan and the window do).
void nameApplication()
{
    QCoreApplication::setApplicationName(ProductionProgram::APPLICATION_NAME);
    GuiSetup::prepareApplication();
    QApplication::setWindowIcon(QIcon(ProductionProgram::APPLICATION_ICON));
    QCoreApplication::setOrganizationName(ProductionProgram::ORGANISATION_NAME);
}

void logBanner()
{
    hub()->logMessage(INFO, ProductionProgram::bannerLine());
    hub()->logMessage(INFO, QStringLiteral("Using Qt version: %1").arg(QString::fromLatin1(qVersion())));
    hub()->logMessage(INFO, QStringLiteral("Using Vantix version: %1").arg(Utils::getDownloaderVersion()));
}

// SIGINT and SIGTERM close the window in its order, whatever runs (the
// engine's shut-down ends the tools it started), and end the run.
int runWindow(const ProductionProgram::ShownHook& shown, SignalWatcher& signalWatcher)
{
    QThread managerThread;
    FlashManager* manager = ProductionProgram::createFlashManager();
    std::unique_ptr<FlashToolWindow> window = ProductionProgram::startWindow(manager, managerThread);
    QObject::connect(&signalWatcher, &SignalWatcher::signalReceived, window.get(), &FlashToolWindow::do_interrupt);

    ProductionProgram::openLogFile();
    logBanner();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    int code = 0;
    // A signal during start-up has closed the hidden window: the run ends.
    if (!window->interruptSignal()) {
        hub()->logMessage(WARNING, ProductionProgram::SELECT_FLASH_FILE);
        window->setWindowTitle(QCoreApplication::applicationName() + QLatin1Char(' ') + BrannoxVersion::VERSION);
        window->show();
        window->resize(ProductionProgram::WINDOW_SIZE);
        window->applyStyle();
        if (shown)
            shown(window.get());
        code = QApplication::exec();
    }
    const int signalNumber = window->interruptSignal();

    window.reset();
    // Ended by the window already; a thread object never goes while its
    // thread runs.
    managerThread.quit();
    managerThread.wait();
    // The same code as kadrel and brannox give for either signal.
    return signalNumber ? ExitCode::Interrupted : code;
}

} // namespace

// The engine keeps its built-in pool sizes (the settings are not loaded
// yet) and owns the production scan from here on: its shut-down stops the
// scan thread and deletes the scan, exactly once.
FlashManager* ProductionProgram::createFlashManager(int scanPeriodMs)
{
    auto* manager = new FlashManager();
    manager->setDevicePropertyRefresh(0);
    manager->setDeviceManager(new QDeviceManagerWindowsMFG());
    if (QDeviceManager* scan = manager->getDeviceManager()) {
        scan->setPeriod(scanPeriodMs);
        scan->start();
    }
    return manager;
}

// The window owns the engine: its close shuts the engine down in its thread
// and ends that thread; its destructor deletes the engine.
std::unique_ptr<FlashToolWindow> ProductionProgram::startWindow(FlashManager* manager, QThread& thread)
{
    auto window = std::make_unique<FlashToolWindow>(manager);
    window->setManagerThread(&thread);
    manager->moveToThread(&thread);
    thread.start(QThread::InheritPriority);
    return window;
}

QString ProductionProgram::logFileName(const QDateTime& when)
{
    return LOG_FILE_PATTERN.arg(when.toString(QStringLiteral("dd-MM-yyyy")), when.toString(QStringLiteral("hh-mm-ss-zzz")));
}

QString ProductionProgram::logFilePath(const QString& folder, const QDateTime& when)
{
    const QString base = folder.isEmpty() ? QDir::tempPath() : folder;
    return QFileInfo(base + QDir::separator() + logFileName(when)).absoluteFilePath();
}

void ProductionProgram::openLogFile()
{
    if (!LOGDIR_ENABLED.load())
        return;
    if (LOGDIR.load().isEmpty())
        LOGDIR.store(QDir::tempPath());
    const QString path = logFilePath(LOGDIR.load(), QDateTime::currentDateTime());
    hub()->logMessage(INFO, QStringLiteral("Creating log file ") + path);
    hub()->setLogFile(path);
}

QString ProductionProgram::bannerLine()
{
    return APPLICATION_NAME + QStringLiteral(" V %1 (build on %3)").arg(BrannoxVersion::VERSION, BrannoxVersion::BUILD_DATE);
}

int ProductionProgram::run(int& argc, char** argv, const ShownHook& shown)
{
    MessageHandler::instance();
    int code = 0;
    {
        UsbPortMap portMap;
        QApplication application(argc, argv);
        // Before anything starts a tool: a signal is answered from here on.
        SignalWatcher signalWatcher;
        nameApplication();
        code = runWindow(shown, signalWatcher);
    }
    // Last: the window, the engine and their threads log until they are gone.
    MessageHandler::destroy();
    return code;
}
