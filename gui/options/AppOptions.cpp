// The options dialog: construction and the loading of every option.

#include "AppOptions.h"

#include "ui_AppOptions.h"

#include "AppSettings.h"
#include "AppSettingsFile.h"
#include "Constants.h"
#include "MessageHandler.h"
#include "Utils.h"

#include <QDebug>
#include <QDir>
#include <QThread>

#include <limits>

namespace {

// Codes of the pending-log responses (AppSettings::pendingLogResponse).
struct PendingResponseItem
{
    const char* text;
    int response;
};
constexpr PendingResponseItem PENDING_RESPONSES[] = {
    {"Ask before flash", 0}, {"Always flash (Disable check)", 1}, {"Always cancel flash", 2}};

} // namespace

AppOptions::AppOptions(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui_AppOptions>())
{
    ui->setupUi(this);
    lastDirectory = AppSettings::flasherDir();

    settings = std::make_unique<AppSettings::OptionsFile>();
    MessageHandler::instance()->logMessage(DEBUG,
                                           QStringLiteral("Loading settings from %1").arg(settings->fileName()));

    ui->comboBox_pendingEventResponse->clear();
    for (const PendingResponseItem& item : PENDING_RESPONSES)
        ui->comboBox_pendingEventResponse->addItem(QString::fromLatin1(item.text), item.response);

    loadAllOptions();

    // Options of the repository client and the auto-updater, which this
    // program does not offer.
    ui->groupBox_autoupdater->hide();
    ui->groupBox_configFile->hide();
    ui->groupBox_cacheManagement->hide();
    ui->checkBox_alwaysUnzipArtifactory->hide();
    ui->widget_faultrec->hide();

    ui->widgetRemoveHistory->setToolTip(
        tr("Cache will be purged only if its size exceed %1 GB").arg(DOWNLOAD_DIR_WARN_SIZE >> 30));
    connect(ui->labelLogSeeDocumentation, &QLabel::linkActivated, this, &AppOptions::showDocumentation);
    ui->label_parallelDownloads->setText(ui->label_parallelDownloads->text().arg(QThread::idealThreadCount()));
    ui->checkBox_usbScanOnPlug->setToolTip(tr("Brannox uses system device events to trigger the usb scans"));
}

AppOptions::~AppOptions() = default;

void AppOptions::showEvent(QShowEvent* event)
{
    ui->tabOptions->setCurrentIndex(0);
    QDialog::showEvent(event);
}

QVariant AppOptions::ownValue(const QString& key, const QVariant& fallback)
{
    if (settings->contains(key))
        return settings->value(key);
    settings->set(key, fallback);
    return fallback;
}

void AppOptions::loadAllOptions()
{
    qDebug().nospace().noquote() << "loadAllOptions() \"" << settings->fileName() << '"';
    loadToolsAndFolders();
    loadGpFlag();
    loadHousekeeping();
    loadStoreOptions();
}

void AppOptions::loadToolsAndFolders()
{
    // The store checks and writes the tool paths; a missing key only shows
    // the default.
    ui->fastboot->setText(settings->contains(SettingKey::FASTBOOT) ? settings->text(SettingKey::FASTBOOT)
                                                                   : Utils::getDefaultFastbootPath());
    ui->adb->setText(settings->contains(SettingKey::ADB) ? settings->text(SettingKey::ADB)
                                                         : Utils::getDefaultAdbPath());
    ui->checkBox_forceSparsing->setChecked(FORCE_FASTBOOT_SPARSING.load());
    ui->spinBox_sparsingSize->setValue(FASTBOOT_SPARSING_SIZE.load());
    ownValue(SettingKey::StrOptCacheDir, AppSettings::defaultCacheDir());
    ui->cacheDir->setText(settings->text(SettingKey::StrOptCacheDir));
    ownValue(SettingKey::StrOptDownloadDir, AppSettings::defaultDownloadDir());
    ui->downloadDir->setText(settings->text(SettingKey::StrOptDownloadDir));
}

void AppOptions::loadGpFlag()
{
    ui->checkBoxForceGPFlag->setChecked(ownValue(SettingKey::OVERRIDE_GP_FLAG, false).toBool());
    QString flag = settings->contains(SettingKey::GP_FLAG) ? settings->text(SettingKey::GP_FLAG) : QString();
    if (flag.isEmpty()) {
        flag = GP_FLAG.load();
        settings->set(SettingKey::GP_FLAG, flag);
    }
    ui->gpFlags->setText(flag);
}

void AppOptions::loadHousekeeping()
{
    ALWAYS_UNZIP_FLAG = ownValue(SettingKey::ALWAYS_UNZIP_FLAG, DEFAULT_ALWAYS_UNZIP_FLAG).toBool();
    ui->checkBox_alwaysUnzip->setChecked(ALWAYS_UNZIP_FLAG.load());
    ALWAYS_UNZIP_FLAG_ARTIFACTORY =
        ownValue(SettingKey::ALWAYS_UNZIP_FLAG_ARTIFACTORY, DEFAULT_ALWAYS_UNZIP_FLAG_ARTIFACTORY).toBool();
    ui->checkBox_alwaysUnzipArtifactory->setChecked(ALWAYS_UNZIP_FLAG_ARTIFACTORY.load());

    // A text that is no number keeps the store's value, as the store's own
    // load does.
    bool isNumber = false;
    const int behaviour = ownValue(SettingKey::TOOL_BEHAVIOR, AppSettings::DEFAULT_TOOL_BEHAVIOR).toInt(&isNumber);
    if (isNumber)
        AppSettings::TOOL_BEHAVIOR = behaviour;
    ui->checkBox_manufacturingUiBehavior->setChecked(AppSettings::TOOL_BEHAVIOR.load() == 0);

    REMOVE_UNZIPPED_DIR_FLAG =
        ownValue(SettingKey::REMOVE_UNZIPPED_DIR_FLAG, DEFAULT_REMOVE_UNZIPPED_DIR_FLAG).toBool();
    ui->checkBox_removeUnzippedDirs->setChecked(REMOVE_UNZIPPED_DIR_FLAG.load());
    REMOVE_HISTORY_FLAG = ownValue(SettingKey::REMOVE_HISTORY_FLAG, DEFAULT_REMOVE_HISTORY_FLAG).toBool();
    ui->checkBox_removeHistory->setChecked(REMOVE_HISTORY_FLAG.load());
    ui->checkBox_removeHistoryAsk->setEnabled(REMOVE_HISTORY_FLAG.load());
    ui->spinBox_removeHistoryAge->setEnabled(REMOVE_HISTORY_FLAG.load());
    REMOVE_HISTORY_ASK = ownValue(SettingKey::REMOVE_HISTORY_ASK, DEFAULT_REMOVE_HISTORY_ASK).toBool();
    ui->checkBox_removeHistoryAsk->setChecked(REMOVE_HISTORY_ASK.load());
    const uint age = ownValue(SettingKey::REMOVE_HISTORY_AGE, uint(DEFAULT_REMOVE_HISTORY_AGE)).toUInt(&isNumber);
    if (isNumber && age <= uint(std::numeric_limits<int>::max()))
        REMOVE_HISTORY_AGE = int(age);
    ui->spinBox_removeHistoryAge->setValue(REMOVE_HISTORY_AGE.load());

    AppSettings::AutoReloadLocalTabSettings = ownValue(SettingKey::AutoReloadLocalTabSettings, false).toBool();
    ui->checkBox_reloadLocalTabFlashFile->setChecked(AppSettings::AutoReloadLocalTabSettings.load());
}

void AppOptions::loadStoreOptions()
{
    ui->lineEditRemoteAutoUpdateFile->setText(AppSettings::remoteAutoUpdateFile.load());
    ui->spinBox_parallelDownloads->setValue(AppSettings::DownloadThreadQuantity.load());
    ui->checkBox_usbScanOnPlug->setChecked(AppSettings::isScanUsbDevicesOnPlug());
    ui->lineEdit_usbmap->setText(USB_MAP_FILE.load());
    ui->groupBox_usbmap->setChecked(USB_MAP_ENABLED.load());
    showIpRange();
    ui->checkBox_ipScan->setChecked(SCAN_ETHERNET_DEVICES.load());
    showFlashLogOptions();
    ui->groupBoxStatusServer->setChecked(AppSettings::isStatusServerEnabled());
    ui->lineEditStatusServerAddress->setText(AppSettings::statusServerListenAddress());
    ui->spinBoxStatusServerPort->setValue(AppSettings::statusServerListenPort());
    ui->spinBoxStatusServerClients->setValue(AppSettings::statusServerMaxClient());
    ui->comboBox_pendingEventResponse->setCurrentIndex(ui->comboBox_pendingEventResponse->findData(
        AppSettings::pendingLogResponse(), Qt::UserRole, Qt::MatchExactly));
}

void AppOptions::showIpRange()
{
    quint8 a = 0, b = 0, c = 0, first = 0, last = 0;
    Utils::getEthernetIpRange(a, b, c, first, last);
    ui->ipByte1->setValue(a);
    ui->ipByte2->setValue(b);
    ui->ipByte3->setValue(c);
    ui->ipByte4Min->setValue(first);
    ui->ipByte4Max->setValue(last);
}

void AppOptions::showFlashLogOptions()
{
    ui->flashLogGroup->setChecked(AppSettings::FlashLogEnabled.load());
    ui->lineEditLogDirectory->setText(QDir::toNativeSeparators(AppSettings::FlashLogDirectory.load()));
    ui->lineEditFlashLogPattern->setText(QDir::toNativeSeparators(AppSettings::FlashLogFileName.load()));
    // Plain text: a template that looks like HTML must come back unchanged.
    ui->textEditFlashLogContent->setPlainText(AppSettings::FlashLogContent.load());
    ui->checkBoxFlashLogAppend->setChecked(AppSettings::FlashLogAppendFile.load());
    ui->applicationLogGroup->setChecked(AppSettings::FlashLogAllFile.load());
    ui->lineEditApplicationLogPattern->setText(QDir::toNativeSeparators(AppSettings::FlashLogAllFileName.load()));
}
