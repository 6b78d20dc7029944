/*
 * Drives QPhoneWidget, one device row, through the states a flash passes: empty, connected and
 * idle, flashing, finished, reset and disconnected. At each state it compares labels, icons, the
 * progress bar, the start/stop button and accessible names with fixed expected texts. Devices come
 * from the TestDevice builder. The helpers find each child by object name, and label() ends the
 * run when a name is missing. Most tests call the row's slots in turn, progress through
 * do_update_phone_widget and then the result through do_status. The battery tests run a real
 * FlashManager with a fake adb script, published in globalFlashManager, which is cleared before
 * the manager is destroyed.
 */
#include "GuiTestMain.h"
#include "LabelIcon.h"
#include "QPhoneWidget.h"
#include "Screenshots.h"
#include "StartStopPushButton.h"
#include "TestDevices.h"

#include "FlashManager.h"
#include "GlobalValues.h"
#include "HotplugSource.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "QDeviceManagerLinux.h"
#include "Utils.h"

#include <QAccessible>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <cerrno>
#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The text usbPort({0, 2, 3}) is expected to give. It is used in CONNECTED and in the accessible
// names.
const QString PORT = QStringLiteral("0/2/3");
// The port label is rich text. Tests compare the whole markup, so the colour and heading level are
// checked too.
const QString CONNECTED = QStringLiteral("<h4><font color=green>Connected on port 0/2/3</font></h4>");
const QString DISCONNECTED = QStringLiteral("<h4><font color=orange><i>Disconnected</i></font></h4>");
// Resource prefix of the row's pictures. Battery pictures are expected under names without ".png";
// file-type pictures under names with it.
const QString ICONS = QStringLiteral(":/icons/icons/");

// Rebuilds the whole style sheet the row puts on its progress bar, so a colour is checked by
// comparing the full sheet. The tests expect deepskyblue when idle or running, lime on success,
// orange on a stop and red on a failure.
QString chunkStyle(const QString& colour)
{
    return QStringLiteral("QProgressBar::horizontal {text-align: center; border: 1px solid gray;border-radius: 3px;"
                          "background: white;padding: 1px;} QProgressBar::chunk:horizontal {background-color: %1;}")
        .arg(colour);
}

QLabel* label(const QPhoneWidget& row, const char* name)
{
    // findChild searches all descendants by object name, so the label may sit inside any nested
    // widget of the row.
    auto* found = row.findChild<QLabel*>(QLatin1String(name));
    if (!found)
        qFatal("no label %s in the row", name);
    return found;
}

QString text(const QPhoneWidget& row, const char* name)
{
    return label(row, name)->text();
}

QString icon(const QPhoneWidget& row, const char* name)
{
    // Compares the resource path LabelIcon recorded for the label, not the pixmap's pixels.
    return LabelIcon::shown(label(row, name));
}

StartStopPushButton* button(const QPhoneWidget& row)
{
    // Unlike label(), this and the next two helpers return null when the child is missing, and a
    // test then dereferences it.
    return row.findChild<StartStopPushButton*>(QStringLiteral("pushButton_startStop"));
}

QProgressBar* bar(const QPhoneWidget& row)
{
    return row.findChild<QProgressBar*>(QStringLiteral("progressBar"));
}

QString tooltip(const QPhoneWidget& row)
{
    // The device tooltip is on the widgetMainInfos child, not on the row itself.
    return row.findChild<QWidget*>(QStringLiteral("widgetMainInfos"))->toolTip();
}

// The tooltip as the toolkit shows it: as rich text when it looks like it.
QString shownText(const QString& tip)
{
    // Mirrors how the toolkit shows a tooltip: text that does not look like rich text is returned
    // unchanged; otherwise the HTML is parsed, so tags disappear and "&amp;" reads as "&".
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

QString shownToolTip(const QPhoneWidget& row)
{
    return shownText(tooltip(row));
}

TestDevice androidPhone(int status = FlashDevice::MOS_STATUS, const QString& serial = QStringLiteral("RHB7N18"))
{
    // Every phone from this helper sits on port 0/2/3, so CONNECTED and PORT match it; by default
    // it is in MOS with one fixed serial.
    return TestDevice(usbPort({0, 2, 3})).android(status, serial);
}

// A flashing phone: the file is attached before the state moves on.
FlashDevicePtr flashingPhone(int fileType = FlashFileType::fastboot, int state = FlashDevice::OS_FLASHING)
{
    // Built in POS with battery 80, which the accessible-name test expects. The file description
    // "fastboot\nflash.xml" is what the file icon's tooltip must show.
    return androidPhone(FlashDevice::POS_STATUS)
        .battery(80)
        .flashFile(testFlashFile(fileType, QStringLiteral("fastboot\nflash.xml")))
        .flashState(state)
        .build();
}

// Restores the process-wide firmware mode flag.
class ToolModeGuard
{
public:
    // The flag is saved before it is overwritten, so the destructor restores it even when a
    // failing QCOMPARE returns early from the test.
    explicit ToolModeGuard(bool value) : saved(ifwiToolMode.load()) { ifwiToolMode.store(value); }
    ~ToolModeGuard() { ifwiToolMode.store(saved); }

private:
    bool saved;
};


// A fake adb whose battery read records its call and its process id, then
// waits for a line on a FIFO (the gate) before it answers with level 61; its
// other commands answer nothing. The engine the rows use scans with it.
class GatedBatteryLab
{
public:
    GatedBatteryLab()
    {
        // Any failed step returns early and leaves engine null, which isValid reports. The FIFO
        // must exist before the script runs, because the script's read blocks on opening it for
        // reading.
        if (!dir.isValid() || ::mkfifo(QFile::encodeName(gate()).constData(), 0600) != 0)
            return;
        // Calls without "dumpsys" exit at once with no output. A battery read appends the shell's
        // pid and its arguments to two files, then blocks until one line comes through the gate.
        writeTestScript(dir.filePath(QStringLiteral("adb")),
                        "#!/bin/sh\ncase \"$*\" in *dumpsys*) ;; *) exit 0 ;; esac\necho $$ >> '" + pids().toUtf8()
                            + "'\necho \"$*\" >> '" + calls().toUtf8() + "'\nread answer < '" + gate().toUtf8()
                            + "'\nprintf 'Current Battery Service state:\\n  level: 61\\n  scale: 100\\n'\n");
        // Every later adb call, including those from the engine's scan, runs this script.
        if (!Utils::setAdbPath(dir.filePath(QStringLiteral("adb"))))
            return;
        engine = std::make_unique<FlashManager>();
        engine->setDevicePropertyRefresh(0);
        engine->setDeviceManager(new QDeviceManagerLinux(dir.path(), std::make_unique<NoHotplugSource>()));
        // Publishes the engine process-wide so the row's battery read reaches it. endEngine
        // withdraws it before destroying the manager.
        globalFlashManager.store(engine.get());
    }
    // Runs endEngine, so the global pointer is cleared even when a test returns early.
    ~GatedBatteryLab() { endEngine(); }

    bool isValid() const { return bool(engine); }
    FlashManager* manager() const { return engine.get(); }
    QString calls() const { return dir.filePath(QStringLiteral("adb.calls")); }
    QString pids() const { return dir.filePath(QStringLiteral("adb.pids")); }
    QString gate() const { return dir.filePath(QStringLiteral("gate")); }
    // "Update battery info" on the row, then the wait for adb's record of
    // the read.
    bool clickUntilAdbRuns(QPhoneWidget& row) const
    {
        // On the same thread invokeMethod calls the slot directly and returns. qWaitFor then runs
        // the event loop for up to 30 s until exactly one call is recorded, that is until adb has
        // entered its battery branch.
        return QMetaObject::invokeMethod(&row, "readAndUpdateBatt")
            && QTest::qWaitFor([this] { return readTestLines(calls()).size() == 1; }, 30000);
    }
    void endEngine()
    {
        // Cleared first so nothing can reach the manager through the global pointer while it is
        // being destroyed.
        globalFlashManager.store(nullptr);
        engine.reset();
    }

private:
    // Declared before engine, so members are destroyed in reverse order and the script's folder
    // outlives the engine.
    QTemporaryDir dir;
    std::unique_ptr<FlashManager> engine;
};

} // namespace

// Before each test, init sets the firmware mode flag to true; tests needing the other value switch
// it with ToolModeGuard for their own duration.
class TestPhoneWidget : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void freshRowIsDisabledAndDisconnected();
    void formKeepsItsHeightAndSelectableTexts();
    void connectedIdleLooks_data();
    void connectedIdleLooks();
    void batteryIconByLevel_data();
    void batteryIconByLevel();
    void batteryPicturesLoadWithoutSuffix();
    void unknownStatusKeepsModeCode();
    void disconnectedKeepsLastTexts();
    void disconnectedWhileFlashingKeepsProgress();
    void progressShowsFileTypeAndCommand_data();
    void progressShowsFileTypeAndCommand();
    void progressWithTotalZeroKeepsBarAndText();
    void finishColoursAndPrefix_data();
    void finishColoursAndPrefix();
    void resetGoesBackToIdle();
    void startEmitsAndTurnsIntoStop();
    void stopEmitsStopRequest();
    void stopButtonDuringFlash_data();
    void stopButtonDuringFlash();
    void flashButtonEnabledSetting();
    void disconnectedRowKeepsStartOff();
    void startButtonNamesItsDevice();
    void deviceAndStatusCanBeHidden();
    void nullDeviceChangesNothing();
    void shortenCommandText_data();
    void shortenCommandText();
    void spidAndPropertiesMakeTheTooltip();
    void emptySpidWhileFlashingKeepsPlatform();
    void deviceTextsStayPlainText();
    void tooltipShowsDeviceTextsAsWritten_data();
    void tooltipShowsDeviceTextsAsWritten();
    void controlsWithoutTextHaveAccessibleNames();
    void batteryReadForNonAndroidIsUnknown();
    void batteryReadOfBusyPhoneWarns();
    void batteryReadInMainOsAsksAdb();
    void batteryReadRunsOffTheWindowThread();
    void batteryReadsOfOneDeviceDoNotPileUpAndEndWithTheEngine();
    void screenshotOfThreeRows();
};

void TestPhoneWidget::init()
{
    // Each test starts from the same mode, whatever the previous test left.
    ifwiToolMode.store(true);
}

void TestPhoneWidget::freshRowIsDisabledAndDisconnected()
{
    // With no device the port label still holds its unfilled "%1" pattern, and the button is both
    // off and not started.
    QPhoneWidget row(nullptr, FlashDevicePtr());
    QCOMPARE(button(row)->text(), QStringLiteral("Start to flash"));
    QVERIFY(!button(row)->isEnabled());
    QVERIFY(!button(row)->isStarted());
    QCOMPARE(icon(row, "icon"), QPhoneWidget::PHONE_DISCONNECTED_ICON);
    QCOMPARE(icon(row, "scriptId"), QPhoneWidget::UNKNOWN_FILE_ICON);
    QCOMPARE(text(row, "port"), QStringLiteral("Connected on port %1"));
    QCOMPARE(bar(row)->styleSheet(), chunkStyle(QStringLiteral("deepskyblue")));
    QVERIFY(row.findChild<QToolButton*>(QStringLiteral("configuratorButton"))->isHidden());
    QVERIFY(row.isDisconnected());
    QVERIFY(row.acceptDrops());
}

void TestPhoneWidget::formKeepsItsHeightAndSelectableTexts()
{
    QPhoneWidget row(nullptr, androidPhone().build());
    row.resize(1200, 300);
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row));
    // The row was resized to 300 pixels high, yet it must stay 80 high once shown.
    QCOMPARE(row.height(), 80);
    // Every device text must be selectable with the mouse; the object name is the failure message.
    for (const char* name : {"hwDevice", "statusDevice", "port", "serialSOC", "serialAndroid"})
        QVERIFY2(label(row, name)->textInteractionFlags().testFlag(Qt::TextSelectableByMouse), name);
}

void TestPhoneWidget::connectedIdleLooks_data()
{
    QTest::addColumn<FlashDevicePtr>("device");
    QTest::addColumn<QString>("android");
    QTest::addColumn<QString>("soc");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("battery");
    QTest::addColumn<QString>("batteryIcon");

    // Only the MOS and POS rows show a level. COS, ROS and DNX show "-- %" with the unknown
    // picture even when a level is set, as does a level of -1 in MOS.
    const QString unknown = QPhoneWidget::BATTERY_UNKNOWN_ICON;
    // A level of 57 falls in the 40 to 59 band, hence the 40percent picture; 94 in POS falls in
    // the 80 to 94 band.
    QTest::newRow("main OS") << androidPhone().battery(57).build() << "RHB7N18"
                             << "--"
                             << "MOS"
                             << "57 %" << ICONS + "battery_horizontal_40percent";
    QTest::newRow("provisioning OS") << androidPhone(FlashDevice::POS_STATUS).battery(94).build() << "RHB7N18"
                                     << "--"
                                     << "POS"
                                     << "94 %" << ICONS + "battery_horizontal_80percent";
    QTest::newRow("charging OS") << androidPhone(FlashDevice::COS_STATUS).battery(70).build() << "RHB7N18"
                                 << "--"
                                 << "COS"
                                 << "-- %" << unknown;
    QTest::newRow("recovery OS") << androidPhone(FlashDevice::ROS_STATUS).battery(70).build() << "RHB7N18"
                                 << "--"
                                 << "ROS"
                                 << "-- %" << unknown;
    QTest::newRow("download mode") << androidPhone(FlashDevice::DNX_STATUS).build() << "RHB7N18"
                                   << "--"
                                   << "DNX"
                                   << "-- %" << unknown;
    QTest::newRow("battery unknown") << androidPhone().battery(-1).build() << "RHB7N18"
                                     << "--"
                                     << "MOS"
                                     << "-- %" << unknown;
    // A SoC device has no Android serial, so that label shows "--", and its id fills serialSOC
    // with the mode "SOC".
    QTest::newRow("soc") << TestDevice(usbPort({0, 2, 3})).soc("SOC0042").battery(50).build() << "--"
                         << "SOC0042"
                         << "SOC"
                         << "-- %" << unknown;
    // A soc value of this instance-path form is not shown: serialSOC stays "--".
    QTest::newRow("soc instance path")
        << TestDevice(usbPort({0, 2, 3})).soc("USB\\VID_8087&PID_0A16\\5&1").build() << "--"
        << "--"
        << "SOC"
        << "-- %" << unknown;
    // The serial keeps its markup as plain characters. Its level 30 falls in the 25 to 39 band,
    // hence the 20percent picture.
    QTest::newRow("serial with markup") << androidPhone(FlashDevice::MOS_STATUS, "a&b<b>x</b>").battery(30).build()
                                        << "a&b<b>x</b>"
                                        << "--"
                                        << "MOS"
                                        << "30 %" << ICONS + "battery_horizontal_20percent";
}

void TestPhoneWidget::connectedIdleLooks()
{
    QFETCH(FlashDevicePtr, device);
    // The row is built empty and then given the device through set_device, so the update path is
    // checked, not only the constructor.
    QPhoneWidget row(nullptr, FlashDevicePtr());
    row.set_device(device);

    QCOMPARE(text(row, "port"), CONNECTED);
    QCOMPARE(icon(row, "icon"), QPhoneWidget::PHONE_CONNECTED_ICON);
    QTEST(text(row, "serialAndroid"), "android");
    QTEST(text(row, "serialSOC"), "soc");
    QTEST(text(row, "statusDevice"), "mode");
    QTEST(text(row, "batt_text"), "battery");
    QTEST(icon(row, "label_icon_bat"), "batteryIcon");
    QCOMPARE(button(row)->text(), QStringLiteral("Start to flash"));
    QVERIFY(button(row)->isEnabled());
    QVERIFY(row.isVisible());
    QVERIFY(!row.isDisconnected());
}

void TestPhoneWidget::batteryIconByLevel_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("picture");
    // Each pair is one edge of a band: 0–14 give 0percent2, 15–24 10percent, 25–39 20percent,
    // 40–59 40percent, 60–79 60percent, 80–94 80percent and 95–100 100percent. So 14 and 15 fall
    // on opposite sides of an edge.
    const QList<QPair<int, QString>> table{
        {0, "0percent2"},    {14, "0percent2"},   {15, "10percent"},   {24, "10percent"},  {25, "20percent"},
        {39, "20percent"},   {40, "40percent"},   {59, "40percent"},   {60, "60percent"},  {79, "60percent"},
        {80, "80percent"},   {94, "80percent"},   {95, "100percent"},  {100, "100percent"}};
    for (const auto& entry : table)
        QTest::addRow("%d", entry.first) << entry.first << ICONS + "battery_horizontal_" + entry.second;
}

void TestPhoneWidget::batteryIconByLevel()
{
    QFETCH(int, level);
    QFETCH(QString, picture);
    // Both the static mapping and a row built at that level are checked, so the two must agree.
    QCOMPARE(QPhoneWidget::batteryIcon(level), picture);
    QPhoneWidget row(nullptr, androidPhone().battery(level).build());
    QCOMPARE(icon(row, "label_icon_bat"), picture);
    QCOMPARE(text(row, "batt_text"), QStringLiteral("%1 %").arg(level));
}

void TestPhoneWidget::batteryPicturesLoadWithoutSuffix()
{
    for (int level : {5, 20, 30, 50, 70, 90, 99}) {
        const QString path = QPhoneWidget::batteryIcon(level);
        // QPixmap still loads the bare name below because, when the exact file is missing, it
        // tries the supported image suffixes.
        QVERIFY2(!QFile::exists(path), qPrintable(path)); // only the ".png" name exists
        const QPixmap bare(path);
        QVERIFY2(!bare.isNull(), qPrintable(path));
        // The picture loaded from the bare name must equal the ".png" one.
        QCOMPARE(bare.toImage(), QPixmap(path + ".png").toImage());
    }
    QPhoneWidget row(nullptr, androidPhone().battery(50).build());
    // A row at 50 must show the 40percent picture pixel for pixel, not only record its name.
    QCOMPARE(label(row, "label_icon_bat")->pixmap().toImage(),
             QPixmap(ICONS + "battery_horizontal_40percent.png").toImage());
}

void TestPhoneWidget::unknownStatusKeepsModeCode()
{
    FlashDevicePtr device = androidPhone().build();
    QPhoneWidget row(nullptr, device);
    QCOMPARE(text(row, "statusDevice"), QStringLiteral("MOS"));
    device->setStatus(FlashDevice::UNKNOWN_STATUS);
    row.do_update();
    // An UNKNOWN status leaves the last mode text in place instead of replacing it.
    QCOMPARE(text(row, "statusDevice"), QStringLiteral("MOS"));
}

void TestPhoneWidget::disconnectedKeepsLastTexts()
{
    FlashDevicePtr device = androidPhone()
                                .battery(64)
                                .spid(testSpid("Tolvex", "Kestra", "K1", "K1-A0"))
                                .property("ro.build.date", "Tue Mar 4")
                                .build();
    QPhoneWidget row(nullptr, device);
    const QString tip = tooltip(row);
    QVERIFY(tip.contains("ro.build.date: Tue Mar 4 \n"));

    // The type is set to Disconnected and the SPID, properties and serial are cleared before the
    // update. The checks below show which labels switch to placeholders and which keep the last
    // values.
    device->setType(FlashDevice::Disconnected);
    device->setSpidInfo(SpidInfo());
    device->clearAndroidProperties();
    device->setOsSerial(QString());
    row.do_update();

    QCOMPARE(text(row, "port"), DISCONNECTED);
    QCOMPARE(text(row, "statusDevice"), QStringLiteral("--"));
    QCOMPARE(text(row, "batt_text"), QStringLiteral("-- %"));
    QCOMPARE(icon(row, "label_icon_bat"), QPhoneWidget::BATTERY_UNKNOWN_ICON);
    QCOMPARE(icon(row, "icon"), QPhoneWidget::PHONE_DISCONNECTED_ICON);
    QVERIFY(!button(row)->isEnabled());
    QVERIFY(row.isDisconnected());
    // The last device values stay.
    QCOMPARE(text(row, "serialAndroid"), QStringLiteral("RHB7N18"));
    QCOMPARE(text(row, "platform_label"), QStringLiteral("Tolvex - Kestra - K1"));
    QCOMPARE(text(row, "hwDevice"), QStringLiteral("K1-A0"));
    // The whole tooltip is unchanged, although the properties it was built from are now empty.
    QCOMPARE(tooltip(row), tip);

    row.showDisconnected(false);
    // showDisconnected(false) is checked here only for the device icon turning back to connected.
    QCOMPARE(icon(row, "icon"), QPhoneWidget::PHONE_CONNECTED_ICON);
}

void TestPhoneWidget::disconnectedWhileFlashingKeepsProgress()
{
    FlashDevicePtr device = flashingPhone();
    QPhoneWidget row(nullptr, device);
    // Progress 5 of 12 while the flash state is still OS_FLASHING.
    row.do_update_phone_widget(5, 12, QStringLiteral("fastboot -s RHB7N18 flash boot boot.img"));
    device->setType(FlashDevice::Disconnected);
    row.do_update();
    // While the flash state is a flashing one, a Disconnected type does not switch the row: the
    // port text, the progress at 5 and the enabled Stop button all stay.
    QCOMPARE(text(row, "port"), CONNECTED);
    QCOMPARE(bar(row)->value(), 5);
    QCOMPARE(button(row)->text(), QStringLiteral("Stop"));
    QVERIFY(button(row)->isEnabled());

    device->setFlashState(FlashDevice::NEW_DEVICE_DETECTED); // the flash ended
    row.do_update();
    QCOMPARE(text(row, "port"), DISCONNECTED);
    // After the flash state leaves flashing, the next update shows the row as disconnected, yet
    // the bar keeps its last value.
    QCOMPARE(bar(row)->value(), 5);
}

void TestPhoneWidget::progressShowsFileTypeAndCommand_data()
{
    QTest::addColumn<int>("fileType");
    QTest::addColumn<QString>("picture");
    // system and blankphone share one picture, and ota and adb share another. Any value outside
    // the list, such as 42, gives the unknown picture.
    QTest::newRow("system") << int(FlashFileType::system) << ICONS + "blank_file.png";
    QTest::newRow("blankphone") << int(FlashFileType::blankphone) << ICONS + "blank_file.png";
    QTest::newRow("fastboot") << int(FlashFileType::fastboot) << ICONS + "fastboot_file.png";
    QTest::newRow("fastboot_dnx") << int(FlashFileType::fastboot_dnx) << ICONS + "fastboot_dnx_file.png";
    QTest::newRow("ota") << int(FlashFileType::ota) << ICONS + "ota_file.png";
    QTest::newRow("adb") << int(FlashFileType::adb) << ICONS + "ota_file.png";
    QTest::newRow("unknown") << 42 << ICONS + "unknown_file.png";
}

void TestPhoneWidget::progressShowsFileTypeAndCommand()
{
    QFETCH(int, fileType);
    QFETCH(QString, picture);
    FlashDevicePtr device = flashingPhone(fileType);
    QPhoneWidget row(nullptr, device);
    // The reset hides the bar and the file icon; the progress update below must show them again.
    row.do_reset();

    row.do_update_phone_widget(7, 12, QStringLiteral("fastboot -s RHB7N18 flash system \"/tmp/build 1/system.img\""));

    auto* file = label(row, "scriptId");
    QVERIFY(!file->isHidden());
    QVERIFY(!bar(row)->isHidden());
    QCOMPARE(LabelIcon::shown(file), picture);
    QCOMPARE(file->pixmap().toImage(), QPixmap(picture).toImage());
    QCOMPARE(file->toolTip(), QStringLiteral("fastboot\nflash.xml"));
    QCOMPARE(bar(row)->maximum(), 12);
    QCOMPARE(bar(row)->value(), 7);
    QCOMPARE(bar(row)->styleSheet(), chunkStyle(QStringLiteral("deepskyblue")));
    // The command is shortened: its last argument, a path, becomes its quoted file name after two
    // blanks.
    QCOMPARE(text(row, "status"), QStringLiteral("fastboot -s RHB7N18 flash system  \"system.img\""));
    QCOMPARE(text(row, "port"), CONNECTED);
    QCOMPARE(button(row)->text(), QStringLiteral("Stop"));
}

void TestPhoneWidget::progressWithTotalZeroKeepsBarAndText()
{
    FlashDevicePtr device = flashingPhone();
    QPhoneWidget row(nullptr, device);
    row.do_update_phone_widget(3, 10, QStringLiteral("fastboot -s RHB7N18 getvar all"));
    // After the reset the status text and bar are set by hand. The zero-total update can then be
    // checked to leave them exactly as they were.
    row.do_reset();
    label(row, "status")->setText(QStringLiteral("kept"));
    bar(row)->setRange(0, 10);
    bar(row)->setValue(3);

    // A total of 0 changes neither the range, the value nor the status text, but the bar and file
    // icon are still shown.
    row.do_update_phone_widget(0, 0, QStringLiteral("Rebooting ..."));

    QVERIFY(!bar(row)->isHidden());
    QVERIFY(!label(row, "scriptId")->isHidden());
    QCOMPARE(icon(row, "scriptId"), ICONS + "fastboot_file.png");
    QCOMPARE(bar(row)->maximum(), 10);
    QCOMPARE(bar(row)->value(), 3);
    QCOMPARE(text(row, "status"), QStringLiteral("kept"));
}

void TestPhoneWidget::finishColoursAndPrefix_data()
{
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("socSerial");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("maximum");

    // Columns: failure code, message, flash state, SoC serial, then the expected colour, status
    // text, bar value and maximum. Success fills the bar to 100 of 100 and prefixes the Android
    // serial.
    QTest::newRow("success") << 0 << "Flash success" << int(FlashDevice::BOARD_FLASHED) << "" << "lime"
                             << "RHB7N18 : Flash success" << 100 << 100;
    // A message containing "stopped", in any case, with failure 0 gives orange and no serial
    // prefix. With failure 1 it is red, still without a prefix. Every row except success keeps the
    // bar at 3 of 10.
    QTest::newRow("stopped") << 0 << "Flash stopped" << int(FlashDevice::NEW_DEVICE_DETECTED) << "" << "orange"
                             << "Flash stopped" << 3 << 10;
    QTest::newRow("stopped in capitals") << 0 << "Flash STOPPED by user" << int(FlashDevice::NEW_DEVICE_DETECTED)
                                         << "" << "orange"
                                         << "Flash STOPPED by user" << 3 << 10;
    QTest::newRow("stopped with a failure code") << 1 << "Flash stopped" << int(FlashDevice::NEW_DEVICE_DETECTED)
                                                 << "" << "red"
                                                 << "Flash stopped" << 3 << 10;
    // A firmware failure is prefixed with the SoC serial, and with nothing when that serial is
    // empty. An OS failure is prefixed with the Android serial.
    QTest::newRow("firmware failure, no soc serial")
        << 1 << "[FAILURE] IFWI flash failure" << int(FlashDevice::IFWI_FLASH_FAILURE) << "" << "red"
        << "[FAILURE] IFWI flash failure" << 3 << 10;
    QTest::newRow("firmware failure") << 1 << "[FAILURE] IFWI flash failure" << int(FlashDevice::IFWI_FLASH_FAILURE)
                                      << "SOC0042" << "red"
                                      << "SOC0042 : [FAILURE] IFWI flash failure" << 3 << 10;
    QTest::newRow("os failure") << 2 << "[FAILURE] OS flash failure" << int(FlashDevice::OS_FLASH_FAILURE) << ""
                                << "red"
                                << "RHB7N18 : [FAILURE] OS flash failure" << 3 << 10;
}

void TestPhoneWidget::finishColoursAndPrefix()
{
    QFETCH(int, failure);
    QFETCH(QString, message);
    QFETCH(int, state);
    QFETCH(QString, socSerial);
    QFETCH(QString, colour);
    FlashDevicePtr device = flashingPhone();
    device->setSocSerial(socSerial);
    QPhoneWidget row(nullptr, device);
    row.do_update_phone_widget(3, 10, QStringLiteral("fastboot -s RHB7N18 flash boot boot.img"));
    // The final state is set between the progress and do_status, so do_status sees that the flash
    // has ended.
    device->setFlashState(state);

    row.do_status(failure, message);

    QCOMPARE(bar(row)->styleSheet(), chunkStyle(colour));
    QTEST(text(row, "status"), "status");
    QTEST(bar(row)->value(), "value");
    QTEST(bar(row)->maximum(), "maximum");
    QVERIFY(!bar(row)->isHidden());
    QVERIFY(!label(row, "scriptId")->isHidden());
    QCOMPARE(button(row)->text(), QStringLiteral("Start to flash")); // no longer flashing
}

void TestPhoneWidget::resetGoesBackToIdle()
{
    FlashDevicePtr device = flashingPhone();
    device->setSpidInfo(testSpid("Tolvex", "Kestra", "K1", "K1-A0"));
    QPhoneWidget row(nullptr, device);
    row.do_update_phone_widget(3, 10, QStringLiteral("fastboot reboot"));
    device->setFlashState(FlashDevice::BOARD_FLASHED);
    row.do_status(0, QStringLiteral("Board successfully flashed"));
    // SPID is cleared before the reset, so the reset's platform and hardware texts come out empty.
    device->setSpidInfo(SpidInfo());

    // The reset brings back the idle look: the bar hidden at 0 of 100 in blue, and empty status
    // and platform texts, while the port label stays connected.
    row.do_reset();

    QVERIFY(bar(row)->isHidden());
    QVERIFY(label(row, "scriptId")->isHidden());
    QCOMPARE(bar(row)->value(), 0);
    QCOMPARE(bar(row)->maximum(), 100);
    QCOMPARE(bar(row)->styleSheet(), chunkStyle(QStringLiteral("deepskyblue")));
    QCOMPARE(text(row, "status"), QString());
    QCOMPARE(text(row, "platform_label"), QString());
    QCOMPARE(text(row, "hwDevice"), QString());
    QCOMPARE(text(row, "port"), CONNECTED);
}

void TestPhoneWidget::startEmitsAndTurnsIntoStop()
{
    FlashDevicePtr device = androidPhone().build();
    QPhoneWidget row(nullptr, device);
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row));
    QSignalSpy started(&row, &QPhoneWidget::start_flash);
    QSignalSpy stopped(&row, &QPhoneWidget::stop_flash);

    // The row must be shown and exposed for the simulated click to reach the button.
    QTest::mouseClick(button(row), Qt::LeftButton);

    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(0).value<FlashDevicePtr>(), device);
    // start_flash carries the device and a string, which is empty for a click on the row's own
    // button.
    QCOMPARE(started.at(0).at(1).toString(), QString());
    QCOMPARE(stopped.count(), 0);
    QCOMPARE(button(row)->text(), QStringLiteral("Stop"));
    QVERIFY(button(row)->isStarted());
}

void TestPhoneWidget::stopEmitsStopRequest()
{
    FlashDevicePtr device = flashingPhone();
    QPhoneWidget row(nullptr, device);
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row));
    QSignalSpy started(&row, &QPhoneWidget::start_flash);
    QSignalSpy stopped(&row, &QPhoneWidget::stop_flash);
    QCOMPARE(button(row)->text(), QStringLiteral("Stop"));

    QTest::mouseClick(button(row), Qt::LeftButton);

    QCOMPARE(stopped.count(), 1);
    QCOMPARE(stopped.at(0).at(0).value<FlashDevicePtr>(), device);
    QCOMPARE(started.count(), 0);
    QCOMPARE(button(row)->text(), QStringLiteral("Stop")); // until the engine reports the end

    // Only a result given through do_status, with the state no longer flashing, turns the button
    // back into Start.
    device->setFlashState(FlashDevice::NEW_DEVICE_DETECTED);
    row.do_status(0, QStringLiteral("Flash stopped"));
    QCOMPARE(button(row)->text(), QStringLiteral("Start to flash"));
    QVERIFY(button(row)->isEnabled());
}

void TestPhoneWidget::stopButtonDuringFlash_data()
{
    QTest::addColumn<bool>("toolMode");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("enabled");
    // In tool mode Stop is enabled from firmware flashing onward. In library mode it is enabled
    // only from waiting for the OS flash onward. DEVICE_BUSY keeps it off in both modes.
    QTest::newRow("tool, busy") << true << int(FlashDevice::DEVICE_BUSY) << false;
    QTest::newRow("tool, firmware") << true << int(FlashDevice::IFWI_FLASHING) << true;
    QTest::newRow("tool, firmware flashed") << true << int(FlashDevice::IFWI_FLASHED) << true;
    QTest::newRow("tool, os") << true << int(FlashDevice::OS_FLASHING) << true;
    QTest::newRow("library, busy") << false << int(FlashDevice::DEVICE_BUSY) << false;
    QTest::newRow("library, firmware") << false << int(FlashDevice::IFWI_FLASHING) << false;
    QTest::newRow("library, firmware flashed") << false << int(FlashDevice::IFWI_FLASHED) << false;
    QTest::newRow("library, waiting for os") << false << int(FlashDevice::WAITING_OS_FLASH) << true;
    QTest::newRow("library, os") << false << int(FlashDevice::OS_FLASHING) << true;
    QTest::newRow("library, os flashed") << false << int(FlashDevice::OS_FLASHED) << true;
}

void TestPhoneWidget::stopButtonDuringFlash()
{
    QFETCH(bool, toolMode);
    QFETCH(int, state);
    // Made before the row, so the row is built under the chosen mode; the flag is restored when
    // the test returns.
    ToolModeGuard mode(toolMode);
    QPhoneWidget row(nullptr, flashingPhone(FlashFileType::blankphone, state));
    QCOMPARE(button(row)->text(), QStringLiteral("Stop"));
    QTEST(button(row)->isEnabled(), "enabled");
}

void TestPhoneWidget::flashButtonEnabledSetting()
{
    QPhoneWidget row(nullptr, androidPhone().build());
    row.setFlashButtonEnabled(false);
    QVERIFY(!button(row)->isEnabled());
    row.setFlashButtonEnabled(true);
    QVERIFY(button(row)->isEnabled());
    // setStartStopEnabled(false) also turns the button off, right after
    // setFlashButtonEnabled(true) turned it on.
    row.setStartStopEnabled(false);
    QVERIFY(!button(row)->isEnabled());
}

// The window allows Start on every row; a row whose phone is gone keeps
// its button off.
void TestPhoneWidget::disconnectedRowKeepsStartOff()
{
    FlashDevicePtr device = androidPhone().build();
    QPhoneWidget row(nullptr, device);
    row.setFlashButtonEnabled(true);
    QVERIFY(button(row)->isEnabled());
    device->setType(FlashDevice::Disconnected);
    row.showDisconnected(true);
    // Start allowed again after the disconnection still leaves the button off.
    row.setFlashButtonEnabled(true);
    QVERIFY(!button(row)->isEnabled());
    QCOMPARE(text(row, "port"), DISCONNECTED);
}

// A screen reader tells the rows' buttons apart (and from the window's own
// "Start to flash") by the device.
void TestPhoneWidget::startButtonNamesItsDevice()
{
    const auto name = [](QWidget* widget) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        // A widget with no accessible interface gives an empty name, which would fail the
        // comparisons below.
        return face ? face->text(QAccessible::Name) : QString();
    };
    QPhoneWidget empty(nullptr, FlashDevicePtr());
    QCOMPARE(name(button(empty)), QStringLiteral("Start to flash"));
    QPhoneWidget row(nullptr, androidPhone().build());
    // A row with a device appends ", port" and the port to the button text; port 0/4 shows that
    // only the row's own port is used.
    QCOMPARE(name(button(row)), QStringLiteral("Start to flash, port %1").arg(PORT));
    QPhoneWidget other(nullptr, TestDevice(usbPort({0, 4})).android(FlashDevice::MOS_STATUS, "RHB7N19").build());
    QCOMPARE(name(button(other)), QStringLiteral("Start to flash, port 0/4"));
    QPhoneWidget flashing(nullptr, flashingPhone());
    // The name follows the button's current text, "Stop" while flashing.
    QCOMPARE(name(button(flashing)), QStringLiteral("Stop, port %1").arg(PORT));
}

void TestPhoneWidget::deviceAndStatusCanBeHidden()
{
    QPhoneWidget row(nullptr, androidPhone().build());
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row));
    auto* deviceSide = row.findChild<QWidget*>(QStringLiteral("widget_device"));
    auto* statusSide = row.findChild<QWidget*>(QStringLiteral("widget_status"));
    // Each side hides on its own: hiding the device side leaves the status side visible, and the
    // other way round.
    row.setDeviceVisible(false);
    QVERIFY(!deviceSide->isVisible());
    QVERIFY(statusSide->isVisible());
    row.setStatusVisible(false);
    row.setDeviceVisible(true);
    QVERIFY(deviceSide->isVisible());
    QVERIFY(!statusSide->isVisible());
}

void TestPhoneWidget::nullDeviceChangesNothing()
{
    QPhoneWidget row(nullptr, FlashDevicePtr());
    QSignalSpy started(&row, &QPhoneWidget::start_flash);
    // With no device, this progress, this result and this update leave the widgets as the form
    // built them.
    row.do_update_phone_widget(4, 8, QStringLiteral("fastboot reboot"));
    row.do_status(1, QStringLiteral("[FAILURE] OS flash failure"));
    row.do_update();
    QCOMPARE(bar(row)->value(), 24); // the form's value
    QCOMPARE(text(row, "status"), QStringLiteral("Current command"));
    QCOMPARE(text(row, "batt_text"), QStringLiteral("0 %"));
    QVERIFY(!button(row)->isEnabled());
    QVERIFY(row.isDisconnected());
    // Both serial getters give empty strings when there is no device.
    QVERIFY(row.getAndroidSerial().isEmpty());
    QVERIFY(row.getSocSerial().isEmpty());
    QCOMPARE(row.accessibleName(), QStringLiteral("Device row without device"));
    // A battery read with no device is accepted and starts no flash.
    QVERIFY(QMetaObject::invokeMethod(&row, "readAndUpdateBatt"));
    QCOMPARE(started.count(), 0);
}

void TestPhoneWidget::shortenCommandText_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("shown");
    // Only a last argument containing "/" is replaced, by its file name in quotes after two
    // blanks. Backslash paths, earlier paths and a trailing blank are handled by the rows below.
    QTest::newRow("path") << "fastboot -s X flash boot /tmp/out/boot.img"
                          << "fastboot -s X flash boot  \"boot.img\"";
    QTest::newRow("quoted path") << "fastboot -s X flash boot \"/tmp/out/boot.img\""
                                 << "fastboot -s X flash boot  \"boot.img\"";
    QTest::newRow("no path") << "fastboot -s X reboot"
                             << "fastboot -s X reboot";
    QTest::newRow("backslashes only") << "fastboot flash boot C:\\out\\boot.img"
                                      << "fastboot flash boot C:\\out\\boot.img";
    // A path that is not the last argument stays as written.
    QTest::newRow("path earlier only") << "adb -s X push /tmp/a.zip sdcard"
                                       << "adb -s X push /tmp/a.zip sdcard";
    QTest::newRow("quoted path with blanks") << "flash system \"/home/op/build 42/out/system.img\""
                                             << "flash system  \"system.img\"";
    // Quotes on earlier arguments are kept, and the blanks inside them do not split the command.
    QTest::newRow("quoted blanks before the path") << "fastboot oem \"set a b\" /tmp/out/x.bin"
                                                   << "fastboot oem \"set a b\"  \"x.bin\"";
    // Only the final argument is replaced, even when an earlier one is the same text.
    QTest::newRow("only the last argument") << "x /a/b /a/b"
                                            << "x /a/b  \"b\"";
    QTest::newRow("empty") << "" << "";
    // The trailing blank is dropped before the last argument is taken, so "boot.img" is still
    // found.
    QTest::newRow("trailing blank") << "fastboot flash boot /tmp/boot.img "
                                    << "fastboot flash boot  \"boot.img\"";
}

void TestPhoneWidget::shortenCommandText()
{
    QFETCH(QString, command);
    QTEST(QPhoneWidget::shortenCommandText(command), "shown");
}

void TestPhoneWidget::spidAndPropertiesMakeTheTooltip()
{
    FlashDevicePtr device = androidPhone()
                                .spid(testSpid("Tolvex", "Kestra", "K1", "K1-A0"))
                                .property("gsm.version.baseband", "BB-1.2")
                                .property("ro.build.fingerprint", "tolvex/k1/k1:7.0/NRD90M/1:user/release-keys")
                                .build();
    QPhoneWidget row(nullptr, device);
    QCOMPARE(text(row, "platform_label"), QStringLiteral("Tolvex - Kestra - K1"));
    QCOMPARE(text(row, "hwDevice"), QStringLiteral("K1-A0"));
    // Four SPID lines, each with its value and the hex id testSpid gave in parentheses; the first
    // two end with a blank before the line break. Then five fixed properties in a fixed order,
    // each "name: value \n", with an empty value when unset. The fingerprint, set second, still
    // comes last.
    QCOMPARE(tooltip(row), QStringLiteral("vendor: Tolvex (0x0001) \nplatform family: Kestra (0x0002) \n"
                                          "product line: K1 (0x0003)\nhardware: K1-A0 (0x0004)\n"
                                          "gsm.version.baseband: BB-1.2 \n"
                                          "persist.radio.device.imei:  \n"
                                          "ro.build.date:  \n"
                                          "ro.build.version.incremental:  \n"
                                          "ro.build.fingerprint: tolvex/k1/k1:7.0/NRD90M/1:user/release-keys \n"));

    QPhoneWidget bare(nullptr, androidPhone().build());
    // Without SPID data the names and the parentheses are empty, but every line is still present.
    QCOMPARE(tooltip(bare), QStringLiteral("vendor:  () \nplatform family:  () \nproduct line:  ()\nhardware:  ()\n"
                                           "gsm.version.baseband:  \npersist.radio.device.imei:  \n"
                                           "ro.build.date:  \nro.build.version.incremental:  \n"
                                           "ro.build.fingerprint:  \n"));
}

void TestPhoneWidget::emptySpidWhileFlashingKeepsPlatform()
{
    FlashDevicePtr device = flashingPhone();
    device->setSpidInfo(testSpid("Tolvex", "Kestra", "K1", "K1-A0"));
    QPhoneWidget row(nullptr, device);
    // While flashing, an empty SPID keeps the last platform and hardware texts. Once the state is
    // BOARD_FLASHED, the next update clears them.
    device->setSpidInfo(SpidInfo());
    row.do_update();
    QCOMPARE(text(row, "platform_label"), QStringLiteral("Tolvex - Kestra - K1"));
    QCOMPARE(text(row, "hwDevice"), QStringLiteral("K1-A0"));

    device->setFlashState(FlashDevice::BOARD_FLASHED);
    row.do_update();
    QCOMPARE(text(row, "platform_label"), QString());
    QCOMPARE(text(row, "hwDevice"), QString());
}

void TestPhoneWidget::deviceTextsStayPlainText()
{
    const QString markup = QStringLiteral("<img src=x>&amp;<b>bold</b>");
    FlashDevicePtr device = TestDevice(FlashDevice::PortNumber(127, 0, 0, 1))
                                .android(FlashDevice::MOS_STATUS, markup)
                                .spid(testSpid("Tolvex", "Kestra", "K1", markup))
                                .property("ro.build.date", markup)
                                .flashFile(testFlashFile(FlashFileType::fastboot, markup))
                                .flashState(FlashDevice::OS_FLASHING)
                                .build();
    QPhoneWidget row(nullptr, device);
    const QString engineText = QStringLiteral("<i>fastboot</i> &amp; <font color=red>x");
    // The engine's progress text carries markup too; it must be shown as written.
    row.do_update_phone_widget(1, 2, engineText);
    // Every device or engine text label is plain text, so markup from the device is never
    // rendered.
    for (const char* name : {"serialAndroid", "serialSOC", "statusDevice", "platform_label", "hwDevice", "status"})
        QCOMPARE(label(row, name)->textFormat(), Qt::PlainText);
    QCOMPARE(text(row, "serialAndroid"), markup);
    QCOMPARE(text(row, "hwDevice"), markup);
    QCOMPARE(text(row, "status"), engineText);
    // The tooltip, read as the toolkit would show it, still contains the markup characters. The
    // device text inside it was therefore not taken as tags.
    QVERIFY(shownToolTip(row).contains(QStringLiteral("hardware: ") + markup));
    // The port label stays rich text, and a network port prints as four dotted numbers.
    QCOMPARE(text(row, "port"), QStringLiteral("<h4><font color=green>Connected on port 127.0.0.1</font></h4>"));
}

void TestPhoneWidget::tooltipShowsDeviceTextsAsWritten_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("baseband");
    QTest::addColumn<QString>("line");
    // Flashing without SPID data the tooltip starts with the properties.
    QTest::newRow("property") << QString() << QStringLiteral("<b>x</b>")
                              << QStringLiteral("gsm.version.baseband: <b>x</b>");
    // With a vendor, the SPID line comes first, and its name must appear with its markup as
    // written.
    QTest::newRow("SPID vendor") << QStringLiteral("<b>x</b>") << QStringLiteral("BB-1.2")
                                 << QStringLiteral("vendor: <b>x</b> (0x0001)");
}

// Texts the device gives are shown as written, never taken as markup.
void TestPhoneWidget::tooltipShowsDeviceTextsAsWritten()
{
    QFETCH(QString, vendor);
    QFETCH(QString, baseband);
    QFETCH(QString, line);
    TestDevice phone = androidPhone(FlashDevice::POS_STATUS);
    phone.property(QStringLiteral("gsm.version.baseband"), baseband)
        .flashFile(testFlashFile(FlashFileType::fastboot, QStringLiteral("<i>fastboot</i>\nflash.xml")))
        .flashState(FlashDevice::OS_FLASHING);
    // An empty vendor means no SPID, so the tooltip begins with the properties.
    if (!vendor.isEmpty())
        phone.spid(testSpid(vendor, QStringLiteral("Kestra"), QStringLiteral("K1"), QStringLiteral("K1-A0")));
    QPhoneWidget row(nullptr, phone.build());
    const QString shown = shownToolTip(row);
    QVERIFY2(shown.contains(line), qPrintable(shown));
    // The flash file's description too, shown once the flash makes progress.
    row.do_update_phone_widget(1, 4, QStringLiteral("fastboot reboot"));
    // The file icon's tooltip, read as shown, must still contain the description's tags as
    // characters.
    const QString fileTip = shownText(label(row, "scriptId")->toolTip());
    QVERIFY2(fileTip.contains(QStringLiteral("<i>fastboot</i>")), qPrintable(fileTip));
}

void TestPhoneWidget::controlsWithoutTextHaveAccessibleNames()
{
    QPhoneWidget row(nullptr, flashingPhone());
    row.do_update_phone_widget(1, 4, QStringLiteral("fastboot reboot"));
    for (const char* name : {"icon", "label_icon_bat", "scriptId"})
        QVERIFY2(!label(row, name)->accessibleName().isEmpty(), name);
    QCOMPARE(bar(row)->accessibleName(), QStringLiteral("Flash progress"));
    QCOMPARE(row.findChild<QToolButton*>(QStringLiteral("configuratorButton"))->accessibleName(),
             QStringLiteral("Device configuration (only available in fastboot mode)"));
    QCOMPARE(row.accessibleName(), QStringLiteral("Device on port %1").arg(PORT));
    // Icons without text get names that carry their state, such as the battery level of 80 set by
    // flashingPhone.
    QCOMPARE(label(row, "label_icon_bat")->accessibleName(), QStringLiteral("Battery level 80 %"));
    QCOMPARE(label(row, "scriptId")->accessibleName(), QStringLiteral("Flash file: fastboot"));
    QCOMPARE(label(row, "icon")->accessibleName(), QStringLiteral("Phone connected"));
}

void TestPhoneWidget::batteryReadForNonAndroidIsUnknown()
{
    FlashDevicePtr device = TestDevice(usbPort({0, 1})).soc("SOC1").battery(40).build();
    QPhoneWidget row(nullptr, device);
    QVERIFY(QMetaObject::invokeMethod(&row, "readAndUpdateBatt"));
    // For a SoC device the read sets the level to -1 instead of keeping 40; a phone in COS gets
    // the same.
    QCOMPARE(device->getBattery(), -1);
    QCOMPARE(text(row, "batt_text"), QStringLiteral("-- %"));

    FlashDevicePtr charging = androidPhone(FlashDevice::COS_STATUS).battery(40).build();
    row.set_device(charging);
    QVERIFY(QMetaObject::invokeMethod(&row, "readAndUpdateBatt"));
    QCOMPARE(charging->getBattery(), -1);
}

void TestPhoneWidget::batteryReadOfBusyPhoneWarns()
{
    LogCapture log;
    FlashDevicePtr device = androidPhone(FlashDevice::POS_STATUS).battery(33).busy().build();
    QPhoneWidget row(nullptr, device);
    QVERIFY(QMetaObject::invokeMethod(&row, "readAndUpdateBatt"));
    // The busy phone keeps its level of 33. The warning is prefixed with the port.
    QCOMPARE(device->getBattery(), 33);
    QVERIFY(log.has(WARNING, QStringLiteral("Port 0/2/3: Cannot update battery info, device is busy, please retry later")));
    QCOMPARE(text(row, "batt_text"), QStringLiteral("33 %"));
}

void TestPhoneWidget::batteryReadInMainOsAsksAdb()
{
    // A fake adb that records its arguments and answers as a phone does.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString calls = dir.filePath(QStringLiteral("adb.calls"));
    // Each call's arguments are recorded, and the answer carries an extra "AC powered" line, so
    // the level must be picked out by name.
    writeTestScript(dir.filePath(QStringLiteral("adb")),
                    "#!/bin/sh\necho \"$*\" >> '" + calls.toUtf8() +
                        "'\nprintf 'Current Battery Service state:\\n  AC powered: false\\n  level: 61\\n  scale: 100\\n'\n");
    QVERIFY(Utils::setAdbPath(dir.filePath(QStringLiteral("adb"))));
    auto manager = std::make_unique<FlashManager>();
    manager->setDevicePropertyRefresh(0);
    manager->setDeviceManager(new QDeviceManagerLinux(dir.path(), std::make_unique<NoHotplugSource>()));
    globalFlashManager.store(manager.get());

    FlashDevicePtr device = androidPhone().battery(20).build();
    QPhoneWidget row(nullptr, device);
    QCOMPARE(text(row, "batt_text"), QStringLiteral("20 %"));
    LogCapture log;
    QVERIFY(QMetaObject::invokeMethod(&row, "readAndUpdateBatt"));
    // The read is asynchronous, so the label is polled for up to 30 s.
    QTRY_COMPARE_WITH_TIMEOUT(text(row, "batt_text"), QStringLiteral("61 %"), 30000);
    // Cleared before the manager goes out of scope at the end of the function.
    globalFlashManager.store(nullptr);

    QVERIFY2(device->getBattery() == 61, qPrintable(log.dump()));
    QCOMPARE(text(row, "batt_text"), QStringLiteral("61 %"));
    QFile record(calls);
    QVERIFY(record.open(QIODevice::ReadOnly));
    // The scan may have listed devices meanwhile; the row asked once.
    const QList<QByteArray> lines = record.readAll().split('\n');
    // The scan may also call adb, so only the exact battery command line is counted.
    QCOMPARE(lines.count("-s RHB7N18 shell dumpsys battery"), 1);
}

// "Update battery info" returns at once; the row shows the level when the
// tool has answered (here held until the test lets it go).
void TestPhoneWidget::batteryReadRunsOffTheWindowThread()
{
    GatedBatteryLab lab;
    QVERIFY(lab.isValid());
    FlashDevicePtr device = androidPhone().battery(20).build();
    QPhoneWidget row(nullptr, device);
    // Back in the window's loop while adb still waits for its answer.
    QVERIFY(lab.clickUntilAdbRuns(row));
    // Still 20 just after the click returned, while adb waits at the gate, so the slot did not
    // wait for the answer.
    QCOMPARE(text(row, "batt_text"), QStringLiteral("20 %"));
    // adb records its call before it opens the gate to read: the open fails
    // (ENXIO) until it has.
    int writer = -1;
    const bool opened = QTest::qWaitFor(
        [&] {
            writer = ::open(QFile::encodeName(lab.gate()).constData(), O_WRONLY | O_NONBLOCK);
            return writer >= 0;
        },
        30000);
    QVERIFY2(opened, "adb no longer waits: the read ran to its end before the row returned");
    // One line unblocks the script's read, and it then prints level 61.
    QCOMPARE(::write(writer, "go\n", 3), ssize_t(3));
    ::close(writer);
    // The answer comes back through the event loop, which the polling keeps running.
    QTRY_COMPARE_WITH_TIMEOUT(text(row, "batt_text"), QStringLiteral("61 %"), 30000);
    QCOMPARE(device->getBattery(), 61);
}

// Clicks that come while the device's read still waits for its tool ask
// nothing more; the engine's end kills the waiting tool instead of waiting
// for its time limit.
void TestPhoneWidget::batteryReadsOfOneDeviceDoNotPileUpAndEndWithTheEngine()
{
    GatedBatteryLab lab;
    QVERIFY(lab.isValid());
    FlashDevicePtr device = androidPhone().battery(20).build();
    QPhoneWidget row(nullptr, device);
    QVERIFY(lab.clickUntilAdbRuns(row));
    QVERIFY(QMetaObject::invokeMethod(&row, "readAndUpdateBatt"));
    // Two more clicks come while the first read is still blocked.
    QVERIFY(QMetaObject::invokeMethod(&row, "readAndUpdateBatt"));
    // The engine has taken the requests; the scan's manager refuses one more.
    QCoreApplication::sendPostedEvents(lab.manager(), QEvent::MetaCall);
    // A second background read for the same device is refused while the first is still running.
    QVERIFY(!lab.manager()->getDeviceManager()->readBatteryInBackground(device));

    // Nothing opens the gate: the read ends only by the engine's end.
    lab.endEngine();
    const QStringList started = readTestLines(lab.pids());
    // Exactly one script started, and it recorded exactly one call, so the extra clicks launched
    // nothing.
    QCOMPARE(started.size(), 1);
    QCOMPARE(readTestLines(lab.calls()).size(), 1);
    // Signal 0 only tests whether the process exists; -1 with ESRCH means it is gone.
    QCOMPARE(::kill(pid_t(started.first().toInt()), 0), -1);
    QCOMPARE(errno, ESRCH);
    // No answer arrived, so the level stays at 20.
    QCOMPARE(text(row, "batt_text"), QStringLiteral("20 %"));
}

void TestPhoneWidget::screenshotOfThreeRows()
{
    ToolModeGuard mode(true);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Device rows"));
    // Three rows of 80 plus 12: top and bottom margins of 4 each, and two gaps of 2 between the
    // rows.
    window.resize(1024, 3 * 80 + 12);
    auto* rows = new QVBoxLayout(&window);
    rows->setContentsMargins(4, 4, 4, 4);
    rows->setSpacing(2);

    // Flashing: a phone in Provisioning OS halfway through a fastboot file.
    FlashDevicePtr flashing = TestDevice(usbPort({0, 2, 1}))
                                  .android(FlashDevice::POS_STATUS, "RHB7N18")
                                  .battery(57)
                                  .spid(testSpid("Tolvex", "Kestra", "K1", "K1-A0"))
                                  .flashFile(testFlashFile(FlashFileType::fastboot, "fastboot\nflash.xml"))
                                  .flashState(FlashDevice::OS_FLASHING)
                                  .build();
    auto* first = new QPhoneWidget(&window, flashing);
    first->do_reset();
    // The reset comes before the progress, as in the single-row tests, so the bar and file icon
    // are shown by the update.
    first->do_update_phone_widget(7, 12, "fastboot -s RHB7N18 flash system \"/tmp/build/out/system.img\"");

    // Success: a blank board flashed from firmware to OS.
    FlashDevicePtr flashed = TestDevice(usbPort({0, 2, 2}))
                                 .android(FlashDevice::MOS_STATUS, "KX21A04")
                                 .socSerial("0A16F3C9")
                                 .battery(96)
                                 .spid(testSpid("Tolvex", "Kestra", "K2", "K2-B1"))
                                 .flashFile(testFlashFile(FlashFileType::blankphone, "blankphone\nflash.xml"))
                                 .flashState(FlashDevice::OS_FLASHING)
                                 .build();
    auto* second = new QPhoneWidget(&window, flashed);
    second->do_reset();
    second->do_update_phone_widget(11, 12, "fastboot -s KX21A04 reboot");
    flashed->setFlashState(FlashDevice::BOARD_FLASHED);
    // The state text itself is the message, so the status reads the Android serial, a colon and
    // that text.
    second->do_status(0, FlashDevice::flashStateText(FlashDevice::BOARD_FLASHED));

    // Failure: a firmware download that failed on a SoC board.
    FlashDevicePtr failed = TestDevice(usbPort({0, 2, 3}))
                                .soc("0A16F3D1")
                                .flashFile(testFlashFile(FlashFileType::fastboot_dnx, "fastboot_dnx\nflash.xml"))
                                .flashState(FlashDevice::IFWI_FLASHING)
                                .build();
    auto* third = new QPhoneWidget(&window, failed);
    third->do_reset();
    third->do_update_phone_widget(2, 9, FlashDevice::flashStateText(FlashDevice::IFWI_FLASHING));
    failed->setFlashState(FlashDevice::IFWI_FLASH_FAILURE);
    // The board has only a SoC serial, so the failure text is prefixed with it.
    third->do_status(1, FlashDevice::flashStateText(FlashDevice::IFWI_FLASH_FAILURE));

    for (QPhoneWidget* row : {first, second, third})
        rows->addWidget(row);

    // Runs without a real display save under a separate name.
    const QString name = onRealDisplay() ? QStringLiteral("phonewidget-three-rows")
                                         : QStringLiteral("phonewidget-three-rows-offscreen");
    const QString path = saveScreenshot(&window, name);
    QVERIFY(!path.isEmpty());
    const QImage shot(path);
    // The saved image must have the window's size.
    QCOMPARE(shot.size(), window.size());
    QCOMPARE(text(*second, "status"), QStringLiteral("KX21A04 : Board successfully flashed"));
    QCOMPARE(text(*third, "status"), QStringLiteral("0A16F3D1 : [FAILURE] IFWI flash failure"));
}

BNX_GUI_TEST_MAIN(TestPhoneWidget)
#include "tst_phonewidget.moc"
