#ifndef BNX_PRODUCTION_PRODUCTIONPROGRAM_H
#define BNX_PRODUCTION_PRODUCTIONPROGRAM_H

#include <QDateTime>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

class FlashManager;
class FlashToolWindow;
class QThread;

// bnxprod's program: the long-lived objects built in a fixed order (logging
// hub, USB port map, application object, engine thread, engine with the
// production device scan, window), the optional log file, the banner, the
// event loop, and the tear-down. Returns the event loop's result.
namespace ProductionProgram {

inline const QString APPLICATION_NAME = QStringLiteral("Brannox Production");
inline const QString ORGANISATION_NAME = QStringLiteral("Tolvex Corporation");
inline const QString APPLICATION_ICON = QStringLiteral(":/icons/icons/bnxprod.ico");
inline const QString LOG_FILE_PATTERN = QStringLiteral("MFG_LOGS_%1_%2.log");
inline const QString SELECT_FLASH_FILE = QStringLiteral("Please select a flash file...");
constexpr int SCAN_PERIOD_MS = 3000;
constexpr QSize WINDOW_SIZE{1024, 768};

// "MFG_LOGS_<dd-MM-yyyy>_<hh-mm-ss-zzz>.log" for that moment.
QString logFileName(const QDateTime& when);
// The log file's absolute path in folder (the temporary-files folder when
// folder is empty).
QString logFilePath(const QString& folder, const QDateTime& when);
// The start-up step that opens the production log file, once the settings
// are loaded: nothing when LOGDIR_ENABLED is off; an empty LOGDIR means the
// temporary-files folder for this run (the settings file keeps it empty). A
// folder that is missing or cannot be written is not created: the logging
// hub warns ("Can't open log file ...") and the program runs on without a
// log file.
void openLogFile();
// "<application name> V 4.4.4 (build on <build date>)".
QString bannerLine();

// The engine as bnxprod builds it, before the settings are loaded (so its
// pools keep their built-in sizes): a FlashManager without device-property
// refresh that owns the production device scan, started with that period.
FlashManager* createFlashManager(int scanPeriodMs = SCAN_PERIOD_MS);
// The window on that engine (its construction loads the production
// settings); then the engine moves to `thread`, which is started. The
// window owns the engine from here on.
std::unique_ptr<FlashToolWindow> startWindow(FlashManager* manager, QThread& thread);


// Called once the window is shown, right before the event loop runs (tests
// drive the running program through it).
using ShownHook = std::function<void(FlashToolWindow*)>;

int run(int& argc, char** argv, const ShownHook& shown = {});

} // namespace ProductionProgram

#endif
