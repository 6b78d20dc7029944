#ifndef BNX_PRODUCTION_PRODUCTIONPHONEWIDGET_H
#define BNX_PRODUCTION_PRODUCTIONPHONEWIDGET_H

#include "FlashDevice.h"

#include <QMenu>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QWidget>

class QPoint;

// bnxprod's classes whose names the desktop flasher uses for classes of its
// own (the desktop device row and About box): they live in this namespace so
// that both programs' widgets can be linked into one test program.
namespace bnxprod {

namespace Ui {
class QPhoneWidget;
}

// One row of the production window's pool: the device's port as title, a
// progress bar whose colour tells the flash's state (running, success,
// failure, stopped) and a status text. The window binds a device to the row
// and feeds it the engine's progress and results; the row's only request
// is "Stop", offered by a right click on the title or the bar once the
// firmware stage of the flash is over.
//
// Port and messages are shown as plain text.
class QPhoneWidget : public QWidget
{
    Q_OBJECT

public:
    static inline const QString STOP_TEXT = QStringLiteral("Stop");
    // The title after the first progress report is padded to this width.
    static constexpr int TITLE_WIDTH = 20;
    // What the bar says besides its colour ("%p" is the percentage).
    static inline const QString RUNNING_FORMAT = QStringLiteral("%p%");
    static inline const QString FAILED_FORMAT = QStringLiteral("Failed at %p%");
    static inline const QString STOPPED_FORMAT = QStringLiteral("Stopped at %p%");
    // What a screen reader hears of a full bar, which shows "100%".
    static inline const QString SUCCESS_NAME = QStringLiteral("Flash success");

    explicit QPhoneWidget(QWidget* parent = nullptr, FlashDevicePtr device = FlashDevicePtr());
    ~QPhoneWidget() override;

    FlashDevicePtr getDevice() const { return device; }
    // No device, or a disconnected one: the row may be hidden.
    bool isFree() const;
    // The stop menu while it is open (tests and accessibility), else null.
    QMenu* openStopMenu() const { return stopMenu; }
    // Why the bound device's flash failed, as the log tells it; told with
    // the row to a screen reader once the failure is shown (do_status).
    void setFailureReason(const QString& reason) { failureReason = reason; }

signals:
    void stopFlash(QSharedPointer<FlashDevice> device);

public slots:
    void do_update_phone_widget(int step, int total, QString text);
    void do_reset_phone_widget();
    void do_status(int failure, QString message);
    void set_device(QSharedPointer<FlashDevice> newDevice);

private slots:
    void showContextMenu(const QPoint& position);
    void doStopFlash();

protected:
    void changeEvent(QEvent* event) override;

private:
    QString portTitle() const;
    void fitTitleColumn();
    void showLook(const QString& style, const QString& format);
    void setBarValue(int value);
    void nameBar();
    void rememberSerials();
    QString statusPrefix() const;
    void closeStopMenu();

    Ui::QPhoneWidget* ui;
    FlashDevicePtr device;
    QString runningStyle;
    QString successStyle;
    QString failureStyle;
    QString stoppedStyle;
    QString socSerial;
    QString osSerial;
    QPointer<QMenu> stopMenu;
    QString failureReason;
    // The bar's name after a success; empty while the bar's text says it.
    QString outcomeName;
};

} // namespace bnxprod

#endif
