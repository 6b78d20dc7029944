/*
 * Builds and runs the production window. The constructor starts the flash-file thread, makes the
 * first flash file and the settings dialog, then wires the window to the log view, the log-level
 * box, the fixed pool of device rows, the FlashManager's signals, the statistics counters and the
 * settings. The settings dialog must exist before the rows are built, because its load sets
 * THREAD_PARALLEL, which sizes the pool. Menu actions reach the FlashManager or the flash file as
 * the window's own signals, or open dialogs through UserInteraction. The GP flag choice is kept in
 * the window and queued to the flash file in its thread.
 */
#include "FlashToolWindow.h"

#include "ui_FlashToolWindow.h"

#include "BrannoxVersion.h"
#include "FlashManager.h"
#include "FlashStats.h"
#include "GlobalValues.h"
#include "MessageHandler.h"
#include "ProductionAboutDialog.h"
#include "ProductionPhoneWidget.h"
#include "ProductionSettings.h"
#include "SettingsDialog.h"
#include "UserInteraction.h"

#include <QCoreApplication>
#include <QDir>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The look of the tool panel: a blue gradient, white texts, dark blue behind
// the log-level box and its list.
const QString TOOL_PANEL_STYLE = QStringLiteral(
    "#widgetTool{\nbackground-color:  qlineargradient(spread:pad, x1:0, y1:1, x2:0, y2:0, stop:0 rgb(0, 66, 128), "
    "stop:0.6 rgb(0, 113, 197)); \nfont-color: rgb(255,255,255);\n}\n#widgetTool QWidget{\ncolor: rgb(255, 255, "
    "255);\n}\n#widgetTool QComboBox{\nbackground-color:  rgb(0, 66, 128)\n}\n#widgetTool QComboBox "
    "QWidget{\nbackground-color:  rgb(0, 66, 128)\n}");
// Set on the Flasher tool button by applyStyle, through selectedToolStyle.
const QString SELECTED_TOOL_STYLE = QStringLiteral(
    "background-color: rgb(0, 174, 239);font: 75 8pt \"Segoe UI\"; font-weight: bold;color: rgb(255, 255, 255);");
// Height of the log panel below the splitter at start.
constexpr int LOG_PANEL_HEIGHT = 140;

// Only the Window role is changed, in every colour group, to solid white; the widget's other
// palette roles are kept.
void whiteBackground(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::white, Qt::SolidPattern));
    widget->setPalette(palette);
}

} // namespace

FlashToolWindow::FlashToolWindow(FlashManager* manager)
    : QMainWindow(nullptr), ui(new Ui::FlashToolWindow), messageHandler(MessageHandler::instance()),
      flashManager(manager)
{
    // setupUi must run first, because every later step reaches its widgets through ui.
    ui->setupUi(this);
    fileManagerThread.setObjectName(QStringLiteral("FileManager thread"));
    // The flash-file thread runs from here until the destructor quits it and waits for it.
    fileManagerThread.start();
    fileManager = newFlashFile();
    // Loads the production settings: THREAD_PARALLEL and the other
    // process-wide values are known from here on.
    settingsDialog = new SettingsDialog(this);

    // From here on the message handler writes into the log view.
    setUpLogView();
    setUpLogLevels();
    // This must come after the settings dialog, because the pool size is read from
    // THREAD_PARALLEL.
    buildRowPool();
    connectFlashManager();
    followFailureReasons();
    connectSettings();
    // The member itself is passed: bindFileManager first drops any connections between the window
    // and this same object (there are none yet), then connects it.
    bindFileManager(fileManager);

    // The level comes from the stored settings, the same value setUpLogLevels selected in the box.
    messageHandler->setLogLevel(settingsDialog->loadLogLevel());
    // The load above emitted these before anything listened.
    settingsDialog->emitSaveStatisticFile();
    settingsDialog->emitOverrideGpFlag();
    setWindowTitle(QCoreApplication::applicationName() + QLatin1Char(' ') + BrannoxVersion::VERSION);
}

void FlashToolWindow::setUpLogView()
{
    // The log is only written by code, never typed into, and with undo off no undo history builds
    // up for each appended line.
    ui->textEditLog->setReadOnly(true);
    ui->textEditLog->setUndoRedoEnabled(false);
    ui->textEditLog->clear();
    messageHandler->setTextEdit(ui->textEditLog);
}

// The stored level is shown before the box is connected: start-up writes
// nothing back.
void FlashToolWindow::setUpLogLevels()
{
    const QStringList names = messageHandler->levelNames();
    // There is one item per level from FATAL to TRACE, in order, with the level as item data;
    // names.value gives an empty text for a level the handler has no name for. currentIndexChanged
    // passes the box index to updateLogLevel as the level, and the stored level is used as the
    // index.
    for (int level = FATAL; level <= TRACE; ++level)
        ui->comboBox_loggerLevel->addItem(names.value(level), level);
    ui->comboBox_loggerLevel->setCurrentIndex(settingsDialog->loadLogLevel());
    connect(ui->comboBox_loggerLevel, &QComboBox::currentIndexChanged, this, &FlashToolWindow::updateLogLevel);
}

// Every row the window will ever have, built now: a busy line only rebinds,
// shows and hides rows.
void FlashToolWindow::buildRowPool()
{
    // The layout the form gave the scroll area is used, or a vertical one is made.
    phoneLayout = ui->scrollAreaWidgetContents->layout();
    if (!phoneLayout)
        phoneLayout = new QVBoxLayout(ui->scrollAreaWidgetContents);
    // This is null when the layout is not a box layout; rows are then appended.
    auto* box = qobject_cast<QBoxLayout*>(phoneLayout);
    // The pool size is clamped to 0..THREAD_PARALLEL_MAX: a setting of -3 gives no rows, and one
    // above the maximum gives exactly the maximum.
    const int count = qBound(0, THREAD_PARALLEL.load(), ProductionLimits::THREAD_PARALLEL_MAX);
    for (int index = 0; index < count; ++index) {
        // Each row starts with no device and hidden; hidden rows are the free ones that
        // do_device_found hands out.
        auto* row = new bnxprod::QPhoneWidget(this, FlashDevicePtr());
        phoneWidgets.append(row);
        row->hide();
        // A row's stop request goes straight to the FlashManager; qOverload picks the slot that
        // takes a device pointer.
        connect(row, &bnxprod::QPhoneWidget::stopFlash, flashManager,
                qOverload<QSharedPointer<FlashDevice>>(&FlashManager::do_stop_flash));
        // phoneWidgetCount counts the rows inserted so far, so each row lands after the previous
        // one and before any items the form put in the layout.
        if (box)
            box->insertWidget(phoneWidgetCount++, row, 0);
        else
            phoneLayout->addWidget(row);
    }
    // Keeps the rows packed at the top when only a few are shown.
    phoneLayout->setAlignment(Qt::AlignTop);
}

void FlashToolWindow::connectFlashManager()
{
    // Once the manager lives in its own thread these automatic connections are queued, so the
    // slots run in the GUI thread.
    connect(flashManager, &FlashManager::flash_finished, this, &FlashToolWindow::do_status);
    connect(flashManager, &FlashManager::add_phone, this, &FlashToolWindow::do_device_found);
    connect(flashManager, &FlashManager::remove_phone, this, &FlashToolWindow::do_device_lost);
    connect(flashManager, &FlashManager::reset_phone, this, &FlashToolWindow::do_reset_phone);
    connect(flashManager, &FlashManager::flash_progress, this, &FlashToolWindow::do_flash_progress);
    connect(this, &FlashToolWindow::actionRemove_Completed_devices, flashManager,
            &FlashManager::do_removeCompletedDevices);

    // FlashStats stays in this thread: its counts arrive directly.
    FlashStats* stats = FlashStats::instance();
    connect(stats, &FlashStats::phoneFlashed, this, &FlashToolWindow::setNbPhoneFalshed);
    connect(stats, &FlashStats::phoneFlashedSuccessfully, this, &FlashToolWindow::setNbPhoneFlashSuccess);
    connect(stats, &FlashStats::phoneFlashInterrupted, this, &FlashToolWindow::setNbPhoneFlashInterrupted);
    connect(stats, &FlashStats::phoneFlashFailure, this, &FlashToolWindow::setNbPhoneFlashFail);
    connect(stats, &FlashStats::phoneFlashIFWIFailure, this, &FlashToolWindow::setNbPhoneFlashIFWIFail);
    connect(stats, &FlashStats::phoneFlashAdbEnumFailure, this, &FlashToolWindow::setNbPhoneFlashAbdEnumFail);
    connect(stats, &FlashStats::phoneFlashModemFailure, this, &FlashToolWindow::setNbPhoneFlashModemFail);
    connect(stats, &FlashStats::phoneFlashOsFailure, this, &FlashToolWindow::setNbPhoneFlashOsFail);
    // FlashStats::do_reset runs whenever the window emits resetStats.
    connect(this, &FlashToolWindow::resetStats, stats, &FlashStats::do_reset);
}

void FlashToolWindow::connectSettings()
{
    // The scan period is followed only when the manager has a device manager.
    if (QDeviceManager* scan = flashManager->getDeviceManager())
        connect(settingsDialog, &SettingsDialog::deviceScanPeriodChanged, scan, &QDeviceManager::setPeriod);
    FlashStats* stats = FlashStats::instance();
    // Both signals set where FlashStats saves; the constructor emits saveStatisticFile once more
    // after the load.
    connect(settingsDialog, &SettingsDialog::fileStatsChanged, stats, &FlashStats::setSaveStatsFile);
    connect(settingsDialog, &SettingsDialog::saveStatisticFile, stats, &FlashStats::setSaveStatsFile);
    connect(settingsDialog, &SettingsDialog::overrideGpFlag, this, &FlashToolWindow::do_override_gp_flag);
}

// The flash file in use: its commands are printed on request and its kind
// and platform make the build label.
void FlashToolWindow::bindFileManager(const QSharedPointer<FileManager>& file)
{
    // Connections to the previous flash file are dropped in both directions, so a replaced file
    // gets no menu requests and no longer updates the build label.
    if (fileManager) {
        disconnect(this, nullptr, fileManager.data(), nullptr);
        disconnect(fileManager.data(), nullptr, this, nullptr);
    }
    fileManager = file;
    connect(this, &FlashToolWindow::actionPrint_flash_file_cmds, fileManager.data(),
            qOverload<>(&FileManager::logInfos));
    connect(fileManager.data(), &FileManager::flashFileUpdated, this, &FlashToolWindow::do_update_build_description);
}

void FlashToolWindow::do_override_gp_flag(bool state, const QString& gpFlag)
{
    // The choice is stored for flash files opened later; the current file gets it through a queued
    // call, so setGpFlagUser runs in that object's thread.
    overrideGpFlag = state;
    userGpFlag = gpFlag;
    FileManager* file = fileManager.data();
    QMetaObject::invokeMethod(
        file, [file, state, gpFlag] { file->setGpFlagUser(state, gpFlag); }, Qt::QueuedConnection);
}

void FlashToolWindow::setManagerThread(QThread* thread)
{
    managerThread = thread;
}

void FlashToolWindow::applyStyle()
{
    whiteBackground(ui->scrollAreaWidgetContents);
    whiteBackground(ui->widget_info);
    ui->widgetTool->setStyleSheet(TOOL_PANEL_STYLE);
    selectedToolStyle = SELECTED_TOOL_STYLE;

    // The log panel gets LOG_PANEL_HEIGHT and the upper pane gets the rest: sizes 500 and 200
    // total 700 and become 560 and 140, and a total below 140 gives 0 and 140.
    const QList<int> sizes = ui->splitter_2->sizes();
    int total = 0;
    for (int size : sizes)
        total += size;
    ui->splitter_2->setSizes({qMax(0, total - LOG_PANEL_HEIGHT), LOG_PANEL_HEIGHT});

    QFont levelFont = ui->comboBox_loggerLevel->font();
    levelFont.setPointSize(8);
    levelFont.setWeight(QFont::Bold);
    ui->comboBox_loggerLevel->setFont(levelFont);
    // The font is also set on each item, so the open list shows the same bold 8-point text as the
    // closed box.
    for (int index = 0; index < ui->comboBox_loggerLevel->count(); ++index)
        ui->comboBox_loggerLevel->setItemData(index, levelFont, Qt::FontRole);

    ui->toolButtonFlasher->setStyleSheet(selectedToolStyle);
}

void FlashToolWindow::updateLogLevel(int level)
{
    // The level is applied at once and also stored, so the next start shows it.
    messageHandler->setLogLevel(level);
    settingsDialog->saveLogLevel(level);
}

void FlashToolWindow::do_update_build_description(const QStringList& flashfilename)
{
    // The kind and the platform must be the first two entries, and a shorter list clears the
    // label; {"A", "B"} shows "A (B)".
    if (flashfilename.size() < 2) {
        ui->buildName->clear();
        return;
    }
    ui->buildName->setText(flashfilename.at(0) + QStringLiteral(" (") + flashfilename.at(1) + QLatin1Char(')'));
}

// ---------------------------------------------------------------- menus

void FlashToolWindow::on_actionSettings_triggered()
{
    // The dialog is kept by the window and only shown again; raise and activate bring it forward
    // when it is already open.
    settingsDialog->show();
    settingsDialog->raise();
    settingsDialog->activateWindow();
}

void FlashToolWindow::on_actionRemove_Completed_devices_triggered()
{
    // The manager is told first. Then each shown row that is free and whose device is not flashing
    // is hidden, which frees it for do_device_found; a row with no device counts as not flashing.
    emit actionRemove_Completed_devices();
    for (bnxprod::QPhoneWidget* row : std::as_const(phoneWidgets)) {
        const FlashDevicePtr device = row->getDevice();
        if (!row->isHidden() && row->isFree() && !(device && device->isFlashing()))
            row->hide();
    }
}

void FlashToolWindow::on_actionPrint_flash_file_cmds_triggered()
{
    emit actionPrint_flash_file_cmds();
}

void FlashToolWindow::on_actionExit_triggered()
{
    // close() goes through closeEvent, so Exit asks and stops everything just like the window's
    // own close button.
    close();
}

void FlashToolWindow::on_actionDocumentation_triggered()
{
    // The guide is looked for in the current working directory.
    UserInteraction::current().openUrl(QUrl::fromLocalFile(QDir::current().absoluteFilePath(USER_GUIDE)));
}

void FlashToolWindow::on_actionAbout_triggered()
{
    // The About box lives on the stack and is run through UserInteraction, so it is gone when this
    // slot returns.
    bnxprod::AboutDialog about(this);
    UserInteraction::current().exec(about);
}
