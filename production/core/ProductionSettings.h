#ifndef BNX_PRODUCTION_PRODUCTIONSETTINGS_H
#define BNX_PRODUCTION_PRODUCTIONSETTINGS_H

#include <QString>
#include <QtGlobal>

// bnxprod's settings: the keys of its settings file, the load that fills the
// process-wide values and writes missing keys back, and the saves behind the
// settings dialog's buttons. Widget-free: the dialog shows and edits a
// ProductionSettingsForm. Everything here runs on the GUI thread except
// readUsbIds, which the device scan calls at every pass.

// Keys that only the production settings use (the others are SettingKey).
namespace ProductionKey {
inline const QString LOGDIR = QStringLiteral("LOGDIR");
inline const QString LOGDIR_ENABLED = QStringLiteral("LOGDIR_ENABLED");
inline const QString SOC_DEVICE_MODE = QStringLiteral("SOC_DEVICE_MODE");
inline const QString FILE_STATS = QStringLiteral("FILE_STATS");
inline const QString FILE_STATS_STATUS = QStringLiteral("FILE_STATS_STATUS");
inline const QString POS_VID = QStringLiteral("USB/POS_VID");
inline const QString POS_PID = QStringLiteral("USB/POS_PID");
inline const QString MOS_VID = QStringLiteral("USB/MOS_VID");
inline const QString MOS_PID = QStringLiteral("USB/MOS_PID");
inline const QString SOC_VID = QStringLiteral("USB/SOC_VID");
inline const QString SOC_PID = QStringLiteral("USB/SOC_PID");
} // namespace ProductionKey

// The ranges of the dialog's fields; stored values outside them are used
// clamped (the file keeps what it holds).
namespace ProductionLimits {
constexpr int SPARSING_SIZE_MIN = 10;
constexpr int SPARSING_SIZE_MAX = 2000;
// THREAD_PARALLEL sizes the engine's worker pools and the window's rows.
constexpr int THREAD_PARALLEL_MIN = 1;
constexpr int THREAD_PARALLEL_MAX = 64;
// The other flash parameters (time-outs, waits, scan period).
constexpr int FLASH_PARAM_MIN = 0;
constexpr int FLASH_PARAM_MAX = 10000000;
constexpr int LOGLEVEL_MIN = 0; // FATAL
constexpr int LOGLEVEL_MAX = 5; // TRACE
constexpr int DEFAULT_LOGLEVEL = 3; // INFO
// A vendor or product id field: exactly 4 hex digits; the GP flag field: a
// hex value ("0x80000045").
inline const QString USB_ID_PATTERN = QStringLiteral("[0-9A-Fa-f]{4}");
constexpr int USB_ID_LENGTH = 4;
inline const QString GP_FLAG_PATTERN = QStringLiteral("(0[xX])?[0-9A-Fa-f]{1,8}");
constexpr int GP_FLAG_LENGTH = 10;
} // namespace ProductionLimits

// What the settings dialog shows: one member per field.
struct ProductionSettingsForm
{
    bool forceSparsing = false;
    int sparsingSize = 100;
    QString logDir;
    bool logDirEnabled = false;
    bool socDeviceMode = true;
    QString statsFile;
    bool saveStatistics = true;
    QString posVid;
    QString posPid;
    QString mosVid;
    QString mosPid;
    QString socVid;
    QString socPid;
    bool overrideGpFlag = false;
    QString gpFlag;
    int threadParallel = 16;
    int osFlashStuck = 300;
    int ifwFlashStuck = 180;
    int osNoEnum = 180;
    int deviceScanPeriod = 3000;
    QString usbMapFile;
    bool usbMapEnabled = false;
};

// The six ids as the device scan uses them (0 for a missing or malformed one).
struct ProductionUsbIds
{
    quint16 socVid = 0;
    quint16 socPid = 0;
    quint16 posVid = 0;
    quint16 posPid = 0;
    quint16 mosVid = 0;
    quint16 mosPid = 0;
};

namespace ProductionSettings {

// Every operation that writes the file says whether it reached the disk:
// `written` (or the result) is false when the file cannot be written. The
// process-wide values are set all the same, for this run.

// Reads every key, writes the missing ones with their defaults, sets the
// process-wide values and returns the form to show. Leaves the USB port map
// alone (applyUsbMap does that).
ProductionSettingsForm load(bool* written = nullptr);

// OK: writes the form (but the USB port map keys, the waits and LOGLEVEL)
// and sets the matching process-wide values.
bool saveOk(const ProductionSettingsForm& form);
// Apply: writes the sparsing keys, the six ids and the GP flag only.
bool saveApply(const ProductionSettingsForm& form);
// Writes the USB port map keys and sets their values; an empty file name
// switches the map off. Returns USB_MAP_ENABLED.
bool saveUsbMap(const QString& file, bool enabled, bool* written = nullptr);
// Loads the process's USB port map from USB_MAP_FILE while USB_MAP_ENABLED
// (a file that cannot be loaded turns USB_MAP_ENABLED off), else empties it.
void applyUsbMap();
// "Restore default" of the general tab: the form with the defaults; writes
// what the button saves at once.
ProductionSettingsForm restoreGeneralDefaults(const ProductionSettingsForm& form, bool* written = nullptr);
// "Restore" of the flash parameters: sets the seven values to their
// defaults (nothing written) and returns the form showing them.
ProductionSettingsForm restoreFlashParams(const ProductionSettingsForm& form);

// LOGLEVEL, written as INFO when missing.
int loadLogLevel(bool* written = nullptr);
bool saveLogLevel(int level);

// What the operator is told when the file cannot be written (names it).
QString unwritableText();

// The six ids, read from the file afresh (any thread).
ProductionUsbIds readUsbIds();
// A hexadecimal id text as the scan uses it: the low 16 bits, 0 when the
// text is not a hexadecimal number of 32 bits at most.
quint16 parseUsbId(const QString& text);

QString defaultLogDir();
QString defaultStatsFile();

} // namespace ProductionSettings

#endif
