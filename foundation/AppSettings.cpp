#include "AppSettings.h"

#include "AppSettingsFile.h"
#include "Constants.h"
#include "LogVariables.h"
#include "MessageHandler.h"
#include "Utils.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <sys/stat.h>

namespace AppSettings {

namespace {

QString flasherPath(const char* name)
{
    return QDir(QDir(flasherDir()).absoluteFilePath(QString::fromLatin1(name))).absolutePath();
}

quint8 idealThreadQuantity()
{
    return quint8(qBound(1, QThread::idealThreadCount(), 255));
}

AtomicText defaultVariant{"*"};
std::atomic<bool> statusServerEnabled{false};
AtomicText statusServerAddress{"127.0.0.1"};
std::atomic<quint16> statusServerPort{DEFAULT_STATUS_SERVER_PORT};
std::atomic<quint16> statusServerClients{DEFAULT_STATUS_SERVER_MAX_CLIENT};
std::atomic<int> pendingResponse{0};

QMutex listenerLock;
std::function<void(quint8)> threadQuantityListener;

QMutex caFilesLock;
QStringList caFiles;

} // namespace

// ---- Folders ----

QString flasherDir()
{
    return QDir(QDir(QDir::homePath()).absoluteFilePath(QStringLiteral(".flasher"))).absolutePath();
}

QString optionsFile() { return flasherPath(".brannox.opt"); }
QString defaultCacheDir() { return flasherPath(".configs"); }
QString defaultDownloadDir() { return flasherPath(".download"); }
QString defaultLogDir() { return flasherPath(".log"); }
QString provisioningConfigFile() { return flasherPath(".config.ini"); }
QString artifactoryCredentialsFile() { return flasherPath(".artifactory"); }

bool ensureFlasherDir()
{
    const QString dir = flasherDir();
    if (QFileInfo(dir).isDir())
        return true;
    QDir().mkpath(QDir::homePath());
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) == 0)
        return true;
    return QFileInfo(dir).isDir();
}

// ---- Built-in texts ----

const QString DEFAULT_FLASH_LOG_FILE_NAME =
    QStringLiteral("${year}-${month}/${day}/${soc_serial}_${24h}-${minute}-${second}.xml");
const QString DEFAULT_FLASH_LOG_ALL_FILE_NAME =
    QStringLiteral("${year}-${month}/${day}/${24h}-${minute}-${second}.log");
const QString DEFAULT_FLASH_LOG_CONTENT = QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<LOG>\n"
    "<TIMESTAMP>${timestamp}</TIMESTAMP>\n"
    "<RESULT>${status}</RESULT>\n"
    "<ERROR>${errno}</ERROR>\n"
    "<REASON>${reason}</REASON>\n"
    "<SOFTWARE_NAME>${software_name}</SOFTWARE_NAME>\n"
    "<SOFTWARE_VER>${software_version}</SOFTWARE_VER>\n"
    "</LOG>");
// Our server names no peer it accepts: local clients only unless the user opens it.
const QString DEFAULT_STATUS_SERVER_ADDRESS = QStringLiteral("127.0.0.1");
// Deployment values: the repository server of the site that installs the tool.
const QString DEFAULT_REMOTE_AUTO_UPDATE_FILE =
    QStringLiteral("https://artifactory.tolvex.invalid/artifactory/pellam-absp-tl/config/bnx/update.xml");
const QString USER_GUIDE_FILE = QStringLiteral("Brannox_User_Guide.pdf");
const QString START_BUTTON_STYLE_SHEET = QStringLiteral(
    "QPushButton { color: white; background-color: rgb(0, 113, 197); padding:6px ; "
    "border-width: 2pt; border-style: outset; border-color: rgb(0, 174, 239); }"
    "QPushButton:hover { color: white; background-color: rgba(0, 113, 197,200); padding:6px ; "
    "border-width: 2pt; border-color: rgb(0, 174, 239); }"
    "QPushButton:focus:pressed { color: white; background-color: rgb(0, 174, 239); "
    "padding:6px ; border-width: 2pt; border-color: rgb(0, 174, 239); }"
    "QPushButton:disabled { color: white; background-color: rgb(147, 149, 152); padding:6px ; "
    "border-width: 2pt; border-style: outset; border-color: rgb(147, 149, 152); } ");

// ---- Values ----

AtomicText defaultDirForCustomPanel{&defaultDownloadDir};
AtomicText StrOptCacheDir{&defaultCacheDir};
AtomicText StrOptDownloadDir{&defaultDownloadDir};
std::atomic<bool> AutoReloadLocalTabSettings{false};
AtomicText LatestBackupFile{""};
AtomicText LatestFactoryBackupDir{""};
AtomicText LatestZIPFileInLocal{"none"};
AtomicText LatestXmlFileInLocal{"none"};
AtomicText remoteAutoUpdateFile{[] { return DEFAULT_REMOTE_AUTO_UPDATE_FILE; }};
std::atomic<bool> FlashLogEnabled{false};
AtomicText FlashLogDirectory{&defaultLogDir};
AtomicText FlashLogFileName{[] { return DEFAULT_FLASH_LOG_FILE_NAME; }};
AtomicText FlashLogContent{[] { return DEFAULT_FLASH_LOG_CONTENT; }};
std::atomic<bool> FlashLogAppendFile{false};
std::atomic<bool> FlashLogAllFile{false};
AtomicText FlashLogAllFileName{[] { return DEFAULT_FLASH_LOG_ALL_FILE_NAME; }};
std::atomic<quint8> DownloadThreadQuantity{idealThreadQuantity()};
std::atomic<int> TOOL_BEHAVIOR{DEFAULT_TOOL_BEHAVIOR};
std::atomic<bool> ArtifactoryRememberCredentials{false};
std::atomic<bool> ArtifactoryCheckIntegrity{true};
AtomicText LatestArtifactoryBranch{""};
AtomicText LatestArtifactoryBuildType{""};
AtomicText LatestArtifactoryCustomProp{""};
AtomicText LatestArtifactoryBoard{""};
AtomicText LatestArtifactoryBuildVariant{""};

AtomicText remoteConfigAddress{
    "https://artifactory.tolvex.invalid/artifactory/pellam-absp-tl/config/bnx/bnx.json"};
AtomicText favoriteDownloadServer{""};
AtomicText defaultRepositoryServer{"https://artifactory.tolvex.invalid/"};
std::atomic<bool> downloadOnly{false};

// ---- Getters ----

bool isScanUsbDevicesOnPlug() { return SCAN_USB_DEVICES_ON_PLUG.load(); }
bool isScanEthernetDevices() { return SCAN_ETHERNET_DEVICES.load(); }
QString defaultVariantSelection() { return defaultVariant.load(); }
bool isStatusServerEnabled() { return statusServerEnabled.load(); }
QString statusServerListenAddress() { return statusServerAddress.load(); }
quint16 statusServerListenPort() { return statusServerPort.load(); }
quint16 statusServerMaxClient() { return statusServerClients.load(); }
int pendingLogResponse() { return pendingResponse.load(); }

// ---- Setters ----

void setPendingLogResponse(int response)
{
    pendingResponse.store(response);
    static const char* const texts[] = {"Ask", "Yes", "No"};
    if (response >= 0 && response <= 2)
        OptionsFile::write(SettingKey::PendingLogResponse, QString::fromLatin1(texts[response]));
}

void setStatusServerMaxClient(quint16 maxClient)
{
    statusServerClients.store(maxClient);
    OptionsFile::write(SettingKey::StatusServerMaxClient, int(maxClient));
}

void setStatusServerListenPort(quint16 port)
{
    statusServerPort.store(port);
    OptionsFile::write(SettingKey::StatusServerListenPort, int(port));
}

void saveLogLevel(int level)
{
    OptionsFile::write(SettingKey::LOGLEVEL, level);
}

void setStatusServerListenAddress(const QString& address)
{
    statusServerAddress.store(address);
    OptionsFile::write(SettingKey::StatusServerListenAdress, address);
}

void setFlashLogContent(const QString& content)
{
    FlashLogContent.store(content);
    OptionsFile::write(SettingKey::FlashLogContent, content);
}

void setFlashLogFileName(const QString& name)
{
    FlashLogFileName.store(name);
    OptionsFile::write(SettingKey::FlashLogFileName, name);
}

void setFlashLogDirectory(const QString& folder)
{
    FlashLogDirectory.store(folder);
    OptionsFile::write(SettingKey::FlashLogDirectory, folder);
}

void saveLatestArtifactorySelection()
{
    OptionsFile file;
    file.set(SettingKey::LatestArtifactoryBranch, LatestArtifactoryBranch.load());
    file.set(SettingKey::LatestArtifactoryBuildType, LatestArtifactoryBuildType.load());
    file.set(SettingKey::LatestArtifactoryCustomProp, LatestArtifactoryCustomProp.load());
    file.set(SettingKey::LatestArtifactoryBoard, LatestArtifactoryBoard.load());
    file.set(SettingKey::LatestArtifactoryBuildVariant, LatestArtifactoryBuildVariant.load());
}

void setDefaultDirForCustomPanel(const QString& folder)
{
    OptionsFile::write(SettingKey::defaultDirForCustomPanel, folder);
}

void setLatestLocalFiles(const QString& archive, const QString& xml)
{
    keepLatestLocalFiles(archive, xml);
    writeLatestLocalFiles(archive, xml);
}

void keepLatestLocalFiles(const QString& archive, const QString& xml)
{
    LatestZIPFileInLocal.store(archive);
    LatestXmlFileInLocal.store(xml);
}

void writeLatestLocalFiles(const QString& archive, const QString& xml)
{
    OptionsFile file;
    file.set(SettingKey::LatestZIPFileInLocal, archive);
    file.set(SettingKey::LatestXmlFileInLocal, xml);
}

void setLatestFactoryBackupDir(const QString& folder)
{
    LatestFactoryBackupDir.store(folder);
    OptionsFile::write(SettingKey::LatestFactoryBackupDir, folder);
}

void setLatestBackupFile(const QString& file)
{
    LatestBackupFile.store(file);
    OptionsFile::write(SettingKey::LatestBackupFile, file);
}

void setStatusServerEnabled(bool enabled)
{
    statusServerEnabled.store(enabled);
    OptionsFile::write(SettingKey::StatusServerEnabled, enabled);
}

void setRemoveHistoryFlag(bool enabled)
{
    REMOVE_HISTORY_FLAG.store(enabled);
    OptionsFile::write(SettingKey::REMOVE_HISTORY_FLAG, enabled);
}

void setRemoveHistoryAsk(bool enabled)
{
    REMOVE_HISTORY_ASK.store(enabled);
    OptionsFile::write(SettingKey::REMOVE_HISTORY_ASK, enabled);
}

void setFlashLogAppendFile(bool enabled)
{
    FlashLogAppendFile.store(enabled);
    OptionsFile::write(SettingKey::FlashLogAppendFile, enabled);
}

void setFlashLogEnabled(bool enabled)
{
    FlashLogEnabled.store(enabled);
    OptionsFile::write(SettingKey::FlashLogEnabled, enabled);
}

void setArtifactoryCheckIntegrity(bool enabled)
{
    ArtifactoryCheckIntegrity.store(enabled);
    OptionsFile::write(SettingKey::ArtifactoryCheckIntegrity, enabled);
}

void setArtifactoryRememberCredentials(bool enabled)
{
    ArtifactoryRememberCredentials.store(enabled);
    OptionsFile::write(SettingKey::ArtifactoryRememberCredentials, enabled);
}

void setDownloadDir(const QString& folder)
{
    const QString absolute = QDir(folder).absolutePath();
    StrOptDownloadDir.store(absolute);
    OptionsFile::write(SettingKey::StrOptDownloadDir, absolute);
}

void setRemoteAutoUpdateFile(const QString& address)
{
    remoteAutoUpdateFile.store(address);
    OptionsFile::write(SettingKey::remoteAutoUpdateFile, address);
}

namespace {

bool storeEthernetRange(bool accepted)
{
    if (!accepted)
        return false;
    const QString text = Utils::ethernetIpRangeToString();
    OptionsFile::write(SettingKey::DEVICE_IP, text);
    logLine(DEBUG, QStringLiteral("Ethernet device ip set to %1").arg(text));
    return true;
}

} // namespace

bool setEthernetIpBytes(quint8 a, quint8 b, quint8 c, quint8 d, quint8 e)
{
    return storeEthernetRange(Utils::checkIpRange(a, b, c, d, e));
}

bool setEthernetIpRange(const QString& text)
{
    return storeEthernetRange(Utils::parseIpRange(text));
}

void setScanUsbDevicesOnPlug(bool enabled)
{
    SCAN_USB_DEVICES_ON_PLUG.store(enabled);
    OptionsFile::write(SettingKey::SCAN_USB_DEVICES_ON_PLUG, enabled);
    logLine(TRACE, enabled ? QStringLiteral("USB on-plug scan enabled")
                       : QStringLiteral("USB on-plug scan disabled"));
}

void setEthernetDeviceSupport(const int& enabled)
{
    SCAN_ETHERNET_DEVICES.store(enabled != 0);
    OptionsFile::write(SettingKey::SCAN_ETHERNET_DEVICES, enabled != 0);
    logLine(DEBUG, enabled != 0 ? QStringLiteral("Ethernet device support enabled")
                            : QStringLiteral("Ethernet device support disabled"));
}

void setDefaultVariantSelection(const QString& variant)
{
    defaultVariant.store(variant);
}

void setRemoteConfigAddress(const QString& address)
{
    remoteConfigAddress.store(address);
}

void setDownloadThreadQuantityListener(std::function<void(quint8)> listener)
{
    QMutexLocker locker(&listenerLock);
    threadQuantityListener = std::move(listener);
}

void notifyDownloadThreadQuantity(quint8 quantity)
{
    std::function<void(quint8)> listener;
    {
        QMutexLocker locker(&listenerLock);
        listener = threadQuantityListener;
    }
    if (listener)
        listener(quantity);
}

quint8 atLeastOneDownloadThread(quint8 quantity)
{
    if (quantity > 0)
        return quantity;
    logLine(WARNING, QStringLiteral("Invalid value \"0\" for setting %1: using 1").arg(SettingKey::DownloadThreadQuantity));
    return 1;
}

QStringList artifactoryCaFiles()
{
    QMutexLocker locker(&caFilesLock);
    return caFiles;
}

void setArtifactoryCaFiles(const QStringList& files)
{
    setArtifactoryCaFilesValue(files);
    OptionsFile::write(SettingKey::ArtifactoryCaFiles, files);
}

void setArtifactoryCaFilesValue(const QStringList& files)
{
    QMutexLocker locker(&caFilesLock);
    caFiles = files;
}

void setDownloadThreadQuantity(quint8 quantity)
{
    quantity = atLeastOneDownloadThread(quantity);
    DownloadThreadQuantity.store(quantity);
    OptionsFile::write(SettingKey::DownloadThreadQuantity, int(quantity));
    notifyDownloadThreadQuantity(quantity);
}

// ---- Log file of all messages ----

void openGlobalLogFile()
{
    const QString nameTemplate = FlashLogAllFileName.load();
    if (nameTemplate.trimmed().isEmpty())
        return;
    const QDir folder(FlashLogDirectory.load().trimmed());
    if (!folder.exists() && !QDir().mkpath(folder.absolutePath())) {
        logLine(WARNING, QStringLiteral("Fail create log directory"));
        return;
    }
    const QFileInfo file(folder.absoluteFilePath(LogVariables::expandVariables(nameTemplate)));
    if (!QDir().mkpath(file.absolutePath())) {
        logLine(WARNING, QStringLiteral("Fail create parent folder to log file"));
        return;
    }
    MessageHandler::instance()->setLogFile(file.absoluteFilePath());
}

void setGlobalLogFile(bool enabled, const QString& name)
{
    if (enabled != FlashLogAllFile.load()) {
        FlashLogAllFile.store(enabled);
        FlashLogAllFileName.store(name);
        if (enabled)
            openGlobalLogFile();
        else
            MessageHandler::instance()->setLogFile(QString());
    } else if (enabled && name != FlashLogAllFileName.load()) {
        FlashLogAllFileName.store(name);
        openGlobalLogFile();
    }
    OptionsFile file;
    file.set(SettingKey::FlashLogAllFileName, FlashLogAllFileName.load());
    file.set(SettingKey::FlashLogAllFile, FlashLogAllFile.load());
}

// ---- Load helpers shared with AppSettingsLoad.cpp ----

void setStatusServerValues(bool enabled, const QString& address, quint16 port, quint16 clients)
{
    statusServerEnabled.store(enabled);
    statusServerAddress.store(address);
    statusServerPort.store(port);
    statusServerClients.store(clients);
}

void setPendingLogResponseValue(int response)
{
    pendingResponse.store(response);
}

} // namespace AppSettings
