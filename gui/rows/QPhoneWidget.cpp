/*
 * Drives one device row. The constructor builds the form, prepares four complete progress-bar
 * style sheets, starts the battery timer and runs do_update. do_update is the central refresh, and
 * set_device, do_update_phone_widget, do_status and do_reset all end with it. The serials are
 * copied into socSerial and androidSerial, so the status prefix and the name of a disconnected row
 * survive a device losing one. The device pointer may be null, and the public slots test it before
 * using it.
 */
#include "QPhoneWidget.h"

#include "DeviceSerials.h"
#include "DialogBackup.h"
#include "DialogRestore.h"
#include "GuiStyles.h"
#include "LabelIcon.h"
#include "PlainToolTip.h"
#include "ProgressBarValue.h"
#include "ui_QPhoneWidget.h"

#include "FileManager.h"
#include "GlobalValues.h"

#include <QDir>
#include <QPalette>
#include <QProcess>
#include <QTimer>

#include <algorithm>

QPhoneWidget::QPhoneWidget(QWidget* parent, FlashDevicePtr device)
    : QWidget(parent), ui(std::make_unique<Ui_QPhoneWidget>()), device(device)
{
    ui->setupUi(this);
    ui->configuratorButton->hide();

    // The form's own style sheet is the prefix of each colour style, so switching colour applies
    // one whole string and never drops the form's rules.
    const QString ownProgressStyle = ui->progressBar->styleSheet();
    runningStyle = ownProgressStyle + GuiStyles::progressBarStyle(GuiStyles::RUNNING_COLOUR);
    successStyle = ownProgressStyle + GuiStyles::progressBarStyle(GuiStyles::SUCCESS_COLOUR);
    failureStyle = ownProgressStyle + GuiStyles::progressBarStyle(GuiStyles::FAILURE_COLOUR);
    stoppedStyle = ownProgressStyle + GuiStyles::progressBarStyle(GuiStyles::STOPPED_COLOUR);

    QPalette white = ui->frame->palette();
    white.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::white, Qt::SolidPattern));
    // Without auto-fill the palette's white background would not be painted.
    ui->frame->setPalette(white);
    ui->frame->setAutoFillBackground(true);

    // Drops are accepted only for a flash file while a device is set; dragEnterEvent filters them.
    setAcceptDrops(true);
    ui->icon->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->icon, &QLabel::customContextMenuRequested, this, &QPhoneWidget::showContextMenu);
    setAccessibleName(tr("Device row without device"));

    GuiStyles::applyStyleSheet(ui->progressBar, runningStyle);
    LabelIcon::show(ui->scriptId, UNKNOWN_FILE_ICON);

    ui->pushButton_startStop->setup(this, SLOT(do_start_flash()), this, SLOT(do_stop_flash()), tr("Stop"));
    buttonStyle = ui->pushButton_startStop->styleSheet() + GuiStyles::pushButtonStyle;
    ui->pushButton_startStop->setStyleSheet(buttonStyle);

    batteryTimer = std::make_unique<QTimer>();
    connect(batteryTimer.get(), &QTimer::timeout, this, &QPhoneWidget::updateBatt);
    // The battery is polled every BATTERY_REFRESH_MS (2000 ms) for the row's whole life.
    batteryTimer->start(BATTERY_REFRESH_MS);

    socSerial.clear();
    androidSerial.clear();
    // The row starts with the disconnected picture until do_update finds a connected device.
    showPhoneIcon(false);

    do_update();
}

QPhoneWidget::~QPhoneWidget()
{
    // The timer goes first: it must not call into a half-destroyed row.
    batteryTimer.reset();
    // A dialog still open runs in a loop further up the stack: it goes once
    // that loop has ended.
    for (QDialog* dialog : {static_cast<QDialog*>(backupDialog), static_cast<QDialog*>(restoreDialog)}) {
        // A dialog that is not visible, or is null, is deleted at once; deleting null does
        // nothing.
        if (dialog && dialog->isVisible())
            dialog->deleteLater();
        else
            delete dialog;
    }
    ui.reset();
    device.clear();
}

void QPhoneWidget::setDeviceVisible(bool visible)
{
    ui->widget_device->setVisible(visible);
}

void QPhoneWidget::setStatusVisible(bool visible)
{
    ui->widget_status->setVisible(visible);
}

bool QPhoneWidget::isDisconnected() const
{
    // A row without a device counts as disconnected.
    return !device || device->getType() == FlashDevice::Disconnected;
}

QString QPhoneWidget::getAndroidSerial() const
{
    return device ? device->getOsSerial() : QString();
}

QString QPhoneWidget::getSocSerial() const
{
    return device ? device->getSocSerial() : QString();
}

void QPhoneWidget::setStartStopEnabled(bool enabled)
{
    ui->pushButton_startStop->setEnabled(enabled);
}

void QPhoneWidget::showPhoneIcon(bool connected)
{
    LabelIcon::show(ui->icon, connected ? PHONE_CONNECTED_ICON : PHONE_DISCONNECTED_ICON);
    ui->icon->setAccessibleName(connected ? tr("Phone connected") : tr("Phone disconnected"));
}

void QPhoneWidget::showConnectedPort(const QString& portText)
{
    ui->port->setText(QStringLiteral("<h4><font color=green>Connected on port %1</font></h4>")
                          .arg(portText.toHtmlEscaped()));
    setAccessibleName(tr("Device on port %1").arg(portText));
}

void QPhoneWidget::showDisconnected(bool disconnectedIcon)
{
    ui->port->setText(QStringLiteral("<h4><font color=orange><i>Disconnected</i></font></h4>"));
    ui->statusDevice->setText(QStringLiteral("--"));
    showUnknownBattery();
    ui->pushButton_startStop->setEnabled(false);
    // A true argument shows the disconnected picture.
    showPhoneIcon(!disconnectedIcon);
}

void QPhoneWidget::showUnknownBattery()
{
    LabelIcon::show(ui->label_icon_bat, BATTERY_UNKNOWN_ICON);
    ui->batt_text->setText(QStringLiteral("-- %"));
    ui->label_icon_bat->setAccessibleName(tr("Battery level unknown"));
}

void QPhoneWidget::rememberSerials()
{
    rememberDeviceSerials(*device, socSerial, androidSerial);
}

void QPhoneWidget::do_update()
{
    update();
    if (device) {
        // A disconnected device that is still flashing goes through the full refresh, so its
        // progress stays on screen.
        if (device->getType() == FlashDevice::Disconnected && !device->isFlashing()) {
            // The serial, platform, hardware and tooltip texts keep the last
            // values the device had.
            showDisconnected(true);
            return;
        }
        // The serials are copied before anything below reads them.
        rememberSerials();
        showConnectedPort(device->getPortText());
        showPhoneIcon(true);
    }
    updateIconAndserial();
    updateStartStopButton();
    updateSpid();
    updateAndroidProp();
    updateBatt();
    // The SPID fields and the properties come from the device.
    ui->widgetMainInfos->setToolTip(plainToolTip(spidText + androidPropText));
}

void QPhoneWidget::set_device(QSharedPointer<FlashDevice> newDevice)
{
    device = newDevice;
    // The new device's serials are taken as they are, not through rememberDeviceSerials, so a
    // serial the new device lacks is empty rather than left over from the previous device.
    androidSerial.clear();
    socSerial.clear();
    if (device) {
        socSerial = device->getSocSerial();
        androidSerial = device->getOsSerial();
    }
    do_update();
    // Shown here because the row may have been hidden.
    show();
}

void QPhoneWidget::setFlashButtonEnabled(bool v)
{
    // Stored so that every later refresh of the button honours it.
    flashButtonEnabled = v;
    updateStartStopButton();
}

void QPhoneWidget::updateStartStopButton()
{
    StartStopPushButton* button = ui->pushButton_startStop;
    if (!device) {
        button->setStarted(false);
        button->setEnabled(false);
    } else if (device->isFlashing()) {
        button->setStarted(true);
        const int state = device->getFlashState();
        // The download library cannot be stopped during the firmware phase;
        // the external flash tool can, once the device is no longer busy.
        const bool stoppable = ifwiToolMode.load() ? state != FlashDevice::DEVICE_BUSY
                                                   : state > FlashDevice::IFWI_FLASH_FAILURE;
        button->setEnabled(stoppable);
    } else {
        button->setStarted(false);
        // A device that has gone cannot be flashed, whatever the window allows.
        button->setEnabled(flashButtonEnabled && device->getType() != FlashDevice::Disconnected);
    }
    // The name is refreshed after every change of the button's state.
    nameStartStopButton();
}

// Every row has a "Start to flash": a screen reader tells them apart by the
// device the button belongs to.
void QPhoneWidget::nameStartStopButton()
{
    StartStopPushButton* button = ui->pushButton_startStop;
    QString name = button->text();
    if (device) {
        const QString port = device->getPortText();
        // The port is preferred over a serial, and the OS serial over the SoC serial. Example:
        // "Start to flash" with port 3-1 becomes "Start to flash, port 3-1".
        const QString serial = device->getOsSerial().isEmpty() ? device->getSocSerial() : device->getOsSerial();
        if (!port.isEmpty())
            name = tr("%1, port %2").arg(name, port);
        else if (!serial.isEmpty())
            name = tr("%1, device %2").arg(name, serial);
    }
    button->setAccessibleName(name);
}

void QPhoneWidget::do_start_flash()
{
    emit start_flash(device, QString());
    // The button changes at once, without waiting for the engine's first report.
    ui->pushButton_startStop->flipStatus();
    nameStartStopButton();
}

void QPhoneWidget::do_stop_flash()
{
    // The button returns to its start state with the refresh that follows
    // the engine's report of the end.
    emit stop_flash(device);
}

QString QPhoneWidget::flashFileIcon(int flashType)
{
    // Some kinds share a picture, and an unknown kind gets UNKNOWN_FILE_ICON.
    switch (flashType) {
    case FlashFileType::system:
    case FlashFileType::blankphone:
        return QStringLiteral(":/icons/icons/blank_file.png");
    case FlashFileType::fastboot:
        return QStringLiteral(":/icons/icons/fastboot_file.png");
    case FlashFileType::fastboot_dnx:
        return QStringLiteral(":/icons/icons/fastboot_dnx_file.png");
    case FlashFileType::ota:
    case FlashFileType::adb:
        return QStringLiteral(":/icons/icons/ota_file.png");
    default:
        return UNKNOWN_FILE_ICON;
    }
}

void QPhoneWidget::showFlashFileIcon()
{
    const QSharedPointer<FileManager> file = device->getFlashFile();
    // Without a flash file, the previous picture and tooltip stay.
    if (!file)
        return;
    ui->scriptId->setToolTip(plainToolTip(file->getDescription()));
    LabelIcon::show(ui->scriptId, flashFileIcon(file->getFlashType()));
    ui->scriptId->setAccessibleName(tr("Flash file: %1").arg(FileManager::flashTypeName(file->getFlashType())));
}

void QPhoneWidget::do_update_phone_widget(int done, int total, QString text)
{
    if (!device)
        return;
    // A running flash returns to the running colour, replacing a result colour from an earlier
    // flash.
    if (device->isFlashing())
        GuiStyles::applyStyleSheet(ui->progressBar, runningStyle);
    const QString portText = device->getPortText();
    ui->progressBar->show();
    ui->scriptId->show();
    showFlashFileIcon();
    // A zero total leaves the range, value, command and port as they were, so the bar never gets
    // the 0..0 range that draws a busy indicator.
    if (total != 0) {
        ui->progressBar->setRange(0, total);
        ProgressBarValue::set(ui->progressBar, done);
        ui->status->setText(shortenCommandText(text));
        showConnectedPort(portText);
        showPhoneIcon(true);
    }
    do_update();
}

void QPhoneWidget::do_status(int failure, QString message)
{
    if (!device)
        return;
    // The serials are copied before the prefix below is chosen.
    rememberSerials();
    ui->scriptId->show();
    ui->progressBar->show();
    // A failure takes precedence. Otherwise "stopped" anywhere in the message, in any case, gives
    // the stopped colour, and anything else fills the bar to 100 of 100 in the success colour.
    if (failure != 0) {
        GuiStyles::applyStyleSheet(ui->progressBar, failureStyle);
    } else if (message.toLower().contains(QLatin1String("stopped"))) {
        GuiStyles::applyStyleSheet(ui->progressBar, stoppedStyle);
    } else {
        ui->progressBar->setRange(0, 100);
        ProgressBarValue::set(ui->progressBar, 100);
        GuiStyles::applyStyleSheet(ui->progressBar, successStyle);
    }
    const int state = device->getFlashState();
    QString prefix;
    // Example: in state IFWI_FLASH_FAILURE with a known SoC serial S, the status reads "S :
    // message". States after OS_FLASHED use the Android serial instead, and any other state gets
    // no prefix.
    if (state == FlashDevice::IFWI_FLASH_FAILURE && !socSerial.isEmpty())
        prefix = QStringLiteral("%1 : ").arg(socSerial);
    else if (state > FlashDevice::OS_FLASHED && !androidSerial.isEmpty())
        prefix = QStringLiteral("%1 : ").arg(androidSerial);
    ui->status->setText(prefix + message);
    do_update();
}

void QPhoneWidget::do_reset()
{
    // Brings the row back to its idle look: texts cleared, bar hidden at 0 of 100 in the running
    // colour, flash-file picture hidden.
    spidText.clear();
    androidPropText.clear();
    GuiStyles::applyStyleSheet(ui->progressBar, runningStyle);
    // An empty style sheet drops any colour set on the status text.
    GuiStyles::applyStyleSheet(ui->status, QString());
    ui->progressBar->hide();
    ProgressBarValue::set(ui->progressBar, 0);
    ui->progressBar->setMaximum(100);
    ui->scriptId->hide();
    ui->status->clear();
    ui->platform_label->clear();
    ui->hwDevice->clear();
    do_update();
}

QString QPhoneWidget::shortenCommandText(QString command)
{
    // splitCommand honours quotes, so a quoted path with blanks stays one argument.
    QStringList arguments = QProcess::splitCommand(command);
    if (arguments.isEmpty() || !arguments.constLast().contains(QDir::separator()))
        return command;
    // Example: fastboot flash boot /out/boot.img becomes the three arguments, each followed by a
    // blank, then a blank and "boot.img" in quotes, giving two blanks before the name. The
    // separator is the platform's own.
    const QString fileName = arguments.takeLast().split(QDir::separator()).constLast();
    // The arguments before it as one line again, one with blanks quoted, and
    // each followed by a blank: the name follows two.
    QString shown;
    for (const QString& argument : std::as_const(arguments)) {
        const bool blanks = std::any_of(argument.cbegin(), argument.cend(), [](QChar c) { return c.isSpace(); });
        shown += (blanks ? QStringLiteral("\"%1\"").arg(argument) : argument) + QLatin1Char(' ');
    }
    return shown + QStringLiteral(" \"%1\"").arg(fileName);
}
