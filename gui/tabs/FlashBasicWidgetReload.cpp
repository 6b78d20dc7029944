// The local flash-file tab kept in step with the disk: reload, file watch,
// activation, start-up, browse, drops, compact mode, closing.

#include "FlashBasicWidget.h"

#include "UserInteraction.h"
#include "ui_FlashBasicWidget.h"

#include "AppSettings.h"
#include "FileManager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMimeData>
#include <QUrl>

// Stops any unpack before the file managers are released; ui is deleted last because stopWorker
// may still hide the progress bar and re-enable the inputs through it.
FlashBasicWidget::~FlashBasicWidget()
{
    qDebug() << "destrcutor flashBasicWidget";
    stopWorker();
    flashFile.reset();
    unpacker.reset();
    // After dropWatcher this pointer is null and the delete does nothing, while a watcher already
    // handed to deleteLater goes with the event loop or with the tab.
    delete fileWatcher;
    delete ui;
}

void FlashBasicWidget::onClose()
{
    // Watching ends before the worker stops, and the watcher is disconnected, so a later change on
    // disk no longer reaches do_localFileChanged.
    dropWatcher();
    stopWorker();
}

// A running unpack is stopped (7z killed; one that has not started 7z yet
// keeps the stop and fails) and the worker waited for, within the worker's
// limit.
void FlashBasicWidget::stopWorker()
{
    // The copy keeps the FileManager alive while its stop is requested, and it records whether an
    // unpack was running, which both blocks below test.
    const QSharedPointer<FileManager> stopping = unpacker;
    if (stopping) {
        // Both connections are cut before the stop, so nothing the stopped unpack reports
        // afterwards is delivered to the tab.
        disconnect(unpackRequest);
        disconnect(unpackAnswer);
        stopping->requestStopUnpacking();
    }
    worker.stop();
    writeLatestFilesLeft();
    // Only a stopped unpack resets the idle state; with none running, loading, the progress bar
    // and the inputs are left as they were.
    if (stopping) {
        unpacker.reset();
        loading = false;
        ui->widgetProgressBar->hide();
        setInputsEnabled(true);
    }
}

void FlashBasicWidget::on_toolButtonReload_clicked()
{
    const QString path = ui->txtArchive->text();
    // An empty path field makes the button do nothing, not even log.
    if (path.isEmpty())
        return;
    if (loading) {
        log(WARNING, QStringLiteral("File is already loading. Ignoring reload"));
        return;
    }
    // Set before any work; each early exit below clears it again, except the archive branch, which
    // leaves it set until the unpack finishes.
    loading = true;
    // A file deleted since it was chosen is reported in the log and in a dialog, and nothing is
    // loaded.
    if (!QFileInfo::exists(path)) {
        reportMissingFile(path);
        loading = false;
        return;
    }
    // An archive is handed to the unpacker; the progress bar shows and the inputs stay disabled
    // while it works.
    if (isArchive(path)) {
        startUnpacking(path);
        ui->widgetProgressBar->show();
        setInputsEnabled(false);
        return; // goes on in do_flashArchiveUnzipped
    }
    // A plain file is loaded at once into a fresh FileManager that replaces the previous one.
    flashFile = newFileManager();
    flashFile->loadFlashFile(path, ALWAYS_UNZIP_FLAG);
    describe(*flashFile, QFileInfo(path).fileName(), QStringLiteral("Unknown flash\n"));
    // The reloaded path is watched again, so a later change is reported once more.
    watchFile(path);
    fillFruConfigurations();
    loading = false;
    emit flashFileChanged();
    setStatusIcon(ui->checkArchive, flashFile->isValid());
    setInputsEnabled(true);
    ui->widgetProgressBar->hide();
}

void FlashBasicWidget::reportMissingFile(const QString& path)
{
    const QString text = QStringLiteral("File %1 does not exist anymore").arg(path);
    log(ERROR, text);
    UserInteraction::critical(this, QCoreApplication::applicationName(), text);
}

void FlashBasicWidget::do_localFileChanged(QString path)
{
    // The question's own loop may bring more reports of the same change.
    if (asking)
        return;
    // Compared as an absolute path, because watchFile gives the watcher the absolute path and the
    // report carries that form.
    const QString current = ui->txtArchive->text();
    // A hidden tab or a load in progress skips the question, but the watch is still renewed at the
    // end.
    if (isVisible() && !loading && path == QFileInfo(current).absoluteFilePath()) {
        log(WARNING, QStringLiteral("Flash file %1 has changed on disk since it was loaded").arg(path));
        // asking stays set while the modal question runs its own event loop, so further reports of
        // the change return at once.
        asking = true;
        const int answer = UserInteraction::current().exec(reloadQuestion);
        asking = false;
        // Yes reloads; on No, a file that only changed is still watched.
        if (answer == QMessageBox::Yes) {
            on_toolButtonReload_clicked();
        } else if (!QFileInfo::exists(current)) {
            reportMissingFile(current);
            dropWatcher();
            return;
        }
    }
    // Every other path ends here and replaces the watcher by a new one on the same path, so a file
    // replaced on disk is followed again.
    watchFile(path);
}

void FlashBasicWidget::watchFile(const QString& path)
{
    // In compact mode no file is watched, so the reload question never comes up there.
    if (compactMode)
        return;
    // At most one watcher exists: the previous one is retired before a new one is made.
    dropWatcher();
    log(DEBUG, QStringLiteral("Monitoring %1 ").arg(path));
    // A child of the tab: one retired from inside its own report is deleted
    // later, at the latest with the tab.
    fileWatcher = new QFileSystemWatcher(QStringList{QFileInfo(path).absoluteFilePath()}, this);
    connect(fileWatcher, &QFileSystemWatcher::fileChanged, this, &FlashBasicWidget::do_localFileChanged);
}

void FlashBasicWidget::dropWatcher()
{
    if (!fileWatcher)
        return;
    // Disconnected at once, so the retired watcher can no longer call do_localFileChanged before
    // it is deleted.
    fileWatcher->disconnect(this);
    // deleteLater rather than delete, because this can run inside the watcher's own fileChanged
    // report through do_localFileChanged.
    fileWatcher->deleteLater();
    fileWatcher = nullptr;
}

void FlashBasicWidget::do_flashBasicWidgetActivated()
{
    // While an unpack runs, it owns the tab's state until it finishes.
    if (loading)
        return;
    const QString path = ui->txtArchive->text();
    // With no path, the tab shows no flash file: the manager is dropped, the configurations are
    // refilled from nothing and the status icon is set to false.
    if (path.isEmpty()) {
        flashFile.reset();
        fillFruConfigurations();
        setStatusIcon(ui->checkArchive, false);
        return;
    }
    // An archive is not unpacked again: its xml is read from its folder.
    const QString xmlPath = isArchive(path) ? xmlInArchiveFolder(path, ui->comboXmlFlashFile->currentText()) : path;
    flashFile = newFileManager();
    flashFile->loadFlashFile(xmlPath, ALWAYS_UNZIP_FLAG);
    describe(*flashFile, QFileInfo(path).fileName(), QStringLiteral("Unknown flash\n"));
    fillFruConfigurations();
    emit flashFileChanged();
    setStatusIcon(ui->checkArchive, flashFile->isValid());
    // The xml that was actually loaded is watched, which for an archive is the file in its folder,
    // not the archive itself.
    watchFile(xmlPath);
    // Pending events are handled before the message view scrolls, so the lines just logged are
    // included.
    QCoreApplication::processEvents();
    MessageHandler::instance()->scrollToBottom();
}

void FlashBasicWidget::reloadSettings()
{
    // The last local file is loaded again only when auto-reload is on and the file still exists on
    // disk.
    const QString latest = AppSettings::LatestZIPFileInLocal;
    if (AppSettings::AutoReloadLocalTabSettings && QFileInfo::exists(latest))
        loadLocalFile(QFileInfo(latest).absoluteFilePath());
}

void FlashBasicWidget::on_browseArchive_clicked(bool checked)
{
    Q_UNUSED(checked);
    const QString current = ui->txtArchive->text();
    // The dialog starts at the current path if there is one, otherwise at lastDir; cancelling
    // gives an empty name and loads nothing.
    const QString file = UserInteraction::current().getOpenFileName(
        this, tr("Select flash file"), current.isEmpty() ? lastDir : current, FILE_FILTER);
    if (!file.isEmpty())
        loadLocalFile(file);
}

bool FlashBasicWidget::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Only drag and drop on the path field is handled here; every other event goes to the base
    // filter.
    if (watched != ui->txtArchive ||
        (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop))
        return QWidget::eventFilter(watched, event);

    // Drag-enter and drag-move events are drop events too.
    auto* drop = static_cast<QDropEvent*>(event);
    // Only the first URL counts; with no mime data or no URLs, acceptDroppedFile decides on an
    // empty path.
    const QList<QUrl> urls = drop->mimeData() ? drop->mimeData()->urls() : QList<QUrl>();
    const QString path = urls.isEmpty() ? QString() : urls.first().toLocalFile();
    const bool accepted = acceptDroppedFile(path);
    // Accepting on enter and move is what lets the drop reach the field; refusing sets the ignore
    // action.
    if (accepted) {
        drop->acceptProposedAction();
    } else {
        drop->setDropAction(Qt::IgnoreAction);
        drop->ignore();
    }
    // The file is opened only on the drop itself, not while it is dragged over the field.
    if (accepted && type == QEvent::Drop)
        openDroppedFile(path);
    // Claiming every drag event keeps the field's own drop handling from running.
    return true;
}

void FlashBasicWidget::setCompactMode()
{
    ui->txtArchive->hide();
    ui->browseArchive->hide();
    ui->labelXmlFlashFile_2->hide();
    ui->progressBarLabel->hide();
    ui->toolButtonReload->hide();
    ui->groupFlashFile->hide();
    // Drops are refused too, since the field they would land on is hidden.
    ui->txtArchive->setAcceptDrops(false);
    resize(sizeHint());
    // From now on watchFile returns at once.
    compactMode = true;
}
