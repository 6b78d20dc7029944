/*
 * Builds the one-device flash confirmation around a compact FlashBasicWidget and lets that
 * widget's signals drive the buttons. flashFileReady enables Start only for a valid file and
 * Cancel in either case, flashFileChanged re-checks Start once no load runs, and statusText feeds
 * the label above the tab. The load is queued, so it starts inside the caller's exec() loop, and
 * key and close events are swallowed so that only the two buttons can end the dialog.
 */
#include "FlashBasicDialog.h"

#include "FlashBasicWidget.h"
#include "GuiStyles.h"

#include "FileManager.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

FlashBasicDialog::FlashBasicDialog(QWidget* parent, FlashDevicePtr device, QString file, Qt::WindowFlags flags)
    : QDialog(parent, flags), device(device)
{
    widget = new FlashBasicWidget(this);
    // Yes emits accepted, which becomes accept(); No emits rejected, which becomes reject(). No is
    // relabelled Cancel below.
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, Qt::Horizontal, this);
    fileName = file;
    auto* status = new QLabel(this);
    status->setTextFormat(Qt::PlainText);

    widget->setCompactMode();

    auto* layout = new QVBoxLayout;
    QPushButton* start = buttonBox->button(QDialogButtonBox::Yes);
    QPushButton* cancel = buttonBox->button(QDialogButtonBox::No);
    cancel->setText(tr("Cancel"));

    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Both buttons stay disabled until the first flashFileReady arrives; enableCancelButton
    // ignores the flag, so a failed load still offers Cancel.
    start->setEnabled(false);
    cancel->setEnabled(false);
    start->setStyleSheet(start->styleSheet() + GuiStyles::pushButtonStyle);

    connect(widget, &FlashBasicWidget::flashFileReady, start, &QPushButton::setEnabled);
    connect(widget, &FlashBasicWidget::flashFileReady, this, &FlashBasicDialog::enableCancelButton);
    // Another xml or a reload once the load has ended: Start follows the
    // file the dialog would hand over.
    connect(widget, &FlashBasicWidget::flashFileChanged, start, [this, start] {
        // flashFileChanged also fires mid-load (loadLocalFile emits it before unpacking an
        // archive); the outcome of that load arrives through flashFileReady instead.
        if (widget->isLoading())
            return;
        const QSharedPointer<FileManager> file = widget->getFlashFile();
        start->setEnabled(file && file->isValid());
    });
    connect(widget, &FlashBasicWidget::statusText, status, &QLabel::setText);

    layout->addWidget(status);
    layout->addWidget(widget);
    layout->addWidget(buttonBox);
    setLayout(layout);

    // A null device or an empty serial gives the plain label; serial "ABC" gives "Start to flash
    // the device ABC".
    const QString serial = device ? device->getOsSerial() : QString();
    start->setText(serial.isEmpty() ? tr("Start to flash") : tr("Start to flash") + tr(" the device ") + serial);

    setWindowTitle(QCoreApplication::applicationName());

    // Starts once the caller's exec() runs the dialog's loop.
    QMetaObject::invokeMethod(widget, "loadLocalFile", Qt::QueuedConnection, Q_ARG(QString, fileName));
}

FlashBasicDialog::~FlashBasicDialog() = default;

QSharedPointer<FileManager> FlashBasicDialog::getFlashFile()
{
    return widget->getFlashFile();
}

void FlashBasicDialog::enableCancelButton()
{
    buttonBox->button(QDialogButtonBox::No)->setEnabled(true);
}

void FlashBasicDialog::keyPressEvent(QKeyEvent* event)
{
    // Skipping QDialog's handler keeps Escape from rejecting and Enter from pressing a default
    // button.
    event->ignore();
}

void FlashBasicDialog::closeEvent(QCloseEvent* event)
{
    event->ignore();
}
