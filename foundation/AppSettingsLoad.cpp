// AppSettings::loadSettings: reads every key of the options file into memory
// and writes each missing key back with its default.

#include "AppSettings.h"
#include "AppSettingsFile.h"
#include "Constants.h"
#include "MessageHandler.h"
#include "Utils.h"

#include <QThread>

#include <limits>

namespace AppSettings {

namespace {

// Reads one key at a time: a present key is converted, a missing key gets
// the default, which is written back.
class Loader
{
public:
    // Holds a reference only: the OptionsFile must outlive the Loader, and every default the
    // readers set reaches the disk when that file object is destroyed, not when the read returns.
    explicit Loader(OptionsFile& file) : m_file(file) {}

    // A present key goes through QVariant::toBool on the stored text; a missing key is set to the
    // fallback, so memory and file agree from then on.
    bool readBool(const QString& key, bool fallback)
    {
        if (!m_file.contains(key)) {
            m_file.set(key, fallback);
            return fallback;
        }
        return m_file.value(key).toBool();
    }

    // The present value comes through OptionsFile::text, so a stored path or message holding
    // commas, which the INI reader returns as a list, arrives as one string again.
    QString readText(const QString& key, const QString& fallback)
    {
        if (!m_file.contains(key)) {
            m_file.set(key, fallback);
            return fallback;
        }
        return m_file.text(key);
    }

    // A number outside [min, max] or a text that is no number keeps the
    // default in memory (with a warning) and the user's text in the file.
    qint64 readNumber(const QString& key, qint64 fallback, qint64 min, qint64 max,
                      const QVariant& written)
    {
        // On a missing key the file gets written, whose type may differ from the fallback
        // (REMOVE_HISTORY_AGE passes an unsigned), while memory gets fallback without any check
        // against min and max.
        if (!m_file.contains(key)) {
            m_file.set(key, written);
            return fallback;
        }
        // Trimming lets a value stored as " 8 " parse as 8.
        const QString text = m_file.text(key).trimmed();
        bool ok = false;
        const qint64 number = text.toLongLong(&ok);
        // Example: StatusServerListenPort "70000" parses but is above 65535, so the warning fires
        // and 54321 is used; "abc" fails toLongLong and takes the same path.
        if (ok && number >= min && number <= max)
            return number;
        logLine(WARNING, QStringLiteral("Invalid value \"%1\" for setting %2: using the default %3")
                         .arg(text, key, QString::number(fallback)));
        return fallback;
    }

    int readInt(const QString& key, int fallback)
    {
        // The bounds are the whole int range, so only text that is not a number or does not fit an
        // int is refused, and the cast back to int cannot truncate.
        return int(readNumber(key, fallback, std::numeric_limits<int>::min(),
                              std::numeric_limits<int>::max(), fallback));
    }

    OptionsFile& file() { return m_file; }

private:
    OptionsFile& m_file;
};

void loadLogLevel(Loader& loader)
{
    MessageHandler* hub = MessageHandler::instance();
    OptionsFile& file = loader.file();
    // The key is tested here rather than inside readNumber so that the missing case can write the
    // level the hub reports instead of a fixed number.
    if (!file.contains(SettingKey::LOGLEVEL)) {
        hub->setLogLevel(INFO);
        file.set(SettingKey::LOGLEVEL, hub->logLevel());
        return;
    }
    // Values outside 0..5 are bounded by the hub itself.
    hub->setLogLevel(int(loader.readNumber(SettingKey::LOGLEVEL, INFO,
                                           std::numeric_limits<int>::min(),
                                           std::numeric_limits<int>::max(), INFO)));
}

void loadFolders(Loader& loader)
{
    // The custom panel's folder starts at the download folder, not the cache folder; both defaults
    // are computed from the home folder at this call.
    defaultDirForCustomPanel =
        loader.readText(SettingKey::defaultDirForCustomPanel, defaultDownloadDir());
    StrOptCacheDir = loader.readText(SettingKey::StrOptCacheDir, defaultCacheDir());
    StrOptDownloadDir = loader.readText(SettingKey::StrOptDownloadDir, defaultDownloadDir());
}

void loadGpFlagAndLocalFiles(Loader& loader)
{
    OVERRIDE_GP_FLAG = loader.readBool(SettingKey::OVERRIDE_GP_FLAG, DEFAULT_OVERRIDE_GP_FLAG);
    // GP_FLAG is kept as text, so the stored form reaches memory without any number check.
    GP_FLAG = loader.readText(SettingKey::GP_FLAG, DEFAULT_GP_FLAG);
    AutoReloadLocalTabSettings = loader.readBool(SettingKey::AutoReloadLocalTabSettings, false);
    LatestBackupFile = loader.readText(SettingKey::LatestBackupFile, QString());
    LatestFactoryBackupDir = loader.readText(SettingKey::LatestFactoryBackupDir, QString());
    // Missing local files are recorded as the literal text "none", unlike the two backup entries
    // above, which default to empty text.
    LatestZIPFileInLocal = loader.readText(SettingKey::LatestZIPFileInLocal, QStringLiteral("none"));
    LatestXmlFileInLocal = loader.readText(SettingKey::LatestXmlFileInLocal, QStringLiteral("none"));
}

void loadHousekeeping(Loader& loader)
{
    ALWAYS_UNZIP_FLAG = loader.readBool(SettingKey::ALWAYS_UNZIP_FLAG, DEFAULT_ALWAYS_UNZIP_FLAG);
    ALWAYS_UNZIP_FLAG_ARTIFACTORY = loader.readBool(SettingKey::ALWAYS_UNZIP_FLAG_ARTIFACTORY,
                                                    DEFAULT_ALWAYS_UNZIP_FLAG_ARTIFACTORY);
    REMOVE_UNZIPPED_DIR_FLAG =
        loader.readBool(SettingKey::REMOVE_UNZIPPED_DIR_FLAG, DEFAULT_REMOVE_UNZIPPED_DIR_FLAG);
    REMOVE_HISTORY_FLAG =
        loader.readBool(SettingKey::REMOVE_HISTORY_FLAG, DEFAULT_REMOVE_HISTORY_FLAG);
    REMOVE_HISTORY_ASK = loader.readBool(SettingKey::REMOVE_HISTORY_ASK, DEFAULT_REMOVE_HISTORY_ASK);
    // A negative age would put the purge limit in the future and purge
    // every archive.
    REMOVE_HISTORY_AGE = int(loader.readNumber(SettingKey::REMOVE_HISTORY_AGE, DEFAULT_REMOVE_HISTORY_AGE, 0,
                                               std::numeric_limits<int>::max(), uint(DEFAULT_REMOVE_HISTORY_AGE)));
    remoteAutoUpdateFile =
        loader.readText(SettingKey::remoteAutoUpdateFile, DEFAULT_REMOTE_AUTO_UPDATE_FILE);
}

// A refused range leaves the previous one in force and the file untouched.
void loadDeviceIp(OptionsFile& file)
{
    // When the key is missing, the range written is whatever Utils holds at this moment, since no
    // parse has run before it.
    if (file.contains(SettingKey::DEVICE_IP))
        Utils::parseIpRange(file.text(SettingKey::DEVICE_IP));
    else
        file.set(SettingKey::DEVICE_IP, Utils::ethernetIpRangeToString());
}

// The path in force is written back, so a refused path is replaced in the
// file by the default the setter fell back to. A path the file already holds
// is not written again: a write takes the file's lock, and sixteen console
// flashers starting side by side would queue for it (the lock's retries
// back off to seconds).
void loadToolPath(OptionsFile& file, const QString& key, bool (*setPath)(const QString&),
                  QString (*getPath)(), QString (*getDefaultPath)())
{
    // Example: a stored "/opt/fb" that setFastbootPath refuses leaves the default in force;
    // getPath returns it, it differs from the stored text and replaces it. An accepted path equal
    // to the stored text writes nothing.
    const bool stored = file.contains(key);
    // The setter's bool result is not used; the outcome is read back through getPath instead.
    setPath(stored ? file.text(key) : getDefaultPath());
    const QString inForce = getPath();
    if (!stored || file.text(key) != inForce)
        file.set(key, inForce);
}

void loadToolPaths(OptionsFile& file)
{
    loadToolPath(file, SettingKey::FASTBOOT, &Utils::setFastbootPath, &Utils::getFastbootPath,
                 &Utils::getDefaultFastbootPath);
    loadToolPath(file, SettingKey::ADB, &Utils::setAdbPath, &Utils::getAdbPath,
                 &Utils::getDefaultAdbPath);
    loadToolPath(file, SettingKey::FLASH_TOOL, &Utils::setFlashToolPath, &Utils::getFlashToolPath,
                 &Utils::getDefaultFlashToolPath);
}

void loadScanSwitches(Loader& loader)
{
    SCAN_USB_DEVICES_ON_PLUG =
        loader.readBool(SettingKey::SCAN_USB_DEVICES_ON_PLUG, DEFAULT_SCAN_USB_DEVICES_ON_PLUG);
    SCAN_ETHERNET_DEVICES =
        loader.readBool(SettingKey::SCAN_ETHERNET_DEVICES, DEFAULT_SCAN_ETHERNET_DEVICES);
}

void loadFlashLog(Loader& loader)
{
    // Flash logging and both append options start off; the folder default is ~/.flasher/.log,
    // computed at this call.
    FlashLogEnabled = loader.readBool(SettingKey::FlashLogEnabled, false);
    FlashLogDirectory = loader.readText(SettingKey::FlashLogDirectory, defaultLogDir());
    FlashLogFileName = loader.readText(SettingKey::FlashLogFileName, DEFAULT_FLASH_LOG_FILE_NAME);
    FlashLogContent = loader.readText(SettingKey::FlashLogContent, DEFAULT_FLASH_LOG_CONTENT);
    FlashLogAppendFile = loader.readBool(SettingKey::FlashLogAppendFile, false);
    FlashLogAllFile = loader.readBool(SettingKey::FlashLogAllFile, false);
    FlashLogAllFileName =
        loader.readText(SettingKey::FlashLogAllFileName, DEFAULT_FLASH_LOG_ALL_FILE_NAME);
}

void loadDownloadThreads(Loader& loader)
{
    // qBound keeps the count in 1..255 so it fits quint8: 8 cores give 8, 512 give 255.
    const quint8 ideal = quint8(qBound(1, QThread::idealThreadCount(), 255));
    // The range 0..255 admits 0, which atLeastOneDownloadThread then raises to 1; 300 is out of
    // range and gives the ideal count instead.
    const quint8 quantity = atLeastOneDownloadThread(
        quint8(loader.readNumber(SettingKey::DownloadThreadQuantity, ideal, 0, 255, int(ideal))));
    // exchange stores the new value and returns the old one in one step, so the listener hears
    // only of a real change; a reload with the same number stays silent.
    if (DownloadThreadQuantity.exchange(quantity) != quantity)
        notifyDownloadThreadQuantity(quantity);
}

void loadStatusServer(Loader& loader)
{
    const bool enabled = loader.readBool(SettingKey::StatusServerEnabled, false);
    const QString address =
        loader.readText(SettingKey::StatusServerListenAdress, DEFAULT_STATUS_SERVER_ADDRESS);
    // The port's minimum is 1, so 0 in the file gives 54321, while the client limit below accepts
    // 0.
    const auto port = quint16(loader.readNumber(SettingKey::StatusServerListenPort,
                                                DEFAULT_STATUS_SERVER_PORT, 1, 65535,
                                                int(DEFAULT_STATUS_SERVER_PORT)));
    const auto clients = quint16(loader.readNumber(SettingKey::StatusServerMaxClient,
                                                   DEFAULT_STATUS_SERVER_MAX_CLIENT, 0, 65535,
                                                   int(DEFAULT_STATUS_SERVER_MAX_CLIENT)));
    // All four values are handed over together, only after each key has been read or written back.
    setStatusServerValues(enabled, address, port, clients);
}

void loadPendingLogResponse(Loader& loader)
{
    OptionsFile& file = loader.file();
    if (!file.contains(SettingKey::PendingLogResponse)) {
        setPendingLogResponseValue(0);
        // Memory gets 0 (ask) while the file gets the word "Ask"; only "yes" and "no", in any
        // case, are recognised below.
        file.set(SettingKey::PendingLogResponse, QStringLiteral("Ask"));
        return;
    }
    const QString text = file.text(SettingKey::PendingLogResponse);
    // Any other text, "Ask" included, means 0, and the file keeps it unchanged.
    int response = 0;
    if (text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0)
        response = 1;
    else if (text.compare(QLatin1String("no"), Qt::CaseInsensitive) == 0)
        response = 2;
    setPendingLogResponseValue(response);
}

void loadUsbMapAndSparsing(Loader& loader)
{
    USB_MAP_FILE = loader.readText(SettingKey::USB_MAP_FILE, QString());
    const bool mapEnabled = loader.readBool(SettingKey::USB_MAP_ENABLED, DEFAULT_USB_MAP_ENABLED);
    // The map counts as enabled only with a file named, so USB_MAP_FILE must be read first;
    // USB_MAP_ENABLED=true with no file is false in memory but stays true in the file.
    USB_MAP_ENABLED = mapEnabled && !USB_MAP_FILE.load().isEmpty();
    FORCE_FASTBOOT_SPARSING =
        loader.readBool(SettingKey::FORCE_FASTBOOT_SPARSING, DEFAULT_FORCE_FASTBOOT_SPARSING);
    // readInt takes any int, so the sparsing size and TOOL_BEHAVIOR are kept without a range
    // check.
    FASTBOOT_SPARSING_SIZE =
        loader.readInt(SettingKey::FASTBOOT_SPARSING_SIZE, DEFAULT_FASTBOOT_SPARSING_SIZE);
    TOOL_BEHAVIOR = loader.readInt(SettingKey::TOOL_BEHAVIOR, DEFAULT_TOOL_BEHAVIOR);
}

// Optional: only read when present, never written back.
void loadCaFiles(OptionsFile& file)
{
    // toStringList turns a single stored path into a one-element list.
    if (file.contains(SettingKey::ArtifactoryCaFiles))
        setArtifactoryCaFilesValue(file.value(SettingKey::ArtifactoryCaFiles).toStringList());
}

} // namespace

void loadSettings()
{
    // One OptionsFile serves the whole load, so every written-back default is flushed together
    // when it goes out of scope at the end.
    OptionsFile file;
    logLine(DEBUG, QStringLiteral("Loading settings from %1").arg(file.fileName()));
    Loader loader(file);
    // The log level comes first, before any later reader can log a warning.
    loadLogLevel(loader);
    loadFolders(loader);
    loadGpFlagAndLocalFiles(loader);
    loadHousekeeping(loader);
    loadDeviceIp(file);
    loadScanSwitches(loader);
    loadToolPaths(file);
    loadFlashLog(loader);
    loadDownloadThreads(loader);
    loadStatusServer(loader);
    loadPendingLogResponse(loader);
    loadUsbMapAndSparsing(loader);
    loadCaFiles(file);
}

} // namespace AppSettings
