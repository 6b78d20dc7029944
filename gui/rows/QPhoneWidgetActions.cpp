// The row's actions beyond Start and Stop: the context menu of its device
// icon (backup, restore, battery), flash files dropped on it and the check
// for crash events not yet uploaded.

#include "QPhoneWidget.h"

#include "BackupCommands.h"
#include "DialogBackup.h"
#include "DialogRestore.h"
#include "UserInteraction.h"

#include "MessageHandler.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDate>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

namespace {

// Also shown when checkPhoneLogs refuses a device that is not in MOS.
const QString REBOOT_IN_MAIN_OS =
    QStringLiteral("Please reboot your board in Main OS and wait for Android SN value to be displayed");

// A title bar without close, minimise or maximise buttons.
constexpr Qt::WindowFlags BUSY_DIALOG_FLAGS =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;

// Maps checkPendingLogs results 0 to 5 to a message box each; any other value shows nothing.
void tellPendingLogsResult(int result)
{
    const QString title = QCoreApplication::applicationName();
    switch (result) {
    case 0:
        UserInteraction::critical(nullptr, title, REBOOT_IN_MAIN_OS);
        break;
    case 1:
        UserInteraction::critical(nullptr, title, QStringLiteral("An error occurs while retrieving crash logs"));
        break;
    case 2:
        UserInteraction::warning(nullptr, title,
                                 QStringLiteral("The faultrec version installed on this board is not compatible"));
        break;
    case 3:
        UserInteraction::critical(nullptr, title, QStringLiteral("The crash retreived are not well formated"));
        break;
    case 4:
        UserInteraction::information(nullptr, title, QStringLiteral("All event logs are uploaded."));
        break;
    case 5:
        UserInteraction::warning(nullptr, title, QStringLiteral("Some event logs are not yet uploaded."));
        break;
    default:
        break;
    }
}

} // namespace

bool QPhoneWidget::contextMenuEnabled() const
{
    // This dereferences device, so callers test it for null first; showContextMenu does.
    const int status = device->getStatus();
    return !device->isFlashing() && (status == FlashDevice::MOS_STATUS || status == FlashDevice::POS_STATUS) &&
           device->getType() != FlashDevice::Disconnected;
}

void QPhoneWidget::showContextMenu(QPoint)
{
    if (!device)
        return;
    // The menu is built anew each time and exec blocks until it closes. A disabled menu still
    // opens, but none of its actions can be chosen.
    QMenu menu;
    menu.addAction(tr("Backup"), this, &QPhoneWidget::backupDevice);
    menu.addAction(tr("Restore"), this, &QPhoneWidget::restoreDevice);
    menu.addAction(tr("Update battery info"), this, &QPhoneWidget::readAndUpdateBatt);
    menu.setEnabled(contextMenuEnabled());
    menu.exec(QCursor::pos());
}

void QPhoneWidget::backupDevice()
{
    if (!device)
        return;
    // The menu also opens in POS, but backup goes on only in MOS and otherwise logs a warning.
    if (device->getStatus() != FlashDevice::MOS_STATUS) {
        MessageHandler::instance()->logMessage(WARNING, device, QStringLiteral("The device must be in MOS to backup it"));
        return;
    }
    // A backup still running (or ending) keeps its dialog and its fields.
    if (backupDialog && backupDialog->isBusy()) {
        backupDialog->raise();
        return;
    }
    if (!backupDialog)
        backupDialog = new DialogBackup(nullptr);
    // The default file and folder are rebuilt at each opening from the Documents folder, the OS
    // serial and today's date.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QDate today = QDate::currentDate();
    const QString serial = device->getOsSerial();
    backupDialog->setBackupFile(BackupCommands::defaultBackupFile(documents, serial, today));
    backupDialog->setFactoryPath(BackupCommands::defaultFactoryFolder(documents, serial, today));
    backupDialog->setDevice(device);
    UserInteraction::current().exec(*backupDialog);
}

void QPhoneWidget::restoreDevice()
{
    if (!device)
        return;
    if (device->getStatus() != FlashDevice::MOS_STATUS) {
        MessageHandler::instance()->logMessage(WARNING, device, QStringLiteral("The device must be in MOS to restore it"));
        return;
    }
    // As for backup, a busy dialog is only brought forward.
    if (restoreDialog && restoreDialog->isBusy()) {
        restoreDialog->raise();
        return;
    }
    if (!restoreDialog)
        restoreDialog = new DialogRestore(nullptr);
    restoreDialog->setDevice(device);
    UserInteraction::current().exec(*restoreDialog);
}

QString QPhoneWidget::droppedFlashFile(const QMimeData* data)
{
    // Only the first URL counts.
    if (!data || !data->hasUrls() || data->urls().isEmpty())
        return QString();
    const QString path = data->urls().constFirst().toLocalFile();
    // The suffix test is case-sensitive, so a name ending in .ZIP is refused.
    const bool flashFile = path.endsWith(QLatin1String(".zip")) || path.endsWith(QLatin1String(".xml"));
    return flashFile ? path : QString();
}

void QPhoneWidget::dragEnterEvent(QDragEnterEvent* event)
{
    // An event that is not accepted refuses the drop.
    if (!device || droppedFlashFile(event->mimeData()).isEmpty())
        return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void QPhoneWidget::dropEvent(QDropEvent* event)
{
    const QString path = droppedFlashFile(event->mimeData());
    // Tested again on drop, since the row may have lost its device after the drag entered.
    if (!device || path.isEmpty())
        return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // Unlike the Start button, which emits an empty file name, this passes the dropped path.
    emit start_flash(device, path);
}

bool QPhoneWidget::eventFilter(QObject* watched, QEvent* event)
{
    // Installed only on the busy dialog of checkPhoneLogs. Swallowing keys means Escape cannot
    // close it.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
        return true;
    case QEvent::Close:
        // Dropping the event is not enough: an accepted close event that
        // never arrives still lets the window close.
        event->ignore();
        return true;
    default:
        // Every other event takes its normal path.
        return QWidget::eventFilter(watched, event);
    }
}

void QPhoneWidget::checkPhoneLogs()
{
    // Our own reference: the row may be deleted while the check runs.
    const FlashDevicePtr checked = device;
    if (!checked || checked->getStatus() != FlashDevice::MOS_STATUS) {
        UserInteraction::critical(nullptr, QCoreApplication::applicationName(), REBOOT_IN_MAIN_OS);
        return;
    }
    // A QPointer becomes null if the row is deleted, which the test after the check relies on.
    const QPointer<QPhoneWidget> self(this);
    // The unique_ptr deletes the dialog on every return. The layout, label and bar become its
    // children and go with it.
    const auto busy = std::make_unique<QDialog>(nullptr, BUSY_DIALOG_FLAGS);
    busy->setObjectName(QStringLiteral("pendingEventsCheck"));
    busy->installEventFilter(this);
    auto* layout = new QVBoxLayout(busy.get());
    auto* label = new QLabel(QStringLiteral("Checking pending events on '%1'").arg(checked->getOsSerial()));
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    auto* bar = new QProgressBar;
    // A 0..0 range makes the bar a busy indicator, since the check reports no progress.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setAccessibleName(tr("Checking pending events"));
    layout->addWidget(bar);

    busy->show();
    const int result = checked->checkPendingLogs(); // turns the event loop meanwhile
    busy->hide();
    // The result is still told to the user only when the row is alive after the check.
    if (!self)
        return; // the row went away meanwhile: nobody is left to tell
    tellPendingLogsResult(result);
}
