// The main window: its form after construction, panels, drags over the mode
// buttons, menus, and whole flows against a FlashManager over devsim
// (rows, flashing all devices, a row's own start, stop, closing).

#include "Configuration.h"
#include "Constants.h"
#include "DeviceLab.h"
#include "FlashBasicWidget.h"
#include "FlashManager.h"
#include "GlobalValues.h"
#include "GuiTestMain.h"
#include "LocalFlashFiles.h"
#include "MainWindow.h"
#include "MessageHandler.h"
#include "ProvisionWidget.h"
#include "QPhoneWidget.h"
#include "Screenshots.h"
#include "ScriptedInteraction.h"
#include "StartStopPushButton.h"
#include "TestFiles.h"
#include "Utils.h"
#include "ui_MainWindow.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QJsonArray>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QSplitter>
#include <QThread>
#include <QToolButton>

#include <algorithm>
#include <memory>

namespace {

// Limit for waits that span a whole flash (finish signals, stop), above the 30000 ms used for
// single UI changes.
constexpr int FLOW_LIMIT_MS = 90000;

// The devsim description of an Android phone: its serial, a SOC serial of "SOC" plus that serial,
// USB bus 1 at the given port, battery 80 and its timings. rowStartFlashesOneAndStopStops raises
// flashMsPerMB to keep a flash running.
QJsonObject phone(const QString& serial, int port)
{
    return QJsonObject{{"serial", serial},
                       {"socSerial", "SOC" + serial},
                       {"usb", QJsonObject{{"bus", 1}, {"ports", QJsonArray{port}}}},
                       {"battery", 80},
                       {"timing", QJsonObject{{"rebootMs", 1500}, {"firmwareMs", 300}, {"flashMsPerMB", 0}}}};
}

// A fresh folder per test for flash files and exported settings.
class TestFolder
{
public:
    // Dropping the old QTemporaryDir removes that folder with its files. Returns false if the new
    // one could not be made; init verifies it.
    bool renew()
    {
        dir = std::make_unique<QTemporaryDir>();
        return dir->isValid();
    }
    QString path(const QString& name) const { return dir->filePath(name); }
    // Writes the file and the extra files beside it (paths relative to the folder).
    QString write(const QString& name, const QByteArray& bytes, const QList<QPair<QString, QByteArray>>& extra = {})
    {
        // Writes the named file first, then the extras. For each file it creates its parent
        // folders, e.g. "fastboot/flash.xml" makes <tmp>/fastboot. It returns the main file's full
        // path.
        for (const auto& file : QList<QPair<QString, QByteArray>>{{name, bytes}} + extra) {
            QDir().mkpath(QFileInfo(path(file.first)).path());
            writeTestFile(path(file.first), file.second);
        }
        return path(name);
    }

private:
    std::unique_ptr<QTemporaryDir> dir;
};

// The window keeps a fixed set of rows (formAfterConstruction expects 8); a device shows by
// unhiding one, so only the shown rows are counted.
int visibleRows(MainWindow& window)
{
    int count = 0;
    for (QPhoneWidget* row : window.rows())
        count += row->isHidden() ? 0 : 1;
    return count;
}

// The provisioning panel's devices, whatever order the scan listed them in.
QList<ProvisionWidget::DevicePair> provisionDevices(MainWindow& window)
{
    QList<ProvisionWidget::DevicePair> devices = window.form()->widgetProvision->getAllDevices();
    // Sorting lets a fixed expected list be compared whatever order the scan gave; DevicePair must
    // have operator<.
    std::sort(devices.begin(), devices.end());
    return devices;
}

// Hidden rows are skipped, so a row cleared away is not found again; returns nullptr when no shown
// row has the serial.
QPhoneWidget* rowWithSerial(MainWindow& window, const QString& serial)
{
    for (QPhoneWidget* row : window.rows()) {
        if (!row->isHidden() && row->getAndroidSerial() == serial)
            return row;
    }
    return nullptr;
}

// A FlashManager in its own thread over a private devsim world, and the
// window on it, as the program builds them.
struct Lab
{
    DeviceLab devices;
    QThread thread;
    FlashManager* manager = nullptr;
    MainWindow* window = nullptr;

    // Returns false at the first failing step, and the destructor still cleans up. The tool paths
    // and the sysfs root are set before the FlashManager exists. The manager moves to its thread
    // before the thread starts. The device manager starts last, once the window is wired to the
    // manager.
    bool start()
    {
        if (!devices.isValid() || !Utils::setAdbPath(DeviceLab::adbPath())
            || !Utils::setFastbootPath(DeviceLab::fastbootPath()))
            return false;
        qputenv("BNXUSB_SYSFS_ROOT", devices.usbRoot().toLocal8Bit());
        manager = new FlashManager();
        manager->moveToThread(&thread);
        thread.start();
        // Cleared again in the destructor, so no later test sees a deleted manager.
        globalFlashManager = manager;
        if (!manager->createDeviceManager(500))
            return false;
        manager->setManualMode(FlashManager::ManualMode, QSharedPointer<FileManager>());
        window = new MainWindow();
        window->setFlashManager(manager);
        window->show();
        // The window's size and splitter are set after show, the same order formAfterConstruction
        // uses.
        window->resize(1024, 768);
        window->setupStyleAndSplitter();
        manager->getDeviceManager()->start();
        return true;
    }

    // Two Android phones, RHB7N18 on port 2 (or as given) and RHB7N19 on port 3.
    bool startWithTwoPhones(const QJsonObject& first = phone(QStringLiteral("RHB7N18"), 2))
    {
        devices.addDevice(QStringLiteral("phone1"), QStringLiteral("android"), first);
        devices.addDevice(QStringLiteral("phone2"), QStringLiteral("android"), phone(QStringLiteral("RHB7N19"), 3));
        return start();
    }

    // The window goes first because deleting it shuts the manager down inside the thread; quitting
    // the thread before that would leave the shutdown unrun. If start failed early, window is null
    // and the thread never ran, so each step passes harmlessly.
    ~Lab()
    {
        delete window; // shuts the FlashManager down in its thread and deletes it
        thread.quit();
        thread.wait();
        globalFlashManager = nullptr;
        qunsetenv("BNXUSB_SYSFS_ROOT");
    }
};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formAfterConstruction();
    void modeButtonsSwitchPanels();
    void heldFileSwitchesAfterTheDelay();
    void droppedFileLoadsInThePanel();
    void menusOpenTheirDialogs();
    void configurationExportAndImport();
    void logLevelListSetsTheLevel();
    void closingWithoutFlashAsksNothing();
    void cliOptionIsRefusedWithoutDisplay();

    void devicesGetRowsAndFlashAll();
    void rowStartFlashesOneAndStopStops();
    void zipDroppedOnARowFlashesThatDevice();
    void blankPhoneFileWaitsForABoard();
    void onDemandFlashesDevicesAsTheyAppear();

private:
    QString fastbootFile();
    void loadFile(MainWindow& window, const QString& path);

    // Rebuilt in each init and reset in cleanup. It answers dialogs and file choosers the way a
    // test sets it to, and records the questions asked and the URLs opened.
    std::unique_ptr<ScriptedInteraction> user;
    TestFolder folder;
    // Checked for a working 7z once per run and renewed for each test; builds the zip archives
    // dropped on rows.
    LocalFlashFiles archives;
};

void TestMainWindow::initTestCase()
{
    // The name and version make the title "Brannox 4.4.4" that formAfterConstruction checks.
    QCoreApplication::setApplicationName(QStringLiteral("Brannox"));
    QCoreApplication::setApplicationVersion(QStringLiteral("4.4.4"));
    FlashDevice::registerMetaTypes();
    // A failure here stops every test in the class, since the zip flow cannot run without 7z.
    QVERIFY2(archives.rememberRealSevenZip(), "7z (p7zip-full) is needed");
}

void TestMainWindow::init()
{
    user = std::make_unique<ScriptedInteraction>();
    // A new folder per test, so files written by one test never reach another.
    QVERIFY(folder.renew());
    QVERIFY(archives.renew());
}

void TestMainWindow::cleanup()
{
    user.reset();
    // The log view died with the test's window; clearing it leaves the shared MessageHandler
    // without a widget for the next test.
    MessageHandler::instance()->setTextEdit(nullptr);
}

QString TestMainWindow::fastbootFile()
{
    // A "fastboot" flash.xml with a 4096-byte system.img beside it, in the fastboot/ subfolder.
    return folder.write(QStringLiteral("fastboot/flash.xml"), LocalFlashFiles::xml("fastboot"),
                        {{QStringLiteral("fastboot/system.img"), QByteArray(4096, 's')}});
}

void TestMainWindow::loadFile(MainWindow& window, const QString& path)
{
    // The file loads asynchronously, so this waits up to 30 s for a valid flash file. do_update_ui
    // then refreshes the controls that depend on it, such as the main start button.
    window.form()->widgetFlashBasic->loadLocalFile(path);
    QTRY_VERIFY_WITH_TIMEOUT(window.form()->widgetFlashBasic->getFlashFile()
                                 && window.form()->widgetFlashBasic->getFlashFile()->isValid(),
                             30000);
    window.do_update_ui();
}

void TestMainWindow::formAfterConstruction()
{
    MainWindow window;
    Ui_MainWindow* ui = window.form();
    QCOMPARE(window.windowTitle(), QStringLiteral("Brannox 4.4.4"));
    QCOMPARE(window.size(), QSize(1024, 768));
    QCOMPARE(window.minimumSize(), QSize(800, 600));
    QCOMPARE(ui->widgetTool->maximumWidth(), 80);
    QVERIFY(!ui->toolButtonFlasher->isHidden());
    QVERIFY(!ui->toolButtonFlasherCustom->isHidden());
    QVERIFY(!ui->toolButtonProvision->isHidden());
    QVERIFY(ui->toolButtonFlasherArtifactory->isHidden());
    QCOMPARE(ui->toolButtonFlasherCustom->text(), QStringLiteral("Custom \n flash"));
    QStringList levels;
    for (int i = 0; i < ui->comboBox_loggerLevel->count(); ++i) {
        levels << ui->comboBox_loggerLevel->itemText(i);
        // Each entry's data is its index, 0 for FATAL up to 5 for TRACE, which is why
        // logLevelListSetsTheLevel can use the level values as indices.
        QCOMPARE(ui->comboBox_loggerLevel->itemData(i).toInt(), i);
    }
    QCOMPARE(levels, QStringList({"FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "TRACE"}));
    QCOMPARE(ui->comboBox_loggerLevel->currentIndex(), MessageHandler::instance()->logLevel());
    // Every row exists from construction but stays hidden until a device is found.
    QCOMPARE(window.rows().size(), 8);
    QCOMPARE(visibleRows(window), 0);
    QCOMPARE(ui->startFlashingMain->text(), QStringLiteral("Start to flash"));
    QVERIFY(!ui->startFlashingMain->isEnabled());
    QVERIFY(!ui->useOnDemandMode->isEnabled());
    QVERIFY(ui->tableViewLogger->isHidden());
    QVERIFY(!ui->actionCheckForUpdate->isVisible());
    QVERIFY(!ui->actionRebootPhones->isEnabled());
    QCOMPARE(window.currentPanel(), FlashTab::of(ui->widgetFlashBasic));
    QStringList menus;
    for (QAction* action : ui->menuBar->actions())
        menus << action->text();
    QCOMPARE(menus, QStringList({"&File", "&Help"}));
    QCOMPARE(ui->actionDocumentation->shortcut(), QKeySequence(QStringLiteral("F1")));
    QCOMPARE(ui->actionAbout->shortcut(), QKeySequence(QStringLiteral("Ctrl+F1")));

    window.show();
    window.setupStyleAndSplitter();
    // The last part of the vertical splitter is the log pane, sized only by setupStyleAndSplitter,
    // which needs the shown window.
    QCOMPARE(ui->splitter_2->sizes().last(), MainWindow::LOG_PANE_HEIGHT);
    saveScreenshot(&window, QStringLiteral("mainwindow-start"));
}

void TestMainWindow::modeButtonsSwitchPanels()
{
    MainWindow window;
    Ui_MainWindow* ui = window.form();
    // A click switches at once, unlike a held drag. The configuration-file menu is enabled on the
    // provisioning panel and disabled on the custom one.
    ui->toolButtonProvision->click();
    QCOMPARE(window.currentPanel(), FlashTab::of(ui->widgetProvision));
    QVERIFY(!ui->widgetProvision->isHidden());
    QVERIFY(ui->widgetFlasher->isHidden());
    QVERIFY(ui->menuConfiguration_file->isEnabled());
    QVERIFY(ui->actionExportToFile->isEnabled());
    QVERIFY(!ui->startFlashingMain->isEnabled());
    QVERIFY(!ui->useOnDemandMode->isEnabled());

    ui->toolButtonFlasherCustom->click();
    QCOMPARE(window.currentPanel(), FlashTab::of(ui->widgetFlashCustom));
    QVERIFY(!ui->widgetFlashCustom->isHidden());
    QVERIFY(ui->widgetFlashBasic->isHidden());
    QVERIFY(ui->widgetProvision->isHidden());
    QVERIFY(!ui->menuConfiguration_file->isEnabled());
    // The chosen mode button gets the solid colour, and the others the same colour with zero
    // alpha.
    QVERIFY(ui->toolButtonFlasherCustom->styleSheet().contains(QStringLiteral("rgb(0, 174, 239)")));
    QVERIFY(ui->toolButtonFlasher->styleSheet().contains(QStringLiteral("rgba(0, 113, 197, 0)")));

    ui->toolButtonFlasher->click();
    QCOMPARE(window.currentPanel(), FlashTab::of(ui->widgetFlashBasic));
    QVERIFY(!ui->widgetFlashBasic->isHidden());
    QVERIFY(ui->widgetFlashCustom->isHidden());
}

void TestMainWindow::heldFileSwitchesAfterTheDelay()
{
    MainWindow window;
    Ui_MainWindow* ui = window.form();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(folder.path(QStringLiteral("a.apk")))});
    // The drag is accepted at once, but the panel switches only after a delay, so the next check
    // still sees the basic panel and the QTRY waits for the switch.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ui->toolButtonProvision, &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(window.currentPanel(), FlashTab::of(ui->widgetFlashBasic)); // not at once
    QTRY_COMPARE_WITH_TIMEOUT(window.currentPanel(), FlashTab::of(ui->widgetProvision), 30000);

    // Taken away before the timer: nothing switches.
    QDragEnterEvent again(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ui->toolButtonFlasherCustom, &again);
    QDragLeaveEvent leave;
    // Leaving before the delay cancels the switch. The held drag below then brings back the basic
    // panel, and widgetFlashCustom staying hidden shows that the cancelled drag never took effect.
    QCoreApplication::sendEvent(ui->toolButtonFlasherCustom, &leave);
    // A later drag that is held switches; the one taken away did not.
    QDragEnterEvent held(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ui->toolButtonFlasher, &held);
    QTRY_COMPARE_WITH_TIMEOUT(window.currentPanel(), FlashTab::of(ui->widgetFlashBasic), 30000);
    QVERIFY(ui->widgetFlashCustom->isHidden());
}

void TestMainWindow::droppedFileLoadsInThePanel()
{
    MainWindow window;
    Ui_MainWindow* ui = window.form();
    const QString file = fastbootFile();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    ui->toolButtonProvision->click();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ui->toolButtonFlasher, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // A drop switches the panel at once (checked without waiting) and hands the file to that
    // panel, whose load finishes later.
    QCoreApplication::sendEvent(ui->toolButtonFlasher, &drop);
    QCOMPARE(window.currentPanel(), FlashTab::of(ui->widgetFlashBasic));
    QTRY_VERIFY_WITH_TIMEOUT(ui->widgetFlashBasic->getFlashFile() && ui->widgetFlashBasic->getFlashFile()->isValid(),
                             30000);

    // A drag without a file: the provisioning panel refuses the drop.
    QMimeData empty;
    QDragEnterEvent emptyEnter(QPoint(5, 5), Qt::CopyAction, &empty, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ui->toolButtonProvision, &emptyEnter);
    QDropEvent refused(QPointF(5, 5), Qt::CopyAction, &empty, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ui->toolButtonProvision, &refused);
    // With no URLs the drop is ignored and the current panel stays.
    QCOMPARE(refused.dropAction(), Qt::IgnoreAction);
    QCOMPARE(window.currentPanel(), FlashTab::of(ui->widgetFlashBasic));

    // An application dropped on "Provision" joins the panel's list.
    const QString apk = folder.write(QStringLiteral("tool.apk"), "apk");
    QMimeData apkData;
    apkData.setUrls({QUrl::fromLocalFile(apk)});
    QDragEnterEvent apkEnter(QPoint(5, 5), Qt::CopyAction, &apkData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ui->toolButtonProvision, &apkEnter);
    QDropEvent apkDrop(QPointF(5, 5), Qt::CopyAction, &apkData, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ui->toolButtonProvision, &apkDrop);
    QCOMPARE(window.currentPanel(), FlashTab::of(ui->widgetProvision));
    QStringList apks, datas, dests;
    ui->widgetProvision->getProvisioningLists(apks, datas, dests);
    // Dropping on the Provision button both switches to that panel and adds the file to its
    // application list.
    QCOMPARE(apks, QStringList({apk}));
}

void TestMainWindow::menusOpenTheirDialogs()
{
    MainWindow window;
    Ui_MainWindow* ui = window.form();
    // The callback returns 0 as the dialog's result for the expected class and -1 for any other.
    user->answer([](QDialog& dialog) { return dialog.metaObject()->className() == QByteArray("AppOptions") ? 0 : -1; });
    ui->actionOptions->trigger();
    user->answer([](QDialog& dialog) { return dialog.metaObject()->className() == QByteArray("AboutDialog") ? 0 : -1; });
    ui->actionAbout->trigger();
    // The documentation action opens the local user guide as a URL instead of a dialog, so it
    // counts among opened URLs, not questions.
    ui->actionDocumentation->trigger();
    QCOMPARE(user->questions().size(), 2);
    QCOMPARE(user->questions().at(0).kind, QStringLiteral("AppOptions"));
    QCOMPARE(user->questions().at(1).kind, QStringLiteral("AboutDialog"));
    QCOMPARE(user->openedUrls().size(), 1);
    QVERIFY(user->openedUrls().at(0).toLocalFile().endsWith(QStringLiteral("/Brannox_User_Guide.pdf")));
}

void TestMainWindow::configurationExportAndImport()
{
    MainWindow window;
    Ui_MainWindow* ui = window.form();
    ui->toolButtonProvision->click();
    // The panel keeps only files that exist.
    const QString apk = folder.write(QStringLiteral("a/one.apk"), "apk");
    const QString data = folder.write(QStringLiteral("d/data.bin"), "data");
    // Both files were written first because the panel keeps only files that exist.
    ui->widgetProvision->setProvisioningLists({apk}, {data}, {"/sdcard/x/"});
    const QString exported = folder.path(QStringLiteral("exported.ini"));
    // The next file chooser returns this path.
    user->chooseFiles({exported});
    ui->actionExportToFile->trigger();
    // Reads the exported ini back on its own, so the test checks the file, not the panel.
    const Configuration saved(exported);
    QCOMPARE(saved.apks, QStringList({apk}));
    QCOMPARE(saved.datas, QStringList({data}));
    QCOMPARE(saved.dataDests, QStringList({"/sdcard/x/"}));

    ui->widgetProvision->setProvisioningLists({}, {}, {});
    user->chooseFiles({exported});
    ui->actionImportSavedFile->trigger();
    QStringList apks, datas, dests;
    ui->widgetProvision->getProvisioningLists(apks, datas, dests);
    QCOMPARE(apks, QStringList({apk}));
    QCOMPARE(datas, QStringList({data}));
    QCOMPARE(dests, QStringList({"/sdcard/x/"}));

    // A cancelled chooser changes nothing.
    user->chooseFiles({});
    ui->actionImportSavedFile->trigger();
    apks.clear();
    ui->widgetProvision->getProvisioningLists(apks, datas, dests);
    QCOMPARE(apks.size(), 1);
}

void TestMainWindow::logLevelListSetsTheLevel()
{
    MainWindow window;
    // The combo index equals the level value, per the item data checked in formAfterConstruction.
    window.form()->comboBox_loggerLevel->setCurrentIndex(TRACE);
    QCOMPARE(MessageHandler::instance()->logLevel(), int(TRACE));
    window.form()->comboBox_loggerLevel->setCurrentIndex(INFO);
    QCOMPARE(MessageHandler::instance()->logLevel(), int(INFO));
}

void TestMainWindow::closingWithoutFlashAsksNothing()
{
    MainWindow window;
    QSignalSpy closing(&window, &MainWindow::closing);
    window.show();
    QVERIFY(window.close());
    QCOMPARE(closing.size(), 1);
    // With nothing flashing, the closing signal carries 0 and the user is asked nothing.
    QCOMPARE(closing.at(0).at(0).toInt(), 0);
    QCOMPARE(user->questions().size(), 0);
}

void TestMainWindow::cliOptionIsRefusedWithoutDisplay()
{
    QProcess brannox;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without any display variable the program has no window platform to use. The test expects
    // exit code 11 and a message pointing to the kadrel executable.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    brannox.setProcessEnvironment(env);
    brannox.start(QStringLiteral(BNX_BUILD_DIR "/brannox/brannox"), {"--version", "--cli"});
    QVERIFY(brannox.waitForFinished(60000));
    QCOMPARE(brannox.exitStatus(), QProcess::NormalExit);
    QCOMPARE(brannox.exitCode(), 11);
    const QString output = QString::fromUtf8(brannox.readAllStandardOutput());
    QVERIFY2(output.contains(QStringLiteral("use directly the kadrel executable")), qPrintable(output));
}

void TestMainWindow::devicesGetRowsAndFlashAll()
{
    Lab lab;
    QVERIFY(lab.startWithTwoPhones());
    MainWindow& window = *lab.window;
    // The two devsim phones turn into two shown rows once the scan finds them.
    QTRY_COMPARE_WITH_TIMEOUT(visibleRows(window), 2, 30000);
    // The provisioning panel follows the same scan.
    const QList<ProvisionWidget::DevicePair> bothInAndroid{{"RHB7N18", DEVICE_STATE_ANDROID},
                                                           {"RHB7N19", DEVICE_STATE_ANDROID}};
    QTRY_COMPARE_WITH_TIMEOUT(provisionDevices(window), bothInAndroid, 30000);
    loadFile(window, fastbootFile());
    // The start button enables only when devices are present and a valid file is loaded.
    QTRY_VERIFY_WITH_TIMEOUT(window.form()->startFlashingMain->isEnabled(), 30000);

    QSignalSpy finished(lab.manager, &FlashManager::flash_finished);
    // The answer is queued before the click because the confirmation is asked inside the click.
    user->clickButtonText(QStringLiteral("Yes"));
    window.form()->startFlashingMain->click();
    QCOMPARE(user->questions().size(), 1);
    QCOMPARE(user->questions().at(0).text, QStringLiteral("Are you sure to flash all devices ?"));
    // The button follows the engine: "Stop" once the flashes run.
    QTRY_VERIFY_WITH_TIMEOUT(lab.manager->isFlashInProgress(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(window.form()->startFlashingMain->text(), QStringLiteral("Stop"), 30000);
    saveScreenshot(&window, QStringLiteral("mainwindow-flashing"));

    // One flash_finished per device; its third argument is the result code.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, FLOW_LIMIT_MS);
    for (const QList<QVariant>& result : finished)
        QCOMPARE(result.at(2).toInt(), int(FlashManager::ResultSuccess));
    // The rebooted phones came back into their rows.
    QTRY_VERIFY_WITH_TIMEOUT(rowWithSerial(window, "RHB7N18") && rowWithSerial(window, "RHB7N19"), 30000);
    QCOMPARE(visibleRows(window), 2);
    QTRY_COMPARE_WITH_TIMEOUT(window.form()->startFlashingMain->text(), QStringLiteral("Start to flash"), 30000);
    saveScreenshot(&window, QStringLiteral("mainwindow-after"));

    // Unplugged: the row shows it; the clear button hides idle ones.
    lab.devices.removeDevice(QStringLiteral("phone2"));
    QPhoneWidget* gone = rowWithSerial(window, "RHB7N19");
    QTRY_VERIFY_WITH_TIMEOUT(gone->isDisconnected(), 30000);
    window.form()->pushButton_clearDisconnectedDevices->click();
    QVERIFY(gone->isHidden());
    QCOMPARE(visibleRows(window), 1);
}

void TestMainWindow::rowStartFlashesOneAndStopStops()
{
    Lab lab;
    QJsonObject slow = phone(QStringLiteral("RHB7N18"), 2);
    // With 60000 ms per MB and the 1 MiB system.img written below, the first phone keeps flashing
    // while the close and Stop steps run.
    slow.insert("timing", QJsonObject{{"rebootMs", 1500}, {"firmwareMs", 300}, {"flashMsPerMB", 60000}});
    QVERIFY(lab.startWithTwoPhones(slow));
    MainWindow& window = *lab.window;
    QTRY_COMPARE_WITH_TIMEOUT(visibleRows(window), 2, 30000);
    const QString file = fastbootFile();
    // Overwrites the 4096-byte image before the file is loaded, so the loaded build uses the 1 MiB
    // one.
    folder.write(QStringLiteral("fastboot/system.img"), QByteArray(1024 * 1024, 's'));
    loadFile(window, file);

    // The row's own Start: only that device flashes.
    QPhoneWidget* row = rowWithSerial(window, "RHB7N18");
    QSignalSpy started(&window, &MainWindow::start_flash);
    // Emitted as the row's own Start would. The main button reads "Stop" at once, and the window
    // passes the single device on in start_flash.
    emit row->start_flash(row->getDevice(), QString());
    QCOMPARE(window.form()->startFlashingMain->text(), QStringLiteral("Stop"));
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 30000);
    QCOMPARE(started.at(0).at(0).value<FlashDevicePtr>()->getOsSerial(), QStringLiteral("RHB7N18"));
    QTRY_VERIFY_WITH_TIMEOUT(lab.manager->isFlashInProgress(), 30000);

    // Closing while it runs asks; "No" keeps it running.
    user->clickButton(QMessageBox::No);
    // The No answer makes close refuse, and the flash continues.
    QVERIFY(!window.close());
    QCOMPARE(user->questions().last().text, QStringLiteral("One or more devices are flashing.\nDo you want to quit anyway?"));
    QVERIFY(lab.manager->isFlashInProgress());

    // The global Stop ends it.
    QSignalSpy finished(lab.manager, &FlashManager::flash_finished);
    // While a flash runs, the main button acts as Stop.
    window.form()->startFlashingMain->click();
    QTRY_VERIFY_WITH_TIMEOUT(!lab.manager->isFlashInProgress(), FLOW_LIMIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(window.form()->startFlashingMain->text(), QStringLiteral("Start to flash"), 30000);
}

// A build dropped on a row asks, through the one-device dialog, to flash
// that device with it; Start in the dialog flashes only that device.
void TestMainWindow::zipDroppedOnARowFlashesThatDevice()
{
    Lab lab;
    QVERIFY(lab.startWithTwoPhones());
    MainWindow& window = *lab.window;
    QTRY_COMPARE_WITH_TIMEOUT(visibleRows(window), 2, 30000);
    const QString zip = archives.writeZip(QStringLiteral("build.zip"), {{"flash.xml", LocalFlashFiles::xml()}});
    QVERIFY(!zip.isEmpty());

    bool loaded = false;
    user->answer([&loaded](QDialog& dialog) {
        // Shown as exec() shows it; Start is offered once its file is loaded.
        dialog.show();
        auto* start = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Yes);
        // Waits up to 30 s for the Yes button to enable. The dialog is accepted only then, so a
        // build that never loads is rejected and fails QVERIFY(loaded).
        loaded = QTest::qWaitFor([start] { return start->isEnabled(); }, 30000);
        return int(loaded ? QDialog::Accepted : QDialog::Rejected);
    });
    QSignalSpy started(&window, &MainWindow::start_flash);
    QSignalSpy finished(lab.manager, &FlashManager::flash_finished);
    QPhoneWidget* row = rowWithSerial(window, "RHB7N18");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(zip)});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(row, &enter);
    // A row must accept the drag enter, or the drop below would not reach it.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(row, &drop);

    QTRY_COMPARE_WITH_TIMEOUT(user->questions().size(), 1, 30000);
    QCOMPARE(user->questions().at(0).kind, QStringLiteral("FlashBasicDialog"));
    QVERIFY(loaded);
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 30000);
    const FlashDevicePtr device = started.at(0).at(0).value<FlashDevicePtr>();
    QCOMPARE(device->getOsSerial(), QStringLiteral("RHB7N18"));
    QVERIFY(device->getFlashFile());
    QVERIFY(device->getFlashFile()->isValid());
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, FLOW_LIMIT_MS);
    QCOMPARE(finished.at(0).at(2).toInt(), int(FlashManager::ResultSuccess));
    // Still one start after the flash finished: the other phone was never flashed.
    QCOMPARE(started.size(), 1);
}

void TestMainWindow::blankPhoneFileWaitsForABoard()
{
    Lab lab;
    // No devices are added, so the blank-phone file has no board to flash yet.
    QVERIFY(lab.start());
    MainWindow& window = *lab.window;
    loadFile(window, folder.write(QStringLiteral("blank/flash.xml"), LocalFlashFiles::xml("blankphone"),
                                  {{QStringLiteral("blank/system.img"), QByteArray(4096, 's')}}));
    // A blank-phone flash starts without a confirmation. With no device present, the manager makes
    // a virtual device and stays in progress.
    window.form()->startFlashingMain->click();
    QCOMPARE(user->questions().size(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(lab.manager->virtualDevice(), 30000);
    QCOMPARE(window.form()->startFlashingMain->text(), QStringLiteral("Stop"));
    QVERIFY(lab.manager->isFlashInProgress());
}

void TestMainWindow::onDemandFlashesDevicesAsTheyAppear()
{
    Lab lab;
    QVERIFY(lab.start());
    MainWindow& window = *lab.window;
    loadFile(window, folder.write(QStringLiteral("blank/flash.xml"), LocalFlashFiles::xml("blankphone"),
                                  {{QStringLiteral("blank/system.img"), QByteArray(4096, 's')}}));
    QVERIFY(window.form()->useOnDemandMode->isEnabled());
    // Start in on-demand mode switches the manager to OnDemandMode in its own thread, hence the
    // QTRY. The checkbox is locked while it runs, and singleSocDeviceMode is off.
    window.form()->useOnDemandMode->setChecked(true);
    window.form()->startFlashingMain->click();
    QTRY_COMPARE_WITH_TIMEOUT(lab.manager->manualMode(), int(FlashManager::OnDemandMode), 30000);
    QVERIFY(!window.form()->useOnDemandMode->isEnabled());
    QCOMPARE(window.form()->startFlashingMain->text(), QStringLiteral("Stop"));
    QVERIFY(!singleSocDeviceMode.load());

    // The second click stops on-demand mode: the manager is back in ManualMode, the checkbox is
    // enabled and unchecked, and singleSocDeviceMode is on again.
    window.form()->startFlashingMain->click();
    QTRY_COMPARE_WITH_TIMEOUT(lab.manager->manualMode(), int(FlashManager::ManualMode), 30000);
    QVERIFY(window.form()->useOnDemandMode->isEnabled());
    QVERIFY(!window.form()->useOnDemandMode->isChecked());
    QVERIFY(singleSocDeviceMode.load());
}

BNX_GUI_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
