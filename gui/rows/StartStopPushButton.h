#pragma once

#include <QPushButton>
#include <QString>

// A push button with a start state and a stop state, each with its own
// caption. A click emits startClicked() or stopClicked() according to the
// state and never changes the state: the receiver decides, once it has
// accepted the start or the stop, which caption the button shows
// (setStarted / flipStatus). Forms create it as a promoted QPushButton.
class StartStopPushButton : public QPushButton
{
    Q_OBJECT

public:
    explicit StartStopPushButton(QWidget* parent = nullptr);

    // Connects clicked() to the state dispatch and the two signals to the
    // receivers' slots (SLOT() signatures), all direct. An empty start
    // caption takes the button's current text. Neither the state nor the
    // shown text change.
    void setup(QObject* startReceiver, const char* startSlot, QObject* stopReceiver, const char* stopSlot,
               const QString& stopCaption, const QString& startCaption = QString());

    bool isStarted() const { return state == 1; }
    QString startCaption() const { return startText; }
    QString stopCaption() const { return stopText; }

signals:
    void startClicked();
    void stopClicked();

public slots:
    void flipStatus();
    void setStarted(bool v);

private slots:
    void clickedSlot();

private:
    int state = 0; // 0: start caption shown, 1: stop caption shown
    QString stopText;
    QString startText;
};
