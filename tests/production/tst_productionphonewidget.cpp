// bnxprod's device row, offscreen, fed by real FlashDevice objects: reset
// and title, progress, the four result looks with the serial in front of a
// failure, the Stop menu, and what makes a row free.

#include "AccessibleControls.h"
#include "GuiTestMain.h"
#include "TestDevices.h"

#include "ProductionPhoneWidget.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <QMenu>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>

#include <memory>

using bnxprod::QPhoneWidget;

namespace {

// Looks up a QLabel child of the row by object name and returns its text. The name must be one of
// the row's labels ("title" or "status" in these tests), because the result of findChild is used
// without a check.
QString text(const QPhoneWidget& row, const char* name)
{
    return row.findChild<QLabel*>(QLatin1String(name))->text();
}

QProgressBar* bar(const QPhoneWidget& row)
{
    return row.findChild<QProgressBar*>(QStringLiteral("progressBar"));
}

// Reads the colour name from the bar's chunk rule. For a style sheet containing "chunk:horizontal
// {background-color: lime;}" it returns "lime". The pattern takes only lowercase letters, so a
// sheet without this exact rule gives an empty string.
QString chunk(const QPhoneWidget& row)
{
    static const QRegularExpression colour(QStringLiteral("chunk:horizontal \\{background-color: ([a-z]+);\\}"));
    return colour.match(bar(row)->styleSheet()).captured(1);
}

// A device at 0/2/3 in a flash state, with optional serials.
FlashDevicePtr device(int state, const QString& socSerial = QString(), const QString& osSerial = QString())
{
    // Every device sits at port 0/2/3, so the expected titles and accessible names below all start
    // with "0/2/3". The OS serial is passed even when it is empty.
    TestDevice made(usbPort({0, 2, 3}));
    made.android(FlashDevice::POS_STATUS, osSerial);
    // The SoC serial is set only when one is given, so most tests run against a board that has
    // none.
    if (!socSerial.isEmpty())
        made.socSerial(socSerial);
    return made.flashState(state).build();
}

// Counts the style changes a widget goes through (each new style sheet
// repolishes it).
class StyleChanges : public QObject
{
public:
    // Installing the filter on the watched widget is the only setup. Qt drops the filter when this
    // object is destroyed, so a stack instance may die before the widget.
    explicit StyleChanges(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::StyleChange)
            ++count;
        // Returning false lets every event reach the widget, so counting does not change how the
        // bar is drawn.
        return false;
    }
};

} // namespace

class TestProductionPhoneWidget : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void freshRowFromTheForm();
    void bindingResetsAndShows();
    void progress_data();
    void progress();
    void results_data();
    void results();
    void progressAfterAResult_data();
    void progressAfterAResult();
    void progressKeepsTheStyleSheet();
    void barsLineUp();
    void rebindKeepsTheLastSerials();
    void textsStayPlain();
    void stopMenu_data();
    void stopMenu();
    void statusLabelOpensNoMenu();
    void rebindClosesAnOpenMenu();
    void freeRows_data();
    void freeRows();
    void withoutDeviceNothingChanges();

private:
    // The row is a child of this parent, so resetting the parent in cleanup deletes the row too.
    // The raw pointer is then cleared so no test sees a stale row.
    std::unique_ptr<QWidget> parent;
    QPhoneWidget* row = nullptr;
};

// Each test function gets a new row that is shown, so visibility checks such as isVisible on the
// bar mean something.
void TestProductionPhoneWidget::init()
{
    parent = std::make_unique<QWidget>();
    row = new QPhoneWidget(parent.get());
    parent->resize(900, 60);
    parent->show();
}

void TestProductionPhoneWidget::cleanup()
{
    parent.reset();
    row = nullptr;
}

// Before any device is bound, the row shows the form's placeholder values: "TextLabel", "msg", a
// bar at 24 with a fixed 200x30 size, and a blue chunk. With no device it also counts as free.
void TestProductionPhoneWidget::freshRowFromTheForm()
{
    QCOMPARE(row->objectName(), QStringLiteral("QPhoneWidget"));
    QCOMPARE(text(*row, "title"), QStringLiteral("TextLabel"));
    QCOMPARE(text(*row, "status"), QStringLiteral("msg"));
    QCOMPARE(bar(*row)->value(), 24);
    QCOMPARE(bar(*row)->size(), QSize(200, 30));
    QCOMPARE(row->maximumHeight(), 42);
    QCOMPARE(chunk(*row), QStringLiteral("deepskyblue"));
    QVERIFY(!row->getDevice());
    QVERIFY(row->isFree());
    QVERIFY(!bar(*row)->accessibleName().isEmpty());
    QVERIFY(!row->accessibleName().isEmpty());
}

void TestProductionPhoneWidget::bindingResetsAndShows()
{
    // Hiding the row first proves that binding a device is what shows it.
    row->hide();
    const FlashDevicePtr phone = device(FlashDevice::NEW_DEVICE_DETECTED);
    row->set_device(phone);
    QVERIFY(!row->isHidden());
    QCOMPARE(row->getDevice(), phone);
    // On binding, the title is the port text plus ": " and is not padded. The status is cleared
    // and the bar goes back to 0 of 100.
    QCOMPARE(text(*row, "title"), QStringLiteral("0/2/3: "));
    QCOMPARE(text(*row, "status"), QString());
    QCOMPARE(bar(*row)->value(), 0);
    QCOMPARE(bar(*row)->maximum(), 100);
    QCOMPARE(row->accessibleName(), QStringLiteral("Device on port 0/2/3"));
}

// Expected values are truncated percentages: 3 of 7 is 42.86, shown as 42. In the last row
// 2000000000 * 100 exceeds the range of int, so the expected 95 holds only if the percentage is
// not computed as step * 100 in int.
void TestProductionPhoneWidget::progress_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("status");
    QTest::newRow("3 of 7") << 3 << 7 << 42 << "Flashing OS";
    QTest::newRow("all") << 7 << 7 << 100 << "Flashing OS";
    // With a total of 0, the bar, status and title keep what binding left: 0, empty and unpadded.
    QTest::newRow("total 0 changes nothing") << 3 << 0 << 0 << "";
    QTest::newRow("big numbers") << 2000000000 << 2100000000 << 95 << "Flashing OS";
}

void TestProductionPhoneWidget::progress()
{
    QFETCH(int, step);
    QFETCH(int, total);
    QFETCH(int, value);
    QFETCH(QString, status);
    // A fresh device each row means the reset values from binding are the baseline that a total of
    // 0 leaves untouched.
    row->set_device(device(FlashDevice::OS_FLASHING));
    row->do_update_phone_widget(step, total, QStringLiteral("Flashing OS"));
    QCOMPARE(bar(*row)->value(), value);
    QCOMPARE(text(*row, "status"), status);
    // After the first report the title is padded to 20 characters.
    QCOMPARE(text(*row, "title"), total ? QStringLiteral("0/2/3: ").leftJustified(20) : QStringLiteral("0/2/3: "));
    // While flashing, progress never changes the chunk from the default deepskyblue.
    QCOMPARE(chunk(*row), QStringLiteral("deepskyblue"));
}

// In these rows, failure 0 goes with a stop or a success, 1 with the firmware failure, 2 with the
// OS failure and 3 with the invalid state. The device's flash state decides which serial, if any,
// goes in front of the status.
void TestProductionPhoneWidget::results_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("message");
    // What the log told of the failure (the window passes it on).
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<int>("value");
    // Besides its colour, the bar says how the flash ended; a screen reader
    // hears it as the bar's name, and the row's description says why.
    QTest::addColumn<QString>("barText");
    QTest::addColumn<QString>("heard");
    QTest::addColumn<QString>("description");
    // A stop draws orange and keeps the bar at the 42 reached by the 3-of-7 report in results().
    QTest::newRow("stopped keeps the value") << int(FlashDevice::NEW_DEVICE_DETECTED) << 0 << "Flash stopped" << ""
                                             << "Flash stopped" << "orange" << 42 << "Stopped at 42%"
                                             << "Stopped at 42%" << "Flash stopped";
    // A flashed board names its OS serial too, so the operator can match
    // the row to the board in hand.
    QTest::newRow("success fills the bar") << int(FlashDevice::BOARD_FLASHED) << 0 << "Flash success" << ""
                                           << "ABC123 : Flash success" << "lime" << 100 << "100%" << "Flash success"
                                           << "Flash success";
    // An OS failure says only which command failed: the bar says "Failed",
    // the description what the tool answered.
    QTest::newRow("OS failure with the OS serial")
        << int(FlashDevice::OS_FLASH_FAILURE) << 2 << "fastboot flash system system.img" << "flash write failure"
        << "ABC123 : fastboot flash system system.img" << "red" << 42 << "Failed at 42%" << "Failed at 42%"
        << "flash write failure";
    // A firmware failure puts the SoC serial SOC9 in front of the message, not the OS serial.
    QTest::newRow("firmware failure with the SoC serial")
        << int(FlashDevice::IFWI_FLASH_FAILURE) << 1 << "IFWI failed" << "" << "SOC9 : IFWI failed" << "red" << 42
        << "Failed at 42%" << "Failed at 42%" << "IFWI failed";
    // Both serials exist here, yet none is shown, because the state is NEW_DEVICE_DETECTED.
    QTest::newRow("invalid state without serial") << int(FlashDevice::NEW_DEVICE_DETECTED) << 3
                                                  << "Invalid device state" << "" << "Invalid device state" << "red"
                                                  << 42 << "Failed at 42%" << "Failed at 42%" << "Invalid device state";
    // The OS serial is named from a failed OS flash on (state 8 and above),
    // not for a board whose OS stage is done but whose flash has not ended.
    // A stop is no failure: no reason of the log is told.
    QTest::newRow("OS flashed, stopped before its end")
        << int(FlashDevice::OS_FLASHED) << 0 << "Flash stopped" << "Retry IFW Flashing" << "Flash stopped" << "orange"
        << 42 << "Stopped at 42%" << "Stopped at 42%" << "Flash stopped";
}

void TestProductionPhoneWidget::results()
{
    QFETCH(int, state);
    QFETCH(int, failure);
    QFETCH(QString, message);
    QFETCH(QString, reason);
    QFETCH(QString, status);
    QFETCH(QString, colour);
    QFETCH(int, value);
    QFETCH(QString, barText);
    QFETCH(QString, heard);
    QFETCH(QString, description);
    // Both serials are given, so each row shows which one the row picks for its state.
    const FlashDevicePtr phone = device(FlashDevice::OS_FLASHING, QStringLiteral("SOC9"), QStringLiteral("ABC123"));
    row->set_device(phone);
    // 3 of 7 sets the bar to 42, which is the value the stopped and failed rows expect to keep.
    row->do_update_phone_widget(3, 7, QStringLiteral("Flashing OS"));
    // The state is changed after the progress report and before do_status, because do_status reads
    // the device's state at that moment to choose the look and the serial.
    phone->setFlashState(state);
    // The reason is set for every row, but it reaches the description only in the OS-failure row;
    // stops and other rows describe themselves with their message.
    row->setFailureReason(reason);
    row->do_status(failure, message);
    QCOMPARE(text(*row, "status"), status);
    QCOMPARE(chunk(*row), colour);
    QCOMPARE(bar(*row)->value(), value);
    QCOMPARE(bar(*row)->text(), barText);
    QVERIFY(bar(*row)->isVisible());
    QCOMPARE(AccessibleControls::name(bar(*row)), heard);
    QCOMPARE(AccessibleControls::description(row), description);
    // A new flash of the port starts without the last one's result.
    row->do_reset_phone_widget();
    QCOMPARE(AccessibleControls::name(bar(*row)), QStringLiteral("0%"));
    QCOMPARE(AccessibleControls::description(row), QString());
}

// The row is first put into a result look and then given a new 5-of-7 report. 5 * 100 / 7 is 71.4,
// shown as 71.
void TestProductionPhoneWidget::progressAfterAResult_data()
{
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("barText");
    // The device flashes again: the bar runs again.
    QTest::newRow("after a failure, flashing") << 2 << "Flash failure" << int(FlashDevice::OS_FLASHING)
                                               << "deepskyblue" << "71%";
    QTest::newRow("after a stop, flashing") << 0 << "Flash stopped" << int(FlashDevice::IFWI_FLASHING)
                                            << "deepskyblue" << "71%";
    QTest::newRow("after a success, flashing") << 0 << "Flash success" << int(FlashDevice::OS_FLASHING)
                                               << "deepskyblue" << "71%";
    // A late report of an ended flash leaves the result's look.
    QTest::newRow("after a failure, not flashing") << 2 << "Flash failure" << int(FlashDevice::OS_FLASH_FAILURE)
                                                   << "red" << "Failed at 71%";
}

void TestProductionPhoneWidget::progressAfterAResult()
{
    QFETCH(int, failure);
    QFETCH(QString, message);
    QFETCH(int, state);
    QFETCH(QString, colour);
    QFETCH(QString, barText);
    // The device starts flashing so the first report is ordinary progress.
    const FlashDevicePtr phone = device(FlashDevice::OS_FLASHING);
    row->set_device(phone);
    row->do_update_phone_widget(3, 7, QStringLiteral("Flashing OS"));
    // With OS_FLASH_FAILURE as the state, do_status below leaves the default colour for every
    // row's failure code, including 0 with "Flash stopped" or "Flash success".
    phone->setFlashState(FlashDevice::OS_FLASH_FAILURE);
    row->do_status(failure, message);
    QVERIFY(chunk(*row) != QStringLiteral("deepskyblue"));
    // The state at the time of the later report decides the look. A flashing state brings back
    // deepskyblue and plain "71%". OS_FLASH_FAILURE keeps red, with the bar text "Failed at 71%".
    phone->setFlashState(state);
    row->do_update_phone_widget(5, 7, QStringLiteral("again"));
    QCOMPARE(chunk(*row), colour);
    QCOMPARE(bar(*row)->text(), barText);
    QCOMPARE(AccessibleControls::name(bar(*row)), barText);
}

// Progress comes many times a second per row: the bar's style sheet is set
// only when it changes.
void TestProductionPhoneWidget::progressKeepsTheStyleSheet()
{
    // The counter is attached after set_device, so the style changes caused by binding are not
    // counted. Only the ten reports and the final result are measured.
    const FlashDevicePtr phone = device(FlashDevice::OS_FLASHING);
    row->set_device(phone);
    StyleChanges changes(bar(*row));
    for (int step = 1; step <= 10; ++step)
        row->do_update_phone_widget(step, 10, QStringLiteral("Flashing OS"));
    QCOMPARE(changes.count, 0);
    phone->setFlashState(FlashDevice::BOARD_FLASHED);
    row->do_status(0, QStringLiteral("Flash success"));
    // A single change for the success proves that the result sets the sheet once, turning the
    // chunk lime.
    QCOMPARE(changes.count, 1);
    QCOMPARE(chunk(*row), QStringLiteral("lime"));
}

// Rows of one column: the bars start at the same place whatever the ports'
// lengths and whether a title is padded yet (after the first progress) or
// not.
void TestProductionPhoneWidget::barsLineUp()
{
    // The column lives on the stack, and the rows created as its children are deleted with it.
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    QList<QPhoneWidget*> rows;
    for (const FlashDevice::PortNumber& port :
         {usbPort({0, 1}), usbPort({0, 2, 3}), usbPort({0, 12}), usbPort({0, 2, 3, 4})}) {
        auto* shown = new QPhoneWidget(&column);
        layout->addWidget(shown);
        shown->set_device(
            TestDevice(port).android(FlashDevice::POS_STATUS, "S").flashState(FlashDevice::OS_FLASHING).build());
        rows << shown;
    }
    // Only rows 1 and 3 get a report, so the column mixes padded titles ("0/2/3: " widened to 20
    // characters) with unpadded ones ("0/1: ", "0/12: ").
    rows.at(1)->do_update_phone_widget(1, 7, QStringLiteral("fastboot flash system"));
    rows.at(3)->do_update_phone_widget(1, 7, QStringLiteral("fastboot flash system"));
    QCOMPARE(text(*rows.at(0), "title"), QStringLiteral("0/1: "));
    QCOMPARE(text(*rows.at(1), "title"), QStringLiteral("0/2/3: ").leftJustified(20));
    column.resize(900, 200);
    column.show();
    // Positions are read only after the window is exposed, because layout geometry is settled once
    // the widget is shown.
    QVERIFY(QTest::qWaitForWindowExposed(&column));
    // The first bar's x in column coordinates is the reference that every other row's bar must
    // match.
    const int left = bar(*rows.first())->mapTo(&column, QPoint()).x();
    for (const QPhoneWidget* shown : rows)
        QCOMPARE(bar(*shown)->mapTo(&column, QPoint()).x(), left);
}

// The serials survive rebinding: a board that never reports a SoC serial
// still shows the last one seen in front of a firmware failure.
void TestProductionPhoneWidget::rebindKeepsTheLastSerials()
{
    // The first board has the SoC serial SOCFIRST and ends with success on this row.
    const FlashDevicePtr first = device(FlashDevice::BOARD_FLASHED, QStringLiteral("SOCFIRST"));
    row->set_device(first);
    row->do_status(0, QStringLiteral("Flash success"));
    const FlashDevicePtr second = device(FlashDevice::IFWI_FLASH_FAILURE);
    // The second board has no SoC serial, yet its firmware failure is shown as "SOCFIRST : IFWI
    // failed". The row keeps the last serial across set_device.
    row->set_device(second);
    row->do_status(1, QStringLiteral("IFWI failed"));
    QCOMPARE(text(*row, "status"), QStringLiteral("SOCFIRST : IFWI failed"));
}

// Both labels use plain text, so the markup in a command string is shown as typed rather than
// rendered bold.
void TestProductionPhoneWidget::textsStayPlain()
{
    QCOMPARE(row->findChild<QLabel*>(QStringLiteral("status"))->textFormat(), Qt::PlainText);
    QCOMPARE(row->findChild<QLabel*>(QStringLiteral("title"))->textFormat(), Qt::PlainText);
    row->set_device(device(FlashDevice::OS_FLASHING));
    row->do_update_phone_widget(1, 2, QStringLiteral("<b>fastboot</b> flash"));
    QCOMPARE(text(*row, "status"), QStringLiteral("<b>fastboot</b> flash"));
}

// "where" is the object name of the child the menu is asked from. Among these rows, Stop is
// enabled only for IFWI_FLASHED, WAITING_OS_FLASH and OS_FLASHING.
void TestProductionPhoneWidget::stopMenu_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("firmware being flashed, title") << int(FlashDevice::IFWI_FLASHING) << "title" << false;
    QTest::newRow("busy, bar") << int(FlashDevice::DEVICE_BUSY) << "progressBar" << false;
    QTest::newRow("firmware done, bar") << int(FlashDevice::IFWI_FLASHED) << "progressBar" << true;
    QTest::newRow("waiting for the OS stage, title") << int(FlashDevice::WAITING_OS_FLASH) << "title" << true;
    QTest::newRow("OS being flashed, bar") << int(FlashDevice::OS_FLASHING) << "progressBar" << true;
    QTest::newRow("not flashing, bar") << int(FlashDevice::BOARD_FLASHED) << "progressBar" << false;
}

void TestProductionPhoneWidget::stopMenu()
{
    QFETCH(int, state);
    QFETCH(QString, where);
    QFETCH(bool, enabled);
    const FlashDevicePtr phone = device(state);
    row->set_device(phone);
    // The spy is created before the menu exists, so a stop from the trigger below is caught.
    QSignalSpy stops(row, &QPhoneWidget::stopFlash);
    auto* target = row->findChild<QWidget*>(where);
    QCOMPARE(target->contextMenuPolicy(), Qt::CustomContextMenu);
    // The child's signal is emitted directly instead of a mouse click, which needs a custom
    // context-menu policy, checked just above.
    emit target->customContextMenuRequested(QPoint(3, 3));
    // openStopMenu returns the menu that is currently open, or null when none is.
    QMenu* menu = row->openStopMenu();
    QVERIFY(menu);
    // This waits for the menu, since it may become visible only after the signal returns.
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions().first()->text(), QStringLiteral("Stop"));
    QCOMPARE(menu->isEnabled(), enabled);
    // A disabled menu is not triggered, so no stopFlash is expected in those rows.
    if (!enabled)
        return;
    menu->actions().first()->trigger();
    QCOMPARE(stops.size(), 1);
    // The signal carries the device bound when the menu opened, compared as a shared pointer.
    QCOMPARE(stops.first().first().value<QSharedPointer<FlashDevice>>(), phone);
}

// A real context-menu event on the status label opens no Stop menu and no popup of any kind.
void TestProductionPhoneWidget::statusLabelOpensNoMenu()
{
    row->set_device(device(FlashDevice::OS_FLASHING));
    auto* status = row->findChild<QLabel*>(QStringLiteral("status"));
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), status->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(status, &event);
    QVERIFY(!row->openStopMenu());
    QVERIFY(!QApplication::activePopupWidget());
}

// An open menu belongs to the device it was opened for.
void TestProductionPhoneWidget::rebindClosesAnOpenMenu()
{
    row->set_device(device(FlashDevice::OS_FLASHING));
    emit bar(*row)->customContextMenuRequested(QPoint(3, 3));
    // QPointer becomes null when the menu is deleted, which lets the test see the menu go away.
    QPointer<QMenu> menu = row->openStopMenu();
    QVERIFY(menu);
    row->set_device(device(FlashDevice::OS_FLASHING));
    // This waits, since the menu may be deleted after set_device returns rather than during it.
    QTRY_VERIFY(!menu);
    QVERIFY(!row->openStopMenu());
}

// A row is free only when its device is Disconnected. Android and SoC devices hold the row.
void TestProductionPhoneWidget::freeRows_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("free");
    QTest::newRow("Android") << int(FlashDevice::Android) << false;
    QTest::newRow("SoC") << int(FlashDevice::SOC) << false;
    QTest::newRow("disconnected") << int(FlashDevice::Disconnected) << true;
}

void TestProductionPhoneWidget::freeRows()
{
    QFETCH(int, type);
    QFETCH(bool, free);
    row->set_device(TestDevice(usbPort({0, 4})).type(type).build());
    QCOMPARE(row->isFree(), free);
}

// Without a device, reset, progress and status leave the form's placeholders untouched.
void TestProductionPhoneWidget::withoutDeviceNothingChanges()
{
    row->do_reset_phone_widget();
    row->do_update_phone_widget(3, 7, QStringLiteral("x"));
    row->do_status(1, QStringLiteral("y"));
    QCOMPARE(text(*row, "title"), QStringLiteral("TextLabel"));
    QCOMPARE(text(*row, "status"), QStringLiteral("msg"));
    QCOMPARE(bar(*row)->value(), 24);
    QSignalSpy stops(row, &QPhoneWidget::stopFlash);
    emit bar(*row)->customContextMenuRequested(QPoint(3, 3));
    // A Stop menu still opens on an unbound row, but it is disabled, so no stopFlash can be sent.
    QVERIFY(row->openStopMenu());
    QVERIFY(!row->openStopMenu()->isEnabled());
}

BNX_GUI_TEST_MAIN(TestProductionPhoneWidget)
#include "tst_productionphonewidget.moc"
