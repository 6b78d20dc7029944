// How late brannox's window thread runs its events while N simulated SoC
// boards flash at once, or while the same window stands idle. The program
// is built as brannox builds it (the shared Brannox object with the main
// window, options read from HOME, FlashManager in its own thread, the
// device scan at brannox's period), the log level set to DEBUG through the
// window's list, a blank-phone file loaded in the Flash panel and the
// on-demand mode started with "Start to flash". Then the N boards are
// attached together from another thread (N = 0: nothing is attached and the
// window idles for IDLE_MS). A 10 ms precise timer on the window thread
// measures how much later than due each tick arrives, from the attaching to
// the last result. Used by bench/main_window_lateness.sh.
//
// The "loglevel" form builds the same window, fills its log with ROWS
// messages at INFO and picks TRACE in the log-level list, as a user does:
// the probe runs from the change until the log view has been rebuilt.
//
// The "reload" form builds the same window and loads ARCHIVE (a flash
// archive) in the Flash panel as the Browse button does; once it is loaded
// it loads it again, with the first unpack still in the archive's folder
// ("fresh": that folder removed first). The probe runs from the second
// load's start until the panel has its new file.
//
//   bench_main_window_lateness DEVICES COMMANDS COMMAND_DELAY_MS [IDLE_MS]
//   bench_main_window_lateness loglevel ROWS
//   bench_main_window_lateness reload ARCHIVE [fresh]

#include "BenchLab.h"
#include "FlashManagerTestHelpers.h"
#include "LabOptions.h"

#include "AddressText.h"
#include "Brannox.h"
#include "BrannoxVersion.h"
#include "DeviceLab.h"
#include "FileManager.h"
#include "FlashBasicWidget.h"
#include "FlashManager.h"
#include "GlobalValues.h"
#include "GuiSetup.h"
#include "MainWindow.h"
#include "MessageHandler.h"
#include "TableLog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr int TICK_MS = 10;
constexpr int FIRMWARE_MS = 1000;
constexpr int REBOOT_MS = 1000;
constexpr int RUN_LIMIT_MS = 600000;
constexpr int SETUP_LIMIT_MS = 60000;

using BenchLab::serveUntil;

// A board on its own port: bus 1 ports 1..8, bus 3 ports 1..8. Taken off the
// line at its last reboot, as an operator does.

QJsonObject board(int i)
{
    return BenchLab::lineBoard(i, {{"rebootMs", REBOOT_MS}, {"firmwareMs", FIRMWARE_MS}});
}

MainWindow* shownMainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<MainWindow*>(widget))
            return window;
    }
    return nullptr;
}

// brannox on the lab (its options in the lab's HOME) with its window shown;
// null, with nothing left running, when the window did not start.
Brannox* startBrannox(DeviceLab& lab, MainWindow*& window)
{
    window = nullptr;
    if (!writeLabOptions(lab))
        return nullptr;
    qputenv("BNXUSB_SYSFS_ROOT", lab.usbRoot().toLocal8Bit());
    Brannox::setWindowFactory([] { return new MainWindow(); });
    auto* brannox = new Brannox();
    window = brannox->initialize(nullptr, true) ? shownMainWindow() : nullptr;
    if (!window) {
        std::fprintf(stderr, "the window did not start\n");
        delete brannox;
        return nullptr;
    }
    return brannox;
}

// DEBUG through the window's list, then the file loaded in the Flash panel
// and the on-demand mode started, as a user does.
bool armOnDemand(MainWindow* window, const QString& flashXml)
{
    window->findChild<QComboBox*>(QStringLiteral("comboBox_loggerLevel"))->setCurrentIndex(DEBUG);
    auto* panel = window->findChild<FlashBasicWidget*>();
    panel->loadLocalFile(flashXml);
    if (!serveUntil([panel] { return panel->getFlashFile() && panel->getFlashFile()->isValid(); }, SETUP_LIMIT_MS))
        return false;
    window->do_update_ui();
    auto* onDemand = window->findChild<QCheckBox*>(QStringLiteral("useOnDemandMode"));
    if (!onDemand->isEnabled())
        return false;
    onDemand->setChecked(true);
    window->findChild<QPushButton*>(QStringLiteral("startFlashingMain"))->click();
    FlashManager* manager = globalFlashManager;
    return serveUntil([manager] { return manager->manualMode() == FlashManager::OnDemandMode; }, SETUP_LIMIT_MS);
}

// The window with a full log; the lateness of its thread while a new log
// level rebuilds the log view.
int logLevelChange(int rows)
{
    DeviceLab lab;
    MainWindow* window = nullptr;
    Brannox* brannox = startBrannox(lab, window);
    if (!brannox)
        return 3;
    auto* levels = window->findChild<QComboBox*>(QStringLiteral("comboBox_loggerLevel"));
    levels->setCurrentIndex(INFO);
    TableLog* table = window->logModel();
    serveUntil([table] { return !table->isReplaying(); }, SETUP_LIMIT_MS);
    const QString last = QStringLiteral("bench line %1").arg(rows - 1);
    for (int i = 0; i < rows; ++i)
        MessageHandler::instance()->logMessage(INFO, QStringLiteral("bench line %1").arg(i));
    const auto filled = [table, &last] {
        return table->rowCount() > 0 && table->index(table->rowCount() - 1, 2).data(Qt::UserRole).toString() == last;
    };
    if (!serveUntil(filled, RUN_LIMIT_MS)) {
        std::fprintf(stderr, "the log table was not filled\n");
        delete brannox;
        return 3;
    }
    serveUntil([] { return false; }, 500); // the view shows the lines too
    const int tableRows = table->rowCount();

    BenchLab::LatenessProbe probe(TICK_MS);
    QElapsedTimer wall;
    wall.start();
    probe.start();
    bool started = false; // the rebuild empties the view first
    QObject::connect(MessageHandler::instance(), &MessageHandler::clearTextEdit, window, [&started] { started = true; });
    levels->setCurrentIndex(TRACE);
    const bool rebuilt = serveUntil([table, &started] { return started && !table->isReplaying(); }, RUN_LIMIT_MS);
    serveUntil([] { return false; }, 200); // the last step reaches the view
    probe.stop();
    const qint64 wallMs = wall.elapsed();

    delete brannox;
    MessageHandler::destroy();
    std::printf("loglevel rows %d cores %d\n", tableRows, QThread::idealThreadCount());
    BenchLab::printLatenessFigures(rebuilt ? 1 : 0, wallMs, probe);
    return rebuilt ? 0 : 1;
}

// The window's Flash panel loading an archive a second time; the lateness
// of the window thread during that load.
int archiveReload(const QString& archive, bool fresh)
{
    DeviceLab lab;
    MainWindow* window = nullptr;
    Brannox* brannox = startBrannox(lab, window);
    if (!brannox)
        return 3;
    auto* panel = window->findChild<FlashBasicWidget*>();
    const auto loaded = [panel] { return !panel->isLoading(); };
    panel->loadLocalFile(archive);
    if (!serveUntil(loaded, RUN_LIMIT_MS) || !panel->getFlashFile() || !panel->getFlashFile()->isValid()) {
        std::fprintf(stderr, "the first load failed\n");
        delete brannox;
        return 3;
    }
    if (fresh)
        QDir(archive.chopped(4)).removeRecursively();
    serveUntil([] { return false; }, 1000); // the first load's aftermath settles

    BenchLab::LatenessProbe probe(TICK_MS);
    QElapsedTimer wall;
    wall.start();
    probe.start();
    // From the event loop, as a click on Browse reaches it.
    QTimer::singleShot(0, panel, [panel, archive] { panel->loadLocalFile(archive); });
    serveUntil([panel] { return panel->isLoading(); }, RUN_LIMIT_MS, 1);
    const bool reloaded = serveUntil(loaded, RUN_LIMIT_MS) && panel->getFlashFile() && panel->getFlashFile()->isValid();
    serveUntil([] { return false; }, 200); // what the load leaves behind
    probe.stop();
    const qint64 wallMs = wall.elapsed();

    delete brannox;
    MessageHandler::destroy();
    std::printf("reload %s cores %d\n", fresh ? "fresh" : "over_earlier_unpack", QThread::idealThreadCount());
    BenchLab::printLatenessFigures(reloaded ? 1 : 0, wallMs, probe);
    return reloaded ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    MessageHandler::instance();
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(BrannoxVersion::APPLICATION_NAME);
    QCoreApplication::setApplicationVersion(BrannoxVersion::VERSION);
    GuiSetup::prepareApplication();
    // An address with a login given to the program: every line logged
    // from now on is searched for it.
    const QByteArray login = qgetenv("BNX_BENCH_LOGIN");
    if (!login.isEmpty())
        AddressText::registerLogin(QString::fromUtf8(login));
    if (argc == 3 && QByteArray(argv[1]) == "loglevel") {
        const int rows = QByteArray(argv[2]).toInt();
        return rows > 0 && rows <= 1000000 ? logLevelChange(rows) : 2;
    }
    if ((argc == 3 || argc == 4) && QByteArray(argv[1]) == "reload")
        return archiveReload(QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath(),
                             argc == 4 && QByteArray(argv[3]) == "fresh");
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s DEVICES COMMANDS COMMAND_DELAY_MS [IDLE_MS] | loglevel ROWS | reload ARCHIVE [fresh]\n",
                     argv[0]);
        return 2;
    }
    const int devices = QByteArray(argv[1]).toInt();
    const int commands = QByteArray(argv[2]).toInt();
    const int delayMs = QByteArray(argv[3]).toInt();
    const int idleMs = argc > 4 ? QByteArray(argv[4]).toInt() : 20000;
    if (devices < 0 || devices > 16 || commands < 0 || delayMs < 0 || idleMs < 0 || idleMs > RUN_LIMIT_MS) {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }

    // The lab's HOME holds the options file brannox reads at start.
    DeviceLab lab;
    if (delayMs > 0)
        lab.fault(QStringLiteral("*"), QJsonObject{{"on", "fastboot flash system"}, {"do", "delay"}, {"ms", delayMs}});
    const QString folder = lab.homePath() + QStringLiteral("/flash");
    BenchLab::writeLineFlashFile(folder, commands);
    MainWindow* window = nullptr;
    Brannox* brannox = startBrannox(lab, window);
    if (!brannox)
        return 3;
    if (!armOnDemand(window, folder + QStringLiteral("/flash.xml"))) {
        std::fprintf(stderr, "the window did not start its on-demand mode\n");
        delete brannox;
        return 3;
    }

    const BenchLab::FlashTally flashes(window);

    BenchLab::LatenessProbe probe(TICK_MS);

    // The boards are attached from a thread of their own, so that the
    // window thread serves its events (and the ticks) meanwhile.
    QElapsedTimer wall;
    wall.start();
    probe.start();
    std::thread attach([&lab, devices] {
        for (int i = 0; i < devices; ++i)
            lab.addDevice(QStringLiteral("b%1").arg(i), QStringLiteral("soc"), board(i));
    });
    if (devices > 0)
        serveUntil([&] { return flashes.finished >= devices; }, RUN_LIMIT_MS);
    else
        serveUntil([] { return false; }, idleMs);
    probe.stop();
    attach.join();
    const qint64 wallMs = wall.elapsed();

    delete brannox; // the window shuts the engine down in its thread
    MessageHandler::destroy();
    std::printf("devices %d commands %d command_delay_ms %d cores %d\n", devices, commands, delayMs,
                QThread::idealThreadCount());
    BenchLab::printLatenessFigures(flashes.succeeded, wallMs, probe);
    return flashes.succeeded == devices ? 0 : 1;
}
