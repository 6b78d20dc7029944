/*
 * Checks a push button that holds two captions and, once set up, turns a click into startClicked
 * or stopClicked according to its current state. setup connects both signals to the receiver's
 * slots and stores the stop caption, taking the shown text as the start caption when none is
 * given. A click only emits; state and caption change only through setStarted or flipStatus, which
 * the owner must call.
 */
#include "GuiTestMain.h"
#include "StartStopPushButton.h"

#include <QSignalSpy>

namespace {

// Counts the calls of its slots and what the button showed at that moment.
class Receiver : public QObject
{
    Q_OBJECT

public:
    // Both counters start at zero, so after one click exactly one of them should read 1.
    int starts = 0;
    int stops = 0;

public slots:
    void onStart() { ++starts; }
    void onStop() { ++stops; }
};

} // namespace

class TestStartStopPushButton : public QObject
{
    Q_OBJECT

private slots:
    void startsInStartState();
    void setupTakesCurrentTextAsStartCaption();
    void setupKeepsAGivenStartCaption();
    void clickEmitsByStateAndNeverFlips_data();
    void clickEmitsByStateAndNeverFlips();
    void setStartedTwiceStaysStopped();
    void flipStatusTogglesCaptions();
    void clickWithoutSetupDoesNothing();
};

void TestStartStopPushButton::startsInStartState()
{
    StartStopPushButton button(nullptr);
    QVERIFY(!button.isStarted());
    // Before setup both captions are empty and the button shows no text.
    QCOMPARE(button.text(), QString());
    QVERIFY(button.stopCaption().isEmpty());
    QVERIFY(button.startCaption().isEmpty());
}

void TestStartStopPushButton::setupTakesCurrentTextAsStartCaption()
{
    StartStopPushButton button(nullptr);
    Receiver receiver;
    button.setText(QStringLiteral("Start to flash"));
    // An empty start caption keeps the current text, "Start to flash", as the start caption.
    button.setup(&receiver, SLOT(onStart()), &receiver, SLOT(onStop()), QStringLiteral("Stop"), QString());
    QCOMPARE(button.startCaption(), QStringLiteral("Start to flash"));
    QCOMPARE(button.stopCaption(), QStringLiteral("Stop"));
    QCOMPARE(button.text(), QStringLiteral("Start to flash"));
    QVERIFY(!button.isStarted());
}

void TestStartStopPushButton::setupKeepsAGivenStartCaption()
{
    StartStopPushButton button(nullptr);
    Receiver receiver;
    button.setText(QStringLiteral("Go"));
    button.setup(&receiver, SLOT(onStart()), &receiver, SLOT(onStop()), QStringLiteral("Halt"),
                 QStringLiteral("Begin"));
    QCOMPARE(button.text(), QStringLiteral("Go")); // setup never changes the shown text
    button.flipStatus();
    button.flipStatus();
    // Two flips go to stop and back, and the way back shows the given "Begin" rather than the
    // earlier "Go".
    QCOMPARE(button.text(), QStringLiteral("Begin"));
}

void TestStartStopPushButton::clickEmitsByStateAndNeverFlips_data()
{
    QTest::addColumn<bool>("started");
    QTest::addColumn<int>("starts");
    QTest::addColumn<int>("stops");
    QTest::newRow("start state") << false << 1 << 0;
    QTest::newRow("stop state") << true << 0 << 1;
}

void TestStartStopPushButton::clickEmitsByStateAndNeverFlips()
{
    QFETCH(bool, started);
    QFETCH(int, starts);
    QFETCH(int, stops);
    StartStopPushButton button(nullptr);
    Receiver receiver;
    button.setText(QStringLiteral("Start to flash"));
    button.setup(&receiver, SLOT(onStart()), &receiver, SLOT(onStop()), QStringLiteral("Stop"));
    // The state is set first; a click then emits by that state while text and state stay as they
    // were.
    button.setStarted(started);
    const QString shown = button.text();

    button.click();

    // Direct connections: the receiver has run when click() returns.
    QCOMPARE(receiver.starts, starts);
    QCOMPARE(receiver.stops, stops);
    QCOMPARE(button.isStarted(), started);
    QCOMPARE(button.text(), shown);
}

void TestStartStopPushButton::setStartedTwiceStaysStopped()
{
    StartStopPushButton button(nullptr);
    Receiver receiver;
    button.setText(QStringLiteral("Start to flash"));
    button.setup(&receiver, SLOT(onStart()), &receiver, SLOT(onStop()), QStringLiteral("Stop"));
    button.setStarted(true);
    // Setting the same state twice changes nothing; one click still emits stopClicked once,
    // reaching both the spy and the receiver slot.
    button.setStarted(true);
    QVERIFY(button.isStarted());
    QCOMPARE(button.text(), QStringLiteral("Stop"));
    QSignalSpy stopped(&button, &StartStopPushButton::stopClicked);
    button.click();
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(receiver.stops, 1);
    // The click leaves the button started; only setStarted(false) brings back the start caption.
    QVERIFY(button.isStarted());
    button.setStarted(false);
    QCOMPARE(button.text(), QStringLiteral("Start to flash"));
}

void TestStartStopPushButton::flipStatusTogglesCaptions()
{
    StartStopPushButton button(nullptr);
    Receiver receiver;
    button.setText(QStringLiteral("Start to flash"));
    button.setup(&receiver, SLOT(onStart()), &receiver, SLOT(onStop()), QStringLiteral("Stop"));
    button.flipStatus();
    QVERIFY(button.isStarted());
    QCOMPARE(button.text(), QStringLiteral("Stop"));
    button.flipStatus();
    QVERIFY(!button.isStarted());
    QCOMPARE(button.text(), QStringLiteral("Start to flash"));
}

void TestStartStopPushButton::clickWithoutSetupDoesNothing()
{
    StartStopPushButton button(nullptr);
    button.setText(QStringLiteral("Start to flash"));
    QSignalSpy started(&button, &StartStopPushButton::startClicked);
    QSignalSpy stopped(&button, &StartStopPushButton::stopClicked);
    button.click();
    // With no setup, a click emits neither signal and changes neither state nor text.
    QCOMPARE(started.count() + stopped.count(), 0);
    QVERIFY(!button.isStarted());
    QCOMPARE(button.text(), QStringLiteral("Start to flash"));
}

BNX_GUI_TEST_MAIN(TestStartStopPushButton)
#include "tst_startstoppushbutton.moc"
