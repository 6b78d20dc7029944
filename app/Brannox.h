#pragma once

#include <QObject>
#include <QThread>

class Artifactory;
class Cli;
class FlashLogger;
class FlashManager;
class FlashManagerApplication;
class StatusServer;
class WindowFrontEnd;

#include "WindowFrontEnd.h"

// The application object shared by the flashing programs: creates, wires,
// starts and stops the long-lived objects. terminate(int) is the single exit
// path. Shut-down: the scan stops and is waited for, running flashes are
// stopped, the FlashManager is shut down in its own thread, then objects go
// in the reverse order of their creation; no thread is destroyed running.
class Brannox : public QObject
{
    Q_OBJECT

public:
    static constexpr int DEVICE_SCAN_PERIOD_MS = 2500;

    Brannox();
    ~Brannox() override;

    // Returns false when the FlashManager, its device scan or the front end
    // cannot be created (the program then ends with 7). The window front end
    // (gui true) comes from the factory the window program installs.
    bool initialize(FlashManagerApplication* application, bool gui);

    // Installed by the window program before initialize(.., true).
    static void setWindowFactory(const WindowFrontEnd::Factory& factory);
    WindowFrontEnd* getWindow() const { return mainWindow; }

    Cli* getCli() const { return cli; }
    FlashManager* getFlashManager() const { return flashManager; }

    // One line straight to standard output: date, eight-character tag, text.
    static void writeConsoleLine(const char* tag, const QString& text);

public slots:
    void terminate(int retval);

private:
    void logStartupBanner();
    void createArtifactory();
    void deleteArtifactory();
    bool failedStart();
    bool createFlashManager();
    bool createConsoleFrontEnd();
    bool createWindowFrontEnd();
    void createStatusServer();
    void checkTools();
    void createFlashLogger();
    void disconnectSenders();

    QThread flashManagerThread;
    QThread artifactoryThread;
    FlashManager* flashManager = nullptr; // owned by the front end
    Artifactory* artifactory = nullptr;
    WindowFrontEnd* mainWindow = nullptr;
    Cli* cli = nullptr;
    FlashLogger* flashLogger = nullptr;
    bool gui = false;
    StatusServer* statusServer = nullptr;
};
