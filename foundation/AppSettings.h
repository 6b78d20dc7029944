#pragma once

// The user options of brannox and kadrel: one INI file,
// ~/.flasher/.brannox.opt, read as a whole by loadSettings() into the
// process-wide values below and written one key at a time by the setters.
// Called from the main thread; other threads read the values (atomics and
// whole-text copies).

#include "AtomicText.h"
#include "GlobalValues.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <functional>

namespace AppSettings {

// ---- Folders and files below the home folder (computed at each call) ----
QString flasherDir();              // ~/.flasher
QString optionsFile();             // ~/.flasher/.brannox.opt
QString defaultCacheDir();         // ~/.flasher/.configs
QString defaultDownloadDir();      // ~/.flasher/.download
QString defaultLogDir();           // ~/.flasher/.log
QString provisioningConfigFile();  // ~/.flasher/.config.ini
QString artifactoryCredentialsFile(); // ~/.flasher/.artifactory
// Creates ~/.flasher with mode 0700 when it is missing; true when it exists.
bool ensureFlasherDir();

// ---- Built-in texts ----
extern const QString DEFAULT_FLASH_LOG_FILE_NAME;
extern const QString DEFAULT_FLASH_LOG_ALL_FILE_NAME;
extern const QString DEFAULT_FLASH_LOG_CONTENT;
extern const QString DEFAULT_STATUS_SERVER_ADDRESS;
constexpr quint16 DEFAULT_STATUS_SERVER_PORT = 54321;
constexpr quint16 DEFAULT_STATUS_SERVER_MAX_CLIENT = 1;
constexpr int DEFAULT_TOOL_BEHAVIOR = 1;
extern const QString DEFAULT_REMOTE_AUTO_UPDATE_FILE;
extern const QString USER_GUIDE_FILE;
extern const QString START_BUTTON_STYLE_SHEET;

// ---- Values read directly (named after their keys) ----
extern AtomicText defaultDirForCustomPanel;
extern AtomicText StrOptCacheDir;
extern AtomicText StrOptDownloadDir;
extern std::atomic<bool> AutoReloadLocalTabSettings;
extern AtomicText LatestBackupFile;
extern AtomicText LatestFactoryBackupDir;
extern AtomicText LatestZIPFileInLocal;
extern AtomicText LatestXmlFileInLocal;
extern AtomicText remoteAutoUpdateFile;
extern std::atomic<bool> FlashLogEnabled;
extern AtomicText FlashLogDirectory;
extern AtomicText FlashLogFileName;
extern AtomicText FlashLogContent;
extern std::atomic<bool> FlashLogAppendFile;
extern std::atomic<bool> FlashLogAllFile;
extern AtomicText FlashLogAllFileName;
extern std::atomic<quint8> DownloadThreadQuantity;
extern std::atomic<int> TOOL_BEHAVIOR;
extern std::atomic<bool> ArtifactoryRememberCredentials; // written, never loaded
extern std::atomic<bool> ArtifactoryCheckIntegrity;      // written, never loaded
extern AtomicText LatestArtifactoryBranch;
extern AtomicText LatestArtifactoryBuildType;
extern AtomicText LatestArtifactoryCustomProp;
extern AtomicText LatestArtifactoryBoard;
extern AtomicText LatestArtifactoryBuildVariant;

// Values without a key.
extern AtomicText remoteConfigAddress;     // the repository's remote configuration (JSON)
extern AtomicText favoriteDownloadServer;
extern AtomicText defaultRepositoryServer;
extern std::atomic<bool> downloadOnly;

// The program-wide setting-backed values are also reachable as AppSettings::X.
using ::ALWAYS_UNZIP_FLAG;
using ::ALWAYS_UNZIP_FLAG_ARTIFACTORY;
using ::FASTBOOT_SPARSING_SIZE;
using ::FORCE_FASTBOOT_SPARSING;
using ::GP_FLAG;
using ::OVERRIDE_GP_FLAG;
using ::REMOVE_HISTORY_AGE;
using ::REMOVE_HISTORY_ASK;
using ::REMOVE_HISTORY_FLAG;
using ::REMOVE_UNZIPPED_DIR_FLAG;
using ::SCAN_ETHERNET_DEVICES;
using ::SCAN_USB_DEVICES_ON_PLUG;
using ::USB_MAP_ENABLED;
using ::USB_MAP_FILE;

// ---- Load ----
void loadSettings();

// ---- Getters ----
bool isScanUsbDevicesOnPlug();
bool isScanEthernetDevices();
QString defaultVariantSelection();
bool isStatusServerEnabled();
QString statusServerListenAddress();
quint16 statusServerListenPort();
quint16 statusServerMaxClient();
int pendingLogResponse(); // 0 ask, 1 yes, 2 no

// ---- Setters: set the value, then write the key at once ----
void setPendingLogResponse(int response);
void setStatusServerMaxClient(quint16 maxClient);
void setStatusServerListenPort(quint16 port);
void saveLogLevel(int level);
void setStatusServerListenAddress(const QString& address);
void setFlashLogContent(const QString& content);
void setFlashLogFileName(const QString& name);
void setFlashLogDirectory(const QString& folder);
void saveLatestArtifactorySelection();
void setDefaultDirForCustomPanel(const QString& folder); // the value changes at the next load
void setLatestLocalFiles(const QString& archive, const QString& xml);
// The two halves of setLatestLocalFiles: the values in memory, and the
// options file, whose write waits for the disk (the file and its lock are
// synced) and so belongs on a thread that may wait.
void keepLatestLocalFiles(const QString& archive, const QString& xml);
void writeLatestLocalFiles(const QString& archive, const QString& xml);
void setLatestFactoryBackupDir(const QString& folder);
void setLatestBackupFile(const QString& file);
void setStatusServerEnabled(bool enabled);
void setRemoveHistoryFlag(bool enabled);
void setRemoveHistoryAsk(bool enabled);
void setFlashLogAppendFile(bool enabled);
void setFlashLogEnabled(bool enabled);
void setArtifactoryCheckIntegrity(bool enabled);
void setArtifactoryRememberCredentials(bool enabled);
void setDownloadDir(const QString& folder);
void setRemoteAutoUpdateFile(const QString& address);
bool setEthernetIpBytes(quint8 a, quint8 b, quint8 c, quint8 d, quint8 e);
bool setEthernetIpRange(const QString& text);
void setScanUsbDevicesOnPlug(bool enabled);
void setEthernetDeviceSupport(const int& enabled);
void setGlobalLogFile(bool enabled, const QString& name);
void openGlobalLogFile();
void setDefaultVariantSelection(const QString& variant);
void setRemoteConfigAddress(const QString& address);
void setDownloadThreadQuantity(quint8 quantity);

// Extra certificate authorities the repository client trusts besides the
// system ones: PEM or DER files. Optional: the load reads the key when the
// file has it and never writes it.
QStringList artifactoryCaFiles();
void setArtifactoryCaFiles(const QStringList& files);

// The repository client registers here to follow DownloadThreadQuantity;
// an empty function unregisters.
void setDownloadThreadQuantityListener(std::function<void(quint8)> listener);

} // namespace AppSettings
