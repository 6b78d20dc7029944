// Menus, the log pane and the provisioning configuration.

#include "MainWindow.h"

#include "AboutDialog.h"
#include "AppOptions.h"
#include "AppSettings.h"
#include "Configuration.h"
#include "Constants.h"
#include "MessageHandler.h"
#include "ProvisionWidget.h"
#include "QCustomThread.h"
#include "TableLog.h"
#include "UserInteraction.h"
#include "Utils.h"
#include "ui_MainWindow.h"

#include <QDir>
#include <QUrl>

// The provisioning configuration file sits in the flasher directory, not in the working directory.
QString MainWindow::configurationFilePath()
{
    return QDir(AppSettings::flasherDir()).filePath(CONFIG_FILE);
}

// Reads the three provisioning lists from the provisioning panel. Export and import go through
// this Configuration.
Configuration MainWindow::buildConfiguration()
{
    QStringList apks;
    QStringList datas;
    QStringList dataDests;
    ui->widgetProvision->getProvisioningLists(apks, datas, dataDests);
    return Configuration(apks, datas, dataDests);
}

// Replaces the panel's provisioning lists with copies of the configuration's lists.
void MainWindow::applyConfiguration(const Configuration& configuration)
{
    ui->widgetProvision->setProvisioningLists(QStringList(configuration.apks), QStringList(configuration.datas),
                                              QStringList(configuration.dataDests));
}

// Clears both the visible text log and the table model that is saved to file.
void MainWindow::on_pushButton_editLogClear_clicked(bool)
{
    ui->textEditLog->clear();
    tableLog->clear();
}

// An empty name means the dialog was cancelled, and nothing is written.
void MainWindow::on_pushButton_editLogSave_clicked(bool)
{
    const QString name = UserInteraction::current().getSaveFileName(this, tr("Set log file"), QStringLiteral("."),
                                                                    tr("Log (*.log);;All (*)"));
    if (!name.isEmpty())
        tableLog->save(name);
}

// The level applies to the message handler at once and is stored so it survives a restart.
void MainWindow::updateLogLevel(int level)
{
    MessageHandler::instance()->setLogLevel(level);
    AppSettings::saveLogLevel(level);
}

// The dialog can open the user guide. The connection lasts only as long as this stack dialog.
void MainWindow::on_actionOptions_triggered()
{
    AppOptions options(this);
    connect(&options, &AppOptions::showDocumentation, this, &MainWindow::on_actionDocumentation_triggered);
    UserInteraction::current().exec(options);
}

void MainWindow::on_actionOptionsToolbar_triggered()
{
    on_actionOptions_triggered();
}

void MainWindow::on_actionAbout_triggered()
{
    AboutDialog about(this);
    UserInteraction::current().exec(about);
}

// The guide is resolved against the current working directory.
void MainWindow::on_actionDocumentation_triggered()
{
    UserInteraction::current().openUrl(QUrl::fromLocalFile(QDir::current().absoluteFilePath(USER_GUIDE)));
}

void MainWindow::on_actionDocumentationToolbar_triggered()
{
    on_actionDocumentation_triggered();
}

// Cancelling writes nothing. A failed write is only logged as an error.
void MainWindow::on_actionExportToFile_triggered()
{
    const QString name = UserInteraction::current().getSaveFileName(
        this, tr("Export options as ini file"), AppSettings::StrOptCacheDir.load(), tr("Ini file (*.ini);;All (*)"));
    if (name.isEmpty())
        return;
    if (!buildConfiguration().save(name))
        log(ERROR, QStringLiteral("Cannot write the configuration file ") + name);
}

void MainWindow::on_actionExportToFileToolbar_triggered()
{
    on_actionExportToFile_triggered();
}

// The file's lists replace the panel's current lists.
void MainWindow::on_actionImportSavedFile_triggered()
{
    const QString name = UserInteraction::current().getOpenFileName(
        this, tr("Import saved options"), AppSettings::StrOptCacheDir.load(), tr("Ini file (*.ini);;All (*)"));
    if (!name.isEmpty())
        applyConfiguration(Configuration(name));
}

void MainWindow::on_actionImportSavedFileToolbar_triggered()
{
    on_actionImportSavedFile_triggered();
}

// Queues one reboot task per device in the provisioning panel and returns without waiting. Android
// devices get the adb tool, any other state gets fastboot, and each task has a 20000 ms timeout.
void MainWindow::on_actionRebootPhones_triggered()
{
    for (const auto& pair : ui->widgetProvision->getAllDevices()) {
        const QString tool = pair.second == DEVICE_STATE_ANDROID ? Utils::getAdbPath() : Utils::getFastbootPath();
        rebootPool.start(new QCustomThread(pair.first, tool, REBOOT_TIMEOUT_MS, QStringList()));
    }
}

void MainWindow::on_actionRebootPhonesToolbar_triggered()
{
    on_actionRebootPhones_triggered();
}

// The update check only logs that it is deactivated, both from the menu and in the background.
void MainWindow::on_actionCheckForUpdate_triggered()
{
    log(WARNING, QStringLiteral("AutoUpdate is deactivated"));
}

void MainWindow::checkForUpdateInBackground()
{
    on_actionCheckForUpdate_triggered();
}
