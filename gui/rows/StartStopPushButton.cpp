/*
 * Turns clicks of a two-state button into a start or stop signal and swaps its caption on request.
 * setup must run first, because it makes every connection; until then a click emits only
 * clicked(). clickedSlot picks the signal from the state, and only flipStatus and setStarted
 * change the state and text.
 */
#include "StartStopPushButton.h"

StartStopPushButton::StartStopPushButton(QWidget* parent)
    : QPushButton(parent)
{
}

void StartStopPushButton::setup(QObject* startReceiver, const char* startSlot, QObject* stopReceiver,
                                const char* stopSlot, const QString& stopCaption, const QString& startCaption)
{
    stopText = stopCaption;
    startText = startCaption.isEmpty() ? text() : startCaption;
    connect(this, SIGNAL(clicked()), this, SLOT(clickedSlot()), Qt::DirectConnection);
    connect(this, SIGNAL(startClicked()), startReceiver, startSlot, Qt::DirectConnection);
    connect(this, SIGNAL(stopClicked()), stopReceiver, stopSlot, Qt::DirectConnection);
}

void StartStopPushButton::clickedSlot()
{
    if (state == 0)
        emit startClicked();
    else
        emit stopClicked();
}

void StartStopPushButton::flipStatus()
{
    state = state == 0 ? 1 : 0;
    setText(state == 1 ? stopText : startText);
}

void StartStopPushButton::setStarted(bool v)
{
    // The button flips only when its state differs from the request, so repeated calls with the
    // same value change nothing.
    if (isStarted() != v)
        flipStatus();
}
