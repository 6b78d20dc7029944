/*
 * Moves bnxprod's settings between its settings file, the process-wide atomic values and the
 * dialog's form. Each public operation opens its own ProductionSettingsFile, reads or sets keys
 * through the helpers in the anonymous namespace, stores the matching process-wide values and
 * flushes. It reports through its result or `written` whether the disk was reached. Numbers read
 * from the file or taken from the form pass through readInt or clampSetting, which log a WARNING
 * and use the bound when a value is out of range. The seven flash parameters are described once in
 * flashParams, so load and restore walk the same key, value, default and range.
 */
#include "ProductionSettings.h"

#include "Constants.h"
#include "Exceptions.h"
#include "MessageHandler.h"
#include "ProductionSettingsFile.h"
#include "UsbPortMap.h"

#include <QDir>

#include <array>
#include <atomic>

namespace {

using namespace ProductionLimits;
namespace Key = ProductionKey;

// A number setting, its process-wide value and its range.
struct IntSetting
{
    // Both members are references: storing into value updates the process-wide atomic itself, and
    // the key text is not copied.
    const QString& key;
    std::atomic<int>& value;
    // The fallback is used when the file lacks the key and by restoreFlashParams; it is not
    // clamped.
    int fallback;
    int min;
    int max;
};

// The flash parameters, each by its name.
struct FlashParams
{
    IntSetting managerThreadKillWait;
    IntSetting threadParallel;
    IntSetting usbThreadKillWait;
    IntSetting osFlashStuck;
    IntSetting ifwFlashStuck;
    IntSetting osNoEnum;
    IntSetting deviceScanPeriod;

    // In the order of the file.
    std::array<const IntSetting*, 7> all() const
    {
        // loadFlashParams and restoreFlashParams visit all seven parameters through this array,
        // while saveOk lists its five by name.
        return {&managerThreadKillWait, &threadParallel, &usbThreadKillWait, &osFlashStuck,
                &ifwFlashStuck,         &osNoEnum,       &deviceScanPeriod};
    }
};

// Each key goes with its value by name: the members cannot be paired with
// the wrong key, whatever order the file uses.
const FlashParams& flashParams()
{
    // This is a function-local static, built on the first call and shared by every later one.
    static const FlashParams params{
        .managerThreadKillWait = {SettingKey::MANAGER_THREAD_KILL_WAIT, MANAGER_THREAD_KILL_WAIT,
                                  DEFAULT_MANAGER_THREAD_KILL_WAIT, FLASH_PARAM_MIN, FLASH_PARAM_MAX},
        .threadParallel = {SettingKey::THREAD_PARALLEL, THREAD_PARALLEL, DEFAULT_THREAD_PARALLEL,
                           THREAD_PARALLEL_MIN, THREAD_PARALLEL_MAX},
        .usbThreadKillWait = {SettingKey::USB_THREAD_KILL_WAIT, USB_THREAD_KILL_WAIT, DEFAULT_USB_THREAD_KILL_WAIT,
                              FLASH_PARAM_MIN, FLASH_PARAM_MAX},
        .osFlashStuck = {SettingKey::OS_FLASH_STUCK, OS_FLASH_STUCK, DEFAULT_OS_FLASH_STUCK, FLASH_PARAM_MIN,
                         FLASH_PARAM_MAX},
        .ifwFlashStuck = {SettingKey::IFW_FLASH_STUCK, IFW_FLASH_STUCK, DEFAULT_IFW_FLASH_STUCK, FLASH_PARAM_MIN,
                          FLASH_PARAM_MAX},
        .osNoEnum = {SettingKey::OS_NO_ENUM, OS_NO_ENUM, DEFAULT_OS_NO_ENUM, FLASH_PARAM_MIN, FLASH_PARAM_MAX},
        .deviceScanPeriod = {SettingKey::DEVICE_SCAN_PERIOD, DEVICE_SCAN_PERIOD, DEFAULT_DEVICE_SCAN_PERIOD,
                             FLASH_PARAM_MIN, FLASH_PARAM_MAX},
    };
    return params;
}

int clampSetting(const QString& key, int value, int min, int max)
{
    // For example, THREAD_PARALLEL = 100 with the range 1 to 64 gives 64 and a WARNING line; a
    // value already in range is returned without logging.
    const int used = qBound(min, value, max);
    if (used != value)
        logLine(WARNING, QStringLiteral("%1 = %2 is outside %3 to %4: using %5")
                         .arg(key)
                         .arg(value)
                         .arg(min)
                         .arg(max)
                         .arg(used));
    return used;
}

// A stored number; a text that is no number counts as 0.
int readInt(const ProductionSettingsFile& file, const QString& key, int min, int max)
{
    const QString text = file.text(key);
    bool ok = false;
    // Surrounding blanks are ignored, so " 42 " reads as 42.
    const int value = text.trimmed().toInt(&ok);
    if (ok)
        return clampSetting(key, value, min, max);
    // A non-number counts as 0 and is then bounded: for FASTBOOT_SPARSING_SIZE (10 to 2000) the
    // text "abc" gives 10, and for a flash parameter (0 and up) it gives 0.
    const int used = qBound(min, 0, max);
    logLine(WARNING, QStringLiteral("%1 = \"%2\" is not a number: using %3").arg(key, text).arg(used));
    return used;
}

// The stored value, or the fallback, written, when the file lacks the key.
QVariant storedOrWritten(ProductionSettingsFile& file, const QString& key, const QVariant& fallback)
{
    // The stored value is returned with no range check; the callers convert it with toBool.
    if (file.contains(key))
        return file.value(key);
    // Setting the missing key here is what makes load write the defaults back; they reach the disk
    // with the flush at the end of load.
    file.set(key, fallback);
    return fallback;
}

QString storedTextOrWritten(ProductionSettingsFile& file, const QString& key, const QString& fallback)
{
    if (file.contains(key))
        return file.text(key);
    file.set(key, fallback);
    return fallback;
}

int storedIntOrWritten(ProductionSettingsFile& file, const QString& key, int fallback, int min, int max)
{
    // A stored number is clamped for use while the file keeps its text; a written fallback is
    // returned as it is.
    if (file.contains(key))
        return readInt(file, key, min, max);
    file.set(key, fallback);
    return fallback;
}

void readSparsingBack(const ProductionSettingsFile& file)
{
    FORCE_FASTBOOT_SPARSING.store(file.flag(SettingKey::FORCE_FASTBOOT_SPARSING));
    FASTBOOT_SPARSING_SIZE.store(
        readInt(file, SettingKey::FASTBOOT_SPARSING_SIZE, SPARSING_SIZE_MIN, SPARSING_SIZE_MAX));
}

void writeSparsing(ProductionSettingsFile& file, const ProductionSettingsForm& form)
{
    file.set(SettingKey::FORCE_FASTBOOT_SPARSING, form.forceSparsing);
    file.set(SettingKey::FASTBOOT_SPARSING_SIZE, form.sparsingSize);
    // The process-wide values are read back from the file just set, through readInt, so an
    // out-of-range size from the form is used clamped.
    readSparsingBack(file);
}

void writeAndroidIds(ProductionSettingsFile& file, const ProductionSettingsForm& form)
{
    file.set(Key::POS_VID, form.posVid);
    file.set(Key::POS_PID, form.posPid);
    file.set(Key::MOS_VID, form.mosVid);
    file.set(Key::MOS_PID, form.mosPid);
}

void writeSocIds(ProductionSettingsFile& file, const ProductionSettingsForm& form)
{
    file.set(Key::SOC_VID, form.socVid);
    file.set(Key::SOC_PID, form.socPid);
}

void loadSparsing(ProductionSettingsFile& file, ProductionSettingsForm& form)
{
    form.forceSparsing = storedOrWritten(file, SettingKey::FORCE_FASTBOOT_SPARSING, false).toBool();
    form.sparsingSize = storedIntOrWritten(file, SettingKey::FASTBOOT_SPARSING_SIZE, DEFAULT_FASTBOOT_SPARSING_SIZE,
                                           SPARSING_SIZE_MIN, SPARSING_SIZE_MAX);
    FORCE_FASTBOOT_SPARSING.store(form.forceSparsing);
    FASTBOOT_SPARSING_SIZE.store(form.sparsingSize);
}

void loadLogFile(ProductionSettingsFile& file, ProductionSettingsForm& form)
{
    form.logDir = storedTextOrWritten(file, Key::LOGDIR, ProductionSettings::defaultLogDir());
    form.logDirEnabled = storedOrWritten(file, Key::LOGDIR_ENABLED, DEFAULT_LOGDIR_ENABLED).toBool();
    LOGDIR_ENABLED.store(form.logDirEnabled);
    LOGDIR.store(form.logDir);
}

void loadSocMode(ProductionSettingsFile& file, ProductionSettingsForm& form)
{
    form.socDeviceMode = storedOrWritten(file, Key::SOC_DEVICE_MODE, DEFAULT_SOC_DEVICE_MODE).toBool();
    SOC_DEVICE_MODE.store(form.socDeviceMode);
}

void loadStatistics(ProductionSettingsFile& file, ProductionSettingsForm& form)
{
    form.statsFile = storedTextOrWritten(file, Key::FILE_STATS, ProductionSettings::defaultStatsFile());
    // No process-wide value is set for the statistics choice; only the form carries it.
    form.saveStatistics = storedOrWritten(file, Key::FILE_STATS_STATUS, true).toBool();
}

// Each id on its own: a missing key never makes the load replace another
// one the line has configured.
void loadUsbIds(ProductionSettingsFile& file, ProductionSettingsForm& form)
{
    // The pairing matters: POS takes the _2 ids, MOS the _3 ids and SOC the _1 ids.
    form.posVid = storedTextOrWritten(file, Key::POS_VID, USB_VENDOR_ID_2);
    form.posPid = storedTextOrWritten(file, Key::POS_PID, USB_PRODUCT_ID_2);
    form.mosVid = storedTextOrWritten(file, Key::MOS_VID, USB_VENDOR_ID_3);
    form.mosPid = storedTextOrWritten(file, Key::MOS_PID, USB_PRODUCT_ID_3);
    form.socVid = storedTextOrWritten(file, Key::SOC_VID, USB_VENDOR_ID_1);
    form.socPid = storedTextOrWritten(file, Key::SOC_PID, USB_PRODUCT_ID_1);
}

void loadGpFlag(ProductionSettingsFile& file, ProductionSettingsForm& form)
{
    form.overrideGpFlag = storedOrWritten(file, SettingKey::OVERRIDE_GP_FLAG, DEFAULT_OVERRIDE_GP_FLAG).toBool();
    // Neither GP flag value gets a process-wide store here; only the form carries them.
    form.gpFlag = storedTextOrWritten(file, SettingKey::GP_FLAG, DEFAULT_GP_FLAG);
}

void showFlashParams(ProductionSettingsForm& form)
{
    // The form shows five of the seven parameters; the two thread kill waits are loaded and
    // restored but have no field.
    form.threadParallel = THREAD_PARALLEL.load();
    form.osFlashStuck = OS_FLASH_STUCK.load();
    form.ifwFlashStuck = IFW_FLASH_STUCK.load();
    form.osNoEnum = OS_NO_ENUM.load();
    form.deviceScanPeriod = DEVICE_SCAN_PERIOD.load();
}

void loadFlashParams(ProductionSettingsFile& file, ProductionSettingsForm& form)
{
    // Each parameter is read, or written with its default, and stored before the form is filled
    // from the atomics.
    for (const IntSetting* param : flashParams().all())
        param->value.store(storedIntOrWritten(file, param->key, param->fallback, param->min, param->max));
    showFlashParams(form);
}

void loadUsbMap(ProductionSettingsFile& file, ProductionSettingsForm& form)
{
    USB_MAP_FILE.store(storedTextOrWritten(file, SettingKey::USB_MAP_FILE, QString()));
    USB_MAP_ENABLED.store(storedOrWritten(file, SettingKey::USB_MAP_ENABLED, DEFAULT_USB_MAP_ENABLED).toBool());
    // A map that is enabled but has no file name is switched off for this run, while the file
    // keeps USB_MAP_ENABLED as stored.
    if (USB_MAP_FILE.load().isEmpty())
        USB_MAP_ENABLED.store(false);
    form.usbMapFile = USB_MAP_FILE.load();
    form.usbMapEnabled = USB_MAP_ENABLED.load();
}

// The process's port map; bnxprod's main makes it before anything loads
// the settings.
UsbPortMap* processPortMap()
{
    try {
        // A SingletonException from instance() becomes nullptr, which applyUsbMap and
        // restoreGeneralDefaults treat as "no map".
        return UsbPortMap::instance();
    } catch (const SingletonException&) {
        return nullptr;
    }
}

// Writes the file now and tells the caller whether it reached the disk.
void flushInto(ProductionSettingsFile& file, bool* written)
{
    // The flush happens even when written is null; only the report is dropped.
    const bool ok = file.flush();
    if (written)
        *written = ok;
}

} // namespace

namespace ProductionSettings {

QString defaultLogDir()
{
    return QDir::tempPath();
}

QString defaultStatsFile()
{
    // The default statistics file is STATS_FILE_NAME in the home directory, joined with '/'.
    return QDir::homePath() + QLatin1Char('/') + STATS_FILE_NAME;
}

ProductionSettingsForm load(bool* written)
{
    // The helpers read and set keys on this one file object, and the single flush at the end
    // writes every default that was missing.
    ProductionSettingsFile file;
    logLine(DEBUG, QStringLiteral("Loading settings from %1").arg(file.fileName()));
    ProductionSettingsForm form;
    loadSparsing(file, form);
    loadLogFile(file, form);
    loadSocMode(file, form);
    loadStatistics(file, form);
    loadUsbIds(file, form);
    loadGpFlag(file, form);
    loadFlashParams(file, form);
    loadUsbMap(file, form);
    flushInto(file, written);
    return form;
}

bool saveOk(const ProductionSettingsForm& form)
{
    ProductionSettingsFile file;
    writeSparsing(file, form);
    // The file gets the directory made absolute against the current directory, while the
    // process-wide LOGDIR gets the form's text unchanged.
    file.set(Key::LOGDIR, QDir(form.logDir).absolutePath());
    file.set(Key::LOGDIR_ENABLED, form.logDirEnabled);
    LOGDIR_ENABLED.store(form.logDirEnabled);
    LOGDIR.store(form.logDir);
    file.set(Key::SOC_DEVICE_MODE, form.socDeviceMode);
    SOC_DEVICE_MODE.store(form.socDeviceMode);
    writeAndroidIds(file, form);
    file.set(Key::FILE_STATS, form.statsFile);
    file.set(Key::FILE_STATS_STATUS, form.saveStatistics);
    file.set(SettingKey::OVERRIDE_GP_FLAG, form.overrideGpFlag);
    file.set(SettingKey::GP_FLAG, form.gpFlag);
    writeSocIds(file, form);
    const FlashParams& params = flashParams();
    // Only these five parameters are saved; the two kill waits keep their file entries, and their
    // process-wide values stay as loaded or restored.
    const std::array<std::pair<const IntSetting&, int>, 5> fields = {{
        {params.threadParallel, form.threadParallel},
        {params.osFlashStuck, form.osFlashStuck},
        {params.ifwFlashStuck, form.ifwFlashStuck},
        {params.osNoEnum, form.osNoEnum},
        {params.deviceScanPeriod, form.deviceScanPeriod},
    }};
    for (const auto& [param, shown] : fields) {
        // Each value is clamped before the file and the atomic both get it, so the two agree even
        // when the form held an out-of-range number.
        const int value = clampSetting(param.key, shown, param.min, param.max);
        file.set(param.key, value);
        param.value.store(value);
    }
    // One flush covers every key set above, and its result is the method's result.
    return file.flush();
}

bool saveApply(const ProductionSettingsForm& form)
{
    // Apply leaves the directory, statistics, SOC mode, GP override and flash parameters untouched
    // in the file; of the values it writes, only the sparsing ones also reach the process-wide
    // values.
    ProductionSettingsFile file;
    writeSparsing(file, form);
    writeAndroidIds(file, form);
    file.set(SettingKey::GP_FLAG, form.gpFlag);
    writeSocIds(file, form);
    return file.flush();
}

bool saveUsbMap(const QString& mapFile, bool enabled, bool* written)
{
    {
        ProductionSettingsFile file;
        file.set(SettingKey::USB_MAP_FILE, mapFile);
        file.set(SettingKey::USB_MAP_ENABLED, enabled);
        flushInto(file, written);
    }
    USB_MAP_FILE.store(mapFile);
    // The value stored is the one returned: enabled with an empty name gives false, though the
    // file records enabled as passed.
    USB_MAP_ENABLED.store(enabled && !mapFile.isEmpty());
    return USB_MAP_ENABLED.load();
}

void applyUsbMap()
{
    UsbPortMap* map = processPortMap();
    if (USB_MAP_ENABLED.load()) {
        // When there is no map or its file fails to load, the map stays off for this run only; the
        // file's USB_MAP_ENABLED is not changed.
        if (!map || !map->load(USB_MAP_FILE.load()))
            USB_MAP_ENABLED.store(false);
    } else if (map) {
        map->clear();
    }
}

ProductionSettingsForm restoreGeneralDefaults(const ProductionSettingsForm& current, bool* written)
{
    ProductionSettingsForm form = current;
    ProductionSettingsFile file;
    form.forceSparsing = false;
    form.sparsingSize = DEFAULT_FASTBOOT_SPARSING_SIZE;
    writeSparsing(file, form);
    // LOGLEVEL is reset in the file only; no process-wide value or form field carries it here.
    file.set(SettingKey::LOGLEVEL, DEFAULT_LOGLEVEL);
    form.logDir = defaultLogDir();
    form.logDirEnabled = false;
    file.set(Key::LOGDIR, form.logDir);
    file.set(Key::LOGDIR_ENABLED, false);
    LOGDIR_ENABLED.store(false);
    LOGDIR.store(form.logDir);
    file.set(Key::SOC_DEVICE_MODE, true);
    form.socDeviceMode = true;
    SOC_DEVICE_MODE.store(true);
    file.set(Key::FILE_STATS, defaultStatsFile());
    // The text is read back from the file object, so the form shows the statistics file as the
    // file returns it.
    form.statsFile = file.text(Key::FILE_STATS);
    // The GP flag and the ids reach the file with OK or Apply only.
    form.gpFlag = DEFAULT_GP_FLAG;
    form.posVid = USB_VENDOR_ID_2;
    form.posPid = USB_PRODUCT_ID_2;
    form.mosVid = USB_VENDOR_ID_3;
    form.mosPid = USB_PRODUCT_ID_3;
    form.socVid = USB_VENDOR_ID_1;
    form.socPid = USB_PRODUCT_ID_1;
    form.usbMapFile.clear();
    form.usbMapEnabled = false;
    file.set(SettingKey::USB_MAP_FILE, form.usbMapFile);
    file.set(SettingKey::USB_MAP_ENABLED, false);
    USB_MAP_FILE.store(form.usbMapFile);
    USB_MAP_ENABLED.store(false);
    // The process's map is emptied at once, matching USB_MAP_ENABLED now being false.
    if (UsbPortMap* map = processPortMap())
        map->clear();
    flushInto(file, written);
    return form;
}

ProductionSettingsForm restoreFlashParams(const ProductionSettingsForm& current)
{
    // Only the atomics change. The form copy is then refreshed from them, and nothing reaches the
    // file until saveOk writes the five shown values.
    for (const IntSetting* param : flashParams().all())
        param->value.store(param->fallback);
    ProductionSettingsForm form = current;
    showFlashParams(form);
    return form;
}

int loadLogLevel(bool* written)
{
    ProductionSettingsFile file;
    // A null value counts as missing: DEFAULT_LOGLEVEL (3, INFO) is written and returned without
    // clamping.
    if (file.value(SettingKey::LOGLEVEL).isNull()) {
        file.set(SettingKey::LOGLEVEL, DEFAULT_LOGLEVEL);
        flushInto(file, written);
        return DEFAULT_LOGLEVEL;
    }
    // The flush runs in either branch, so `written` always reports on the file; the stored level
    // is then clamped to 0 to 5, and a non-number gives 0.
    flushInto(file, written);
    return readInt(file, SettingKey::LOGLEVEL, LOGLEVEL_MIN, LOGLEVEL_MAX);
}

bool saveLogLevel(int level)
{
    ProductionSettingsFile file;
    // For example, a level of 9 is logged as out of range and written as 5.
    file.set(SettingKey::LOGLEVEL, clampSetting(SettingKey::LOGLEVEL, level, LOGLEVEL_MIN, LOGLEVEL_MAX));
    return file.flush();
}

QString unwritableText()
{
    return ProductionSettingsFile().unwritableText();
}

quint16 parseUsbId(const QString& text)
{
    bool ok = false;
    // The text is parsed in base 16: "18D1" gives 0x18D1, "xyz" or an empty text gives 0, and the
    // mask keeps the low 16 bits, so "12345" gives 0x2345.
    const int value = text.toInt(&ok, 16);
    return ok ? quint16(value & 0xFFFF) : 0;
}

ProductionUsbIds readUsbIds()
{
    const ProductionSettingsFile file;
    ProductionUsbIds ids;
    // Each id is parsed on its own, so one malformed id gives 0 without affecting the other five.
    ids.socVid = parseUsbId(file.text(Key::SOC_VID));
    ids.socPid = parseUsbId(file.text(Key::SOC_PID));
    ids.posVid = parseUsbId(file.text(Key::POS_VID));
    ids.posPid = parseUsbId(file.text(Key::POS_PID));
    ids.mosVid = parseUsbId(file.text(Key::MOS_VID));
    ids.mosPid = parseUsbId(file.text(Key::MOS_PID));
    return ids;
}

} // namespace ProductionSettings
