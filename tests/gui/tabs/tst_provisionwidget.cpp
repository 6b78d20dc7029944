// The provisioning tab: its form, the device table following the scan (also
// through a FlashManager over devsim), the buttons' rules, editing of the
// APK list and the data table, drops, the saved lists, and the device
// actions against devsim: install and push in order on two Android devices
// with a fastboot device skipped, reboot, shut-down, and a hanging push
// stopped when the window closes or the tab goes.

#include "ProvisionWidget.h"

#include "GuiTestMain.h"
#include "Screenshots.h"
#include "ScriptedInteraction.h"

#include "AppSettings.h"
#include "Constants.h"
#include "DeviceLab.h"
#include "FlashManager.h"
#include "HotplugSource.h"
#include "LogCapture.h"
#include "QDeviceManagerLinux.h"
#include "TestFiles.h"
#include "Utils.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QGroupBox>
#include <QHeaderView>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <memory>

namespace {

// Upper bound for each QTRY wait on results that arrive asynchronously from the simulated devices
// or the scan. The QTRY macros return as soon as their condition holds, so this only limits how
// long a failing test takes to give up.
constexpr int LONG_WAIT_MS = 30000;
// The state strings the tab pairs with each serial in getAllDevices() and getSelectedDevices().
// The device-table checks compare against them.
const QString ANDROID = DEVICE_STATE_ANDROID;
const QString FASTBOOT = DEVICE_STATE_FASTBOOT;
// The three device action buttons, in this order. enabled() keeps the order of the names it is
// given, so a full match compares equal to ACTIONS itself.
const QStringList ACTIONS{QStringLiteral("pushButtonReboot"), QStringLiteral("pushButtonShutDown"),
                          QStringLiteral("installData")};

// Finds a widget of the tab by object name, searching all descendants. When none exists, qFatal
// ends the whole run instead of returning null, so callers use the pointer unchecked.
template <typename T>
T* child(const QWidget& tab, const QString& name)
{
    auto* found = tab.findChild<T*>(name);
    if (!found)
        qFatal("no %s in the tab", qPrintable(name));
    return found;
}

QPushButton* button(const QWidget& tab, const QString& name) { return child<QPushButton>(tab, name); }
QTableWidget* devices(const QWidget& tab) { return child<QTableWidget>(tab, QStringLiteral("deviceList")); }
QTableWidget* dataTable(const QWidget& tab) { return child<QTableWidget>(tab, QStringLiteral("tableData")); }
QListWidget* apkList(const QWidget& tab) { return child<QListWidget>(tab, QStringLiteral("listAPK")); }

// Clicks only an enabled button. QPushButton::click does nothing on a disabled one, so without
// this check a test could pass on a click that never happened. A failed QVERIFY returns from this
// helper only, and the failure is still recorded for the calling test.
void click(const QWidget& tab, const QString& name)
{
    QPushButton* b = button(tab, name);
    QVERIFY2(b->isEnabled(), qPrintable(name));
    b->click();
}

// The enabled ones among the named buttons.
QStringList enabled(const QWidget& tab, const QStringList& names)
{
    QStringList result;
    for (const QString& name : names) {
        if (button(tab, name)->isEnabled())
            result << name;
    }
    return result;
}

// Selects whole rows through the selection model rather than with the mouse, so the view's
// selection signals fire as for a user's choice. The selection is cleared first, so the result is
// exactly the given rows. An empty list leaves nothing selected.
void selectRows(QAbstractItemView* view, const QList<int>& rows)
{
    view->clearSelection();
    for (int row : rows)
        view->selectionModel()->select(view->model()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// The selection model does not report rows in row order, so they are sorted to make comparisons
// with literal lists stable.
QList<int> selectedRows(QAbstractItemView* view)
{
    QList<int> rows;
    for (const QModelIndex& index : view->selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

QStringList apkTexts(const QWidget& tab)
{
    QStringList texts;
    for (int row = 0; row < apkList(tab)->count(); ++row)
        texts << apkList(tab)->item(row)->text();
    return texts;
}

// "source -> destination" per data row, top to bottom.
QStringList dataRows(const QWidget& tab)
{
    QStringList rows;
    for (int row = 0; row < dataTable(tab)->rowCount(); ++row)
        rows << dataTable(tab)->item(row, 0)->text() + QStringLiteral(" -> ") + dataTable(tab)->item(row, 1)->text();
    return rows;
}

// Gives "serial=state" in the order of getAllDevices(), so the comparisons also check where each
// device sits in the table.
QStringList deviceRows(const ProvisionWidget& tab)
{
    QStringList rows;
    for (const ProvisionWidget::DevicePair& device : tab.getAllDevices())
        rows << device.first + QLatin1Char('=') + device.second;
    return rows;
}

// Drags local files onto a view's viewport, as a person would; returns
// whether the drop was accepted.
bool dropFiles(QAbstractItemView* view, const QStringList& paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    const QPointF at(10, 10);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &drop);
    return drop.isAccepted();
}

} // namespace

class TestProvisionWidget : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void form();
    void deviceTableFollowsUpdates();
    void deviceTableFollowsTheScan();
    void actionButtonRules();
    void apkListEditing();
    void dataTableEditing();
    void drops();
    void droppedOnTheModeButton();
    void savedLists();
    void installAndPushOnTwoAndroidDevices();
    void rebootAndShutDown();
    void hangingPushStoppedAtClose();
    void hangingPushStoppedWhenTheTabGoes();
    void screenshotOfTheTab();

private:
    // Creates the file, and any missing parent folders, under the per-test temporary folder. It
    // writes the file's relative name as its content, so different names give different contents,
    // and returns the full path.
    QString file(const QString& name);
    // Devices SN1 and SN2 in Android, SN3 in fastboot, shown in the tab.
    void threeDevices(ProvisionWidget& tab);
    // Filters the adb calls the lab recorded. "size() > 2" skips calls that carry nothing after
    // the serial.
    QList<QStringList> adbCommandsOf(const QString& serial) const;

    // Both are rebuilt by init() before each test and dropped by cleanup() after it, so devices,
    // faults and recorded calls never carry over from one test to the next.
    std::unique_ptr<DeviceLab> lab;
    std::unique_ptr<QTemporaryDir> files;
};

void TestProvisionWidget::init()
{
    // The temporary folder is created empty for each test.
    lab = std::make_unique<DeviceLab>();
    files = std::make_unique<QTemporaryDir>();
    QVERIFY(lab->isValid() && files->isValid());
    // Points the code under test at the lab's adb and fastboot, so every command a tab runs is
    // executed by the lab and recorded there.
    QVERIFY(Utils::setAdbPath(DeviceLab::adbPath()));
    QVERIFY(Utils::setFastbootPath(DeviceLab::fastbootPath()));
}

void TestProvisionWidget::cleanup()
{
    // The lab goes first, before the folder holding the files its commands may still refer to.
    lab.reset();
    files.reset();
}

QString TestProvisionWidget::file(const QString& name)
{
    const QString path = files->filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    writeTestFile(path, name.toUtf8());
    return path;
}

// updateDevices takes the fastboot serials first and the Android serials second. The tests below
// rely on the resulting rows: 0 is SN1, 1 is SN2 and 2 is SN3.
void TestProvisionWidget::threeDevices(ProvisionWidget& tab)
{
    lab->addDevice(QStringLiteral("dev1"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("SN1")}});
    lab->addDevice(QStringLiteral("dev2"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("SN2")}});
    lab->addDevice(QStringLiteral("dev3"), QStringLiteral("fastboot"), {{QStringLiteral("serial"), QStringLiteral("SN3")}});
    tab.updateDevices({QStringLiteral("SN3")}, {QStringLiteral("SN1"), QStringLiteral("SN2")});
}

// adb's arguments after "-s serial" for that device, in call order.
QList<QStringList> TestProvisionWidget::adbCommandsOf(const QString& serial) const
{
    QList<QStringList> commands;
    for (const QStringList& argv : lab->argvs(QStringLiteral("adb"))) {
        if (argv.size() > 2 && argv.at(0) == QLatin1String("-s") && argv.at(1) == serial)
            commands << argv.mid(2);
    }
    return commands;
}

// Checks the widget names, titles, headers and initial state that the helpers and the other tests
// depend on.
void TestProvisionWidget::form()
{
    ProvisionWidget tab;
    QCOMPARE(tab.objectName(), QStringLiteral("ProvisionWidget"));
    QCOMPARE(tab.windowTitle(), QStringLiteral("Form"));
    QCOMPARE(child<QGroupBox>(tab, QStringLiteral("groupBoxPhones"))->title(), QStringLiteral("Android Phones Connected"));
    QCOMPARE(child<QGroupBox>(tab, QStringLiteral("groupAPK"))->title(), QStringLiteral("APKs"));
    QCOMPARE(child<QGroupBox>(tab, QStringLiteral("groupBoxData"))->title(), QStringLiteral("Data Files"));
    QCOMPARE(button(tab, QStringLiteral("installData"))->text(), QStringLiteral("  Install Data/APK  "));
    QCOMPARE(button(tab, QStringLiteral("pushButtonShutDown"))->text(), QStringLiteral("Shut Down"));
    for (const QString& prefix : {QStringLiteral("APK"), QStringLiteral("Data")}) {
        QCOMPARE(button(tab, QStringLiteral("add") + prefix)->text(), QStringLiteral("Add"));
        QCOMPARE(button(tab, QStringLiteral("remove") + prefix)->text(), QStringLiteral("Remove"));
        QCOMPARE(button(tab, QStringLiteral("up") + prefix)->text(), QStringLiteral("Up"));
        QCOMPARE(button(tab, QStringLiteral("down") + prefix)->text(), QStringLiteral("Down"));
    }
    QCOMPARE(devices(tab)->horizontalHeaderItem(0)->text(), QStringLiteral("Device Id"));
    QCOMPARE(devices(tab)->horizontalHeaderItem(1)->text(), QStringLiteral("Device Status"));
    QCOMPARE(dataTable(tab)->horizontalHeaderItem(0)->text(), QStringLiteral("Data File Path"));
    QCOMPARE(dataTable(tab)->horizontalHeaderItem(1)->text(), QStringLiteral("Dest Path"));
    QCOMPARE(dataTable(tab)->horizontalHeader()->defaultSectionSize(), 200);
    // Extended selection is what lets several APK rows be selected and moved together in
    // apkListEditing.
    QCOMPARE(apkList(tab)->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(devices(tab)->rowCount(), 0);
    QCOMPARE(dataTable(tab)->rowCount(), 0);
    QCOMPARE(devices(tab)->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!devices(tab)->verticalHeader()->isVisible());
    // Nothing selected: only the two Add buttons.
    const QStringList all = ACTIONS + QStringList{"addAPK", "removeAPK", "upAPK", "downAPK",
                                                  "addData", "removeData", "upData", "downData"};
    // With no device, APK or data row selected, Remove, Up, Down and all device actions stay off.
    QCOMPARE(enabled(tab, all), (QStringList{QStringLiteral("addAPK"), QStringLiteral("addData")}));
    // The panel offers no flash file.
    QVERIFY(tab.getFlashFile().isNull());
    QVERIFY(tab.getFlashFileName().isEmpty());
    // With no job running, the tab may close.
    QVERIFY(tab.canClose());
}

// Traces each update. The first call gives A1 and A2 as Android and F1 as fastboot, listed A1, A2,
// F1. In the second call A1 keeps row 0 but turns fastboot, A2 is gone, and a1 is added as a
// separate device, so serials are case-sensitive.
void TestProvisionWidget::deviceTableFollowsUpdates()
{
    ProvisionWidget tab;
    tab.updateDevices({QStringLiteral("F1")}, {QStringLiteral("A1"), QStringLiteral("A2")});
    QCOMPARE(deviceRows(tab), (QStringList{"A1=" + ANDROID, "A2=" + ANDROID, "F1=" + FASTBOOT}));
    // A1 moves to fastboot in place; A2 is lost; a1 (other case) is new.
    tab.updateDevices({QStringLiteral("F1"), QStringLiteral("A1")}, {QStringLiteral("a1")});
    QCOMPARE(deviceRows(tab), (QStringList{"A1=" + FASTBOOT, "F1=" + FASTBOOT, "a1=" + ANDROID}));
    // Back again: at the bottom. Listed by both tools: fastboot.
    tab.updateDevices({QStringLiteral("A2")}, {QStringLiteral("A1"), QStringLiteral("A2")});
    QCOMPARE(deviceRows(tab), (QStringList{"A1=" + ANDROID, "A2=" + FASTBOOT}));
    // Empty lists from both tools clear the table.
    tab.updateDevices({}, {});
    QVERIFY(tab.getAllDevices().isEmpty());
}

// Same table behaviour as the previous test, but driven by a real FlashManager whose scanner reads
// the lab's USB tree.
void TestProvisionWidget::deviceTableFollowsTheScan()
{
    lab->addDevice(QStringLiteral("dev1"), QStringLiteral("android"), {{QStringLiteral("serial"), QStringLiteral("SN1")}});
    lab->addDevice(QStringLiteral("dev2"), QStringLiteral("fastboot"), {{QStringLiteral("serial"), QStringLiteral("SN2")}});
    auto manager = std::make_unique<FlashManager>();
    manager->setDevicePropertyRefresh(0);
    auto* scan = new QDeviceManagerLinux(lab->usbRoot(), std::make_unique<NoHotplugSource>());
    scan->setPeriod(150);
    ProvisionWidget tab;
    // The tab is connected to the manager before the manager gets its scanner.
    tab.followDeviceScan(manager.get());
    QVERIFY(manager->setDeviceManager(scan));
    QTRY_COMPARE_WITH_TIMEOUT(deviceRows(tab), (QStringList{"SN1=" + ANDROID, "SN2=" + FASTBOOT}), LONG_WAIT_MS);

    // Switching dev1 to fastboot must reach the table through a later scan, with SN1 keeping its
    // row.
    lab->updateDevice(QStringLiteral("dev1"), {{QStringLiteral("mode"), QStringLiteral("fastboot")}});
    QTRY_COMPARE_WITH_TIMEOUT(deviceRows(tab), (QStringList{"SN1=" + FASTBOOT, "SN2=" + FASTBOOT}), LONG_WAIT_MS);
    lab->removeDevice(QStringLiteral("dev2"));
    QTRY_COMPARE_WITH_TIMEOUT(deviceRows(tab), (QStringList{"SN1=" + FASTBOOT}), LONG_WAIT_MS);
    // The manager is destroyed here while the tab still exists, the reverse of the order in which
    // the two would be destroyed automatically.
    manager.reset();
}

void TestProvisionWidget::actionButtonRules()
{
    ProvisionWidget tab;
    threeDevices(tab);
    // Row 2 is the fastboot device SN3. Only Reboot applies to it, so Shut Down and Install stay
    // off.
    selectRows(devices(tab), {2});
    QCOMPARE(enabled(tab, ACTIONS), QStringList{QStringLiteral("pushButtonReboot")});
    // Mixing SN1 (Android) with SN3 (fastboot) turns on all three actions.
    selectRows(devices(tab), {0, 2});
    QCOMPARE(enabled(tab, ACTIONS), ACTIONS);
    QCOMPARE(tab.getSelectedDevices(),
             (QList<ProvisionWidget::DevicePair>{{QStringLiteral("SN1"), ANDROID}, {QStringLiteral("SN3"), FASTBOOT}}));
    devices(tab)->clearSelection();
    QVERIFY(enabled(tab, ACTIONS).isEmpty());

    // A running job keeps every action off, whatever is selected.
    lab->fault(QStringLiteral("dev1"), R"({"on": "adb push*", "do": "hang"})");
    // Arguments are APK paths, data sources and their destinations. Here there are no APKs and one
    // file goes to /sdcard/.
    tab.setProvisioningLists({}, {file(QStringLiteral("d.bin"))}, {QStringLiteral("/sdcard/")});
    selectRows(devices(tab), {0});
    click(tab, QStringLiteral("installData"));
    QVERIFY(tab.hasRunningJobs());
    QVERIFY(!button(tab, QStringLiteral("installData"))->isEnabled());
    // The rule runs again at the next selection change or scan update.
    selectRows(devices(tab), {1, 2});
    QVERIFY(enabled(tab, ACTIONS).isEmpty());
    tab.updateDevices({QStringLiteral("SN3")}, {QStringLiteral("SN1"), QStringLiteral("SN2")});
    QVERIFY(enabled(tab, ACTIONS).isEmpty());
    // onClose ends the job, yet the buttons stay off until the next scan update below re-runs the
    // rule.
    tab.onClose();
    QVERIFY(!tab.hasRunningJobs());
    tab.updateDevices({QStringLiteral("SN3")}, {QStringLiteral("SN1"), QStringLiteral("SN2")});
    QCOMPARE(enabled(tab, ACTIONS), ACTIONS);
}

void TestProvisionWidget::apkListEditing()
{
    // The first file dialog is expected to open in this stored download folder.
    AppSettings::StrOptDownloadDir.store(files->path());
    ScriptedInteraction user;
    ProvisionWidget tab;
    const QString a = file(QStringLiteral("in/a.apk"));
    const QStringList more{file(QStringLiteral("b.apk")), file(QStringLiteral("c.apk")), file(QStringLiteral("d.apk")),
                           file(QStringLiteral("e.apk"))};
    // Each chooseFiles answers the next file dialog. The empty choice on the third Add acts as a
    // cancel: a question is still recorded but nothing is added.
    user.chooseFiles({a});
    click(tab, QStringLiteral("addAPK"));
    user.chooseFiles(more);
    click(tab, QStringLiteral("addAPK"));
    user.chooseFiles({});
    click(tab, QStringLiteral("addAPK"));
    QCOMPARE(user.questions().size(), 3);
    QCOMPARE(user.questions().at(0).title, QStringLiteral("Open File"));
    QCOMPARE(user.questions().at(0).text, files->path());
    // The second dialog opens in the folder of the file chosen before it, "in".
    QCOMPARE(user.questions().at(1).text, files->filePath(QStringLiteral("in")));
    QCOMPARE(apkTexts(tab), QStringList{a} + more);

    // Rows 1 and 3 move up together, keeping their gap, and stay selected.
    const QStringList names = apkTexts(tab);
    selectRows(apkList(tab), {1, 3});
    QCOMPARE(enabled(tab, {"removeAPK", "upAPK", "downAPK"}), (QStringList{"removeAPK", "upAPK", "downAPK"}));
    click(tab, QStringLiteral("upAPK"));
    QCOMPARE(apkTexts(tab), (QStringList{names[1], names[0], names[3], names[2], names[4]}));
    QCOMPARE(selectedRows(apkList(tab)), (QList<int>{0, 2}));
    // At the top: Up is off, and a forced click changes nothing.
    QVERIFY(!button(tab, QStringLiteral("upAPK"))->isEnabled());
    // Calls the slot directly, past the disabled button, to show that the move itself does nothing
    // when a selected row is already at the top.
    QMetaObject::invokeMethod(&tab, "on_upAPK_clicked");
    QCOMPARE(apkTexts(tab), (QStringList{names[1], names[0], names[3], names[2], names[4]}));
    click(tab, QStringLiteral("downAPK"));
    click(tab, QStringLiteral("downAPK"));
    QCOMPARE(apkTexts(tab), (QStringList{names[0], names[2], names[1], names[4], names[3]}));
    QCOMPARE(selectedRows(apkList(tab)), (QList<int>{2, 4}));
    QVERIFY(!button(tab, QStringLiteral("downAPK"))->isEnabled());
    // Removes the selected rows 2 and 4, leaving [a, c, e] with nothing selected, so Remove, Up
    // and Down all turn off.
    click(tab, QStringLiteral("removeAPK"));
    QCOMPARE(apkTexts(tab), (QStringList{names[0], names[2], names[4]}));
    QCOMPARE(enabled(tab, {"removeAPK", "upAPK", "downAPK"}), QStringList());
}

void TestProvisionWidget::dataTableEditing()
{
    ScriptedInteraction user;
    ProvisionWidget tab;
    const QString a = file(QStringLiteral("a"));
    const QString b = file(QStringLiteral("b"));
    const QString c = file(QStringLiteral("c"));
    // Adding a, b and c puts each new row above the previous ones, so the table reads c, b, a,
    // each with the default /sdcard/ destination.
    user.chooseFiles({a, b, c});
    click(tab, QStringLiteral("addData"));
    const QString sd = QStringLiteral(" -> /sdcard/");
    QCOMPARE(dataRows(tab), (QStringList{c + sd, b + sd, a + sd}));
    // A destination set by editing travels with its row.
    dataTable(tab)->item(2, 1)->setText(QStringLiteral("/data/x"));
    // Row 2, the last one, is selected, so Down is off while Remove and Up are on.
    selectRows(dataTable(tab), {2});
    QCOMPARE(enabled(tab, {"removeData", "upData", "downData"}), (QStringList{"removeData", "upData"}));
    // [c, b, a] becomes [c, a, b] and then [a, c, b]. Row 0 stays selected throughout, so Up turns
    // off.
    click(tab, QStringLiteral("upData"));
    click(tab, QStringLiteral("upData"));
    QCOMPARE(dataRows(tab), (QStringList{a + QStringLiteral(" -> /data/x"), c + sd, b + sd}));
    QCOMPARE(selectedRows(dataTable(tab)), QList<int>{0});
    QVERIFY(!button(tab, QStringLiteral("upData"))->isEnabled());
    selectRows(dataTable(tab), {0, 1});
    // Moving rows 0 and 1 down gives [b, a, c] with rows 1 and 2 selected. Remove then leaves only
    // b.
    click(tab, QStringLiteral("downData"));
    QCOMPARE(dataRows(tab), (QStringList{b + sd, a + QStringLiteral(" -> /data/x"), c + sd}));
    QCOMPARE(selectedRows(dataTable(tab)), (QList<int>{1, 2}));
    click(tab, QStringLiteral("removeData"));
    QCOMPARE(dataRows(tab), QStringList{b + sd});
}

void TestProvisionWidget::drops()
{
    ProvisionWidget tab;
    const QString apk = file(QStringLiteral("x.apk"));
    const QString upper = file(QStringLiteral("Y.APK"));
    const QString data = file(QStringLiteral("d.txt"));
    // The APK list takes only the lower-case ".apk" file. The drop still counts as accepted even
    // though two of the three files are left out.
    QVERIFY(dropFiles(apkList(tab), {apk, upper, data}));
    QCOMPARE(apkTexts(tab), QStringList{apk});
    // The data table takes Y.APK as an ordinary data file. The rows come out in reverse drop
    // order, the same as with Add.
    QVERIFY(dropFiles(dataTable(tab), {upper, data}));
    QCOMPARE(dataRows(tab), (QStringList{data + " -> /sdcard/", upper + " -> /sdcard/"}));
    // A drag of no local file is left to the view.
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dataTable(tab)->viewport(), &enter);
    // Acceptance of the text drag is not checked. The test only requires that no row appears.
    QCOMPARE(dataTable(tab)->rowCount(), 2);
}

void TestProvisionWidget::droppedOnTheModeButton()
{
    ProvisionWidget tab;
    // An empty path is refused, while a path that does not exist is accepted, so existence is not
    // checked at this step.
    QVERIFY(!tab.acceptDroppedFile(QString()));
    QVERIFY(tab.acceptDroppedFile(QStringLiteral("/no/such/file")));
    // The lower-case ".apk" path goes to the APK list. The upper-case one becomes a data row with
    // the /sdcard/ destination.
    tab.openDroppedFile(QStringLiteral("/x/app.apk"));
    tab.openDroppedFile(QStringLiteral("/x/APP.APK"));
    QCOMPARE(apkTexts(tab), QStringList{QStringLiteral("/x/app.apk")});
    QCOMPARE(dataRows(tab), QStringList{QStringLiteral("/x/APP.APK -> /sdcard/")});
}

void TestProvisionWidget::savedLists()
{
    ProvisionWidget tab;
    const QString a = file(QStringLiteral("a"));
    const QString c = file(QStringLiteral("c"));
    const QString apk = file(QStringLiteral("p.apk"));
    const QString missing = files->filePath(QStringLiteral("missing"));
    // Paths that do not exist are dropped from both lists. Destinations pair with sources by
    // position, so leaving out "missing" also leaves out d2.
    tab.setProvisioningLists({apk, missing}, {a, missing, c},
                             {QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("d3")});
    QCOMPARE(apkTexts(tab), QStringList{apk});
    // The stored order is kept, so a save and restore never reverses it.
    QCOMPARE(dataRows(tab), (QStringList{a + " -> d1", c + " -> d3"}));
    // getProvisioningLists appends to what the list already holds, so "kept" stays in front of the
    // stored APK.
    QStringList apks{QStringLiteral("kept")};
    QStringList sources;
    QStringList destinations;
    tab.getProvisioningLists(apks, sources, destinations);
    QCOMPARE(apks, (QStringList{QStringLiteral("kept"), apk}));
    QCOMPARE(sources, (QStringList{a, c}));
    QCOMPARE(destinations, (QStringList{QStringLiteral("d1"), QStringLiteral("d3")}));

    // Two sources but only one destination: no data row is loaded at all, while the APK list is
    // still set.
    tab.setProvisioningLists({apk}, {a, c}, {QStringLiteral("d1")});
    QCOMPARE(apkTexts(tab), QStringList{apk});
    QVERIFY(dataRows(tab).isEmpty());
}

void TestProvisionWidget::installAndPushOnTwoAndroidDevices()
{
    ProvisionWidget tab;
    threeDevices(tab);
    // The names contain spaces and quotes. The expected argv holds each path as a single argument,
    // so the paths reach adb unsplit and unquoted.
    const QString a = file(QStringLiteral("apps/first app.apk"));
    const QString b = file(QStringLiteral("apps/it's \"b\".apk"));
    const QString d1 = file(QStringLiteral("data/one \"1\".bin"));
    const QString d2 = file(QStringLiteral("data/two.bin"));
    tab.setProvisioningLists({a, b}, {d1, d2}, {QStringLiteral("/sdcard/my dir/"), QStringLiteral("/data/local/tmp/")});
    // SN3 is in fastboot, and the expectations below require that it gets no adb or fastboot call.
    selectRows(devices(tab), {0, 1, 2});
    LogCapture logs;
    click(tab, QStringLiteral("installData"));
    QVERIFY(!button(tab, QStringLiteral("installData"))->isEnabled());
    // Editing the lists now changes nothing for the running jobs.
    apkList(tab)->clear();
    QTRY_VERIFY_WITH_TIMEOUT(!tab.hasRunningJobs(), LONG_WAIT_MS);

    // On each Android device every install comes before every push, in list order, and each push
    // uses the destination from its own row.
    const QList<QStringList> expected{{QStringLiteral("install"), a},
                                      {QStringLiteral("install"), b},
                                      {QStringLiteral("push"), d1, QStringLiteral("/sdcard/my dir/")},
                                      {QStringLiteral("push"), d2, QStringLiteral("/data/local/tmp/")}};
    QCOMPARE(adbCommandsOf(QStringLiteral("SN1")), expected);
    QCOMPARE(adbCommandsOf(QStringLiteral("SN2")), expected);
    QVERIFY(adbCommandsOf(QStringLiteral("SN3")).isEmpty());
    QVERIFY(lab->calls(QStringLiteral("fastboot")).isEmpty());
    // Two devices times four commands gives eight success lines.
    QCOMPARE(logs.count(INFO, QStringLiteral(" OK ")), 8);
    QVERIFY(logs.texts(ERROR).isEmpty());
    // The actions come back at the next scan update.
    QVERIFY(!button(tab, QStringLiteral("installData"))->isEnabled());
    tab.updateDevices({QStringLiteral("SN3")}, {QStringLiteral("SN1"), QStringLiteral("SN2")});
    QCOMPARE(enabled(tab, ACTIONS), ACTIONS);

    // Nothing to install: no job, Install stays on.
    tab.setProvisioningLists({}, {}, {});
    click(tab, QStringLiteral("installData"));
    QVERIFY(!tab.hasRunningJobs());
    QVERIFY(button(tab, QStringLiteral("installData"))->isEnabled());
}

// The first part runs in its own scope, so that tab is destroyed before fastForward.
void TestProvisionWidget::rebootAndShutDown()
{
    {
        ProvisionWidget tab;
        threeDevices(tab);
        // A reboot of dev1 lasting 600000 keeps it in transit, so it cannot come back during the
        // checks in this block.
        lab->updateDevice(QStringLiteral("dev1"), {{QStringLiteral("timing"), QJsonObject{{QStringLiteral("rebootMs"), 600000}}}});
        // SN1 is rebooted with adb and SN3 with fastboot.
        selectRows(devices(tab), {0, 2});
        click(tab, QStringLiteral("pushButtonReboot"));
        QTRY_COMPARE_WITH_TIMEOUT(lab->mode(QStringLiteral("dev1")), QStringLiteral("transit"), LONG_WAIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(lab->argvs(QStringLiteral("fastboot")).size(), 1, LONG_WAIT_MS);
        // The device leaves before its reboot command's end is recorded.
        QTRY_COMPARE_WITH_TIMEOUT(adbCommandsOf(QStringLiteral("SN1")), QList<QStringList>{{QStringLiteral("reboot")}},
                                  LONG_WAIT_MS);
        QCOMPARE(lab->argvs(QStringLiteral("fastboot")).first(),
                 (QStringList{QStringLiteral("-s"), QStringLiteral("SN3"), QStringLiteral("reboot")}));
        QVERIFY(adbCommandsOf(QStringLiteral("SN3")).isEmpty());
    }
    // fastForward completes the pending reboot of dev1 at once, while dev3 is awaited. dev3 is
    // then put back into fastboot for the shut-down part.
    lab->fastForward();
    QCOMPARE(lab->mode(QStringLiteral("dev1")), QStringLiteral("android"));
    QTRY_COMPARE_WITH_TIMEOUT(lab->mode(QStringLiteral("dev3")), QStringLiteral("android"), LONG_WAIT_MS);
    lab->updateDevice(QStringLiteral("dev3"), {{QStringLiteral("mode"), QStringLiteral("fastboot")}});

    ProvisionWidget tab;
    tab.updateDevices({QStringLiteral("SN3")}, {QStringLiteral("SN1"), QStringLiteral("SN2")});
    // Shut-down on SN2 (Android) and SN3 (fastboot). SN3 is expected to get only the root call and
    // to stay in fastboot.
    selectRows(devices(tab), {1, 2});
    click(tab, QStringLiteral("pushButtonShutDown"));
    QTRY_COMPARE_WITH_TIMEOUT(lab->mode(QStringLiteral("dev2")), QStringLiteral("off"), LONG_WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(adbCommandsOf(QStringLiteral("SN3")), QList<QStringList>{{QStringLiteral("root")}},
                              LONG_WAIT_MS);
    // The device goes off before its shut-down request's end is recorded.
    QTRY_COMPARE_WITH_TIMEOUT(adbCommandsOf(QStringLiteral("SN2")),
                              (QList<QStringList>{{QStringLiteral("root")},
                                                  {QStringLiteral("shell"), QStringLiteral("am"), QStringLiteral("start"),
                                                   QStringLiteral("-a"),
                                                   QStringLiteral("android.intent.action.ACTION_REQUEST_SHUTDOWN")}}),
                              LONG_WAIT_MS);
    QCOMPARE(lab->mode(QStringLiteral("dev3")), QStringLiteral("fastboot"));
}

void TestProvisionWidget::hangingPushStoppedAtClose()
{
    ProvisionWidget tab;
    threeDevices(tab);
    // Only pushes to dev1 hang, so the job blocks on the first of its two copies.
    lab->fault(QStringLiteral("dev1"), R"({"on": "adb push*", "do": "hang"})");
    tab.setProvisioningLists({}, {file(QStringLiteral("big.bin")), file(QStringLiteral("next.bin"))},
                             {QStringLiteral("/sdcard/"), QStringLiteral("/sdcard/")});
    selectRows(devices(tab), {0});
    LogCapture logs;
    click(tab, QStringLiteral("installData"));
    // A running process shows that the hanging push has started.
    QTRY_VERIFY_WITH_TIMEOUT(!lab->runningPids().isEmpty(), LONG_WAIT_MS);
    // onClose reports no job right away, but the hung process ends asynchronously, hence the wait
    // that follows.
    tab.onClose();
    QVERIFY(!tab.hasRunningJobs());
    QTRY_VERIFY_WITH_TIMEOUT(lab->runningPids().isEmpty(), LONG_WAIT_MS);
    // The killed copy is reported as failed; the next one never ran.
    QCOMPARE(logs.texts(ERROR).size(), 1);
    // No recorded adb call, finished or not, may name next.bin.
    for (const QJsonObject& call : lab->calls(QStringLiteral("adb"), false))
        QVERIFY(!call.value(QStringLiteral("argv")).toArray().contains(QJsonValue(files->filePath(QStringLiteral("next.bin")))));
}

void TestProvisionWidget::hangingPushStoppedWhenTheTabGoes()
{
    // Held in a unique_ptr so the tab can be destroyed mid-job without onClose being called first.
    auto tab = std::make_unique<ProvisionWidget>();
    threeDevices(*tab);
    lab->fault(QStringLiteral("dev2"), R"({"on": "adb push*", "do": "hang"})");
    tab->setProvisioningLists({}, {file(QStringLiteral("big.bin"))}, {QStringLiteral("/sdcard/")});
    selectRows(devices(*tab), {1});
    click(*tab, QStringLiteral("installData"));
    QTRY_VERIFY_WITH_TIMEOUT(!lab->runningPids().isEmpty(), LONG_WAIT_MS);
    // Destroying the tab alone must end the hung push on dev2.
    tab.reset();
    QTRY_VERIFY_WITH_TIMEOUT(lab->runningPids().isEmpty(), LONG_WAIT_MS);
}

void TestProvisionWidget::screenshotOfTheTab()
{
    ProvisionWidget tab;
    threeDevices(tab);
    tab.setProvisioningLists({file(QStringLiteral("apps/Camera.apk")), file(QStringLiteral("apps/Maps \"beta\".apk"))},
                             {file(QStringLiteral("media/song one.mp3")), file(QStringLiteral("config/settings.xml"))},
                             {QStringLiteral("/sdcard/Music/"), QStringLiteral("/data/local/tmp/")});
    selectRows(devices(tab), {0, 2});
    // A fixed size keeps the screenshot's layout the same on every run. A non-empty result from
    // saveScreenshot counts as success.
    tab.resize(900, 480);
    QVERIFY(!saveScreenshot(&tab, screenshotName(QStringLiteral("provisionwidget"))).isEmpty());
}

// The moc output is included after it because the Q_OBJECT class is declared in this .cpp rather
// than in a header.
BNX_GUI_TEST_MAIN(TestProvisionWidget)
#include "tst_provisionwidget.moc"
