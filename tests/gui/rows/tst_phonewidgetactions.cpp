// The device row's actions beyond Start and Stop: its context menu, the
// defaults it gives the backup dialog, flash files dropped on it, the busy
// dialog's event filter and the crash-event check.

#include "DialogBackup.h"
#include "DialogRestore.h"
#include "FlashBasicDialog.h"
#include "GuiTestMain.h"
#include "LogCapture.h"
#include "QPhoneWidget.h"
#include "ScriptedInteraction.h"
#include "TestDevices.h"

#include "DeviceLab.h"
#include "FlashDeviceThreadWorker.h"
#include "Utils.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <functional>

namespace {

constexpr int LONG_WAIT_MS = 30000;
const QString SERIAL = QStringLiteral("RHB7N18");

// Every test device sits on USB port 0/2/3, which is why the expected warnings begin with "Port
// 0/2/3:". Status and serial default to main OS and SERIAL, and the battery is fixed at 50.
FlashDevicePtr phone(int status = FlashDevice::MOS_STATUS, const QString& serial = SERIAL)
{
    return TestDevice(usbPort({0, 2, 3})).android(status, serial).battery(50).build();
}

// Once the row's menu is up: hands it to the check, then triggers the
// named entry (or just closes the menu for an empty name).
void onMenu(const std::function<void(QMenu*)>& check, const QString& entry)
{
    // The timer is started before showContextMenu is invoked and polls every 10 ms for an active
    // popup, so the check runs while the menu is open. The tests read their results only after
    // invokeMethod returns, so the menu must still be up inside that call. On the first tick that
    // finds a QMenu, the timer stops and schedules its own deletion, so the check runs once.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, check, entry] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        timer->stop();
        timer->deleteLater();
        check(menu);
        QAction* chosen = nullptr;
        // If several actions share the text, the last one wins. An empty entry matches nothing, so
        // the menu is only closed.
        for (QAction* action : menu->actions())
            if (action->text() == entry)
                chosen = action;
        // The menu is closed before the action fires, so whatever the entry opens, a dialog or a
        // warning, runs with no popup active.
        menu->close();
        if (chosen)
            chosen->trigger();
    });
    timer->start();
}

// Each path becomes a local file URL, in order. The caller owns the returned object, and the tests
// hold it in a unique_ptr that outlives the events pointing at it.
QMimeData* urls(const QStringList& paths)
{
    auto* data = new QMimeData;
    QList<QUrl> list;
    for (const QString& path : paths)
        list << QUrl::fromLocalFile(path);
    data->setUrls(list);
    return data;
}

} // namespace

class TestPhoneWidgetActions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Brannox")); }

    void menuEntriesAndState_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("flashing");
        QTest::addColumn<bool>("disconnected");
        QTest::addColumn<bool>("enabled");
        // The menu is enabled only for a connected device in main or provisioning OS that is not
        // flashing. Charging OS, an ongoing flash or a disconnected type each disable it.
        QTest::newRow("main OS") << int(FlashDevice::MOS_STATUS) << false << false << true;
        QTest::newRow("provisioning OS") << int(FlashDevice::POS_STATUS) << false << false << true;
        QTest::newRow("charging OS") << int(FlashDevice::COS_STATUS) << false << false << false;
        QTest::newRow("flashing") << int(FlashDevice::MOS_STATUS) << true << false << false;
        QTest::newRow("disconnected") << int(FlashDevice::MOS_STATUS) << false << true << false;
    }
    void menuEntriesAndState()
    {
        QFETCH(int, status);
        QFETCH(bool, flashing);
        QFETCH(bool, disconnected);
        QFETCH(bool, enabled);
        FlashDevicePtr device = phone(status);
        if (flashing)
            device->setFlashState(FlashDevice::OS_FLASHING);
        if (disconnected)
            device->setType(FlashDevice::Disconnected);
        QPhoneWidget row(nullptr, device);
        QStringList entries;
        // Starts as the opposite of the expected value, so the comparison fails if the check never
        // ran.
        bool menuEnabled = !enabled;
        onMenu(
            [&](QMenu* menu) {
                for (QAction* action : menu->actions()) {
                    entries << action->text();
                    // No menu entry may carry a keyboard shortcut.
                    QVERIFY(action->shortcut().isEmpty());
                }
                menuEnabled = menu->isEnabled();
            },
            QString());
        QVERIFY(QMetaObject::invokeMethod(&row, "showContextMenu", Q_ARG(QPoint, QPoint())));
        QCOMPARE(entries, QStringList({"Backup", "Restore", "Update battery info"}));
        QCOMPARE(menuEnabled, enabled);
    }

    void menuEntriesOutsideMainOs()
    {
        // Provisioning OS: backup and restore only warn; the battery is read through fastboot.
        FlashDevicePtr device = TestDevice(usbPort({0, 2, 3})).android(FlashDevice::POS_STATUS, SERIAL).battery(33).busy().build();
        QPhoneWidget row(nullptr, device);
        ScriptedInteraction user;
        LogCapture log;
        // One menu is opened per entry and that entry is triggered, so the three warnings come in
        // menu order.
        for (const QString& entry : {QStringLiteral("Backup"), QStringLiteral("Restore"),
                                     QStringLiteral("Update battery info")}) {
            onMenu([](QMenu*) {}, entry);
            QVERIFY(QMetaObject::invokeMethod(&row, "showContextMenu", Q_ARG(QPoint, QPoint())));
        }
        QCOMPARE(log.texts(WARNING), QStringList({"Port 0/2/3: The device must be in MOS to backup it",
                                                  "Port 0/2/3: The device must be in MOS to restore it",
                                                  "Port 0/2/3: Cannot update battery info, device is busy, please retry later"}));
        // Outside main OS, none of the three entries asks the user anything; they only log.
        QVERIFY(user.questions().isEmpty());
    }

    void backupDefaultsComeFromSerialAndDate_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("namePart");
        QTest::newRow("plain") << SERIAL << SERIAL;
        // Slashes in the serial become underscores while dots stay, so "../x/SN1" gives ".._x_SN1"
        // and the serial adds no directory level to the default paths.
        QTest::newRow("slash and dots") << "../x/SN1" << ".._x_SN1";
    }
    void backupDefaultsComeFromSerialAndDate()
    {
        QFETCH(QString, serial);
        QFETCH(QString, namePart);
        QPhoneWidget row(nullptr, phone(FlashDevice::MOS_STATUS, serial));
        ScriptedInteraction user;
        QStringList files;
        QStringList folders;
        QList<QDialog*> dialogs;
        const auto capture = [&](QDialog& dialog) {
            dialogs << &dialog;
            files << dialog.findChild<QLineEdit*>("lineEdit_filename")->text();
            folders << dialog.findChild<QLineEdit*>("lineEdit_factorypath")->text();
            // Typing a name before rejecting tests the next opening: the second captured file name
            // must again be the default, not "typed.ab".
            dialog.findChild<QLineEdit*>("lineEdit_filename")->setText("typed.ab");
            return int(QDialog::Rejected);
        };
        user.answer(capture);
        user.answer(capture);
        QVERIFY(QMetaObject::invokeMethod(&row, "backupDevice"));
        QVERIFY(QMetaObject::invokeMethod(&row, "backupDevice"));
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        const QString date = QDate::currentDate().toString("dd.MM.yyyy");
        // Traced for the second row, the file is Documents + "/backup_.._x_SN1_" + date + ".ab"
        // and the folder is Documents + "/factory_.._x_SN1_" + date. The date is a two-digit day,
        // a two-digit month and a four-digit year joined by dots.
        QCOMPARE(files, QStringList(2, documents + "/backup_" + namePart + "_" + date + ".ab"));
        QCOMPARE(folders, QStringList(2, documents + "/factory_" + namePart + "_" + date));
        QCOMPARE(user.questions().at(0).kind, QStringLiteral("DialogBackup"));
        QCOMPARE(user.questions().at(0).title, QStringLiteral("Device backup"));
        // One dialog for the row's life; its earlier text is replaced.
        QCOMPARE(dialogs.size(), 2);
        QCOMPARE(dialogs.at(0), dialogs.at(1));
    }

    void restoreOpensTheRestoreDialog()
    {
        QPhoneWidget row(nullptr, phone());
        ScriptedInteraction user;
        QVERIFY(QMetaObject::invokeMethod(&row, "restoreDevice"));
        QCOMPARE(user.questions().size(), 1);
        QCOMPARE(user.questions().at(0).kind, QStringLiteral("DialogRestore"));
        QCOMPARE(user.questions().at(0).title, QStringLiteral("Restore device"));
    }

    void droppedFiles_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("flashFile");
        // Only the first URL counts, and its suffix must be exactly ".zip" or ".xml" in lower
        // case. "FLASH.ZIP", or a first entry that is not a flash file, is refused even if a later
        // one qualifies.
        QTest::newRow("zip") << QStringList("/tmp/build/flash.zip") << "/tmp/build/flash.zip";
        QTest::newRow("xml") << QStringList("/tmp/build/flash.xml") << "/tmp/build/flash.xml";
        QTest::newRow("ZIP in capitals") << QStringList("/tmp/build/FLASH.ZIP") << "";
        QTest::newRow("other file") << QStringList("/tmp/build/notes.txt") << "";
        QTest::newRow("first of several") << QStringList({"/tmp/a.xml", "/tmp/b.zip"}) << "/tmp/a.xml";
        QTest::newRow("first is not a flash file") << QStringList({"/tmp/a.txt", "/tmp/b.zip"}) << "";
    }
    void droppedFiles()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, flashFile);
        FlashDevicePtr device = phone();
        QPhoneWidget row(nullptr, device);
        QSignalSpy started(&row, &QPhoneWidget::start_flash);
        std::unique_ptr<QMimeData> data(urls(paths));
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        // The event starts ignored, so isAccepted afterwards reflects only what the row decided.
        enter.ignore();
        QApplication::sendEvent(&row, &enter);
        QCOMPARE(enter.isAccepted(), !flashFile.isEmpty());
        // The drop is sent even after a refused enter; the row must then emit nothing.
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&row, &drop);
        QCOMPARE(started.count(), flashFile.isEmpty() ? 0 : 1);
        if (!flashFile.isEmpty()) {
            // start_flash carries the row's own device and the first dropped path unchanged.
            QCOMPARE(started.at(0).at(0).value<QSharedPointer<FlashDevice>>(), device);
            QCOMPARE(started.at(0).at(1).toString(), flashFile);
        }
        // Null mime data yields no flash file.
        QVERIFY(QPhoneWidget::droppedFlashFile(nullptr).isEmpty());
    }

    // As the main window answers a drop: the one-device dialog with the file.
    void droppedZipOpensTheOneDeviceDialog()
    {
        FlashDevicePtr device = phone();
        QPhoneWidget row(nullptr, device);
        ScriptedInteraction user;
        QString shownFile;
        user.answer([&](QDialog& dialog) {
            shownFile = dialog.property("flashFile").toString();
            return int(QDialog::Rejected);
        });
        // Stands in for the main window's handler: a one-device flash dialog for the signalled
        // device and path, shown through the current UserInteraction so the scripted answer runs
        // in its place.
        connect(&row, &QPhoneWidget::start_flash, this, [](QSharedPointer<FlashDevice> d, QString path) {
            FlashBasicDialog dialog(nullptr, d, path, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
            dialog.setProperty("flashFile", path);
            UserInteraction::current().exec(dialog);
        });
        QSignalSpy started(&row, &QPhoneWidget::start_flash);
        // The path need not exist; the row decides by the name alone, and the dialog still opens
        // with it.
        std::unique_ptr<QMimeData> data(urls({"/tmp/no-such-build/flash.zip"}));
        // A drop arrives after the drag has entered the row.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&row, &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&row, &drop);
        QCOMPARE(started.count(), 1);
        QCOMPARE(user.questions().size(), 1);
        QCOMPARE(user.questions().at(0).kind, QStringLiteral("FlashBasicDialog"));
        QCOMPARE(shownFile, QStringLiteral("/tmp/no-such-build/flash.zip"));
    }

    void busyDialogIgnoresKeysAndClosing()
    {
        QPhoneWidget row(nullptr, phone());
        QDialog busy;
        // With the row as its event filter, the dialog ignores Escape, and close() returns false
        // because the close is refused, so it stays visible.
        busy.installEventFilter(&row);
        busy.show();
        QTest::keyClick(&busy, Qt::Key_Escape);
        QVERIFY(busy.isVisible());
        QVERIFY(!busy.close());
        QVERIFY(busy.isVisible());
        // Other events pass through because the filter returns false for them. Any key press, not
        // just Escape, is swallowed.
        QEvent other(QEvent::WindowTitleChange);
        QVERIFY(!row.eventFilter(&busy, &other));
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
        QVERIFY(row.eventFilter(&busy, &key));
        busy.removeEventFilter(&row);
    }

    void crashEventCheckOutsideMainOs()
    {
        // In provisioning OS the check does not run; one message box asks for a reboot into main
        // OS.
        QPhoneWidget row(nullptr, phone(FlashDevice::POS_STATUS));
        ScriptedInteraction user;
        QVERIFY(QMetaObject::invokeMethod(&row, "checkPhoneLogs"));
        QCOMPARE(user.questions().size(), 1);
        QCOMPARE(user.questions().at(0).kind, QStringLiteral("QMessageBox"));
        QCOMPARE(user.questions().at(0).text,
                 QStringLiteral("Please reboot your board in Main OS and wait for Android SN value to be displayed"));
    }

    void crashEventCheck_data()
    {
        QTest::addColumn<QString>("events");
        QTest::addColumn<QString>("message");
        // Each events string is what the fake device prints for the faultrec command, and message
        // is what the row then shows. Text that is not JSON gets the fixed malformed message.
        QTest::newRow("all uploaded") << R"({"uploaded": 1, "logsuploaded": 1, "crashdir": "/data/x"})"
                                      << "All event logs are uploaded.";
        QTest::newRow("not uploaded") << R"({"uploaded": 0, "logsuploaded": 0, "crashdir": "/data/x"})"
                                      << "Some event logs are not yet uploaded.";
        QTest::newRow("malformed") << "garbage" << "The crash retreived are not well formated";
    }
    void crashEventCheck()
    {
        QFETCH(QString, events);
        DeviceLab lab;
        lab.addDevice("phone", "android",
                      {{"serial", SERIAL}, {"shell", QJsonObject{{"faultrec getevent --full -j", events + "\n"}}}});
        // adb is redirected to the lab's program, so the row's check talks to the fake device.
        QVERIFY(Utils::setAdbPath(DeviceLab::adbPath()));
        QPhoneWidget row(nullptr, phone());
        ScriptedInteraction user;
        QString busyText;
        // Parented to the test object so it is freed even if the busy widget never appears. It
        // polls for the visible "pendingEventsCheck" widget while checkPhoneLogs runs and copies
        // its label text, which names the serial.
        auto* timer = new QTimer(this);
        timer->setInterval(10);
        connect(timer, &QTimer::timeout, timer, [timer, &busyText] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "pendingEventsCheck" && w->isVisible()) {
                    busyText = w->findChild<QLabel*>()->text();
                    timer->deleteLater();
                    timer->stop();
                }
        });
        timer->start();
        QVERIFY(QMetaObject::invokeMethod(&row, "checkPhoneLogs"));
        QCOMPARE(busyText, QStringLiteral("Checking pending events on 'RHB7N18'"));
        QCOMPARE(user.questions().size(), 1);
        QTEST(user.questions().at(0).text, "message");
    }

    void rowDeletedDuringTheCrashEventCheck()
    {
        DeviceLab lab;
        lab.addDevice("phone", "android", {{"serial", SERIAL}});
        // Delaying the faultrec command by 500 ms keeps the busy widget up long enough for the
        // timer to find it.
        lab.fault("phone", R"({"on": "adb shell faultrec*", "do": "delay", "ms": 500})");
        QVERIFY(Utils::setAdbPath(DeviceLab::adbPath()));
        QPointer<QPhoneWidget> row = new QPhoneWidget(nullptr, phone());
        ScriptedInteraction user;
        auto* timer = new QTimer(this);
        timer->setInterval(10);
        // The QPointer is captured by value so the lambda can delete the row and the test can then
        // see the pointer become null.
        connect(timer, &QTimer::timeout, timer, [timer, row] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "pendingEventsCheck" && w->isVisible()) {
                    timer->stop();
                    timer->deleteLater();
                    delete row.data(); // a top-level widget too: the list is stale now
                    return;
                }
        });
        timer->start();
        QVERIFY(QMetaObject::invokeMethod(row.data(), "checkPhoneLogs"));
        // The check must cope with its row being deleted mid-run: the row is gone and no message
        // box follows.
        QVERIFY(row.isNull());
        QVERIFY(user.questions().isEmpty());
    }
};

BNX_GUI_TEST_MAIN(TestPhoneWidgetActions)
#include "tst_phonewidgetactions.moc"
