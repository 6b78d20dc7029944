// The custom flash-file editor: image kinds, their file choosers and drops.

#include "FlashCustomWidget.h"

#include "AppSettings.h"
#include "MessageHandler.h"
#include "UserInteraction.h"
#include "ui_FlashCustomWidget.h"

#include <QDir>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

namespace {

const QString XXR_DNX = QStringLiteral("XXR_DNX");
const QString SOFTFUSE = QStringLiteral("SOFTFUSE");

// DragEnter, DragMove and Drop events are all QDropEvent subclasses, which handleDrop relies on
// when it casts.
bool isDragOrDrop(const QEvent* event)
{
    return event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove || event->type() == QEvent::Drop;
}

// The local file of the first dragged URL; empty without URLs.
QString droppedPath(const QDropEvent* event)
{
    const QMimeData* mime = event->mimeData();
    // No mime data, no URLs or an empty URL list all give an empty path.
    if (!mime || !mime->hasUrls() || mime->urls().isEmpty())
        return QString();
    // toLocalFile gives an empty string for a URL that is not a local file.
    return mime->urls().constFirst().toLocalFile();
}

} // namespace

const FlashCustomWidget::KindView* FlashCustomWidget::kindView(const QString& kind) const
{
    // Linear search over the kinds; returns null for an unknown kind.
    for (const KindView& view : kindViews) {
        if (view.kind == kind)
            return &view;
    }
    return nullptr;
}

const FlashCustomWidget::KindView* FlashCustomWidget::kindViewOfField(const QObject* field) const
{
    // Matched by the field's address, so an event's watched object finds its kind.
    for (const KindView& view : kindViews) {
        if (view.field == field)
            return &view;
    }
    return nullptr;
}

// A kind's check box: the model records or forgets the file (and the
// kind's commands); the widgets follow a moment later.
void FlashCustomWidget::kindBoxClicked(const QString& kind, bool checked)
{
    // When the model reports the kind idle, the click is ignored and the box keeps the state the
    // click gave it.
    if (data.kindIdle(kind))
        return;
    setFileKindChecked(*kindView(kind), checked);
}

bool FlashCustomWidget::setFileKindChecked(const KindView& view, bool checked)
{
    if (checked) {
        const QString current = view.field->text();
        // The field's file is reused if it still exists; otherwise a file is asked for, and
        // cancelling unticks the box and leaves the model unchanged.
        if (current.isEmpty() || !QFileInfo::exists(current)) {
            const QString chosen = chooseFile(CustomFlashFile::findKind(view.kind)->filter);
            if (chosen.isEmpty()) {
                view.box->setChecked(false);
                return false;
            }
            view.field->setText(chosen);
        }
        // The model takes the field's text, which is either the kept file or the one just chosen.
        data.selectKind(view.kind, view.field->text());
    } else {
        data.forgetKind(view.kind);
    }
    // The rebuild comes KIND_REFRESH_DELAY_MS (200 ms) later on a timer tied to the tab, so it is
    // dropped if the tab is destroyed first.
    QTimer::singleShot(KIND_REFRESH_DELAY_MS, this, &FlashCustomWidget::updateUIFromData);
    return true;
}

void FlashCustomWidget::useKindFile(const QString& kind, const QString& path)
{
    // An empty path, from a cancelled dialog or a drop without a local file, changes nothing.
    if (path.isEmpty())
        return;
    const KindView* view = kindView(kind);
    // The field and box are set first, so when the file exists setFileKindChecked takes it without
    // asking again.
    view->field->setText(path);
    view->box->setChecked(true);
    kindBoxClicked(kind, true);
}

void FlashCustomWidget::pickKindFile(const QString& kind)
{
    // A cancelled dialog returns an empty name, which useKindFile ignores.
    useKindFile(kind, chooseFile(CustomFlashFile::findKind(kind)->filter));
}

QString FlashCustomWidget::chooseFile(const QString& filter)
{
    // A filter of "*.bin" gives "Default files (*.bin);;All file(*.*)", which lists the kind's own
    // files first.
    const QString filters = QStringLiteral("Default files (%1);;All file(*.*)").arg(filter);
    const QString chosen = UserInteraction::current().getOpenFileName(this, tr("Select file"), lastDir, filters);
    // Only an actual choice moves lastDir.
    if (!chosen.isEmpty())
        rememberFolderOf(chosen);
    return chosen;
}

void FlashCustomWidget::rememberFolderOf(const QString& path)
{
    // The folder is kept in the tab and in the settings, and the constructor reads it back from
    // the settings next time.
    lastDir = QFileInfo(path).absolutePath();
    AppSettings::setDefaultDirForCustomPanel(lastDir);
}

void FlashCustomWidget::setXxrSoftFuseEnabled(bool enable)
{
    // Disabling also empties both kinds; setChecked does not emit clicked, so kindBoxClicked does
    // not run for them.
    if (!enable) {
        data.dropXxrSoftFuse();
        ui->txtSoftFuse->clear();
        ui->txtXXRdnx->clear();
        ui->checkBox_XXR_DNX->setChecked(false);
        ui->checkBox_SOFT_FUSE->setChecked(false);
        MessageHandler::instance()->logMessage(DEBUG, QStringLiteral("XXR DnX and Soft Fuse disabled"));
    }
    // Enabling only turns the six widgets on; no file is restored.
    for (QWidget* widget : QList<QWidget*>{ui->txtSoftFuse, ui->checkBox_SOFT_FUSE, ui->chooseSoftFuse,
                                           ui->txtXXRdnx, ui->checkBox_XXR_DNX, ui->chooseXXRdnx})
        widget->setEnabled(enable);
}

bool FlashCustomWidget::eventFilter(QObject* watched, QEvent* event)
{
    // Drag and drop on any widget goes to handleDrop; whatever it does not claim falls through to
    // the base filter.
    if (watched->isWidgetType() && isDragOrDrop(event))
        return handleDrop(watched, event) || QWidget::eventFilter(watched, event);
    return QWidget::eventFilter(watched, event);
}

// Flash files dropped on the command table are loaded; any file dropped on
// a path field becomes that kind's file.
bool FlashCustomWidget::handleDrop(QObject* watched, QEvent* event)
{
    auto* drop = static_cast<QDropEvent*>(event);
    const QString path = droppedPath(drop);
    const bool onTable = watched == ui->tableCmd_fastboot || watched == ui->tableCmd_fastboot->viewport();
    if (onTable) {
        const bool accepted = acceptDroppedFile(path);
        // A refused file gets the ignore action, but the event is still claimed, so the table's
        // own drop handling stays out.
        drop->setDropAction(accepted ? drop->proposedAction() : Qt::IgnoreAction);
        drop->accept();
        if (accepted && event->type() == QEvent::Drop)
            openDroppedFile(path);
        return true;
    }
    const KindView* view = kindViewOfField(watched);
    // Not a path field: the event is left to the base filter.
    if (!view)
        return false;
    // A path field accepts any file, with no check of its type; the file is used only on the drop
    // itself.
    drop->setDropAction(drop->proposedAction());
    drop->accept();
    if (event->type() == QEvent::Drop)
        useKindFile(view->kind, path);
    return true;
}

void FlashCustomWidget::on_checkBox_IFWI_clicked(bool checked)
{
    // Each box and chooser slot only passes its kind's name, which must match a kind in kindViews.
    kindBoxClicked(QStringLiteral("IFWI"), checked);
}

void FlashCustomWidget::on_checkBox_FW_DNX_clicked(bool checked)
{
    kindBoxClicked(QStringLiteral("FW_DNX"), checked);
}

void FlashCustomWidget::on_checkBox_XXR_DNX_clicked(bool checked)
{
    kindBoxClicked(XXR_DNX, checked);
}

void FlashCustomWidget::on_checkBox_SOFT_FUSE_clicked(bool checked)
{
    kindBoxClicked(SOFTFUSE, checked);
}

void FlashCustomWidget::on_checkBox_OSDnX_clicked(bool checked)
{
    kindBoxClicked(QStringLiteral("OS_DNX"), checked);
}

void FlashCustomWidget::on_checkBox_OSImage_clicked(bool checked)
{
    kindBoxClicked(QStringLiteral("KBOOT"), checked);
}

void FlashCustomWidget::on_checkBox_Modem_clicked(bool checked)
{
    kindBoxClicked(QStringLiteral("MODEM"), checked);
}

void FlashCustomWidget::on_checkBox_ModemNvm_clicked(bool checked)
{
    kindBoxClicked(QStringLiteral("MODEM_NVM"), checked);
}

void FlashCustomWidget::on_checkBox_SystemOs_clicked(bool checked)
{
    kindBoxClicked(QStringLiteral("SYSTEM"), checked);
}

void FlashCustomWidget::on_checkBox_Boot_clicked(bool checked)
{
    kindBoxClicked(QStringLiteral("KERNEL"), checked);
}

void FlashCustomWidget::on_checkBox_Recovery_clicked(bool checked)
{
    kindBoxClicked(QStringLiteral("RECOVERY"), checked);
}

void FlashCustomWidget::on_chooseFwimage_clicked()
{
    pickKindFile(QStringLiteral("IFWI"));
}

void FlashCustomWidget::on_chooseFwdnx_clicked()
{
    pickKindFile(QStringLiteral("FW_DNX"));
}

void FlashCustomWidget::on_chooseXXRdnx_clicked()
{
    pickKindFile(XXR_DNX);
}

void FlashCustomWidget::on_chooseSoftFuse_clicked()
{
    pickKindFile(SOFTFUSE);
}

void FlashCustomWidget::on_chooseOsdnx_clicked()
{
    pickKindFile(QStringLiteral("OS_DNX"));
}

void FlashCustomWidget::on_chooseOsimage_clicked()
{
    pickKindFile(QStringLiteral("KBOOT"));
}

void FlashCustomWidget::on_chooseModem_clicked()
{
    pickKindFile(QStringLiteral("MODEM"));
}

void FlashCustomWidget::on_chooseModemNvm_clicked()
{
    pickKindFile(QStringLiteral("MODEM_NVM"));
}

void FlashCustomWidget::on_chooseSystemOs_clicked()
{
    pickKindFile(QStringLiteral("SYSTEM"));
}

void FlashCustomWidget::on_chooseBoot_clicked()
{
    pickKindFile(QStringLiteral("KERNEL"));
}

void FlashCustomWidget::on_chooseRecovery_clicked()
{
    pickKindFile(QStringLiteral("RECOVERY"));
}
