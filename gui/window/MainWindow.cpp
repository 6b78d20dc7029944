/*
 * Main window of the flashing program. The constructor builds the interface, the log views and a
 * fixed set of hidden phone rows, applies the saved configuration and selects the basic flash
 * panel; a periodic timer and the engine's signals keep the display current through
 * do_update_ui(). setFlashManager() connects the engine's device and flash signals to the window
 * and each row's start and stop requests, queued, to the engine. The mode buttons switch panels on
 * a click, or when a dragged file is held over them, and a drop the panel accepts opens the file
 * there. A user close must get past running flashes and every tab's veto before closing() is
 * emitted, whereas closeOnSignal() closes without asking.
 */
#include "MainWindow.h"

#include "AppSettings.h"
#include "ArtifactoryWidget.h"
#include "BrannoxVersion.h"
#include "Configuration.h"
#include "EngineCall.h"
#include "ExitCodes.h"
#include "FlashBasicWidget.h"
#include "FlashCustomWidget.h"
#include "FlashManager.h"
#include "FlashTab.h"
#include "GuiStyles.h"
#include "MessageHandler.h"
#include "ProvisionWidget.h"
#include "QPhoneWidget.h"
#include "StartStopPushButton.h"
#include "TableLog.h"
#include "UserInteraction.h"
#include "ui_MainWindow.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QUrl>

#include <cstdio>

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), ui(new Ui_MainWindow), tableLog(new TableLog())
{
    ui->setupUi(this);
    // Only these three panels are asked by closeEvent() and told of the close; FlashTab::of() may
    // give null, which every loop over tabs skips.
    tabs << FlashTab::of(ui->widgetFlashBasic) << FlashTab::of(ui->widgetFlashCustom)
         << FlashTab::of(ui->widgetProvision);
    ui->actionCheckForUpdate->setEnabled(false);
    ui->startFlashingMain->setup(this, SLOT(startFlashingMain()), this, SLOT(stopFlashingMain()), tr("Stop"));
    setAttribute(Qt::WA_AlwaysShowToolTips);
    createFolders();
    applyConfiguration(Configuration(configurationFilePath()));
    // All four buttons report to eventFilter(), but handleModeButtonDrag() acts for three of them
    // and lets the artifactory button's events pass.
    for (QWidget* button : {static_cast<QWidget*>(ui->toolButtonFlasher), static_cast<QWidget*>(ui->toolButtonFlasherCustom),
                            static_cast<QWidget*>(ui->toolButtonFlasherArtifactory),
                            static_cast<QWidget*>(ui->toolButtonProvision)}) {
        button->setAcceptDrops(true);
        button->installEventFilter(this);
    }
    ui->actionRebootPhones->setEnabled(false);
    // Standard output is unbuffered, so each line printed there appears at once.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    rebootPool.setMaxThreadCount(REBOOT_POOL_SIZE);
    // The log hub writes into this view until detachLogView() takes it away in the destructor.
    MessageHandler::instance()->setTextEdit(ui->textEditLog);
    fillLogLevels();
    // The rows must exist before setFlashManager(), which connects every row in phoneWidgets.
    createRows();
    connect(ui->widgetFlashBasic, &FlashBasicWidget::flashFileChanged, this, &MainWindow::do_update_ui);
    connect(ui->widgetFlashCustom, &FlashCustomWidget::flashFileChanged, this, &MainWindow::do_update_ui);
    connect(ui->widgetArtifactory, &ArtifactoryWidget::flashFileChanged, this, &MainWindow::do_update_ui);
    dragTimer.setInterval(DRAG_SWITCH_MS);
    dragTimer.setSingleShot(true);
    // Selects the basic flash panel at the start, with its activation and a first refresh.
    on_toolButtonFlasher_clicked();
    do_update_ui();
    setWindowTitle(QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion());
    connect(&refreshTimer, &QTimer::timeout, this, &MainWindow::do_update_ui);
    refreshTimer.start(REFRESH_PERIOD_MS);
    ui->actionCheckForUpdate->setVisible(false);
    ui->toolButtonFlasherArtifactory->setVisible(false);
    ui->pushButton_editLogSave->setStyleSheet(toolButtonStyle(false));
    ui->pushButton_editLogClear->setStyleSheet(toolButtonStyle(false));
    tableLog->setView(ui->tableViewLogger);
    ui->tableViewLogger->setVisible(false);
    tableLog->setLogFilter(MessageHandler::instance()->logLevel());
}

MainWindow::~MainWindow()
{
    qDebug() << "destructor mainwindow";
    shuttingDown = true;
    refreshTimer.stop();
    dragTimer.stop();
    // The panels and the engine are disconnected first, so none of their signals reaches a window
    // that is being taken apart.
    disconnect(ui->widgetArtifactory, nullptr, this, nullptr);
    disconnect(ui->widgetFlashBasic, nullptr, this, nullptr);
    disconnect(ui->widgetFlashCustom, nullptr, this, nullptr);
    if (flashManager)
        disconnect(flashManager, nullptr, this, nullptr);
    currentTab = nullptr;
    phoneWidgets.clear();
    // Written back to the same path the constructor read its configuration from.
    buildConfiguration().save(configurationFilePath());
    if (flashManager) {
        // Shut down in its own thread, with our events flowing meanwhile (a
        // worker may still be handing us a question).
        FlashManager* manager = flashManager;
        // Cleared before the shut-down; the global pointer is cleared only when it still refers to
        // this manager.
        flashManager = nullptr;
        if (globalFlashManager.load() == manager)
            globalFlashManager = nullptr;
        EngineCall::run(manager, [manager] { manager->shutdown(); });
        FlashManager::destroyInThread(manager, manager->thread());
    }
    // Must run before ui is deleted: detachLogView() does nothing once ui is null.
    detachLogView();
    delete ui;
    ui = nullptr;
    // Waits for the reboot jobs before tableLog goes.
    rebootPool.waitForDone();
    delete tableLog;
    qDebug() << "destructor mainwindow OK";
}

void MainWindow::createFolders()
{
    for (const QString& folder : {AppSettings::StrOptDownloadDir.load(), AppSettings::StrOptCacheDir.load()}) {
        // An empty setting is skipped; mkpath() also creates missing parent folders.
        if (!folder.isEmpty() && !QDir(folder).exists())
            QDir().mkpath(folder);
    }
}

void MainWindow::fillLogLevels()
{
    QComboBox* levels = ui->comboBox_loggerLevel;
    levels->clear();
    QFont font = levels->font();
    font.setPointSize(8);
    font.setWeight(QFont::Bold);
    levels->setFont(font);
    for (int level = FATAL; level <= TRACE; ++level) {
        // Each level's value is stored as the item's data and is also used below as its row index.
        levels->addItem(MessageHandler::levelToString(LOGLEVEL(level)), level);
        levels->setItemData(level, QColor(Qt::white), Qt::ForegroundRole);
        levels->setItemData(level, font, Qt::FontRole);
    }
    levels->setCurrentIndex(MessageHandler::instance()->logLevel());
    // Named by what it sets, not by the level it shows: on Linux a list's
    // accessible name is its value, and a screen reader takes the name from
    // the label that the list's "labelled by" relation points at.
    levels->setAccessibleName(ui->label_logLevel->text());
    ui->label_logLevel->setBuddy(levels);
    connect(levels, &QComboBox::currentIndexChanged, this, &MainWindow::updateLogLevel);
    // updateLogLevel() runs during the signal, while the table's filter is changed later from the
    // event loop.
    connect(levels, &QComboBox::currentIndexChanged, tableLog, &TableLog::setLogFilter, Qt::QueuedConnection);
}

void MainWindow::createRows()
{
    QWidget* contents = ui->scrollAreaWidgetContents;
    auto* layout = qobject_cast<QVBoxLayout*>(contents->layout());
    // A layout is created when the contents have none or one that is not vertical.
    if (!layout)
        layout = new QVBoxLayout(contents);
    for (int i = 0; i < ROW_COUNT; ++i) {
        auto* row = new QPhoneWidget(this);
        phoneWidgets.append(row);
        row->hide();
        // Inserted at index i, so the rows come before anything else in the layout, in creation
        // order.
        layout->insertWidget(i, row);
    }
    // Keeps the rows packed at the top when few are shown.
    layout->setAlignment(Qt::AlignTop);
}

void MainWindow::setFlashManager(FlashManager* fm)
{
    // A null manager is ignored and leaves any earlier one in place.
    if (!fm)
        return;
    flashManager = fm;
    connect(fm, &FlashManager::flash_finished, this, &MainWindow::do_status);
    connect(fm, &FlashManager::flash_finished, this, &MainWindow::do_update_ui);
    connect(fm, &FlashManager::add_phone, this, &MainWindow::do_device_found);
    connect(fm, &FlashManager::remove_phone, this, &MainWindow::do_device_lost);
    connect(fm, &FlashManager::update_phone, this, &MainWindow::do_update_phone);
    connect(fm, &FlashManager::reset_phone, this, &MainWindow::do_reset_phone);
    connect(fm, &FlashManager::flash_progress, this, &MainWindow::do_flash_progress);
    // The end of the armed blank-phone flash ends that flash only: the
    // flashes started meanwhile from the rows go on.
    connect(fm, &FlashManager::virtual_device_finished, this, &MainWindow::virtualDeviceFinished);
    // Queued, so a start request never runs engine code inside the window's own call.
    connect(this, &MainWindow::start_flash, fm, &FlashManager::do_start_flash, Qt::QueuedConnection);
    ui->widgetProvision->followDeviceScan(fm);
    for (QPhoneWidget* row : phoneWidgets) {
        connect(row, &QPhoneWidget::start_flash, this, &MainWindow::prepareAndStartFlash, Qt::QueuedConnection);
        // This direct connection runs during the row's signal, before the queued
        // prepareAndStartFlash() above, so the interface shows the start first.
        connect(row, &QPhoneWidget::start_flash, this, &MainWindow::setflashStartedInUI);
        // A row's Stop reaches the engine queued: the window never waits for it.
        connect(row, &QPhoneWidget::stop_flash, fm,
                qOverload<QSharedPointer<FlashDevice>>(&FlashManager::do_stop_flash), Qt::QueuedConnection);
    }
    connect(fm, &FlashManager::flash_stopped, this, &MainWindow::do_update_ui);
    connect(fm, &FlashManager::flash_manager_updated, this, &MainWindow::do_update_ui);
    // Devices found before this connection would otherwise never get a row.
    for (const FlashDevicePtr& device : fm->devices()) {
        if (device)
            do_device_found(device);
    }
}

void MainWindow::initFlashCustomTab()
{
    // Invoked by name and queued, so init runs from the event loop after the current call returns.
    QMetaObject::invokeMethod(ui->widgetFlashCustom, "init", Qt::QueuedConnection);
}

void MainWindow::initArtifactoryTab()
{
    QMetaObject::invokeMethod(ui->widgetArtifactory, "init", Qt::QueuedConnection);
}

void MainWindow::reloadLocalTabSettings()
{
    ui->widgetFlashBasic->reloadSettings();
}

void MainWindow::showAtStartSize()
{
    show();
    // Resized after show(); setupStyleAndSplitter() then splits the new height.
    resize(1024, 768);
    setupStyleAndSplitter();
}

void MainWindow::detachLogView()
{
    if (MessageHandler* hub = MessageHandler::instance(); ui && hub)
        hub->setTextEdit(nullptr);
}

void MainWindow::setupStyleAndSplitter()
{
    ui->startFlashingMain->setStyleSheet(ui->startFlashingMain->styleSheet() + GuiStyles::pushButtonStyle);
    int total = 0;
    for (int size : ui->splitter_2->sizes())
        total += size;
    // The log pane gets LOG_PANE_HEIGHT and the upper pane the rest of the splitter's current
    // total.
    ui->splitter_2->setSizes({total - LOG_PANE_HEIGHT, LOG_PANE_HEIGHT});
}

QString MainWindow::toolButtonStyle(bool selected)
{
    return QStringLiteral("%1font: 75 8pt \"Segoe UI\"; font-weight: bold;color: rgb(255, 255, 255);")
        .arg(selected ? QStringLiteral("background-color: rgb(0, 174, 239);")
                      : QStringLiteral("background-color: rgba(0, 113, 197, 0);"));
}

void MainWindow::setToolButtonSelected(bool selected, QWidget* button)
{
    button->setStyleSheet(toolButtonStyle(selected));
}

// ---------------------------------------------------------------- panels

void MainWindow::showPanels(bool provision, bool basic, bool custom, bool artifactory, bool keepFlashPanels)
{
    // The provision panel and the flasher container are never shown together.
    ui->widgetProvision->setVisible(provision);
    ui->widgetFlasher->setVisible(!provision);
    // The provision switch keeps the flash panels as they were, so going back shows the same panel
    // inside the container.
    if (keepFlashPanels)
        return;
    ui->widgetFlashBasic->setVisible(basic);
    ui->widgetFlashCustom->setVisible(custom);
    ui->widgetArtifactory->setVisible(artifactory);
}

void MainWindow::afterSwitch(QWidget* selectedButton, bool configurationEnabled)
{
    for (QWidget* button : {static_cast<QWidget*>(ui->toolButtonFlasher), static_cast<QWidget*>(ui->toolButtonFlasherCustom),
                            static_cast<QWidget*>(ui->toolButtonFlasherArtifactory),
                            static_cast<QWidget*>(ui->toolButtonProvision)})
        setToolButtonSelected(button == selectedButton, button);
    // The configuration file menu and its import and export are enabled only for the provision
    // panel.
    ui->menuConfiguration_file->setEnabled(configurationEnabled);
    ui->actionImportSavedFile->setEnabled(configurationEnabled);
    ui->actionExportToFile->setEnabled(configurationEnabled);
    // Lets the switch take effect before the log is scrolled to its end.
    QCoreApplication::processEvents();
    MessageHandler::instance()->scrollToBottom();
}

void MainWindow::switchToFlashBasic()
{
    currentTab = FlashTab::of(ui->widgetFlashBasic);
    showPanels(false, true, false, false, false);
    afterSwitch(ui->toolButtonFlasher, false);
}

void MainWindow::switchToFlashCustom()
{
    currentTab = FlashTab::of(ui->widgetFlashCustom);
    showPanels(false, false, true, false, false);
    afterSwitch(ui->toolButtonFlasherCustom, false);
}

void MainWindow::switchToArtifactory()
{
    currentTab = FlashTab::of(ui->widgetArtifactory);
    showPanels(false, false, false, true, false);
    afterSwitch(ui->toolButtonFlasherArtifactory, false);
}

void MainWindow::switchToProvision()
{
    currentTab = FlashTab::of(ui->widgetProvision);
    showPanels(true, false, false, false, true);
    afterSwitch(ui->toolButtonProvision, true);
}

void MainWindow::on_toolButtonFlasher_clicked(bool)
{
    switchToFlashBasic();
    ui->widgetFlashBasic->do_flashBasicWidgetActivated();
    do_update_ui();
}

void MainWindow::on_toolButtonFlasherCustom_clicked(bool)
{
    switchToFlashCustom();
    ui->widgetFlashCustom->loadCustomFlashFile();
    do_update_ui();
}

void MainWindow::on_toolButtonFlasherArtifactory_clicked(bool)
{
    switchToArtifactory();
    do_update_ui();
}

void MainWindow::on_toolButtonProvision_clicked(bool)
{
    switchToProvision();
    do_update_ui();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A drag that leaves the button before the delay ends switches nothing.
    if (event->type() == QEvent::DragLeave)
        dragTimer.stop();
    else if (handleModeButtonDrag(watched, event))
        return true;
    return QMainWindow::eventFilter(watched, event);
}

// A file held over a mode button switches to its panel after 500 ms; a
// drop the panel accepts opens the file there and switches.
bool MainWindow::handleModeButtonDrag(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return false;
    QWidget* panel = nullptr;
    // Used both as the timer's target and for the immediate switch after a drop.
    void (MainWindow::*switchSlot)() = nullptr;
    if (watched == ui->toolButtonFlasher) {
        panel = ui->widgetFlashBasic;
        switchSlot = &MainWindow::switchToFlashBasic;
    } else if (watched == ui->toolButtonFlasherCustom) {
        panel = ui->widgetFlashCustom;
        switchSlot = &MainWindow::switchToFlashCustom;
    } else if (watched == ui->toolButtonProvision) {
        panel = ui->widgetProvision;
        switchSlot = &MainWindow::switchToProvision;
    } else {
        return false;
    }
    FlashTab* target = FlashTab::of(panel);
    auto* drop = static_cast<QDropEvent*>(event);
    // Only the first address counts; one that is not a local file gives an empty path.
    const QList<QUrl> urls = drop->mimeData() ? drop->mimeData()->urls() : QList<QUrl>();
    const QString path = urls.isEmpty() ? QString() : urls.first().toLocalFile();
    if (type == QEvent::DragEnter) {
        dragTimer.stop();
        // The timer's earlier target is dropped, so only the button entered last can switch;
        // entering one button and then another within the delay switches to the second.
        disconnect(&dragTimer, &QTimer::timeout, nullptr, nullptr);
        connect(&dragTimer, &QTimer::timeout, this, switchSlot);
        dragTimer.start();
    }
    // Asked on every enter, move and drop, so the cursor follows the panel's answer.
    const bool accepted = target && target->acceptDroppedFile(path);
    if (accepted)
        drop->acceptProposedAction();
    else
        drop->setDropAction(Qt::IgnoreAction);
    // The event is accepted even when refused, with the ignore action, so the button goes on
    // receiving move and drop events.
    drop->accept();
    if (type == QEvent::Drop) {
        dragTimer.stop();
        if (accepted) {
            // The file is opened first and the panel shown after it.
            target->openDroppedFile(path);
            (this->*switchSlot)();
        }
    }
    // Every drag event of these three buttons is handled here and none reaches the button itself.
    return true;
}

// ---------------------------------------------------------------- closing

bool MainWindow::onDemandBlankPhoneRuns() const
{
    // Only on-demand mode with a flash file set can have a blank-phone flash.
    if (!flashManager || flashManager->manualMode() != FlashManager::OnDemandMode)
        return false;
    const QSharedPointer<FileManager> file = flashManager->onDemandFlashFile();
    if (!file)
        return false;
    for (const FlashDevicePtr& device : flashManager->devices()) {
        // A device counts when it holds that very file object, compared by pointer.
        if (device && device->getFlashFile() == file)
            return true;
    }
    return false;
}

static const char* const BLANK_PHONE_WARNING =
    "One or more devices are flashing blankphone using on-demand mode.\nWhen flashes are running in this mode Vantix "
    "API cannot be stopped.\n\nPlease wait for blankphone flashes to terminate.";

// True when the running flashes were stopped and the window may close.
bool MainWindow::confirmStopForClose()
{
    const QString title = QCoreApplication::applicationName();
    if (onDemandBlankPhoneRuns()) {
        // Such a flash cannot be stopped, so the close is refused outright.
        UserInteraction::warning(nullptr, title, tr(BLANK_PHONE_WARNING));
        return false;
    }
    if (UserInteraction::question(nullptr, title, tr("One or more devices are flashing.\nDo you want to quit anyway?"),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return false;
    FlashManager* manager = flashManager;
    // A false result keeps the window open with the same blank-phone warning.
    const bool stopped = EngineCall::result<bool>(manager, [manager] { return manager->do_stop_flash(); });
    if (!stopped) {
        UserInteraction::warning(nullptr, title, tr(BLANK_PHONE_WARNING));
        return false;
    }
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Flashes are asked about only when one is in progress; a refusal ends the close here.
    if (flashManager && flashManager->isFlashInProgress() && !confirmStopForClose()) {
        event->ignore();
        return;
    }
    // Every tab is asked before any is told, so one veto leaves all tabs as they were.
    for (FlashTab* tab : tabs) {
        if (tab && !tab->canClose()) {
            event->ignore();
            return;
        }
    }
    for (FlashTab* tab : tabs) {
        if (tab)
            tab->onClose();
    }
    event->accept();
    // Exit code 0 for a close by the user.
    emit closing(0);
}

void MainWindow::closeOnSignal(int signalNumber)
{
    // A second signal during the close is ignored.
    if (closingOnSignal)
        return;
    closingOnSignal = true;
    log(ERROR, QStringLiteral("Interrupted by signal %1").arg(signalNumber));
    // Nobody is asked: the program's end that closing() starts stops the
    // scan, then the running flashes. One that cannot be stopped (a firmware
    // download in the library) is waited for by the engine's shut-down, so
    // its tool does not outlive the program either.
    for (FlashTab* tab : tabs) {
        if (tab)
            tab->onClose();
    }
    // Hidden rather than closed, so closeEvent() and its questions do not run.
    hide();
    emit closing(ExitCode::Interrupted);
}

void MainWindow::log(int level, const QString& text)
{
    // The int level is cast to LOGLEVEL for the log hub.
    MessageHandler::instance()->logMessage(LOGLEVEL(level), text);
}

StartStopPushButton* MainWindow::globalButton() const
{
    return ui->startFlashingMain;
}
