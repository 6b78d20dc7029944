// The main window against a FlashManager over devsim with two Android
// phones: rows follow the devices, "Start to flash" flashes all of them, a
// row's Start one, Stop stops, closing asks while flashes run, and a build
// dropped on a row flashes that device.

#include "GuiTestMain.h"
#include "MainWindowLab.h"
#include "MessageHandler.h"
#include "RunningTools.h"
#include "Screenshots.h"
#include "ScriptedInteraction.h"
#include "StartStopPushButton.h"

#include <QDialogButtonBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>

using namespace MainWindowTest;

class TestMainWindowFlows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void devicesGetRowsAndFlashAll();
    void rowStartFlashesOneAndStopStops();
    void zipDroppedOnARowFlashesThatDevice_data();
    void zipDroppedOnARowFlashesThatDevice();

private:
    std::unique_ptr<ScriptedInteraction> user;
    TestFolder folder;
    LocalFlashFiles archives;
};

void TestMainWindowFlows::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Brannox"));
    QCoreApplication::setApplicationVersion(QStringLiteral("4.4.4"));
    FlashDevice::registerMetaTypes();
    QVERIFY2(archives.rememberRealSevenZip(), "7z (p7zip-full) is needed");
}

void TestMainWindowFlows::init()
{
    user = std::make_unique<ScriptedInteraction>();
    QVERIFY(folder.renew());
    QVERIFY(archives.renew());
}

void TestMainWindowFlows::cleanup()
{
    user.reset();
    MessageHandler::instance()->setTextEdit(nullptr);
}

void TestMainWindowFlows::devicesGetRowsAndFlashAll()
{
    Lab lab;
    QVERIFY(lab.startWithTwoPhones());
    MainWindow& window = *lab.window;
    QTRY_COMPARE_WITH_TIMEOUT(visibleRows(window), 2, 30000);
    // The provisioning panel follows the same scan.
    const QList<ProvisionWidget::DevicePair> bothInAndroid{{"RHB7N18", DEVICE_STATE_ANDROID},
                                                           {"RHB7N19", DEVICE_STATE_ANDROID}};
    QTRY_COMPARE_WITH_TIMEOUT(provisionDevices(window), bothInAndroid, 30000);
    QVERIFY(loadFile(window, folder.fastbootFile()));
    QTRY_VERIFY_WITH_TIMEOUT(window.form()->startFlashingMain->isEnabled(), 30000);
    // The image writes wait until the flashing window has been looked at.
    const QString release = folder.path(QStringLiteral("release-system-flash"));
    lab.devices.fault(QStringLiteral("*"), QJsonObject{{"on", "fastboot flash system"}, {"do", "hold"}, {"until", release}});

    QSignalSpy finished(lab.manager, &FlashManager::flash_finished);
    user->clickButtonText(QStringLiteral("Yes"));
    window.form()->startFlashingMain->click();
    QCOMPARE(user->questions().size(), 1);
    QCOMPARE(user->questions().at(0).text, QStringLiteral("Are you sure to flash all devices ?"));
    // The button follows the engine: "Stop" once the flashes run.
    QTRY_VERIFY_WITH_TIMEOUT(lab.manager->isFlashInProgress(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(window.form()->startFlashingMain->text(), QStringLiteral("Stop"), 30000);
    saveScreenshot(&window, screenshotName(QStringLiteral("mainwindow-flashing")));
    writeTestFile(release, QByteArray());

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

void TestMainWindowFlows::rowStartFlashesOneAndStopStops()
{
    Lab lab;
    // Its image write runs until the flash is stopped.
    QJsonObject held = phone(QStringLiteral("RHB7N18"), 2);
    held.insert(QStringLiteral("faults"), QJsonArray{QJsonObject{{"on", "fastboot flash system"}, {"do", "hang"}}});
    QVERIFY(lab.startWithTwoPhones(held));
    MainWindow& window = *lab.window;
    QTRY_COMPARE_WITH_TIMEOUT(visibleRows(window), 2, 30000);
    QVERIFY(loadFile(window, folder.fastbootFile()));

    // The row's own Start: only that device flashes.
    QPhoneWidget* row = rowWithSerial(window, "RHB7N18");
    QSignalSpy started(&window, &MainWindow::start_flash);
    emit row->start_flash(row->getDevice(), QString());
    QCOMPARE(window.form()->startFlashingMain->text(), QStringLiteral("Stop"));
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 30000);
    QCOMPARE(started.at(0).at(0).value<FlashDevicePtr>()->getOsSerial(), QStringLiteral("RHB7N18"));
    // Past its firmware and reboot, at the image write that waits for the stop.
    QVERIFY(RunningTools::waitFor(lab.devices, QStringLiteral("fastboot"), QStringLiteral("flash system"), FLOW_LIMIT_MS) > 0);
    QVERIFY(lab.manager->isFlashInProgress());
    QTRY_COMPARE_WITH_TIMEOUT(window.form()->startFlashingMain->text(), QStringLiteral("Stop"), 30000);

    // Closing while it runs asks; "No" keeps it running.
    user->clickButton(QMessageBox::No);
    QVERIFY(!window.close());
    QCOMPARE(user->questions().last().text, QStringLiteral("One or more devices are flashing.\nDo you want to quit anyway?"));
    QVERIFY(lab.manager->isFlashInProgress());

    // The global Stop ends it.
    QSignalSpy finished(lab.manager, &FlashManager::flash_finished);
    window.form()->startFlashingMain->click();
    QTRY_VERIFY_WITH_TIMEOUT(!lab.manager->isFlashInProgress(), FLOW_LIMIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(window.form()->startFlashingMain->text(), QStringLiteral("Start to flash"), 30000);
}

void TestMainWindowFlows::zipDroppedOnARowFlashesThatDevice_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("Start to flash") << true;
    QTest::newRow("Cancel") << false;
}

// A build dropped on a row asks, through the one-device dialog, to flash
// that device with it; Start in the dialog flashes only that device, Cancel
// nothing. While the dialog only asks, nothing runs: the global button
// stays "Start to flash".
void TestMainWindowFlows::zipDroppedOnARowFlashesThatDevice()
{
    QFETCH(bool, accept);
    Lab lab;
    QVERIFY(lab.startWithTwoPhones());
    MainWindow& window = *lab.window;
    QTRY_COMPARE_WITH_TIMEOUT(visibleRows(window), 2, 30000);
    const QString zip = archives.writeZip(QStringLiteral("build.zip"), {{"flash.xml", LocalFlashFiles::xml()}});
    QVERIFY(!zip.isEmpty());

    bool loaded = false;
    QString buttonWhileAsking;
    user->answer([&](QDialog& dialog) {
        buttonWhileAsking = window.form()->startFlashingMain->text();
        // Shown as exec() shows it; Start is offered once its file is loaded.
        dialog.show();
        auto* start = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Yes);
        loaded = QTest::qWaitFor([start] { return start->isEnabled(); }, 30000);
        return int(loaded && accept ? QDialog::Accepted : QDialog::Rejected);
    });
    QSignalSpy started(&window, &MainWindow::start_flash);
    QSignalSpy finished(lab.manager, &FlashManager::flash_finished);
    QPhoneWidget* row = rowWithSerial(window, "RHB7N18");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(zip)});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(row, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(row, &drop);
    QCOMPARE(window.form()->startFlashingMain->text(), QStringLiteral("Start to flash"));

    QTRY_COMPARE_WITH_TIMEOUT(user->questions().size(), 1, 30000);
    QCOMPARE(user->questions().at(0).kind, QStringLiteral("FlashBasicDialog"));
    QVERIFY(loaded);
    QCOMPARE(buttonWhileAsking, QStringLiteral("Start to flash"));
    if (!accept) {
        QCoreApplication::processEvents();
        QCOMPARE(started.size(), 0);
        QCOMPARE(window.form()->startFlashingMain->text(), QStringLiteral("Start to flash"));
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 30000);
    const FlashDevicePtr device = started.at(0).at(0).value<FlashDevicePtr>();
    QCOMPARE(device->getOsSerial(), QStringLiteral("RHB7N18"));
    QVERIFY(device->getFlashFile());
    QVERIFY(device->getFlashFile()->isValid());
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, FLOW_LIMIT_MS);
    QCOMPARE(finished.at(0).at(2).toInt(), int(FlashManager::ResultSuccess));
    QCOMPARE(started.size(), 1);
}

BNX_GUI_TEST_MAIN(TestMainWindowFlows)
#include "tst_mainwindow_flows.moc"
