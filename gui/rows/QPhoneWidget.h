#pragma once

#include "FlashDevice.h"

#include <QSharedPointer>
#include <QString>
#include <QWidget>

#include <memory>

class DialogBackup;
class DialogRestore;
class FlashManager;
class QDragEnterEvent;
class QDropEvent;
class QMimeData;
class QPoint;
class QTimer;
class Ui_QPhoneWidget;

// One row of the main window's device pane: where a device is attached, its
// serials and mode, platform and hardware, battery, and while a flash runs
// its progress, current command and kind of flash file, with the device's
// own Start / Stop button. The row never talks to the flashing engine: it
// emits start_flash and stop_flash, and the window feeds it the engine's
// progress (do_update_phone_widget) and results (do_status).
//
// Texts that come from devices are shown as plain text; the port, the one
// value put into rich text, is escaped.
class QPhoneWidget : public QWidget
{
    Q_OBJECT

public:
    // Resources of the row's pictures.
    static inline const QString PHONE_CONNECTED_ICON = QStringLiteral(":/icons/icons/phone_connected.png");
    static inline const QString PHONE_DISCONNECTED_ICON = QStringLiteral(":/icons/icons/phone_disconnected.png");
    static inline const QString UNKNOWN_FILE_ICON = QStringLiteral(":/icons/icons/unknown_file.png");
    static inline const QString BATTERY_UNKNOWN_ICON =
        QStringLiteral(":/icons/icons/battery_horizontal_unknown.png");
    static constexpr int BATTERY_REFRESH_MS = 2000;

    explicit QPhoneWidget(QWidget* parent = nullptr, FlashDevicePtr device = FlashDevicePtr());
    ~QPhoneWidget() override;

    void setDeviceVisible(bool visible);
    void setStatusVisible(bool visible);
    bool isDisconnected() const;
    QString getAndroidSerial() const;
    QString getSocSerial() const;
    void setStartStopEnabled(bool enabled);
    void showDisconnected(bool disconnectedIcon);
    FlashDevicePtr getDevice() const { return device; }

    // The running command as the row shows it: a last argument that is a
    // path (arguments split as the flashing code splits them, so a quoted
    // path with blanks is one) becomes its file name between double quotes.
    static QString shortenCommandText(QString command);
    // The picture of a kind of flash file (FlashFileType).
    static QString flashFileIcon(int flashType);
    // The battery picture of a level (percent).
    static QString batteryIcon(int level);
    // The flash file that dragged data offers to the row: the local path of
    // its first URL when it ends with ".zip" or ".xml", else empty.
    static QString droppedFlashFile(const QMimeData* data);

    // Swallows key and close events of the crash-event check's busy dialog.
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void start_flash(QSharedPointer<FlashDevice> device, QString flashFile);
    void stop_flash(QSharedPointer<FlashDevice> device);
    // Belongs to the configurator button, which stays hidden; never emitted.
    void start_deviceConfiguration(QSharedPointer<FlashDevice> device);

public slots:
    // Asks the device for crash events not yet uploaded, behind a busy
    // dialog, and tells the result (reached by name only).
    void checkPhoneLogs();
    void do_update_phone_widget(int done, int total, QString text);
    void do_reset();
    void do_status(int failure, QString message);
    void do_update();
    void set_device(QSharedPointer<FlashDevice> device);
    void setFlashButtonEnabled(bool v);

private slots:
    void do_start_flash();
    void do_stop_flash();
    void updateIconAndserial();
    void updateBatt();
    void updateStartStopButton();
    void updateSpid();
    void updateAndroidProp();
    void readAndUpdateBatt();
    void showContextMenu(QPoint pos);
    void backupDevice();
    void restoreDevice();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool contextMenuEnabled() const;
    void nameStartStopButton();
    void startBatteryRead(FlashManager* manager);
    void showReadBattery(const FlashDevicePtr& read);

    void updateBattIcon(int level);
    void showUnknownBattery();
    void showPhoneIcon(bool connected);
    void showConnectedPort(const QString& portText);
    void showFlashFileIcon();
    void rememberSerials();

    std::unique_ptr<Ui_QPhoneWidget> ui;
    FlashDevicePtr device;
    bool flashButtonEnabled = true;
    QString runningStyle;
    QString successStyle;
    QString failureStyle;
    QString stoppedStyle;
    QString buttonStyle;
    std::unique_ptr<QTimer> batteryTimer;
    QString socSerial;
    QString androidSerial;
    QString spidText;
    QString androidPropText;
    // Made at first use, kept for the row's life.
    DialogBackup* backupDialog = nullptr;
    DialogRestore* restoreDialog = nullptr;
};
