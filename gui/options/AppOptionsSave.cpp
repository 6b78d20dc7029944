// The options dialog: checking, saving and restoring the defaults.

#include "AppOptions.h"

#include "OptionsChecks.h"
#include "ui_AppOptions.h"

#include "AppSettings.h"
#include "AppSettingsFile.h"
#include "Constants.h"
#include "FlashManager.h"
#include "GlobalValues.h"
#include "MessageHandler.h"
#include "UsbPortMap.h"
#include "Utils.h"

#include <QDebug>
#include <QDir>
#include <QHostAddress>

namespace {

// The process's port map; null (with an error) when the program made none.
UsbPortMap* portMap()
{
    try {
        return UsbPortMap::instance();
    } catch (const SingletonException& error) {
        MessageHandler::instance()->logMessage(ERROR, QString::fromUtf8(error.what()));
        return nullptr;
    }
}

} // namespace

void AppOptions::accept()
{
    if (!validateOptions() || !saveAllOptions())
        return;
    QDialog::accept();
}

bool AppOptions::validateOptions()
{
    const QString flag = ui->gpFlags->text();
    if (!flag.isEmpty() && !OptionsChecks::isValidGpFlag(flag)) {
        refuseValue(ui->gpFlags, tr("The GP flag is not valid: it must be 0x followed by 1 to 8 hexadecimal "
                                    "digits.\n%1")
                                     .arg(flag));
        return false;
    }
    if (ui->ipByte4Min->value() > ui->ipByte4Max->value()) {
        refuseValue(ui->ipByte4Max, tr("The IP scan range ends before it starts: its last address (%1) is below "
                                       "its first (%2).")
                                        .arg(ui->ipByte4Max->value())
                                        .arg(ui->ipByte4Min->value()));
        return false;
    }
    // A host name would make the server listen on every interface.
    const QString address = ui->lineEditStatusServerAddress->text();
    if (ui->groupBoxStatusServer->isChecked() && QHostAddress(address).isNull()) {
        refuseValue(ui->lineEditStatusServerAddress,
                    tr("The status server's listen address is not an IP address (such as 127.0.0.1): %1")
                        .arg(address));
        return false;
    }
    if (ui->cacheDir->text().trimmed().isEmpty()) {
        refuseValue(ui->changeCacheDir, tr("No configuration directory is set: choose one with \"Change...\"."));
        return false;
    }
    if (ui->downloadDir->text().trimmed().isEmpty()) {
        refuseValue(ui->changeDownloadDir, tr("No download directory is set: choose one with \"Change...\"."));
        return false;
    }
    return true;
}

bool AppOptions::saveAllOptions()
{
    qDebug().nospace().noquote() << "saveAllOptions() \"" << settings->fileName() << '"';
    saveDirectory(ui->cacheDir, SettingKey::StrOptCacheDir, true);
    saveDirectory(ui->downloadDir, SettingKey::StrOptDownloadDir, false);
    saveToolsAndHousekeeping();
    saveBehaviour();
    saveUsbPortMap();
    AppSettings::setScanUsbDevicesOnPlug(ui->checkBox_usbScanOnPlug->isChecked());
    const bool rangeAccepted = saveIpScan();
    saveLogAndServer();
    AppSettings::setPendingLogResponse(ui->comboBox_pendingEventResponse->currentData().toInt());
    AppSettings::loadSettings();
    if (!rangeAccepted) {
        refuseValue(ui->ipByte1, tr("The IP scan range %1.%2.%3.%4-%5 is not a usable range of host addresses; "
                                    "the device scan keeps %6.")
                                     .arg(ui->ipByte1->value())
                                     .arg(ui->ipByte2->value())
                                     .arg(ui->ipByte3->value())
                                     .arg(ui->ipByte4Min->value())
                                     .arg(ui->ipByte4Max->value())
                                     .arg(Utils::ethernetIpRangeToString()));
    }
    return rangeAccepted;
}

void AppOptions::saveDirectory(QLineEdit* field, const QString& key, bool cache)
{
    const QDir folder(field->text());
    if (!folder.exists())
        QDir().mkpath(folder.absolutePath());
    const QString absolute = folder.absolutePath();
    settings->set(key, absolute);
    if (cache)
        AppSettings::StrOptCacheDir = absolute;
    else
        AppSettings::StrOptDownloadDir = absolute;
}

void AppOptions::saveToolsAndHousekeeping()
{
    AppSettings::remoteAutoUpdateFile = ui->lineEditRemoteAutoUpdateFile->text();
    settings->set(SettingKey::remoteAutoUpdateFile, ui->lineEditRemoteAutoUpdateFile->text());
    settings->set(SettingKey::FASTBOOT, ui->fastboot->text());
    settings->set(SettingKey::ADB, ui->adb->text());
    settings->set(SettingKey::FORCE_FASTBOOT_SPARSING, ui->checkBox_forceSparsing->isChecked());
    settings->set(SettingKey::FASTBOOT_SPARSING_SIZE, ui->spinBox_sparsingSize->value());

    if (ui->gpFlags->text().isEmpty())
        ui->gpFlags->setText(DEFAULT_GP_FLAG);
    GP_FLAG = ui->gpFlags->text();
    settings->set(SettingKey::OVERRIDE_GP_FLAG, ui->checkBoxForceGPFlag->isChecked());
    settings->set(SettingKey::GP_FLAG, ui->gpFlags->text());

    ALWAYS_UNZIP_FLAG = ui->checkBox_alwaysUnzip->isChecked();
    settings->set(SettingKey::ALWAYS_UNZIP_FLAG, ALWAYS_UNZIP_FLAG.load());
}

void AppOptions::saveBehaviour()
{
    // The manufacturing behaviour leaves the device properties as the scan
    // found them.
    const int behaviour = ui->checkBox_manufacturingUiBehavior->isChecked() ? 0 : 1;
    if (FlashManager* manager = globalFlashManager.load())
        manager->setDevicePropertyRefresh(behaviour);
    AppSettings::TOOL_BEHAVIOR = behaviour;
    settings->set(SettingKey::TOOL_BEHAVIOR, behaviour);

    AppSettings::AutoReloadLocalTabSettings = ui->checkBox_reloadLocalTabFlashFile->isChecked();
    settings->set(SettingKey::AutoReloadLocalTabSettings, AppSettings::AutoReloadLocalTabSettings.load());
    REMOVE_UNZIPPED_DIR_FLAG = ui->checkBox_removeUnzippedDirs->isChecked();
    settings->set(SettingKey::REMOVE_UNZIPPED_DIR_FLAG, REMOVE_UNZIPPED_DIR_FLAG.load());
}

void AppOptions::saveUsbPortMap()
{
    const bool enabled = ui->groupBox_usbmap->isChecked();
    USB_MAP_ENABLED = enabled;
    USB_MAP_FILE = ui->lineEdit_usbmap->text();
    settings->set(SettingKey::USB_MAP_ENABLED, enabled);
    settings->set(SettingKey::USB_MAP_FILE, USB_MAP_FILE.load());
    UsbPortMap* map = portMap();
    if (!map)
        return;
    if (enabled)
        map->load(USB_MAP_FILE.load());
    else
        map->clear();
}

bool AppOptions::saveIpScan()
{
    const bool accepted =
        AppSettings::setEthernetIpBytes(quint8(ui->ipByte1->value()), quint8(ui->ipByte2->value()),
                                        quint8(ui->ipByte3->value()), quint8(ui->ipByte4Min->value()),
                                        quint8(ui->ipByte4Max->value()));
    SCAN_ETHERNET_DEVICES = ui->checkBox_ipScan->isChecked();
    settings->set(SettingKey::SCAN_ETHERNET_DEVICES, SCAN_ETHERNET_DEVICES.load());
    return accepted;
}

void AppOptions::saveLogAndServer()
{
    AppSettings::setFlashLogEnabled(ui->flashLogGroup->isChecked());
    AppSettings::setFlashLogDirectory(QDir::fromNativeSeparators(ui->lineEditLogDirectory->text()));
    AppSettings::setFlashLogFileName(QDir::fromNativeSeparators(ui->lineEditFlashLogPattern->text()));
    AppSettings::setFlashLogContent(ui->textEditFlashLogContent->toPlainText());
    AppSettings::setFlashLogAppendFile(ui->checkBoxFlashLogAppend->checkState() != Qt::Unchecked);
    AppSettings::setGlobalLogFile(ui->applicationLogGroup->isChecked(),
                                  QDir::fromNativeSeparators(ui->lineEditApplicationLogPattern->text()));

    // A running status server keeps its settings until the next start.
    AppSettings::setStatusServerEnabled(ui->groupBoxStatusServer->isChecked());
    AppSettings::setStatusServerListenAddress(ui->lineEditStatusServerAddress->text());
    AppSettings::setStatusServerListenPort(quint16(ui->spinBoxStatusServerPort->value()));
    AppSettings::setStatusServerMaxClient(quint16(ui->spinBoxStatusServerClients->value()));
}

void AppOptions::on_buttonRestore_clicked(bool)
{
    ui->buttonRestore->setEnabled(false);
    ui->checkBoxForceGPFlag->setChecked(false);
    restoreOwnOptions();
    restoreStoreOptions();
    saveAllOptions();
    ui->buttonRestore->setEnabled(true);
}

void AppOptions::restoreOwnOptions()
{
    ALWAYS_UNZIP_FLAG = DEFAULT_ALWAYS_UNZIP_FLAG;
    ui->checkBox_alwaysUnzip->setChecked(DEFAULT_ALWAYS_UNZIP_FLAG);
    settings->set(SettingKey::ALWAYS_UNZIP_FLAG, DEFAULT_ALWAYS_UNZIP_FLAG);
    ALWAYS_UNZIP_FLAG_ARTIFACTORY = DEFAULT_ALWAYS_UNZIP_FLAG_ARTIFACTORY;
    ui->checkBox_alwaysUnzipArtifactory->setChecked(DEFAULT_ALWAYS_UNZIP_FLAG_ARTIFACTORY);
    settings->set(SettingKey::ALWAYS_UNZIP_FLAG_ARTIFACTORY, DEFAULT_ALWAYS_UNZIP_FLAG_ARTIFACTORY);
    AppSettings::TOOL_BEHAVIOR = AppSettings::DEFAULT_TOOL_BEHAVIOR;
    ui->checkBox_manufacturingUiBehavior->setChecked(false);
    settings->set(SettingKey::TOOL_BEHAVIOR, AppSettings::DEFAULT_TOOL_BEHAVIOR);
    REMOVE_UNZIPPED_DIR_FLAG = DEFAULT_REMOVE_UNZIPPED_DIR_FLAG;
    ui->checkBox_removeUnzippedDirs->setChecked(DEFAULT_REMOVE_UNZIPPED_DIR_FLAG);
    settings->set(SettingKey::REMOVE_UNZIPPED_DIR_FLAG, DEFAULT_REMOVE_UNZIPPED_DIR_FLAG);
    AppSettings::AutoReloadLocalTabSettings = false;
    ui->checkBox_reloadLocalTabFlashFile->setChecked(false);
    settings->set(SettingKey::AutoReloadLocalTabSettings, false);

    ui->downloadDir->setText(AppSettings::defaultDownloadDir());
    ui->cacheDir->setText(AppSettings::defaultCacheDir());
    ui->adb->setText(Utils::getDefaultAdbPath());
    ui->fastboot->setText(Utils::getDefaultFastbootPath());
    ui->checkBox_forceSparsing->setChecked(DEFAULT_FORCE_FASTBOOT_SPARSING);
    ui->spinBox_sparsingSize->setValue(DEFAULT_FASTBOOT_SPARSING_SIZE);
    ui->gpFlags->setText(DEFAULT_GP_FLAG);

    AppSettings::remoteAutoUpdateFile = AppSettings::DEFAULT_REMOTE_AUTO_UPDATE_FILE;
    ui->lineEditRemoteAutoUpdateFile->setText(AppSettings::DEFAULT_REMOTE_AUTO_UPDATE_FILE);
    settings->set(SettingKey::remoteAutoUpdateFile, AppSettings::DEFAULT_REMOTE_AUTO_UPDATE_FILE);
}

void AppOptions::restoreStoreOptions()
{
    AppSettings::setScanUsbDevicesOnPlug(DEFAULT_SCAN_USB_DEVICES_ON_PLUG);
    ui->checkBox_usbScanOnPlug->setChecked(DEFAULT_SCAN_USB_DEVICES_ON_PLUG);
    AppSettings::setEthernetDeviceSupport(0);
    AppSettings::setEthernetIpRange(DEFAULT_DEVICE_IP_RANGE);
    ui->checkBox_ipScan->setChecked(AppSettings::isScanEthernetDevices());
    showIpRange();
    SCAN_ETHERNET_DEVICES = false;
    settings->set(SettingKey::SCAN_ETHERNET_DEVICES, false);

    AppSettings::setFlashLogAppendFile(false);
    AppSettings::setGlobalLogFile(false, AppSettings::DEFAULT_FLASH_LOG_ALL_FILE_NAME);
    AppSettings::setFlashLogContent(AppSettings::DEFAULT_FLASH_LOG_CONTENT);
    AppSettings::setFlashLogDirectory(AppSettings::defaultLogDir());
    AppSettings::setFlashLogEnabled(false);
    AppSettings::setFlashLogFileName(AppSettings::DEFAULT_FLASH_LOG_FILE_NAME);
    showFlashLogOptions();

    ui->groupBoxStatusServer->setChecked(false);
    ui->lineEditStatusServerAddress->setText(AppSettings::DEFAULT_STATUS_SERVER_ADDRESS);
    ui->spinBoxStatusServerPort->setValue(AppSettings::DEFAULT_STATUS_SERVER_PORT);
    ui->spinBoxStatusServerClients->setValue(AppSettings::DEFAULT_STATUS_SERVER_MAX_CLIENT);

    USB_MAP_ENABLED = false;
    USB_MAP_FILE = QString();
    ui->groupBox_usbmap->setChecked(false);
    ui->lineEdit_usbmap->clear();
    settings->set(SettingKey::USB_MAP_ENABLED, false);
    settings->set(SettingKey::USB_MAP_FILE, QString());

    ui->comboBox_pendingEventResponse->setCurrentIndex(
        ui->comboBox_pendingEventResponse->findData(0, Qt::UserRole, Qt::MatchExactly));
}
