/*
 * Drives the options dialog AppOptions through Qt Test and checks what each action leaves in the
 * widgets, in the options file, in the global settings and in the program that uses them. Each
 * test writes an options file through QSettings and reloads the AppSettings store, then opens a
 * dialog and reads or changes its widgets by object name. It then compares widget values, keys
 * read back from disk, global values and the questions recorded by ScriptedInteraction.
 * initTestCase builds one temporary work folder holding fake adb and fastboot scripts and a USB
 * map file. init resets the store, the globals and the scripted user before every test; cleanup
 * undoes global state that a test may have switched on. Any answer to a chooser or message box
 * must be scripted on `user` before the click that opens it, because clicks run their slots
 * synchronously.
 */
#include "AppOptions.h"
#include "GuiTestMain.h"
#include "Screenshots.h"
#include "ScriptedInteraction.h"

#include "AppSettings.h"
#include "Constants.h"
#include "FlashManager.h"
#include "GlobalValues.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "UsbPortMap.h"
#include "Utils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>

#include <memory>

namespace {

// Finds a descendant of type T with the given object name; findChild searches recursively. A
// missing widget stops the whole run with qFatal, so callers never receive null and a renamed
// widget fails loudly instead of crashing on a null pointer.
template <typename T>
T* child(const QWidget& dialog, const QString& name)
{
    auto* found = dialog.findChild<T*>(name);
    if (!found)
        qFatal("no %s in the options dialog", qPrintable(name));
    return found;
}

// Shorthand for the many text fields the tests fill or read.
QLineEdit* field(const QWidget& dialog, const QString& name)
{
    return child<QLineEdit>(dialog, name);
}

// Looks the button up as QAbstractButton, so push buttons, tool buttons and check boxes all work.
// click() runs the connected slots before returning, so any scripted answers are consumed by the
// time this call ends.
void click(const QWidget& dialog, const QString& button)
{
    child<QAbstractButton>(dialog, button)->click();
}

// Goes through the button box's OK button rather than calling accept(), so the dialog's own
// validation and saving run exactly as they do for a user.
void pressOk(const QWidget& dialog)
{
    child<QDialogButtonBox>(dialog, QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
}

// Index of the tab widget's current page; the validation tests expect 2, the page that holds the
// refused field.
int currentTab(const QWidget& dialog)
{
    return child<QTabWidget>(dialog, QStringLiteral("tabOptions"))->currentIndex();
}

// What a widget of the form shows, whatever its kind.
QVariant shown(const QWidget& dialog, const QString& name)
{
    // Checks are ordered by type and the first match wins. Check boxes answer through
    // QAbstractButton with their checked state, group boxes with their checkable state, spin boxes
    // with an int, and combo boxes with currentData rather than their text, so data rows compare
    // against item data (for example 2). Any other widget type ends the run.
    QWidget* widget = child<QWidget>(dialog, name);
    if (auto* line = qobject_cast<QLineEdit*>(widget))
        return line->text();
    if (auto* text = qobject_cast<QTextEdit*>(widget))
        return text->toPlainText();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->isChecked();
    if (auto* group = qobject_cast<QGroupBox*>(widget))
        return group->isChecked();
    if (auto* spin = qobject_cast<QSpinBox*>(widget))
        return spin->value();
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->currentData();
    // qFatal does not return, so no value is needed after it.
    qFatal("no value shown by %s", qPrintable(name));
}

// Replaces the whole options file, through the process's shared view of it.
void writeOptions(const QVariantMap& values)
{
    // Opens the same path the store reads, in INI format. clear() drops every key, so an empty map
    // leaves an empty file, and sync() flushes to disk so the store's next read sees exactly these
    // values.
    QSettings file(AppSettings::optionsFile(), QSettings::IniFormat);
    file.clear();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        file.setValue(it.key(), it.value());
    file.sync();
}

QVariant stored(const QString& key)
{
    // A fresh QSettings on each call reads what the dialog last saved. A missing key gives an
    // invalid QVariant, whose toString() is empty and toInt() is 0.
    return QSettings(AppSettings::optionsFile(), QSettings::IniFormat).value(key);
}

// The keys of the options file as written on disk.
QStringList keysOnDisk()
{
    // Reads the raw file text instead of going through QSettings, so only keys actually written
    // count, not defaults the store would report for absent keys. An unopenable file yields an
    // empty list.
    QFile file(AppSettings::optionsFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList keys;
    // Section header lines have no '=' and are skipped; a line starting with '=' gives equals == 0
    // and is skipped too.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            keys << QString::fromUtf8(line.left(equals));
    }
    return keys;
}

// Answers a message box with OK and records its icon.
ScriptedInteraction::Answer okNoting(QMessageBox::Icon& icon)
{
    // The lambda holds `icon` by reference, so the caller's variable must outlive the answer; each
    // test declares it in the same scope as the click. The dialog is cast to QMessageBox, so this
    // answer is only scripted where a message box is expected.
    return [&icon](QDialog& box) {
        auto& message = static_cast<QMessageBox&>(box);
        icon = message.icon();
        return ScriptedInteraction::click(message, message.button(QMessageBox::Ok));
    };
}

// A JSON template with a ${status} placeholder. It serves as the file value, as the text the
// template editor must show, and as the valid case of the JSON check.
const QString CUSTOM_CONTENT = QStringLiteral("{\"result\": \"${status}\"}");

} // namespace

// Qt Test runs the private slots in declaration order; each name_data slot supplies the rows for
// the slot of the same name, which then runs once per row.
class TestAppOptions : public QObject
{
    Q_OBJECT

private slots:
    // initTestCase runs once before all tests, while init and cleanup run around every test
    // function and every data row.
    void initTestCase();
    void init();
    void cleanup();

    void showsTheOptionsFileValues_data();
    void showsTheOptionsFileValues();
    void toolBehaviourShownAndSaved_data();
    void toolBehaviourShownAndSaved();
    void openingWritesMissingKeys();
    void emptyGpFlagTakesTheCurrentFlag();
    void okSavesAndTheProgramUsesThem();
    void savingCreatesMissingDirectories();
    void cancelSavesNothing();
    void restorePutsTheDefaultsBack();
    void choosersFillFields_data();
    void choosersFillFields();
    void directoryChooserStartsInTheLastFolder();
    void refusedToolKeepsItsField();
    void deleteAsksEmptiesAndReports_data();
    void deleteAsksEmptiesAndReports();
    void deleteThroughALinkEmptiesItsTarget();
    void deleteAnsweredNoKeepsEverything();
    void deleteFailureIsReported();
    void deleteRefusesDangerousTargets_data();
    void deleteRefusesDangerousTargets();
    void templateChecksReport_data();
    void templateChecksReport();
    void malformedGpFlagKeepsTheDialogOpen_data();
    void malformedGpFlagKeepsTheDialogOpen();
    void reversedIpRangeKeepsTheDialogOpen();
    void statusServerAddressMustBeLiteral_data();
    void statusServerAddressMustBeLiteral();
    void refusedIpRangeIsReported();
    void unreadableMapFileLeavesTheMapEmpty();
    void formSwitchesAndTexts();
    void everyShowingStartsOnGeneral();
    void screenshotsOfTheThreeTabs();

private:
    // Returns a value other than the default for each key it lists, so that
    // showsTheOptionsFileValues can tell loaded values from defaults; its rows mirror these
    // entries one for one.
    QVariantMap customOptions() const;
    // Absolute path of a name inside the temporary work folder.
    QString dir(const QString& name) const { return work.filePath(name); }

    // Every test file lives here, except the marker written into the real home folder by
    // deleteRefusesDangerousTargets.
    QTemporaryDir work;
    // One map for the whole run, emptied in init; the tests expect saving the dialog to fill or
    // empty its entries.
    std::unique_ptr<UsbPortMap> portMap;
    // Recreated in init so recorded questions and unused scripted answers never carry over into
    // the next test.
    std::unique_ptr<ScriptedInteraction> user;
};

void TestAppOptions::initTestCase()
{
    // isValid() is false when the temporary folder could not be created, and every later path
    // would then be wrong.
    QVERIFY(work.isValid());
    QVERIFY(QDir().mkpath(dir(QStringLiteral("tools"))));
    // The fake tools echo their arguments, so runAdb returning "fake adb version\n" proves the
    // chosen path was the one executed.
    writeTestScript(dir(QStringLiteral("tools/adb")), "#!/bin/sh\necho \"fake adb $*\"\n");
    writeTestScript(dir(QStringLiteral("tools/fastboot")), "#!/bin/sh\necho \"fake fastboot $*\"\n");
    // Two entries under [USB_MAP]; okSavesAndTheProgramUsesThem later expects 1234 to map to 5678
    // and 4660 to 22136.
    writeTestFile(dir(QStringLiteral("map.ini")), "[USB_MAP]\n1234=5678\n4660=22136\n");
    portMap = std::make_unique<UsbPortMap>();
}

void TestAppOptions::init()
{
    // A new scripted user per test: no leftover answers, and questions() starts empty.
    user = std::make_unique<ScriptedInteraction>();
    // The flash manager belongs to the test that creates it, so the global must not keep pointing
    // at one destroyed after an earlier test.
    globalFlashManager = nullptr;
    portMap->clear();
    // The store starts from its defaults, written to an empty options file.
    AppSettings::setEthernetIpRange(DEFAULT_DEVICE_IP_RANGE);
    // Tests set GP_FLAG directly, and the dialog saves into it; resetting it here keeps one test's
    // flag out of the next.
    GP_FLAG = DEFAULT_GP_FLAG;
    writeOptions({});
    AppSettings::loadSettings();
}

void TestAppOptions::cleanup()
{
    globalFlashManager = nullptr;
    // Switches the all-in-one log file off with its default name, so a value loaded or saved by
    // one test does not stay active in the next.
    AppSettings::setGlobalLogFile(false, AppSettings::DEFAULT_FLASH_LOG_ALL_FILE_NAME);
    user.reset();
}

QVariantMap TestAppOptions::customOptions() const
{
    return {
        {SettingKey::StrOptCacheDir, dir(QStringLiteral("cache"))},
        {SettingKey::StrOptDownloadDir, dir(QStringLiteral("downloads"))},
        {SettingKey::FASTBOOT, dir(QStringLiteral("tools/fastboot"))},
        {SettingKey::ADB, dir(QStringLiteral("tools/adb"))},
        {SettingKey::FORCE_FASTBOOT_SPARSING, true},
        {SettingKey::FASTBOOT_SPARSING_SIZE, 250},
        {SettingKey::OVERRIDE_GP_FLAG, true},
        {SettingKey::GP_FLAG, QStringLiteral("0x1234")},
        {SettingKey::ALWAYS_UNZIP_FLAG, false},
        {SettingKey::ALWAYS_UNZIP_FLAG_ARTIFACTORY, true},
        {SettingKey::TOOL_BEHAVIOR, 0},
        {SettingKey::REMOVE_UNZIPPED_DIR_FLAG, true},
        {SettingKey::REMOVE_HISTORY_FLAG, false},
        {SettingKey::REMOVE_HISTORY_ASK, false},
        {SettingKey::REMOVE_HISTORY_AGE, 30},
        {SettingKey::AutoReloadLocalTabSettings, true},
        {SettingKey::remoteAutoUpdateFile, QStringLiteral("https://updates.example/update.xml")},
        {SettingKey::DownloadThreadQuantity, 5},
        {SettingKey::SCAN_USB_DEVICES_ON_PLUG, false},
        {SettingKey::USB_MAP_ENABLED, true},
        {SettingKey::USB_MAP_FILE, dir(QStringLiteral("map.ini"))},
        {SettingKey::DEVICE_IP, QStringLiteral("10.1.2.3-9")},
        {SettingKey::SCAN_ETHERNET_DEVICES, true},
        {SettingKey::FlashLogEnabled, true},
        {SettingKey::FlashLogDirectory, dir(QStringLiteral("logs"))},
        {SettingKey::FlashLogFileName, QStringLiteral("${year}/${soc_serial}.json")},
        {SettingKey::FlashLogContent, CUSTOM_CONTENT},
        {SettingKey::FlashLogAppendFile, true},
        {SettingKey::FlashLogAllFile, true},
        {SettingKey::FlashLogAllFileName, QStringLiteral("all-${day}.log")},
        {SettingKey::StatusServerEnabled, true},
        {SettingKey::StatusServerListenAdress, QStringLiteral("0.0.0.0")},
        {SettingKey::StatusServerListenPort, 40000},
        {SettingKey::StatusServerMaxClient, 7},
        {SettingKey::PendingLogResponse, QStringLiteral("No")},
    };
}

void TestAppOptions::showsTheOptionsFileValues_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QVariant>("value");
    // The widget's object name serves both as the row tag, so a failure names the widget, and as
    // the value of the widget column.
    const auto row = [](const char* widget, const QVariant& value) {
        QTest::newRow(widget) << QString::fromLatin1(widget) << value;
    };
    row("cacheDir", dir(QStringLiteral("cache")));
    row("downloadDir", dir(QStringLiteral("downloads")));
    row("fastboot", dir(QStringLiteral("tools/fastboot")));
    row("adb", dir(QStringLiteral("tools/adb")));
    row("checkBox_forceSparsing", true);
    row("spinBox_sparsingSize", 250);
    row("checkBoxForceGPFlag", true);
    row("gpFlags", QStringLiteral("0x1234"));
    row("checkBox_alwaysUnzip", false);
    row("checkBox_alwaysUnzipArtifactory", true);
    // The file holds TOOL_BEHAVIOR 0, which the form shows as a checked box.
    row("checkBox_manufacturingUiBehavior", true);
    row("checkBox_removeUnzippedDirs", true);
    row("checkBox_removeHistory", false);
    row("checkBox_removeHistoryAsk", false);
    row("spinBox_removeHistoryAge", 30);
    row("checkBox_reloadLocalTabFlashFile", true);
    row("lineEditRemoteAutoUpdateFile", QStringLiteral("https://updates.example/update.xml"));
    row("spinBox_parallelDownloads", 5);
    row("checkBox_usbScanOnPlug", false);
    row("groupBox_usbmap", true);
    row("lineEdit_usbmap", dir(QStringLiteral("map.ini")));
    // The IP range is split over five spin boxes: three fixed bytes, then the first and last value
    // of the fourth.
    row("ipByte1", 10);
    row("ipByte2", 1);
    row("ipByte3", 2);
    row("ipByte4Min", 3);
    row("ipByte4Max", 9);
    row("checkBox_ipScan", true);
    row("flashLogGroup", true);
    row("lineEditLogDirectory", dir(QStringLiteral("logs")));
    row("lineEditFlashLogPattern", QStringLiteral("${year}/${soc_serial}.json"));
    row("textEditFlashLogContent", CUSTOM_CONTENT);
    row("checkBoxFlashLogAppend", true);
    row("applicationLogGroup", true);
    row("lineEditApplicationLogPattern", QStringLiteral("all-${day}.log"));
    row("groupBoxStatusServer", true);
    row("lineEditStatusServerAddress", QStringLiteral("0.0.0.0"));
    row("spinBoxStatusServerPort", 40000);
    row("spinBoxStatusServerClients", 7);
    // PendingLogResponse "No" in the file; shown() returns the item's data, not its label.
    row("comboBox_pendingEventResponse", 2);
}

// Each row writes the file and reloads the store afresh, so rows do not depend on one another.
// Opening must not ask the user anything.
void TestAppOptions::showsTheOptionsFileValues()
{
    QFETCH(QString, widget);
    QFETCH(QVariant, value);
    writeOptions(customOptions());
    AppSettings::loadSettings();
    AppOptions dialog;
    QCOMPARE(shown(dialog, widget), value);
    QVERIFY(user->questions().isEmpty());
}

// The manufacturing box is checked only when the file holds exactly "0". Any other number,
// negative or out of range, and any text that is not a number shows unchecked and is written back
// as 1 when OK is pressed.
void TestAppOptions::toolBehaviourShownAndSaved_data()
{
    QTest::addColumn<QString>("inFile");
    QTest::addColumn<bool>("manufacturing");
    QTest::addColumn<int>("saved");
    QTest::newRow("0") << QStringLiteral("0") << true << 0;
    QTest::newRow("1") << QStringLiteral("1") << false << 1;
    QTest::newRow("7") << QStringLiteral("7") << false << 1;
    QTest::newRow("-1") << QStringLiteral("-1") << false << 1;
    QTest::newRow("no number") << QStringLiteral("manufacturing") << false << 1;
}

void TestAppOptions::toolBehaviourShownAndSaved()
{
    QFETCH(QString, inFile);
    QFETCH(bool, manufacturing);
    QFETCH(int, saved);
    // The raw string goes into the file, so the store has to parse it; "manufacturing" is not a
    // number at all.
    writeOptions({{SettingKey::TOOL_BEHAVIOR, inFile}});
    AppSettings::loadSettings();
    AppOptions dialog;
    QCOMPARE(shown(dialog, QStringLiteral("checkBox_manufacturingUiBehavior")).toBool(), manufacturing);
    pressOk(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Compared as text, because the INI file keeps "1", not an int.
    QCOMPARE(stored(SettingKey::TOOL_BEHAVIOR).toString(), QString::number(saved));
    // The in-memory setting must agree with the file after OK, not only the file.
    QCOMPARE(AppSettings::TOOL_BEHAVIOR.load(), saved);
}

// The store is not reloaded here, so it still holds the defaults from init while the file lacks
// almost every key.
void TestAppOptions::openingWritesMissingKeys()
{
    // A file that the store has not completed (it writes these at start).
    writeOptions({{SettingKey::LOGLEVEL, 3}});
    {
        // The dialog lives only inside this block, so it is destroyed before the file is read back
        // and everything it wrote by then is on disk.
        AppOptions dialog;
        QCOMPARE(shown(dialog, QStringLiteral("cacheDir")).toString(), AppSettings::defaultCacheDir());
        QCOMPARE(shown(dialog, QStringLiteral("downloadDir")).toString(), AppSettings::defaultDownloadDir());
        QCOMPARE(shown(dialog, QStringLiteral("adb")).toString(), Utils::getDefaultAdbPath());
        QCOMPARE(shown(dialog, QStringLiteral("fastboot")).toString(), Utils::getDefaultFastbootPath());
        QCOMPARE(shown(dialog, QStringLiteral("gpFlags")).toString(), DEFAULT_GP_FLAG);
        QCOMPARE(shown(dialog, QStringLiteral("checkBox_manufacturingUiBehavior")).toBool(), false);
        QCOMPARE(shown(dialog, QStringLiteral("checkBox_alwaysUnzip")).toBool(), true);
    }
    const QStringList keys = keysOnDisk();
    for (const QString& key :
         {SettingKey::StrOptCacheDir, SettingKey::StrOptDownloadDir, SettingKey::OVERRIDE_GP_FLAG, SettingKey::GP_FLAG,
          SettingKey::ALWAYS_UNZIP_FLAG, SettingKey::ALWAYS_UNZIP_FLAG_ARTIFACTORY, SettingKey::TOOL_BEHAVIOR,
          SettingKey::REMOVE_UNZIPPED_DIR_FLAG, SettingKey::REMOVE_HISTORY_FLAG, SettingKey::REMOVE_HISTORY_ASK,
          SettingKey::REMOVE_HISTORY_AGE, SettingKey::AutoReloadLocalTabSettings})
        QVERIFY2(keys.contains(key), qPrintable(key));
    // Default tool paths are not written: only a path the user chose ends up in the file.
    QVERIFY(!keys.contains(SettingKey::ADB));
    QVERIFY(!keys.contains(SettingKey::FASTBOOT));
    QCOMPARE(stored(SettingKey::StrOptCacheDir).toString(), AppSettings::defaultCacheDir());
    // Defaults written on opening: TOOL_BEHAVIOR 1, history age 14 and history removal on.
    QCOMPARE(stored(SettingKey::TOOL_BEHAVIOR).toInt(), 1);
    QCOMPARE(stored(SettingKey::REMOVE_HISTORY_AGE).toUInt(), 14u);
    QCOMPARE(stored(SettingKey::REMOVE_HISTORY_FLAG).toBool(), true);
}

void TestAppOptions::emptyGpFlagTakesTheCurrentFlag()
{
    // An empty flag in the file, while the global flag holds another value.
    writeOptions({{SettingKey::GP_FLAG, QString()}});
    GP_FLAG = QStringLiteral("0x11");
    AppOptions dialog;
    QCOMPARE(shown(dialog, QStringLiteral("gpFlags")).toString(), QStringLiteral("0x11"));
    // Opening both shows the current global flag and writes it back to the file.
    QCOMPARE(stored(SettingKey::GP_FLAG).toString(), QStringLiteral("0x11"));

    // An emptied field is saved as the default flag.
    field(dialog, QStringLiteral("gpFlags"))->clear();
    // After OK the field itself is refilled with the default flag, not only the file and the
    // global.
    pressOk(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(shown(dialog, QStringLiteral("gpFlags")).toString(), DEFAULT_GP_FLAG);
    QCOMPARE(stored(SettingKey::GP_FLAG).toString(), DEFAULT_GP_FLAG);
    QCOMPARE(GP_FLAG.load(), DEFAULT_GP_FLAG);
}

void TestAppOptions::okSavesAndTheProgramUsesThem()
{
    // A manager with property refresh on, made global so that the dialog's save can reach it; the
    // test keeps ownership and init or cleanup clear the global.
    auto manager = std::make_unique<FlashManager>();
    manager->setDevicePropertyRefresh(1);
    globalFlashManager = manager.get();
    const QString adb = dir(QStringLiteral("tools/adb"));
    const QString map = dir(QStringLiteral("map.ini"));
    const QString htmlLike = QStringLiteral("<html><body><b>${status}</b></body></html>");
    {
        AppOptions dialog;
        // The file is scripted before the click, because the click opens the chooser and consumes
        // the answer at once.
        user->chooseFiles({adb});
        click(dialog, QStringLiteral("browseAdb"));
        QCOMPARE(shown(dialog, QStringLiteral("adb")).toString(), adb);
        // The group's controls work while it is checked.
        child<QGroupBox>(dialog, QStringLiteral("groupBox_usbmap"))->setChecked(true);
        user->chooseFiles({map});
        click(dialog, QStringLiteral("pushButton_browse_usbmap"));
        // Checking the manufacturing box saves TOOL_BEHAVIOR 0 and, as checked below, turns the
        // manager's property refresh off.
        child<QCheckBox>(dialog, QStringLiteral("checkBox_manufacturingUiBehavior"))->setChecked(true);
        child<QGroupBox>(dialog, QStringLiteral("checkBoxForceGPFlag"))->setChecked(true);
        field(dialog, QStringLiteral("gpFlags"))->setText(QStringLiteral("0xABC"));
        child<QSpinBox>(dialog, QStringLiteral("ipByte1"))->setValue(127);
        child<QSpinBox>(dialog, QStringLiteral("ipByte2"))->setValue(0);
        child<QSpinBox>(dialog, QStringLiteral("ipByte3"))->setValue(0);
        child<QSpinBox>(dialog, QStringLiteral("ipByte4Min"))->setValue(1);
        child<QSpinBox>(dialog, QStringLiteral("ipByte4Max"))->setValue(3);
        child<QSpinBox>(dialog, QStringLiteral("spinBoxStatusServerPort"))->setValue(50000);
        // Set as plain text, so the tags stay literal characters; the file and the next opening
        // keep the string exactly as typed.
        child<QTextEdit>(dialog, QStringLiteral("textEditFlashLogContent"))->setPlainText(htmlLike);
        // The spy is attached before OK so the accepted signal cannot be missed; exactly one
        // emission is expected.
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        pressOk(dialog);
        QCOMPARE(accepted.count(), 1);
    }
    QCOMPARE(user->questions().size(), 2); // the two choosers, no box

    // The options file...
    QCOMPARE(stored(SettingKey::ADB).toString(), adb);
    QCOMPARE(stored(SettingKey::TOOL_BEHAVIOR).toInt(), 0);
    QCOMPARE(stored(SettingKey::OVERRIDE_GP_FLAG).toBool(), true);
    QCOMPARE(stored(SettingKey::GP_FLAG).toString(), QStringLiteral("0xABC"));
    QCOMPARE(stored(SettingKey::DEVICE_IP).toString(), QStringLiteral("127.0.0.1-3"));
    QCOMPARE(stored(SettingKey::USB_MAP_ENABLED).toBool(), true);
    QCOMPARE(stored(SettingKey::USB_MAP_FILE).toString(), map);
    QCOMPARE(stored(SettingKey::FlashLogContent).toString(), htmlLike);
    QCOMPARE(stored(SettingKey::StatusServerListenPort).toInt(), 50000);

    // ...and the program runs with them.
    QCOMPARE(Utils::getAdbPath(), adb);
    // runAdb sets this flag once the process finished within the 30000 ms limit.
    bool finished = false;
    QCOMPARE(Utils::runAdb(QString(), QStringLiteral("version"), 30000, false, false, &finished),
             QStringLiteral("fake adb version\n"));
    QVERIFY(finished);
    // The map was loaded from the file picked in the chooser as part of saving.
    QCOMPARE(UsbPortMap::mapLocation(1234), quint64(5678));
    QCOMPARE(UsbPortMap::mapLocation(4660), quint64(22136));
    // Manufacturing behaviour on means property refresh off; the second save below reverses both.
    QVERIFY(!manager->devicePropertyRefresh());
    QCOMPARE(GP_FLAG.load(), QStringLiteral("0xABC"));
    QVERIFY(OVERRIDE_GP_FLAG.load());
    QCOMPARE(Utils::ethernetIpRangeToString(), QStringLiteral("127.0.0.1-3"));
    QCOMPARE(AppSettings::statusServerListenPort(), quint16(50000));

    // The next opening shows the template as it was typed; switching the
    // behaviour and the map off takes effect as well.
    AppOptions again;
    QCOMPARE(shown(again, QStringLiteral("textEditFlashLogContent")).toString(), htmlLike);
    QCOMPARE(shown(again, QStringLiteral("checkBox_manufacturingUiBehavior")).toBool(), true);
    child<QCheckBox>(again, QStringLiteral("checkBox_manufacturingUiBehavior"))->setChecked(false);
    child<QGroupBox>(again, QStringLiteral("groupBox_usbmap"))->setChecked(false);
    pressOk(again);
    QCOMPARE(again.result(), int(QDialog::Accepted));
    // Unchecking the box sets TOOL_BEHAVIOR back to 1, which turns property refresh on again.
    QVERIFY(manager->devicePropertyRefresh());
    // Switching the map off empties its entries on save instead of keeping the ones loaded before.
    QVERIFY(portMap->entries().isEmpty());
    QCOMPARE(stored(SettingKey::TOOL_BEHAVIOR).toInt(), 1);
    QCOMPARE(stored(SettingKey::USB_MAP_ENABLED).toBool(), false);
}

void TestAppOptions::savingCreatesMissingDirectories()
{
    // Neither folder exists yet; each has missing parents.
    const QString cache = dir(QStringLiteral("new/a/cache"));
    // The trailing slash is given on purpose: the path is expected back without it in the file and
    // in memory.
    const QString downloads = dir(QStringLiteral("new/b/downloads/"));
    AppOptions dialog;
    field(dialog, QStringLiteral("cacheDir"))->setText(cache);
    field(dialog, QStringLiteral("downloadDir"))->setText(downloads);
    pressOk(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Saving must create every missing level of both paths.
    QVERIFY(QFileInfo(cache).isDir());
    QVERIFY(QFileInfo(downloads).isDir());
    QCOMPARE(stored(SettingKey::StrOptCacheDir).toString(), cache);
    QCOMPARE(stored(SettingKey::StrOptDownloadDir).toString(), dir(QStringLiteral("new/b/downloads")));
    QCOMPARE(AppSettings::StrOptCacheDir.load(), cache);
    QCOMPARE(AppSettings::StrOptDownloadDir.load(), dir(QStringLiteral("new/b/downloads")));
}

void TestAppOptions::cancelSavesNothing()
{
    // Changes made here must not reach the file or the in-memory settings once Cancel is pressed.
    AppOptions dialog;
    child<QCheckBox>(dialog, QStringLiteral("checkBox_manufacturingUiBehavior"))->setChecked(true);
    field(dialog, QStringLiteral("gpFlags"))->setText(QStringLiteral("0x77"));
    child<QDialogButtonBox>(dialog, QStringLiteral("buttonBox"))->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // Both values are the ones init left: TOOL_BEHAVIOR 1 and the default GP flag.
    QCOMPARE(stored(SettingKey::TOOL_BEHAVIOR).toInt(), 1);
    QCOMPARE(stored(SettingKey::GP_FLAG).toString(), DEFAULT_GP_FLAG);
    QCOMPARE(AppSettings::TOOL_BEHAVIOR.load(), 1);
}

void TestAppOptions::restorePutsTheDefaultsBack()
{
    // Starts from customOptions and a loaded map so that every reset can be seen.
    writeOptions(customOptions());
    AppSettings::loadSettings();
    portMap->load(dir(QStringLiteral("map.ini")));
    AppOptions dialog;
    // Restore resets the form and saves at once, without a question, as the checks below show.
    click(dialog, QStringLiteral("buttonRestore"));

    const QList<QPair<QString, QVariant>> defaults = {
        {QStringLiteral("cacheDir"), AppSettings::defaultCacheDir()},
        {QStringLiteral("downloadDir"), AppSettings::defaultDownloadDir()},
        {QStringLiteral("adb"), Utils::getDefaultAdbPath()},
        {QStringLiteral("fastboot"), Utils::getDefaultFastbootPath()},
        {QStringLiteral("checkBox_forceSparsing"), false},
        {QStringLiteral("spinBox_sparsingSize"), 100},
        {QStringLiteral("checkBoxForceGPFlag"), false},
        {QStringLiteral("gpFlags"), DEFAULT_GP_FLAG},
        {QStringLiteral("checkBox_alwaysUnzip"), true},
        {QStringLiteral("checkBox_alwaysUnzipArtifactory"), false},
        {QStringLiteral("checkBox_manufacturingUiBehavior"), false},
        {QStringLiteral("checkBox_removeUnzippedDirs"), false},
        {QStringLiteral("checkBox_reloadLocalTabFlashFile"), false},
        {QStringLiteral("lineEditRemoteAutoUpdateFile"), AppSettings::DEFAULT_REMOTE_AUTO_UPDATE_FILE},
        {QStringLiteral("checkBox_usbScanOnPlug"), true},
        {QStringLiteral("groupBox_usbmap"), false},
        {QStringLiteral("lineEdit_usbmap"), QString()},
        {QStringLiteral("ipByte1"), 192},
        {QStringLiteral("ipByte2"), 168},
        {QStringLiteral("ipByte3"), 42},
        {QStringLiteral("ipByte4Min"), 1},
        {QStringLiteral("ipByte4Max"), 2},
        {QStringLiteral("checkBox_ipScan"), false},
        {QStringLiteral("flashLogGroup"), false},
        {QStringLiteral("lineEditLogDirectory"), AppSettings::defaultLogDir()},
        {QStringLiteral("lineEditFlashLogPattern"), AppSettings::DEFAULT_FLASH_LOG_FILE_NAME},
        {QStringLiteral("textEditFlashLogContent"), AppSettings::DEFAULT_FLASH_LOG_CONTENT},
        {QStringLiteral("checkBoxFlashLogAppend"), false},
        {QStringLiteral("applicationLogGroup"), false},
        {QStringLiteral("lineEditApplicationLogPattern"), AppSettings::DEFAULT_FLASH_LOG_ALL_FILE_NAME},
        {QStringLiteral("groupBoxStatusServer"), false},
        {QStringLiteral("lineEditStatusServerAddress"), AppSettings::DEFAULT_STATUS_SERVER_ADDRESS},
        {QStringLiteral("spinBoxStatusServerPort"), 54321},
        {QStringLiteral("spinBoxStatusServerClients"), 1},
        {QStringLiteral("comboBox_pendingEventResponse"), 0},
        // Left as they were: the hidden history options.
        {QStringLiteral("checkBox_removeHistory"), false},
        {QStringLiteral("spinBox_removeHistoryAge"), 30},
        {QStringLiteral("spinBox_parallelDownloads"), 5},
    };
    // QVERIFY2 is used instead of QCOMPARE so a failure names the widget together with the value
    // it showed.
    for (const auto& [widget, value] : defaults)
        QVERIFY2(shown(dialog, widget) == value,
                 qPrintable(widget + QStringLiteral(": ") + shown(dialog, widget).toString()));
    // Restore stays usable after being pressed.
    QVERIFY(child<QPushButton>(dialog, QStringLiteral("buttonRestore"))->isEnabled());
    QVERIFY(user->questions().isEmpty());
    // Restoring also empties the port map loaded above.
    QVERIFY(portMap->entries().isEmpty());

    // Saved at once: Cancel afterwards keeps the defaults.
    dialog.reject();
    const QList<QPair<QString, QVariant>> file = {
        {SettingKey::StrOptCacheDir, AppSettings::defaultCacheDir()},
        {SettingKey::ALWAYS_UNZIP_FLAG, true},
        {SettingKey::ALWAYS_UNZIP_FLAG_ARTIFACTORY, false},
        {SettingKey::TOOL_BEHAVIOR, 1},
        {SettingKey::OVERRIDE_GP_FLAG, false},
        {SettingKey::GP_FLAG, DEFAULT_GP_FLAG},
        {SettingKey::FASTBOOT_SPARSING_SIZE, 100},
        {SettingKey::DEVICE_IP, DEFAULT_DEVICE_IP_RANGE},
        {SettingKey::SCAN_ETHERNET_DEVICES, false},
        {SettingKey::SCAN_USB_DEVICES_ON_PLUG, true},
        {SettingKey::USB_MAP_ENABLED, false},
        {SettingKey::USB_MAP_FILE, QString()},
        {SettingKey::FlashLogEnabled, false},
        {SettingKey::FlashLogContent, AppSettings::DEFAULT_FLASH_LOG_CONTENT},
        {SettingKey::FlashLogAllFile, false},
        {SettingKey::StatusServerEnabled, false},
        {SettingKey::StatusServerListenPort, 54321},
        {SettingKey::StatusServerMaxClient, 1},
        {SettingKey::PendingLogResponse, QStringLiteral("Ask")},
        {SettingKey::REMOVE_HISTORY_AGE, 30},
    };
    // Compared as strings, so that a value written as an int or bool and read back as text still
    // matches, for example true and "true".
    for (const auto& [key, value] : file)
        QVERIFY2(stored(key).toString() == value.toString(),
                 qPrintable(key + QStringLiteral(": ") + stored(key).toString()));
    QCOMPARE(AppSettings::TOOL_BEHAVIOR.load(), 1);
    // The device scan range in memory is back to the default as well.
    QCOMPARE(Utils::ethernetIpRangeToString(), DEFAULT_DEVICE_IP_RANGE);
}

void TestAppOptions::choosersFillFields_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("fieldName");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("start");
    // "directory" marks a folder chooser and "open" a file chooser, as ScriptedInteraction records
    // them.
    const QString directory = QStringLiteral("directory");
    QTest::newRow("cache") << QStringLiteral("changeCacheDir") << QStringLiteral("cacheDir") << directory
                           << QStringLiteral("Select cache directory") << AppSettings::defaultCacheDir();
    QTest::newRow("download") << QStringLiteral("changeDownloadDir") << QStringLiteral("downloadDir") << directory
                              << QStringLiteral("Select download directory") << AppSettings::defaultDownloadDir();
    QTest::newRow("flash log") << QStringLiteral("browseFlashLogDirectory") << QStringLiteral("lineEditLogDirectory")
                               << directory << QStringLiteral("Select flash log directory")
                               << AppSettings::defaultLogDir();
    // The map file chooser starts in the home folder, while the folder choosers start in their
    // default folders.
    QTest::newRow("USB port map") << QStringLiteral("pushButton_browse_usbmap") << QStringLiteral("lineEdit_usbmap")
                                  << QStringLiteral("open") << QStringLiteral("USB Port Map config file")
                                  << QDir::homePath();
}

void TestAppOptions::choosersFillFields()
{
    QFETCH(QString, button);
    QFETCH(QString, fieldName);
    QFETCH(QString, kind);
    QFETCH(QString, caption);
    QFETCH(QString, start);
    // The chosen path need not exist; the chooser's answer is scripted.
    const QString chosen = dir(QStringLiteral("chosen"));
    AppOptions dialog;
    // Buttons of unchecked groups are disabled.
    for (QGroupBox* group : dialog.findChildren<QGroupBox*>())
        group->setChecked(true);
    user->chooseFiles({chosen});
    click(dialog, button);
    QCOMPARE(shown(dialog, fieldName).toString(), chosen);
    // Exactly one chooser opened; for a chooser, the recorded text is the folder it started in.
    QCOMPARE(user->questions().size(), 1);
    QCOMPARE(user->questions().at(0).kind, kind);
    QCOMPARE(user->questions().at(0).title, caption);
    QCOMPARE(user->questions().at(0).text, start);

    // A cancelled chooser changes nothing.
    user->chooseFiles({});
    click(dialog, button);
    QCOMPARE(shown(dialog, fieldName).toString(), chosen);
    // No answer is left over, so the cancelled chooser really opened and the field was still kept.
    QCOMPARE(user->unanswered(), 0);
}

void TestAppOptions::directoryChooserStartsInTheLastFolder()
{
    AppOptions dialog;
    // With the cache field empty, the chooser must fall back to the program's own folder.
    field(dialog, QStringLiteral("cacheDir"))->clear();
    user->chooseFiles({});
    click(dialog, QStringLiteral("changeCacheDir"));
    QCOMPARE(user->questions().at(0).text, AppSettings::flasherDir());

    // The answer contains "..": the field must show the cleaned path, which then becomes the last
    // folder used.
    user->chooseFiles({dir(QStringLiteral("logs/../picked"))});
    click(dialog, QStringLiteral("browseFlashLogDirectory"));
    QCOMPARE(shown(dialog, QStringLiteral("lineEditLogDirectory")).toString(), dir(QStringLiteral("picked")));
    user->chooseFiles({});
    click(dialog, QStringLiteral("changeCacheDir"));
    // Question 2 is the third one recorded: the first cache chooser, then the log chooser, then
    // this one, which starts in the folder picked last.
    QCOMPARE(user->questions().at(2).text, dir(QStringLiteral("picked")));
}

void TestAppOptions::refusedToolKeepsItsField()
{
    // An ordinary text file with no execute permission, offered as adb.
    const QString notExecutable = dir(QStringLiteral("adb-notes.txt"));
    writeTestFile(notExecutable, "not a program\n");
    AppOptions dialog;
    const QString before = shown(dialog, QStringLiteral("adb")).toString();
    // Capture starts before the click so the warning written during it is recorded.
    LogCapture log;
    user->chooseFiles({notExecutable});
    click(dialog, QStringLiteral("browseAdb"));
    QCOMPARE(shown(dialog, QStringLiteral("adb")).toString(), before);
    // The running program keeps the default adb path; the refused file is not taken up.
    QCOMPARE(Utils::getAdbPath(), Utils::getDefaultAdbPath());
    QVERIFY2(log.hasStart(WARNING, QStringLiteral("Can't set adb ")), qPrintable(log.dump()));
    // The adb chooser starts at the default adb path.
    QCOMPARE(user->questions().at(0).title, QStringLiteral("Choose adb file"));
    QCOMPARE(user->questions().at(0).text, Utils::getDefaultAdbPath());

    // The executable fake fastboot is accepted: field and running program both take it.
    user->chooseFiles({dir(QStringLiteral("tools/fastboot"))});
    click(dialog, QStringLiteral("browseFastboot"));
    QCOMPARE(shown(dialog, QStringLiteral("fastboot")).toString(), dir(QStringLiteral("tools/fastboot")));
    QCOMPARE(Utils::getFastbootPath(), dir(QStringLiteral("tools/fastboot")));
}

void TestAppOptions::deleteAsksEmptiesAndReports_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("fieldName");
    QTest::addColumn<QString>("kind");
    // The third column is the word used in the messages: the download folder is called "download",
    // the cache folder "configuration".
    QTest::newRow("download") << QStringLiteral("deleteDownloadDir") << QStringLiteral("downloadDir")
                              << QStringLiteral("download");
    QTest::newRow("cache") << QStringLiteral("deleteCacheDir") << QStringLiteral("cacheDir")
                           << QStringLiteral("configuration");
}

void TestAppOptions::deleteAsksEmptiesAndReports()
{
    QFETCH(QString, button);
    QFETCH(QString, fieldName);
    QFETCH(QString, kind);
    const QString folder = dir(QStringLiteral("to-empty"));
    // Nested folders, a hidden file and a deep file, so that emptying must be recursive and
    // include hidden entries.
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub/deeper")));
    writeTestFile(folder + QStringLiteral("/image.zip"), "zip");
    writeTestFile(folder + QStringLiteral("/.hidden"), "hidden");
    writeTestFile(folder + QStringLiteral("/sub/deeper/flash.xml"), "<flashfile/>");
    AppOptions dialog;
    field(dialog, fieldName)->setText(folder);
    // Answers are used in order: Yes to the confirmation, then OK to the success report.
    user->clickButton(QMessageBox::Yes);
    user->clickButton(QMessageBox::Ok);
    click(dialog, button);

    QVERIFY(QFileInfo(folder).isDir());
    // The folder itself remains; the flags make the listing include hidden and system entries too,
    // so nothing inside is left.
    QVERIFY(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty());
    QCOMPARE(user->questions().size(), 2);
    const ScriptedInteraction::Question question = user->questions().at(0);
    QCOMPARE(question.title, QCoreApplication::applicationName());
    QCOMPARE(question.text, QStringLiteral("Delete every file and folder inside the %1 directory?\n%2\n"
                                           "The directory itself is kept.")
                                .arg(kind, folder));
    // The confirmation offers two buttons, yes and no.
    QCOMPARE(question.buttons.size(), 2);
    QCOMPARE(user->questions().at(1).text, QStringLiteral("Delete %1 directory succeed").arg(kind));
    QCOMPARE(user->unanswered(), 0);
}

void TestAppOptions::deleteThroughALinkEmptiesItsTarget()
{
    const QString target = dir(QStringLiteral("big-disk/downloads"));
    QVERIFY(QDir().mkpath(target));
    writeTestFile(target + QStringLiteral("/image.zip"), "zip");
    const QString link = dir(QStringLiteral("downloads-link"));
    // A symbolic link pointing at a folder on another path, given as the download folder.
    QVERIFY(QFile::link(target, link));
    AppOptions dialog;
    field(dialog, QStringLiteral("downloadDir"))->setText(link);
    user->clickButton(QMessageBox::Yes);
    user->clickButton(QMessageBox::Ok);
    click(dialog, QStringLiteral("deleteDownloadDir"));
    QCOMPARE(user->questions().size(), 2);
    // The confirmation names the link's target, not the link, on its own line between newlines.
    QVERIFY(user->questions().at(0).text.contains(QLatin1Char('\n') + target + QLatin1Char('\n')));
    QCOMPARE(user->questions().at(1).text, QStringLiteral("Delete download directory succeed"));
    QVERIFY(QDir(target).isEmpty());
    // The target's content is gone, while the link itself is left in place.
    QVERIFY(QFileInfo(link).isSymLink());
}

void TestAppOptions::deleteAnsweredNoKeepsEverything()
{
    const QString folder = dir(QStringLiteral("to-keep"));
    QVERIFY(QDir().mkpath(folder));
    writeTestFile(folder + QStringLiteral("/image.zip"), "zip");
    AppOptions dialog;
    field(dialog, QStringLiteral("downloadDir"))->setText(folder);
    // No is the only answer scripted; after it no further message must appear.
    user->clickButton(QMessageBox::No);
    click(dialog, QStringLiteral("deleteDownloadDir"));
    QVERIFY(QFile::exists(folder + QStringLiteral("/image.zip")));
    QCOMPARE(user->questions().size(), 1);
}

void TestAppOptions::deleteFailureIsReported()
{
    // A file where the folder should be: its content cannot be deleted.
    const QString notAFolder = dir(QStringLiteral("plain-file"));
    writeTestFile(notAFolder, "data");
    AppOptions dialog;
    field(dialog, QStringLiteral("cacheDir"))->setText(notAFolder);
    user->clickButton(QMessageBox::Yes);
    // Filled in by okNoting when the failure report is answered.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    user->answer(okNoting(icon));
    click(dialog, QStringLiteral("deleteCacheDir"));
    QCOMPARE(user->questions().size(), 2);
    QCOMPARE(user->questions().at(1).text,
             QStringLiteral("Delete configuration directory failed\nSome content may have been deleted"));
    // The failure report uses the critical icon, and the file itself survives.
    QCOMPARE(icon, QMessageBox::Critical);
    QVERIFY(QFile::exists(notAFolder));
}

void TestAppOptions::deleteRefusesDangerousTargets_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    // Each row gives a path the delete must refuse and the reason worded in the warning.
    QTest::newRow("empty") << QString() << QStringLiteral("no directory is set");
    QTest::newRow("relative") << QStringLiteral("downloads") << QStringLiteral("the path is not absolute");
    QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("it is the root of the file system");
    QTest::newRow("home") << QDir::homePath() << QStringLiteral("it is your home folder");
    // The parent of the home folder, which holds it.
    QTest::newRow("above home") << QFileInfo(QDir::homePath()).absolutePath()
                                << QStringLiteral("it holds your home folder");
    QTest::newRow("program folder") << QCoreApplication::applicationDirPath()
                                    << QStringLiteral("it is the program's folder");
}

void TestAppOptions::deleteRefusesDangerousTargets()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    // A file in the real home folder; it must still exist after every refused delete.
    const QString marker = QDir::home().filePath(QStringLiteral("keep-me"));
    writeTestFile(marker, "keep");
    AppOptions dialog;
    field(dialog, QStringLiteral("downloadDir"))->setText(path);
    // No answer is scripted: a question would be answered "no".
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    user->answer(okNoting(icon));
    click(dialog, QStringLiteral("deleteDownloadDir"));
    // Only the warning appears: no confirmation is asked. For the "relative" row its text reads
    // "The download directory is not emptied: the path is not absolute.\ndownloads".
    QCOMPARE(user->questions().size(), 1);
    QCOMPARE(user->questions().at(0).text,
             QStringLiteral("The download directory is not emptied: %1.\n%2").arg(reason, path));
    QCOMPARE(icon, QMessageBox::Warning);
    QVERIFY(QFile::exists(marker));
    // The running test program must survive the "program folder" row.
    QVERIFY(QFile::exists(QCoreApplication::applicationFilePath()));
}

void TestAppOptions::templateChecksReport_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("content");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("message");
    // Two check buttons run the XML and the JSON check on the same template editor.
    const QString xmlButton = QStringLiteral("checkFlashLogXML");
    const QString jsonButton = QStringLiteral("checkFlashLogJSon");
    QTest::newRow("default template as XML") << xmlButton << AppSettings::DEFAULT_FLASH_LOG_CONTENT
                                             << int(QMessageBox::Information)
                                             << QStringLiteral("Your log is a valid XML document");
    // The default template passes the XML check but fails the JSON one; the report adds the
    // parser's message and its line and column.
    QTest::newRow("default template as JSON")
        << jsonButton << AppSettings::DEFAULT_FLASH_LOG_CONTENT << int(QMessageBox::Critical)
        << QStringLiteral("Your log is NOT a valid JSon document\nillegal value\nLine 1\nColumn 1");
    QTest::newRow("broken XML") << xmlButton << QStringLiteral("<LOG>\n<RESULT>${status}</RESULT>\n</LOGS>")
                                << int(QMessageBox::Critical)
                                << QStringLiteral("Your log is NOT a valid XML document\n"
                                                  "Opening and ending tag mismatch.\nLine 3\nColumn 7");
    QTest::newRow("JSON") << jsonButton << CUSTOM_CONTENT << int(QMessageBox::Information)
                          << QStringLiteral("Your log is a valid JSon document");
    // An empty template fails the JSON check with no line and column in the report.
    QTest::newRow("empty as JSON") << jsonButton << QString() << int(QMessageBox::Critical)
                                   << QStringLiteral("Your log is NOT a valid JSon document");
}

void TestAppOptions::templateChecksReport()
{
    QFETCH(QString, button);
    QFETCH(QString, content);
    QFETCH(int, icon);
    QFETCH(QString, message);
    AppOptions dialog;
    // The group is checked so the check buttons inside it are enabled.
    child<QGroupBox>(dialog, QStringLiteral("flashLogGroup"))->setChecked(true);
    child<QTextEdit>(dialog, QStringLiteral("textEditFlashLogContent"))->setPlainText(content);
    QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
    user->answer(okNoting(shownIcon));
    click(dialog, button);
    QCOMPARE(user->questions().size(), 1);
    QCOMPARE(user->questions().at(0).text, message);
    QCOMPARE(user->questions().at(0).title, QCoreApplication::applicationName());
    // Icons are compared as int because the data column is an int.
    QCOMPARE(int(shownIcon), icon);
    // The check never changes the template.
    QCOMPARE(shown(dialog, QStringLiteral("textEditFlashLogContent")).toString(), content);
}

void TestAppOptions::malformedGpFlagKeepsTheDialogOpen_data()
{
    QTest::addColumn<QString>("flag");
    // Each row breaks one part of the rule: 0x followed by 1 to 8 hexadecimal digits.
    // "0x800000451" has nine digits, one too many.
    QTest::newRow("no prefix") << QStringLiteral("80000045");
    QTest::newRow("prefix only") << QStringLiteral("0x");
    QTest::newRow("nine digits") << QStringLiteral("0x800000451");
    QTest::newRow("not hexadecimal") << QStringLiteral("0xZZ");
    QTest::newRow("blank inside") << QStringLiteral("0x8000 0045");
}

void TestAppOptions::malformedGpFlagKeepsTheDialogOpen()
{
    QFETCH(QString, flag);
    AppOptions dialog;
    // A second change, to show that a refused flag saves nothing at all, not even the other
    // options.
    child<QCheckBox>(dialog, QStringLiteral("checkBox_manufacturingUiBehavior"))->setChecked(true);
    field(dialog, QStringLiteral("gpFlags"))->setText(flag);
    user->clickButton(QMessageBox::Ok);
    // A finished count of 0 after OK means the dialog stayed open.
    QSignalSpy finished(&dialog, &QDialog::finished);
    pressOk(dialog);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(user->questions().size(), 1);
    QCOMPARE(user->questions().at(0).text,
             QStringLiteral("The GP flag is not valid: it must be 0x followed by 1 to 8 hexadecimal digits.\n") + flag);
    // The dialog switches to the page holding the refused field.
    QCOMPARE(currentTab(dialog), 2);
    // Nothing was saved.
    QCOMPARE(stored(SettingKey::GP_FLAG).toString(), DEFAULT_GP_FLAG);
    QCOMPARE(stored(SettingKey::TOOL_BEHAVIOR).toInt(), 1);
    QCOMPARE(GP_FLAG.load(), DEFAULT_GP_FLAG);

    // Eight digits: accepted, and the same dialog then closes and saves on the next OK.
    field(dialog, QStringLiteral("gpFlags"))->setText(QStringLiteral("0x80000047"));
    pressOk(dialog);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(stored(SettingKey::GP_FLAG).toString(), QStringLiteral("0x80000047"));
}

void TestAppOptions::reversedIpRangeKeepsTheDialogOpen()
{
    AppOptions dialog;
    // First value 5, last value 2: a range that ends before it starts.
    child<QSpinBox>(dialog, QStringLiteral("ipByte4Min"))->setValue(5);
    child<QSpinBox>(dialog, QStringLiteral("ipByte4Max"))->setValue(2);
    user->clickButton(QMessageBox::Ok);
    pressOk(dialog);
    // Rejected here only means the dialog was never accepted, which is the default result of a
    // QDialog.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(user->questions().size(), 1);
    QCOMPARE(user->questions().at(0).text, QStringLiteral("The IP scan range ends before it starts: its last "
                                                          "address (2) is below its first (5)."));
    QCOMPARE(currentTab(dialog), 2);
    // Neither the running device scan nor the file take the reversed range.
    QCOMPARE(Utils::ethernetIpRangeToString(), DEFAULT_DEVICE_IP_RANGE);
    QCOMPARE(stored(SettingKey::DEVICE_IP).toString(), DEFAULT_DEVICE_IP_RANGE);
}

void TestAppOptions::statusServerAddressMustBeLiteral_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("refused");
    // Host names and an empty address are refused while the server is on; IPv4 and IPv6 literals
    // pass.
    QTest::newRow("host name") << true << QStringLiteral("localhost") << true;
    QTest::newRow("domain name") << true << QStringLiteral("flasher-host.example") << true;
    QTest::newRow("empty") << true << QString() << true;
    QTest::newRow("IPv4 loopback") << true << QStringLiteral("127.0.0.1") << false;
    QTest::newRow("IPv6 any") << true << QStringLiteral("::") << false;
    // Not used while the server is off; checked again once it is switched on.
    QTest::newRow("host name, server off") << false << QStringLiteral("localhost") << false;
}

// A host name is no listen address: taken as it is, the server would listen
// on every interface.
void TestAppOptions::statusServerAddressMustBeLiteral()
{
    QFETCH(bool, enabled);
    QFETCH(QString, address);
    QFETCH(bool, refused);
    AppOptions dialog;
    child<QGroupBox>(dialog, QStringLiteral("groupBoxStatusServer"))->setChecked(enabled);
    field(dialog, QStringLiteral("lineEditStatusServerAddress"))->setText(address);
    user->clickButton(QMessageBox::Ok);
    QSignalSpy finished(&dialog, &QDialog::finished);
    pressOk(dialog);
    // Accepted rows close the dialog without a message and save the address exactly as typed.
    if (!refused) {
        QCOMPARE(finished.count(), 1);
        QCOMPARE(user->questions().size(), 0);
        QCOMPARE(stored(SettingKey::StatusServerListenAdress).toString(), address);
        return;
    }
    QCOMPARE(finished.count(), 0);
    QCOMPARE(user->questions().size(), 1);
    QCOMPARE(user->questions().at(0).text,
             QStringLiteral("The status server's listen address is not an IP address (such as 127.0.0.1): ") + address);
    QCOMPARE(currentTab(dialog), 2);
    // On refusal nothing is saved: the address keeps its default and the server stays off, as in
    // the defaults.
    QCOMPARE(stored(SettingKey::StatusServerListenAdress).toString(), AppSettings::DEFAULT_STATUS_SERVER_ADDRESS);
    QCOMPARE(stored(SettingKey::StatusServerEnabled).toBool(), false);
}

void TestAppOptions::refusedIpRangeIsReported()
{
    AppOptions dialog;
    // Below the form's range: a network the store does not take.
    auto* first = child<QSpinBox>(dialog, QStringLiteral("ipByte1"));
    // The spin box minimum is lowered first, since setValue would otherwise clamp 0 back into the
    // form's range.
    first->setMinimum(0);
    first->setValue(0);
    user->clickButton(QMessageBox::Ok);
    pressOk(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(user->questions().size(), 1);
    // The message names both the typed range and the one the scan keeps, the default from init.
    QCOMPARE(user->questions().at(0).text, QStringLiteral("The IP scan range 0.168.42.1-2 is not a usable range of "
                                                          "host addresses; the device scan keeps 192.168.42.1-2."));
    QCOMPARE(Utils::ethernetIpRangeToString(), DEFAULT_DEVICE_IP_RANGE);
    QCOMPARE(stored(SettingKey::DEVICE_IP).toString(), DEFAULT_DEVICE_IP_RANGE);
}

void TestAppOptions::unreadableMapFileLeavesTheMapEmpty()
{
    // Load the map first so there are entries that saving must clear.
    QVERIFY(portMap->load(dir(QStringLiteral("map.ini"))));
    const QString missing = dir(QStringLiteral("no-such-map.ini"));
    AppOptions dialog;
    child<QGroupBox>(dialog, QStringLiteral("groupBox_usbmap"))->setChecked(true);
    field(dialog, QStringLiteral("lineEdit_usbmap"))->setText(missing);
    LogCapture log;
    // A missing map file does not block saving: no message, an empty map, an error in the log.
    pressOk(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(user->questions().isEmpty());
    QVERIFY(portMap->entries().isEmpty());
    QVERIFY2(log.has(ERROR, QStringLiteral("Cannot load ") + missing), qPrintable(log.dump()));
    // The path is saved as typed even though it could not be loaded.
    QCOMPARE(stored(SettingKey::USB_MAP_FILE).toString(), missing);
}

void TestAppOptions::formSwitchesAndTexts()
{
    AppOptions dialog;
    auto* ipScan = child<QCheckBox>(dialog, QStringLiteral("checkBox_ipScan"));
    const QStringList ipBoxes = {QStringLiteral("ipByte1"), QStringLiteral("ipByte2"), QStringLiteral("ipByte3"),
                                 QStringLiteral("ipByte4Min"), QStringLiteral("ipByte4Max")};
    // With scanning off by default, all five address boxes start disabled and are enabled when it
    // is switched on.
    QVERIFY(!ipScan->isChecked()); // the store's default
    for (const QString& name : ipBoxes)
        QVERIFY2(!child<QSpinBox>(dialog, name)->isEnabled(), qPrintable(name));
    ipScan->setChecked(true);
    for (const QString& name : ipBoxes)
        QVERIFY2(child<QSpinBox>(dialog, name)->isEnabled(), qPrintable(name));

    // Unchecked groups disable what they hold.
    auto* map = child<QGroupBox>(dialog, QStringLiteral("groupBox_usbmap"));
    // The map group starts unchecked, which keeps its browse button disabled until it is checked.
    QVERIFY(!map->isChecked());
    QVERIFY(!child<QPushButton>(dialog, QStringLiteral("pushButton_browse_usbmap"))->isEnabled());
    map->setChecked(true);
    QVERIFY(child<QPushButton>(dialog, QStringLiteral("pushButton_browse_usbmap"))->isEnabled());

    auto* history = child<QCheckBox>(dialog, QStringLiteral("checkBox_removeHistory"));
    auto* age = child<QSpinBox>(dialog, QStringLiteral("spinBox_removeHistoryAge"));
    // Switching history removal off disables both its age and its ask box.
    history->setChecked(false);
    QVERIFY(!age->isEnabled());
    QVERIFY(!child<QCheckBox>(dialog, QStringLiteral("checkBox_removeHistoryAsk"))->isEnabled());
    history->setChecked(true);
    QVERIFY(age->isEnabled());
    age->setValue(0);
    // Zero days shows a special text instead of a number; the client limit below works the same
    // way.
    QCOMPARE(age->text(), QStringLiteral("now"));
    auto* clients = child<QSpinBox>(dialog, QStringLiteral("spinBoxStatusServerClients"));
    clients->setValue(0);
    QCOMPARE(clients->text(), QStringLiteral("No limit"));
    auto* port = child<QSpinBox>(dialog, QStringLiteral("spinBoxStatusServerPort"));
    // 80 is below the port box minimum, so the box clamps it to 1025.
    port->setValue(80);
    QCOMPARE(port->value(), 1025);

    // Widgets that exist in the form but are kept hidden.
    for (const char* hidden : {"groupBox_autoupdater", "groupBox_configFile", "groupBox_cacheManagement",
                               "checkBox_alwaysUnzipArtifactory", "widget_faultrec"})
        QVERIFY2(child<QWidget>(dialog, QString::fromLatin1(hidden))->isHidden(), hidden);
    QCOMPARE(child<QWidget>(dialog, QStringLiteral("widgetRemoveHistory"))->toolTip(),
             QStringLiteral("Cache will be purged only if its size exceed 6 GB"));
    QCOMPARE(child<QWidget>(dialog, QStringLiteral("checkBox_usbScanOnPlug"))->toolTip(),
             QStringLiteral("Brannox uses system device events to trigger the usb scans"));
    // The label must end its fixed text with this machine's ideal thread count.
    QVERIFY(child<QLabel>(dialog, QStringLiteral("label_parallelDownloads"))
                ->text()
                .startsWith(QStringLiteral("simultaneous downloads (Auto-detected best value : %1)")
                                .arg(QThread::idealThreadCount())));
    auto* responses = child<QComboBox>(dialog, QStringLiteral("comboBox_pendingEventResponse"));
    // Three responses; item 2 carries data 2, which matches the "No" value loaded in
    // showsTheOptionsFileValues.
    QCOMPARE(responses->count(), 3);
    QCOMPARE(responses->itemText(1), QStringLiteral("Always flash (Disable check)"));
    QCOMPARE(responses->itemData(2).toInt(), 2);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Options"));

    // Emitting linkActivated on the label stands in for a click on its link; the dialog must pass
    // it on as showDocumentation exactly once.
    QSignalSpy documentation(&dialog, &AppOptions::showDocumentation);
    emit child<QLabel>(dialog, QStringLiteral("labelLogSeeDocumentation"))->linkActivated(QStringLiteral("#"));
    QCOMPARE(documentation.count(), 1);
}

void TestAppOptions::everyShowingStartsOnGeneral()
{
    AppOptions dialog;
    dialog.show();
    // Waits up to 30000 ms for the window to be shown on screen before tabs are switched.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
    child<QTabWidget>(dialog, QStringLiteral("tabOptions"))->setCurrentIndex(2);
    dialog.hide();
    dialog.show();
    // Showing again returns to page 0, whichever page was open when the dialog was hidden.
    QCOMPARE(currentTab(dialog), 0);
}

void TestAppOptions::screenshotsOfTheThreeTabs()
{
    // Custom options are loaded so every field in the screenshots holds a value.
    writeOptions(customOptions());
    AppSettings::loadSettings();
    AppOptions dialog;
    auto* tabs = child<QTabWidget>(dialog, QStringLiteral("tabOptions"));
    const char* const names[] = {"appoptions-general", "appoptions-log", "appoptions-advanced"};
    for (int page = 0; page < 3; ++page) {
        // Page 0 is already current when the dialog opens, so only later pages are selected.
        if (page > 0)
            tabs->setCurrentIndex(page);
        // saveScreenshot returns the saved file's path; an empty path means nothing was saved.
        QVERIFY(!saveScreenshot(&dialog, QString::fromLatin1(names[page])).isEmpty());
        // Taking the screenshot must not change the current page.
        QCOMPARE(tabs->currentIndex(), page);
    }
}

// The moc output for TestAppOptions is included below because its Q_OBJECT class is declared in
// this .cpp file.
BNX_GUI_TEST_MAIN(TestAppOptions)
#include "tst_appoptions.moc"
