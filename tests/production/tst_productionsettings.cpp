// The production settings file: defaults written when missing, stored
// values kept, clamps, texts that are no numbers, the USB port map switch,
// the ids the scan reads and a file that cannot be written.

#include "LogCapture.h"
#include "SettingsFolder.h"

#include "Constants.h"
#include "GlobalValues.h"
#include "MessageHandler.h"
#include "ProductionSettings.h"
#include "UsbPortMap.h"

#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// The process-wide value of a number setting.
std::atomic<int>* intValue(const QString& key)
{
    // Built once, on the first call. It maps each number setting's key to the atomic that a load
    // fills in, so a data-driven test can read the value for any key that its row names.
    static const QMap<QString, std::atomic<int>*> values = {
        {SettingKey::FASTBOOT_SPARSING_SIZE, &FASTBOOT_SPARSING_SIZE},
        {SettingKey::MANAGER_THREAD_KILL_WAIT, &MANAGER_THREAD_KILL_WAIT},
        {SettingKey::THREAD_PARALLEL, &THREAD_PARALLEL},
        {SettingKey::USB_THREAD_KILL_WAIT, &USB_THREAD_KILL_WAIT},
        {SettingKey::OS_FLASH_STUCK, &OS_FLASH_STUCK},
        {SettingKey::IFW_FLASH_STUCK, &IFW_FLASH_STUCK},
        {SettingKey::OS_NO_ENUM, &OS_NO_ENUM},
        {SettingKey::DEVICE_SCAN_PERIOD, &DEVICE_SCAN_PERIOD},
    };
    // QMap::value returns a null pointer for a key missing from the table. Every key used in
    // numbers_data must therefore be listed above, or numbers() dereferences null.
    return values.value(key);
}

} // namespace

// Every test starts from a fresh settings folder, a fresh log capture and a fresh port map, with
// the process-wide production values reset in both init and cleanup. A test therefore neither sees
// nor leaves values from another.
class TestProductionSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void defaults_data();
    void defaults();
    void defaultProcessValues();
    void storedValuesKept();
    void eachIdOnItsOwn();
    void numbers_data();
    void numbers();
    void logLevel_data();
    void logLevel();
    void usbMapSwitch_data();
    void usbMapSwitch();
    void usbIds_data();
    void usbIds();
    void idsReadFromTheFile();
    void unwritableFolder();

private:
    // Created in init and destroyed in cleanup, so each test gets a settings file of its own that
    // starts out missing.
    std::unique_ptr<SettingsFolder> m_folder;
    std::unique_ptr<LogCapture> m_log;
    // Held for the whole test so that applyUsbMap has a port map to fill or empty, and
    // usbMapSwitch can ask it how 306 is mapped.
    std::unique_ptr<UsbPortMap> m_portMap;
};

void TestProductionSettings::initTestCase()
{
    // Set once before any test, so that every load and save in the run uses the same application
    // name.
    QCoreApplication::setApplicationName(PRODUCTION_APPLICATION_NAME);
}

void TestProductionSettings::init()
{
    m_folder = std::make_unique<SettingsFolder>();
    m_log = std::make_unique<LogCapture>();
    m_portMap = std::make_unique<UsbPortMap>();
    // Reset after the helpers exist, so a test starts from the defaults even when an earlier test
    // in the run changed the globals.
    resetProductionValues();
}

void TestProductionSettings::cleanup()
{
    // Torn down in the reverse order of init, then the globals are reset a second time so the next
    // test case starts clean.
    m_portMap.reset();
    m_log.reset();
    m_folder.reset();
    resetProductionValues();
}

// One row per key that the load writes: 24 rows, which matches the stored count checked in
// defaults(). LOGLEVEL has no row because the load does not write it.
void TestProductionSettings::defaults_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    const auto row = [](const QString& key, const QString& text) {
        QTest::newRow(qPrintable(key)) << key << text;
    };
    row("FORCE_FASTBOOT_SPARSING", "false");
    row("FASTBOOT_SPARSING_SIZE", "100");
    row("LOGDIR", QDir::tempPath());
    row("LOGDIR_ENABLED", "false");
    row("SOC_DEVICE_MODE", "true");
    row("FILE_STATS", QDir::homePath() + "/zandor-stats.csv");
    row("FILE_STATS_STATUS", "true");
    row("USB/POS_VID", "8087");
    row("USB/POS_PID", "09EF");
    row("USB/MOS_VID", "8087");
    row("USB/MOS_PID", "0a16");
    row("USB/SOC_VID", "8086");
    row("USB/SOC_PID", "e005");
    row("OVERRIDE_GP_FLAG", "false");
    row("GP_FLAG", "0x80000045");
    row("MANAGER_THREAD_KILL_WAIT", "10");
    row("THREAD_PARALLEL", "16");
    row("USB_THREAD_KILL_WAIT", "10");
    row("OS_FLASH_STUCK", "300");
    row("IFW_FLASH_STUCK", "180");
    row("OS_NO_ENUM", "180");
    row("DEVICE_SCAN_PERIOD", "3000");
    row("USB_MAP_FILE", "");
    row("USB_MAP_ENABLED", "false");
}

// No file at all: the load writes every key with its default.
void TestProductionSettings::defaults()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    ProductionSettings::load();
    QCOMPARE(m_folder->stored(key), text);
    // A load with no file writes exactly these 24 keys and not LOGLEVEL. The log level is written
    // only by loadLogLevel, which the next lines check.
    QCOMPARE(m_folder->stored().size(), 24);
    QVERIFY(!m_folder->stored().contains("LOGLEVEL"));
    // A missing LOGLEVEL reads as 3, and the read itself stores "3" in the file.
    QCOMPARE(ProductionSettings::loadLogLevel(), 3);
    QCOMPARE(m_folder->stored("LOGLEVEL"), QString("3"));
    QVERIFY(m_log->has(DEBUG, "Loading settings from " + m_folder->filePath()));
    // Writing the defaults is no cause for a warning. Only the debug line naming the file is
    // expected.
    QCOMPARE(m_log->count(WARNING), 0);
}

void TestProductionSettings::defaultProcessValues()
{
    // Values a previous load may have left.
    THREAD_PARALLEL.store(3);
    // These are set to values that differ from the defaults, so the checks below prove that the
    // load overwrites the globals and does not just fill in unset ones.
    SOC_DEVICE_MODE.store(false);
    FORCE_FASTBOOT_SPARSING.store(true);
    const ProductionSettingsForm form = ProductionSettings::load();
    QCOMPARE(THREAD_PARALLEL.load(), 16);
    QCOMPARE(SOC_DEVICE_MODE.load(), true);
    QCOMPARE(FORCE_FASTBOOT_SPARSING.load(), false);
    QCOMPARE(FASTBOOT_SPARSING_SIZE.load(), 100);
    QCOMPARE(LOGDIR.load(), QDir::tempPath());
    QCOMPARE(LOGDIR_ENABLED.load(), false);
    QCOMPARE(USB_MAP_ENABLED.load(), false);
    QCOMPARE(OS_FLASH_STUCK.load(), 300);
    QCOMPARE(DEVICE_SCAN_PERIOD.load(), 3000);
    QCOMPARE(form.statsFile, QDir::homePath() + "/zandor-stats.csv");
    QCOMPARE(form.saveStatistics, true);
    QCOMPARE(form.gpFlag, QString("0x80000045"));
    QCOMPARE(form.overrideGpFlag, false);
    QCOMPARE(form.threadParallel, 16);
    QCOMPARE(form.socPid, QString("e005"));
}

// Stored values are used as they are and never rewritten; only the missing
// keys are added.
void TestProductionSettings::storedValuesKept()
{
    // The file gives 10 keys. The load must add the other 14 without touching these, which is why
    // the file ends with 24 keys below.
    m_folder->writeText("[General]\n"
                        "FORCE_FASTBOOT_SPARSING=true\n"
                        "FASTBOOT_SPARSING_SIZE=256\n"
                        "LOGDIR=/var/log/line7\n"
                        "LOGDIR_ENABLED=true\n"
                        "SOC_DEVICE_MODE=false\n"
                        "GP_FLAG=0x1\n"
                        "OVERRIDE_GP_FLAG=true\n"
                        "THREAD_PARALLEL=8\n"
                        "DEVICE_SCAN_PERIOD=1000\n"
                        "[USB]\n"
                        "SOC_PID=e006\n");
    const ProductionSettingsForm form = ProductionSettings::load();
    QCOMPARE(FORCE_FASTBOOT_SPARSING.load(), true);
    QCOMPARE(FASTBOOT_SPARSING_SIZE.load(), 256);
    QCOMPARE(LOGDIR.load(), QString("/var/log/line7"));
    QCOMPARE(LOGDIR_ENABLED.load(), true);
    QCOMPARE(SOC_DEVICE_MODE.load(), false);
    QCOMPARE(THREAD_PARALLEL.load(), 8);
    QCOMPARE(DEVICE_SCAN_PERIOD.load(), 1000);
    QCOMPARE(form.gpFlag, QString("0x1"));
    QCOMPARE(form.overrideGpFlag, true);
    QCOMPARE(form.socPid, QString("e006"));
    // SOC_PID comes from the file but SOC_VID is missing, so each USB id gets its default on its
    // own.
    QCOMPARE(form.socVid, QString("8086"));
    const QMap<QString, QString> stored = m_folder->stored();
    QCOMPARE(stored.value("FASTBOOT_SPARSING_SIZE"), QString("256"));
    QCOMPARE(stored.value("LOGDIR"), QString("/var/log/line7"));
    QCOMPARE(stored.value("THREAD_PARALLEL"), QString("8"));
    QCOMPARE(stored.value("USB/SOC_PID"), QString("e006"));
    QCOMPARE(stored.value("USB/SOC_VID"), QString("8086"));
    // OS_NO_ENUM was absent and is added with its default of 180, while every key that was given
    // keeps its text.
    QCOMPARE(stored.value("OS_NO_ENUM"), QString("180"));
    QCOMPARE(stored.size(), 24);
}

// A missing provisioning-OS id does not make the load overwrite the main-OS
// ids a line has configured, and a missing main-OS id gets its default.
void TestProductionSettings::eachIdOnItsOwn()
{
    // POS_PID is missing here, yet the MOS ids that were given must survive the load unchanged.
    m_folder->writeText("[USB]\nPOS_VID=1111\nMOS_VID=2222\nMOS_PID=3333\n");
    ProductionSettingsForm form = ProductionSettings::load();
    QCOMPARE(form.posVid, QString("1111"));
    QCOMPARE(form.posPid, QString("09EF"));
    QCOMPARE(form.mosVid, QString("2222"));
    QCOMPARE(form.mosPid, QString("3333"));
    QCOMPARE(m_folder->stored("USB/POS_PID"), QString("09EF"));
    QCOMPARE(m_folder->stored("USB/MOS_VID"), QString("2222"));
    QCOMPARE(m_folder->stored("USB/MOS_PID"), QString("3333"));

    // A new folder replaces the old one, so the second load starts from a file that holds only the
    // POS ids.
    m_folder = std::make_unique<SettingsFolder>();
    m_folder->writeText("[USB]\nPOS_VID=1111\nPOS_PID=4444\n");
    form = ProductionSettings::load();
    QCOMPARE(form.mosVid, QString("8087"));
    QCOMPARE(m_folder->stored("USB/MOS_VID"), QString("8087"));
    QCOMPARE(m_folder->stored("USB/POS_PID"), QString("4444"));
}

// The value column is what the global holds after the load. An empty warning column means that no
// warning may be logged.
void TestProductionSettings::numbers_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("warning");
    QTest::newRow("parallel in range") << "THREAD_PARALLEL" << "8" << 8 << "";
    // THREAD_PARALLEL is clamped to the range 1 to 64, so 0 becomes 1 with one warning.
    QTest::newRow("parallel 0") << "THREAD_PARALLEL" << "0" << 1 << "THREAD_PARALLEL = 0 is outside 1 to 64: using 1";
    QTest::newRow("parallel 65") << "THREAD_PARALLEL" << "65" << 64
                                 << "THREAD_PARALLEL = 65 is outside 1 to 64: using 64";
    // Text that is no number counts as 0, and 0 is then clamped to 1. That is why the row expects
    // 1 and not 0.
    QTest::newRow("parallel many") << "THREAD_PARALLEL" << "many" << 1
                                   << "THREAD_PARALLEL = \"many\" is not a number: using 1";
    QTest::newRow("sparsing 5") << "FASTBOOT_SPARSING_SIZE" << "5" << 10
                                << "FASTBOOT_SPARSING_SIZE = 5 is outside 10 to 2000: using 10";
    QTest::newRow("sparsing 5000") << "FASTBOOT_SPARSING_SIZE" << "5000" << 2000
                                   << "FASTBOOT_SPARSING_SIZE = 5000 is outside 10 to 2000: using 2000";
    // OS_FLASH_STUCK allows 0 to 10000000, so -1 becomes 0. "5 min" in the next row also ends at
    // 0, because it counts as no number.
    QTest::newRow("os stuck -1") << "OS_FLASH_STUCK" << "-1" << 0
                                 << "OS_FLASH_STUCK = -1 is outside 0 to 10000000: using 0";
    QTest::newRow("os stuck text") << "OS_FLASH_STUCK" << "5 min" << 0
                                   << "OS_FLASH_STUCK = \"5 min\" is not a number: using 0";
    QTest::newRow("scan period huge") << "DEVICE_SCAN_PERIOD" << "10000001" << 10000000
                                      << "DEVICE_SCAN_PERIOD = 10000001 is outside 0 to 10000000: using 10000000";
    // Empty text counts as no number, and the warning quotes it as "".
    QTest::newRow("wait empty") << "MANAGER_THREAD_KILL_WAIT" << "" << 0
                                << "MANAGER_THREAD_KILL_WAIT = \"\" is not a number: using 0";
    QTest::newRow("wait") << "USB_THREAD_KILL_WAIT" << "250" << 250 << "";
}

// A stored number outside the dialog's range is used clamped and one that
// is no number counts as 0 (clamped too), each with a warning; the file
// keeps what it holds.
void TestProductionSettings::numbers()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(int, value);
    QFETCH(QString, warning);
    // Only this one key is written under [General]. The load adds every other key with its
    // default.
    m_folder->writeText(QString("[General]\n%1=%2\n").arg(key, text).toUtf8());
    ProductionSettings::load();
    QCOMPARE(intValue(key)->load(), value);
    // The clamp applies only to the value in use. The file keeps the raw text, even "many" or "".
    QCOMPARE(m_folder->stored(key), text);
    if (warning.isEmpty()) {
        QCOMPARE(m_log->count(WARNING), 0);
    } else {
        // Exactly one warning is allowed, and it must have this text.
        QCOMPARE(m_log->texts(WARNING), QStringList{warning});
    }
}

void TestProductionSettings::logLevel_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("warnings");
    // A level is clamped to 0 to 5 and any other text counts as 0. For example, 9 becomes 5 and
    // "debug" becomes 0, each with one warning, while the file keeps what it held.
    QTest::newRow("missing") << "" << 3 << "3" << 0;
    QTest::newRow("debug") << "[General]\nLOGLEVEL=4\n" << 4 << "4" << 0;
    QTest::newRow("fatal") << "[General]\nLOGLEVEL=0\n" << 0 << "0" << 0;
    QTest::newRow("above trace") << "[General]\nLOGLEVEL=9\n" << 5 << "9" << 1;
    QTest::newRow("negative") << "[General]\nLOGLEVEL=-2\n" << 0 << "-2" << 1;
    QTest::newRow("word") << "[General]\nLOGLEVEL=debug\n" << 0 << "debug" << 1;
}

void TestProductionSettings::logLevel()
{
    QFETCH(QString, file);
    QFETCH(int, level);
    QFETCH(QString, stored);
    QFETCH(int, warnings);
    if (!file.isEmpty())
        m_folder->writeText(file.toUtf8());
    QCOMPARE(ProductionSettings::loadLogLevel(), level);
    QCOMPARE(m_folder->stored("LOGLEVEL"), stored);
    QCOMPARE(m_log->count(WARNING), warnings);
    // Saving writes at once, and the next read returns the saved level rather than the first
    // result.
    ProductionSettings::saveLogLevel(2);
    QCOMPARE(m_folder->stored("LOGLEVEL"), QString("2"));
    QCOMPARE(ProductionSettings::loadLogLevel(), 2);
}

void TestProductionSettings::usbMapSwitch_data()
{
    QTest::addColumn<QString>("mapFile");
    QTest::addColumn<bool>("writeMap");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<quint64>("mapped");
    // Columns: shown is the form's flag, enabled is the process flag, and mapped is what 306 maps
    // to. With no file name, both flags are off and the map is emptied, so 306 maps to itself.
    QTest::newRow("no file name") << "" << false << false << false << quint64(306);
    // The file is named but never written. The form shows the map as on, but the process flag
    // stays off and the map is emptied.
    QTest::newRow("missing file") << "ports.ini" << false << true << false << quint64(306);
    QTest::newRow("loaded") << "ports.ini" << true << true << true << quint64(579);
}

// USB_MAP_ENABLED in the file: without a file name the map is off; with a
// file that does not exist the form keeps it on (the next start tries
// again) while the scan does not map; a loaded file maps 306 to 579.
void TestProductionSettings::usbMapSwitch()
{
    QFETCH(QString, mapFile);
    QFETCH(bool, writeMap);
    QFETCH(bool, shown);
    QFETCH(bool, enabled);
    QFETCH(quint64, mapped);
    // An empty map file name yields an empty path, so USB_MAP_FILE is stored empty for the first
    // row.
    const QString mapPath = mapFile.isEmpty() ? QString() : m_folder->path() + "/" + mapFile;
    if (writeMap)
        writeTestFile(mapPath, "[USB_MAP]\n306=579\n");
    // A map from before, which the switch must replace or empty.
    writeTestFile(m_folder->path() + "/before.ini", "[USB_MAP]\n306=111\n");
    // The map is loaded with 306 mapped to 111 first. No row expects 111, so applyUsbMap must
    // replace this map or empty it in every case.
    QVERIFY(m_portMap->load(m_folder->path() + "/before.ini"));
    m_folder->writeText(QString("[General]\nUSB_MAP_ENABLED=true\nUSB_MAP_FILE=%1\n").arg(mapPath).toUtf8());
    const ProductionSettingsForm form = ProductionSettings::load();
    // The load only reads the file into the form. The process flag and the port map change once
    // applyUsbMap runs.
    ProductionSettings::applyUsbMap();
    QCOMPARE(form.usbMapEnabled, shown);
    QCOMPARE(USB_MAP_ENABLED.load(), enabled);
    QCOMPARE(m_portMap->map(306), mapped);
    // The stored switch stays "true" in all three rows, even where the map ends up off.
    QCOMPARE(m_folder->stored("USB_MAP_ENABLED"), QString("true"));
    // The load error is logged only when a name is given and that file was not written.
    QCOMPARE(m_log->has(ERROR, "Cannot load " + mapPath), !mapPath.isEmpty() && !writeMap);
}

void TestProductionSettings::usbIds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("id");
    // parseUsbId reads hex and keeps the low 16 bits. For example, "12345" is 0x12345, which
    // becomes 0x2345, and "7FFFFFFF" becomes 0xffff.
    QTest::newRow("lower") << "e005" << 0xe005;
    QTest::newRow("upper") << "09EF" << 0x09ef;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("no hex") << "zz" << 0;
    QTest::newRow("more than 16 bits") << "12345" << 0x2345;
    QTest::newRow("largest int") << "7FFFFFFF" << 0xffff;
    // Hex text beyond the int range gives 0 rather than its low 16 bits, so "80000000" and
    // "1FFFFFFFFF" both yield 0.
    QTest::newRow("beyond int") << "80000000" << 0;
    QTest::newRow("far beyond") << "1FFFFFFFFF" << 0;
}

void TestProductionSettings::usbIds()
{
    QFETCH(QString, text);
    QFETCH(int, id);
    // The result is widened to int so that it compares with the int column.
    QCOMPARE(int(ProductionSettings::parseUsbId(text)), id);
}

// The scan reads the ids from the file itself, missing ones as 0.
void TestProductionSettings::idsReadFromTheFile()
{
    // POS_VID is absent and POS_PID is not hex, and both read as 0.
    m_folder->writeText("[USB]\nSOC_VID=8086\nSOC_PID=e006\nPOS_PID=zz\nMOS_VID=8087\nMOS_PID=0a16\n");
    const ProductionUsbIds ids = ProductionSettings::readUsbIds();
    QCOMPARE(ids.socVid, quint16(0x8086));
    QCOMPARE(ids.socPid, quint16(0xe006));
    QCOMPARE(ids.posVid, quint16(0));
    QCOMPARE(ids.posPid, quint16(0));
    QCOMPARE(ids.mosVid, quint16(0x8087));
    QCOMPARE(ids.mosPid, quint16(0x0a16));
    // Unlike load, readUsbIds only reads the file and adds no missing key.
    QVERIFY(!m_folder->stored().contains("USB/POS_VID"));
}

// A settings file that cannot be written: the defaults are used and one
// warning names the file, however often it is written.
void TestProductionSettings::unwritableFolder()
{
    // From here on the settings file cannot be written. Every later save in this test goes through
    // that failure.
    m_folder->blockWrites();
    ProductionSettingsForm form = ProductionSettings::load();
    QCOMPARE(form.threadParallel, 16);
    QCOMPARE(form.socPid, QString("e005"));
    QCOMPARE(SOC_DEVICE_MODE.load(), true);
    // The defaults still reach the form and the globals. A single warning names the file that
    // could not be written.
    QCOMPARE(m_log->texts(WARNING),
             QStringList{"Cannot write the settings file " + m_folder->filePath()
                         + ": changed settings will not be kept"});
    form.threadParallel = 4;
    // saveOk still sets the process value to 4, although the file cannot keep it.
    ProductionSettings::saveOk(form);
    ProductionSettings::saveLogLevel(4);
    // The saved level 4 is not kept, so the next read falls back to 3.
    QCOMPARE(ProductionSettings::loadLogLevel(), 3);
    QCOMPARE(THREAD_PARALLEL.load(), 4);
    // Three writes have failed by now, yet the warning is still logged only once.
    QCOMPARE(m_log->count(WARNING), 1);
    QVERIFY(QFileInfo(m_folder->path() + "/TOLVEX").isFile());
}

QTEST_GUILESS_MAIN(TestProductionSettings)
#include "tst_productionsettings.moc"
