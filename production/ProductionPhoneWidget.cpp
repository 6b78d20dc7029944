#include "ProductionPhoneWidget.h"

#include "ui_ProductionPhoneWidget.h"

#include "DeviceSerials.h"
#include "GuiStyles.h"
#include "ProgressBarValue.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QPalette>

namespace bnxprod {

QPhoneWidget::QPhoneWidget(QWidget* parent, FlashDevicePtr device)
    : QWidget(parent), ui(new Ui::QPhoneWidget), device(device)
{
    ui->setupUi(this);

    QPalette white = ui->frame->palette();
    white.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::white, Qt::SolidPattern));
    ui->frame->setPalette(white);

    const QString ownStyle = ui->progressBar->styleSheet();
    runningStyle = ownStyle + GuiStyles::progressBarStyle(GuiStyles::RUNNING_COLOUR);
    successStyle = ownStyle + GuiStyles::progressBarStyle(GuiStyles::SUCCESS_COLOUR);
    failureStyle = ownStyle + GuiStyles::progressBarStyle(GuiStyles::FAILURE_COLOUR);
    stoppedStyle = ownStyle + GuiStyles::progressBarStyle(GuiStyles::STOPPED_COLOUR);
    showLook(runningStyle, RUNNING_FORMAT);
    fitTitleColumn();

    for (QWidget* target : {static_cast<QWidget*>(ui->progressBar), static_cast<QWidget*>(ui->title)}) {
        target->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(target, &QWidget::customContextMenuRequested, this, [this, target](const QPoint& position) {
            showContextMenu(target->mapTo(this, position));
        });
    }
    setAccessibleName(tr("Production row without device"));
}

QPhoneWidget::~QPhoneWidget()
{
    delete ui;
}

// The title column holds TITLE_WIDTH digits (the widest characters of a
// port text), so every row's bar starts at the same place, whether its title
// is padded yet or not.
void QPhoneWidget::fitTitleColumn()
{
    const int width = QFontMetrics(ui->title->font()).horizontalAdvance(QString(TITLE_WIDTH, QLatin1Char('0')));
    if (ui->title->minimumWidth() != width)
        ui->title->setMinimumWidth(width);
}

void QPhoneWidget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        fitTitleColumn();
    QWidget::changeEvent(event);
}

// The bar's colour and its text: a failed or stopped flash says so in
// words too. A sheet is set only when it changes (setting one repolishes
// the bar, and progress comes often).
void QPhoneWidget::showLook(const QString& style, const QString& format)
{
    GuiStyles::applyStyleSheet(ui->progressBar, style);
    if (ui->progressBar->format() != format)
        ui->progressBar->setFormat(format);
    nameBar();
}

void QPhoneWidget::setBarValue(int value)
{
    ProgressBarValue::set(ui->progressBar, value);
    nameBar();
}

// A screen reader hears the bar's name, not its painted text or colour:
// "Failed at 66%", "Stopped at 40%", "Flash success".
void QPhoneWidget::nameBar()
{
    const QString name = outcomeName.isEmpty() ? ui->progressBar->text() : outcomeName;
    if (ui->progressBar->accessibleName() != name)
        ui->progressBar->setAccessibleName(name);
}

bool QPhoneWidget::isFree() const
{
    return !device || device->getType() == FlashDevice::Disconnected;
}

QString QPhoneWidget::portTitle() const
{
    return QStringLiteral("%1: ").arg(device->getPortNumber().toString());
}

void QPhoneWidget::set_device(QSharedPointer<FlashDevice> newDevice)
{
    // An open Stop menu belongs to the device it was opened for.
    closeStopMenu();
    device = newDevice;
    failureReason.clear();
    do_reset_phone_widget();
    show();
}

void QPhoneWidget::do_reset_phone_widget()
{
    if (!device)
        return;
    outcomeName.clear();
    showLook(runningStyle, RUNNING_FORMAT);
    ui->status->setText(QString());
    ui->title->setText(portTitle());
    setAccessibleName(tr("Device on port %1").arg(device->getPortNumber().toString()));
    setAccessibleDescription(QString());
    ui->progressBar->hide();
    setBarValue(0);
    ui->progressBar->setMaximum(100);
    ui->progressBar->show();
}

void QPhoneWidget::do_update_phone_widget(int step, int total, QString text)
{
    if (!device)
        return;
    if (device->isFlashing()) {
        outcomeName.clear();
        showLook(runningStyle, RUNNING_FORMAT);
    }
    if (total == 0)
        return;
    setBarValue(int(qint64(step) * 100 / total));
    ui->status->setText(text);
    ui->title->setText(portTitle().leftJustified(TITLE_WIDTH, QLatin1Char(' ')));
}

void QPhoneWidget::rememberSerials()
{
    rememberDeviceSerials(*device, socSerial, osSerial);
}

// The serial the operator needs to pick the failed board out of the line:
// the SoC serial after a firmware failure, the OS serial after the OS stage.
QString QPhoneWidget::statusPrefix() const
{
    const int state = device->getFlashState();
    if (state == FlashDevice::IFWI_FLASH_FAILURE && !socSerial.isEmpty())
        return QStringLiteral("%1 : ").arg(socSerial);
    if (state > FlashDevice::OS_FLASHED && !osSerial.isEmpty())
        return QStringLiteral("%1 : ").arg(osSerial);
    return QString();
}

void QPhoneWidget::do_status(int failure, QString message)
{
    if (!device)
        return;
    rememberSerials();
    ui->progressBar->show();
    QString why = message;
    if (failure != 0) {
        showLook(failureStyle, FAILED_FORMAT);
        if (!failureReason.isEmpty())
            why = failureReason;
    } else if (message.contains(QLatin1String("stopped"), Qt::CaseInsensitive)) {
        showLook(stoppedStyle, STOPPED_FORMAT);
    } else {
        ui->progressBar->setRange(0, 100);
        outcomeName = SUCCESS_NAME;
        setBarValue(100);
        showLook(successStyle, RUNNING_FORMAT);
    }
    failureReason.clear();
    setAccessibleDescription(why);
    ui->status->setText(statusPrefix() + message);
    update();
}

void QPhoneWidget::showContextMenu(const QPoint& position)
{
    closeStopMenu();
    stopMenu = new QMenu(this);
    stopMenu->setAttribute(Qt::WA_DeleteOnClose);
    stopMenu->addAction(STOP_TEXT, this, &QPhoneWidget::doStopFlash);
    // Only the OS stage of a flash can be stopped: the firmware download
    // must not be cut.
    const bool stoppable = device && device->isFlashing() && device->getFlashState() > FlashDevice::IFWI_FLASHING;
    stopMenu->setEnabled(stoppable);
    stopMenu->popup(mapToGlobal(position));
}

void QPhoneWidget::closeStopMenu()
{
    if (stopMenu)
        stopMenu->close();
}

void QPhoneWidget::doStopFlash()
{
    emit stopFlash(device);
}

} // namespace bnxprod
