/*
 * Holds the fixed texts and numbers the programs share, each as an inline const or constexpr in
 * the header, so every file that includes it uses one definition. Several lists carry meaning in
 * their order: FLASH_TYPE_NAMES is indexed by FlashFileType values, FIRMWARE_PARTITION_TYPES is
 * the first six entries of PARTITION_TYPES, and imageVariableName builds a command variable from a
 * TYPE. The SettingKey texts are the exact keys of the options file that loadSettings reads and
 * writes back, and the DEFAULT_ values are the built-in values for keys that are missing.
 */
#pragma once

// Names and values shared by the whole system: tool names, flash.xml names,
// flash types, partition kinds, device and USB ids, setting keys and their
// built-in defaults. The values that change at run time are in GlobalValues.h.

#include "GlobalValues.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

// ---- External programs (looked up through configured paths or PATH) ----
inline const QString ADB_TOOL_NAME = QStringLiteral("adb");
inline const QString FASTBOOT_TOOL_NAME = QStringLiteral("fastboot");
// Only fastboot, adb and the flash tool have a configurable path, through the FASTBOOT, ADB and
// FLASH_TOOL keys; the other names here have no key below.
inline const QString HEIMDALL_TOOL_NAME = QStringLiteral("heimdall");
inline const QString SEVENZIP_TOOL_NAME = QStringLiteral("7z");
inline const QString FLASH_TOOL_NAME = QStringLiteral("vantixFlashTool");
inline const QString PING_TOOL_NAME = QStringLiteral("ping");
inline const QString AUTOUPDATER_TOOL_NAME = QStringLiteral("AutoUpdater");

// ---- Product ----
inline const QString PRODUCT_NAME = QStringLiteral("Tolvex Brannox");
// A separate literal from BrannoxVersion's VERSION and BUILD_NUMBER, which form the same "4.4.4-0"
// text; changing one does not change the other.
inline const QString PRODUCT_VERSION = QStringLiteral("4.4.4-0");

// ---- flash.xml element and attribute names ----
// command
inline const QString XML_COMMAND = QStringLiteral("command");
// These are the literal names in flash.xml; editing one changes the name that every user of the
// constant reads or writes.
inline const QString XML_COMMAND_STRING = QStringLiteral("string");
inline const QString XML_COMMAND_TIMEOUT = QStringLiteral("timeout");
inline const QString XML_DESCRIPTION = QStringLiteral("description");
inline const QString XML_COMMAND_RETRY = QStringLiteral("retry");
inline const QString XML_COMMAND_MANDATORY = QStringLiteral("mandatory");
// Same text as XML_ID below; the two differ only in where they are used.
inline const QString XML_COMMAND_ID = QStringLiteral("id"); // attribute, written only
// FRU configuration
inline const QString XML_FRU_CONFIG = QStringLiteral("fru_config");
// "name" and "value" recur for FRU entries, the GP flag and image files under separate constants,
// so one element's name can change without touching the others.
inline const QString XML_FRU_NAME = QStringLiteral("name");
inline const QString XML_FRU_VALUE = QStringLiteral("value");
// GP flag
inline const QString XML_GPFLAG = QStringLiteral("gpflag");
inline const QString XML_GPFLAG_VALUE = QStringLiteral("value");
// root
inline const QString XML_ID = QStringLiteral("id");             // text: the flash type
inline const QString XML_PLATFORM = QStringLiteral("platform");
// image file
inline const QString XML_FILE = QStringLiteral("file");
// Upper-case, unlike the other names; its values are the PARTITION_ texts below.
inline const QString XML_FILE_TYPE = QStringLiteral("TYPE");    // attribute
inline const QString XML_FILE_NAME = QStringLiteral("name");

// ---- Flash types, in the order of the FlashFileType values 0..5 ----
inline const QString FLASH_TYPE_SYSTEM = QStringLiteral("system");
inline const QString FLASH_TYPE_OTA = QStringLiteral("ota");
inline const QString FLASH_TYPE_FASTBOOT = QStringLiteral("fastboot");
inline const QString FLASH_TYPE_BLANKPHONE = QStringLiteral("blankphone");
inline const QString FLASH_TYPE_FASTBOOT_DNX = QStringLiteral("fastboot_dnx");
inline const QString FLASH_TYPE_ADB = QStringLiteral("adb");
// The index of a name is its FlashFileType value: 0 is "system", 4 is "fastboot_dnx"; inserting a
// name shifts every value after it. "adb" matches ADB_TOOL_NAME but is a separate constant.
inline const QStringList FLASH_TYPE_NAMES = {FLASH_TYPE_SYSTEM,     FLASH_TYPE_OTA,
                                             FLASH_TYPE_FASTBOOT,   FLASH_TYPE_BLANKPHONE,
                                             FLASH_TYPE_FASTBOOT_DNX, FLASH_TYPE_ADB};

// ---- Partition TYPEs ----
inline const QString PARTITION_IFWI = QStringLiteral("IFWI");
inline const QString PARTITION_FW_DNX = QStringLiteral("FW_DNX");
inline const QString PARTITION_OS_DNX = QStringLiteral("OS_DNX");
inline const QString PARTITION_XXR_DNX = QStringLiteral("XXR_DNX");
inline const QString PARTITION_SOFTFUSE = QStringLiteral("SOFTFUSE");
inline const QString PARTITION_KBOOT = QStringLiteral("KBOOT");
inline const QString PARTITION_KERNEL = QStringLiteral("KERNEL");
inline const QString PARTITION_RECOVERY = QStringLiteral("RECOVERY");
inline const QString PARTITION_SYSTEM = QStringLiteral("SYSTEM");
inline const QString PARTITION_MODEM = QStringLiteral("MODEM");
inline const QString PARTITION_MODEM_NVM = QStringLiteral("MODEM_NVM");
inline const QString PARTITION_OTA = QStringLiteral("OTA");
// Twelve TYPEs; the order matters because the firmware list below takes positions 0..5, IFWI
// through KBOOT, so moving an entry changes which images count as firmware.
inline const QStringList PARTITION_TYPES = {
    PARTITION_IFWI,   PARTITION_FW_DNX, PARTITION_OS_DNX,   PARTITION_XXR_DNX,
    PARTITION_SOFTFUSE, PARTITION_KBOOT, PARTITION_KERNEL, PARTITION_RECOVERY,
    PARTITION_SYSTEM, PARTITION_MODEM,  PARTITION_MODEM_NVM, PARTITION_OTA};
// The images a device takes for the download-and-execute (firmware) flash.
inline const QStringList FIRMWARE_PARTITION_TYPES = PARTITION_TYPES.mid(0, 6);

// The variable through which a command names the image of a TYPE: "$kernel_file".
inline QString imageVariableName(const QString& partitionType)
{
    // Example: "KERNEL" gives "$kernel_file" and "MODEM_NVM" gives "$modem_nvm_file"; the
    // underscore is kept and only the case changes.
    return QLatin1Char('$') + partitionType.toLower() + QStringLiteral("_file");
}

// ---- GP flag ----
inline const QString DEFAULT_GP_FLAG = QStringLiteral("0x80000045");

// ---- Devices and network ----
inline const QString DNX_FASTBOOT_PRODUCT_ID = QStringLiteral("0a65");
inline const QString DEFAULT_DEVICE_IP_RANGE = QStringLiteral("192.168.42.1-2");
inline const QString DEVICE_STATE_FASTBOOT = QStringLiteral("In Fastboot State");
inline const QString DEVICE_STATE_ANDROID = QStringLiteral("In Android System");

// Default vendor/product id pairs of the production flasher's device filters.
inline const QString USB_VENDOR_ID_1 = QStringLiteral("8086");
// These ids are hex without a 0x prefix, kept in the case written here: "09EF" upper, "0a16"
// lower. Pairs 2 and 3 share the vendor text and differ in product.
inline const QString USB_PRODUCT_ID_1 = QStringLiteral("e005");
inline const QString USB_VENDOR_ID_2 = QStringLiteral("8087");
inline const QString USB_PRODUCT_ID_2 = QStringLiteral("09EF");
inline const QString USB_VENDOR_ID_3 = QStringLiteral("8087");
inline const QString USB_PRODUCT_ID_3 = QStringLiteral("0a16");

// ---- Other limits ----
constexpr int REBOOT_TIMEOUT_MS = 20000;
// Sixteen, the same as DEFAULT_THREAD_PARALLEL, but the two are set separately.
constexpr int GUI_POOL_MAX_THREADS = 16;
// 6 * 1024 * 1024 * 1024 = 6442450944 bytes, above the 32-bit range, hence the 64-bit literal.
constexpr quint64 DOWNLOAD_DIR_WARN_SIZE = Q_UINT64_C(6442450944); // 6 GiB

// ---- Built-in defaults of the setting-backed values ----
constexpr bool DEFAULT_OVERRIDE_GP_FLAG = false;
constexpr bool DEFAULT_FORCE_FASTBOOT_SPARSING = false;
// Read with readInt, which accepts any int, so no range is enforced on this size at load.
constexpr int DEFAULT_FASTBOOT_SPARSING_SIZE = 100; // MB
// These seven defaults pair by name with the seven production-only keys at the end of SettingKey,
// DEFAULT_X with X; the two kill waits carry no unit here.
constexpr int DEFAULT_MANAGER_THREAD_KILL_WAIT = 10;
constexpr int DEFAULT_THREAD_PARALLEL = 16;
constexpr int DEFAULT_USB_THREAD_KILL_WAIT = 10;
constexpr int DEFAULT_OS_FLASH_STUCK = 300;  // s
constexpr int DEFAULT_IFW_FLASH_STUCK = 180; // s
constexpr int DEFAULT_OS_NO_ENUM = 180;      // s
constexpr int DEFAULT_DEVICE_SCAN_PERIOD = 3000; // ms
// The defaults from here to DEFAULT_USB_MAP_ENABLED are the fallbacks loadSettings passes for the
// keys of the same name.
constexpr bool DEFAULT_ALWAYS_UNZIP_FLAG = true;
constexpr bool DEFAULT_ALWAYS_UNZIP_FLAG_ARTIFACTORY = false;
constexpr bool DEFAULT_REMOVE_UNZIPPED_DIR_FLAG = false;
constexpr bool DEFAULT_REMOVE_HISTORY_FLAG = true;
constexpr bool DEFAULT_REMOVE_HISTORY_ASK = true;
// Written back as an unsigned 14 when missing; the loader refuses a negative age.
constexpr int DEFAULT_REMOVE_HISTORY_AGE = 14; // days
constexpr bool DEFAULT_SCAN_ETHERNET_DEVICES = false;
constexpr bool DEFAULT_SCAN_USB_DEVICES_ON_PLUG = true;
// Even when the key is true, the map counts as enabled in memory only if USB_MAP_FILE names a
// file.
constexpr bool DEFAULT_USB_MAP_ENABLED = false;
constexpr bool DEFAULT_LOGDIR_ENABLED = false;
constexpr bool DEFAULT_SOC_DEVICE_MODE = true;

// ---- Files ----
// Statistics file of the flash results, in the home folder unless chosen.
inline const QString STATS_FILE_NAME = QStringLiteral("zandor-stats.csv");

// ---- Setting keys (options file and production settings) ----
namespace SettingKey {
// Each text is the literal INI key, case included; renaming one leaves the user's stored value
// under the old key, and the next load writes the default under the new one.
inline const QString LOGLEVEL = QStringLiteral("LOGLEVEL");
inline const QString defaultDirForCustomPanel = QStringLiteral("defaultDirForCustomPanel");
inline const QString StrOptCacheDir = QStringLiteral("StrOptCacheDir");
inline const QString StrOptDownloadDir = QStringLiteral("StrOptDownloadDir");
inline const QString OVERRIDE_GP_FLAG = QStringLiteral("OVERRIDE_GP_FLAG");
inline const QString GP_FLAG = QStringLiteral("GP_FLAG");
inline const QString AutoReloadLocalTabSettings = QStringLiteral("AutoReloadLocalTabSettings");
inline const QString LatestBackupFile = QStringLiteral("LatestBackupFile");
inline const QString LatestFactoryBackupDir = QStringLiteral("LatestFactoryBackupDir");
inline const QString LatestZIPFileInLocal = QStringLiteral("LatestZIPFileInLocal");
inline const QString LatestXmlFileInLocal = QStringLiteral("LatestXmlFileInLocal");
inline const QString ALWAYS_UNZIP_FLAG = QStringLiteral("ALWAYS_UNZIP_FLAG");
inline const QString ALWAYS_UNZIP_FLAG_ARTIFACTORY = QStringLiteral("ALWAYS_UNZIP_FLAG_ARTIFACTORY");
inline const QString REMOVE_UNZIPPED_DIR_FLAG = QStringLiteral("REMOVE_UNZIPPED_DIR_FLAG");
inline const QString REMOVE_HISTORY_FLAG = QStringLiteral("REMOVE_HISTORY_FLAG");
inline const QString REMOVE_HISTORY_ASK = QStringLiteral("REMOVE_HISTORY_ASK");
inline const QString REMOVE_HISTORY_AGE = QStringLiteral("REMOVE_HISTORY_AGE");
inline const QString remoteAutoUpdateFile = QStringLiteral("remoteAutoUpdateFile");
// Holds the device IP range as text; a range the parser refuses is left in the file as it was.
inline const QString DEVICE_IP = QStringLiteral("DEVICE_IP");
inline const QString SCAN_USB_DEVICES_ON_PLUG = QStringLiteral("SCAN_USB_DEVICES_ON_PLUG");
inline const QString SCAN_ETHERNET_DEVICES = QStringLiteral("SCAN_ETHERNET_DEVICES");
// These three hold tool paths; each load writes back the path in force when it differs from the
// stored text.
inline const QString FASTBOOT = QStringLiteral("FASTBOOT");
inline const QString ADB = QStringLiteral("ADB");
inline const QString FLASH_TOOL = QStringLiteral("FLASH_TOOL");
inline const QString FlashLogEnabled = QStringLiteral("FlashLogEnabled");
inline const QString FlashLogDirectory = QStringLiteral("FlashLogDirectory");
inline const QString FlashLogFileName = QStringLiteral("FlashLogFileName");
inline const QString FlashLogContent = QStringLiteral("FlashLogContent");
inline const QString FlashLogAppendFile = QStringLiteral("FlashLogAppendFile");
inline const QString FlashLogAllFile = QStringLiteral("FlashLogAllFile");
inline const QString FlashLogAllFileName = QStringLiteral("FlashLogAllFileName");
// Accepted from 0 to 255, and 0 is raised to 1.
inline const QString DownloadThreadQuantity = QStringLiteral("DownloadThreadQuantity");
inline const QString StatusServerEnabled = QStringLiteral("StatusServerEnabled");
inline const QString StatusServerListenAdress = QStringLiteral("StatusServerListenAdress");
// Accepted from 1 to 65535; the client limit below accepts 0 to 65535.
inline const QString StatusServerListenPort = QStringLiteral("StatusServerListenPort");
inline const QString StatusServerMaxClient = QStringLiteral("StatusServerMaxClient");
// Stored as words: "yes" and "no" in any case give 1 and 2, anything else gives 0, and a missing
// key is written as "Ask".
inline const QString PendingLogResponse = QStringLiteral("PendingLogResponse");
// Read before USB_MAP_ENABLED, whose value in memory depends on this text being non-empty.
inline const QString USB_MAP_FILE = QStringLiteral("USB_MAP_FILE");
inline const QString USB_MAP_ENABLED = QStringLiteral("USB_MAP_ENABLED");
inline const QString FORCE_FASTBOOT_SPARSING = QStringLiteral("FORCE_FASTBOOT_SPARSING");
inline const QString FASTBOOT_SPARSING_SIZE = QStringLiteral("FASTBOOT_SPARSING_SIZE");
inline const QString TOOL_BEHAVIOR = QStringLiteral("TOOL_BEHAVIOR");
inline const QString ArtifactoryRememberCredentials = QStringLiteral("ArtifactoryRememberCredentials");
inline const QString ArtifactoryCheckIntegrity = QStringLiteral("ArtifactoryCheckIntegrity");
inline const QString ArtifactoryCaFiles = QStringLiteral("ArtifactoryCaFiles");
inline const QString LatestArtifactoryBranch = QStringLiteral("LatestArtifactoryBranch");
inline const QString LatestArtifactoryBuildType = QStringLiteral("LatestArtifactoryBuildType");
inline const QString LatestArtifactoryCustomProp = QStringLiteral("LatestArtifactoryCustomProp");
inline const QString LatestArtifactoryBoard = QStringLiteral("LatestArtifactoryBoard");
inline const QString LatestArtifactoryBuildVariant = QStringLiteral("LatestArtifactoryBuildVariant");
// Read by the production settings only.
inline const QString MANAGER_THREAD_KILL_WAIT = QStringLiteral("MANAGER_THREAD_KILL_WAIT");
inline const QString THREAD_PARALLEL = QStringLiteral("THREAD_PARALLEL");
inline const QString USB_THREAD_KILL_WAIT = QStringLiteral("USB_THREAD_KILL_WAIT");
inline const QString OS_FLASH_STUCK = QStringLiteral("OS_FLASH_STUCK");
inline const QString IFW_FLASH_STUCK = QStringLiteral("IFW_FLASH_STUCK");
inline const QString OS_NO_ENUM = QStringLiteral("OS_NO_ENUM");
inline const QString DEVICE_SCAN_PERIOD = QStringLiteral("DEVICE_SCAN_PERIOD");
} // namespace SettingKey
