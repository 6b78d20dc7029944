// The repository tab's cache and download of the selected flash file: the
// build_info.json value resolved into a URL, the cache check and marks, the
// cache questions, the download followed to its end, and the progress.

#include "AddressText.h"
#include "AppSettings.h"
#include "Artifactory.h"
#include "ArtifactoryWidget.h"
#include "DownloadItem.h"
#include "FileManager.h"
#include "HashManager.h"
#include "MessageHandler.h"
#include "PathGuard.h"
#include "UserInteraction.h"
#include "ui_ArtifactoryWidget.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFont>
#include <QReadLocker>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <climits>

namespace {

// The longest wait for the hash of a cached file before it is taken as
// "in the cache, not checkable".
constexpr int HASH_WAIT_LIMIT_MS = 300000;

// Placeholder status: a non-breaking space keeps the status div from collapsing.
// do_updateProgressBar shows the bar only when its status differs from this value.
const QString NO_STATUS = QStringLiteral("&nbsp;");

// A path below the build's folder: relative, no "..", no backslash.
bool isSafeFlashFilePath(const QString& path)
{
    // Checked before the split, because Qt::SkipEmptyParts would drop the empty first part of an
    // absolute path and let it through the loop.
    if (path.startsWith(QLatin1Char('/')))
        return false;
    // Empty parts are skipped, so "img//flash.zip" passes and its double slash is collapsed when
    // the URL is built. Each remaining part must pass PathGuard, and a lone "." is refused here
    // too.
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!PathGuard::isSafeRelativeName(part) || part == QLatin1String("."))
            return false;
    }
    // Reached only when no part was refused; an empty path has no parts to check and is refused
    // here.
    return !path.isEmpty();
}

// Any cached state is bold, and an out-of-date one is also italic. NotInCache gives normal
// upright, InCache or UpToDate give bold upright, and OutToDate gives bold italic.
QFont cacheFont(const QFont& base, int state)
{
    QFont font = base;
    font.setWeight(state == CacheManager::NotInCache ? QFont::Normal : QFont::Bold);
    font.setItalic(state == CacheManager::OutToDate);
    return font;
}

} // namespace

// The three cache questions are blocking-queued: the emitting thread waits until the slot has
// written its answer through the DownloadActionAnswer pointer. Waiting and completion notices are
// queued, so they run on this widget's thread after the emitter has moved on.
void ArtifactoryWidget::connectDownloadManager()
{
    DownloadManager* downloads = Artifactory::instance()->downloads();
    const auto blocking = Qt::BlockingQueuedConnection;
    connect(downloads, &DownloadManager::downloadInCacheAction, this, &ArtifactoryWidget::onDownloadAskInCache, blocking);
    connect(downloads, &DownloadManager::downloadOutToDateAction, this, &ArtifactoryWidget::onDownloadAskOutToDate,
            blocking);
    connect(downloads, &DownloadManager::downloadUpToDateAction, this, &ArtifactoryWidget::onDownloadAskUpToDate,
            blocking);
    connect(downloads, &DownloadManager::downloadWaiting, this, &ArtifactoryWidget::onDownloadWaiting,
            Qt::QueuedConnection);
    connect(downloads, &DownloadManager::flashFileCompleted, this, &ArtifactoryWidget::onFlashFileDownloaded,
            Qt::QueuedConnection);
    connect(downloads, &DownloadManager::globalDownloadProgress, this, &ArtifactoryWidget::do_updateProgressBar);
}

// The value is "path:xml" or a bare "path". "img/flash.zip:flash.xml" gives the path
// "img/flash.zip" and the xml "flash.xml". "img/flash.xml" gives an empty xml. A value with two
// colons splits into three parts and is refused.
bool ArtifactoryWidget::resolveFlashFileValue(const QString& value, FlashFileRef& out)
{
    const QStringList parts =
        value.contains(QLatin1Char(':')) ? value.split(QLatin1Char(':')) : QStringList{value, QString()};
    if (parts.size() != 2) {
        logLine(ERROR, QStringLiteral("ERROR invalid format of flashfile value in JSON file"));
        return false;
    }
    // The file lands in the download folder under its URL path, the xml is
    // looked up in the unpacked folder: neither may climb out.
    if (!isSafeFlashFilePath(parts.at(0)) || (!parts.at(1).isEmpty() && !PathGuard::isSafeRelativeName(parts.at(1)))) {
        logLine(ERROR, QStringLiteral("Flash file value refused, it leaves the download folder: ") + value);
        return false;
    }
    // The flash file path is relative to the selected build, read from the downloadUri of the
    // build combo's current item.
    const QString downloadUri = ui->comboBuilds->currentData().toMap().value(QStringLiteral("downloadUri")).toString();
    const QUrl build(Artifactory::instance()->getDownloadUrl(downloadUri));
    QString path = build.path();
    // A build address that names a file is cut back to its folder: "/repo/b/12/build_info.json"
    // becomes "/repo/b/12", so the flash path lands beside it.
    if (path.endsWith(QLatin1String(".json")) || path.endsWith(QLatin1String(".xml"))
        || path.endsWith(QLatin1String(".zip")))
        path.truncate(path.lastIndexOf(QLatin1Char('/')));
    QUrl url(QStringLiteral("%1://%2/%3").arg(build.scheme(), build.authority(), path) + QLatin1Char('/')
             + parts.at(0));
    static const QRegularExpression slashes(QStringLiteral("/+"));
    // Only the path is collapsed: runs of slashes become one, e.g. "/repo/b/12/img/flash.zip".
    url.setPath(url.path().replace(slashes, QStringLiteral("/")));
    out.url = url.toString();
    out.xml = parts.at(1);
    return true;
}

// A list keeps at most its first element, and only when that element resolves. Later elements are
// still resolved, so their errors are logged, but they are dropped. The type check sends a string
// to the single-value branch whatever canConvert reports.
bool ArtifactoryWidget::resolveFlashFileValues(const QVariant& value, QList<FlashFileRef>& out)
{
    if (value.canConvert<QVariantList>() && value.typeId() != QMetaType::QString) {
        bool first = true;
        for (const QVariant& element : value.toList()) {
            FlashFileRef ref;
            const bool resolved = resolveFlashFileValue(element.toString(), ref);
            if (first && resolved)
                out << ref;
            first = false;
        }
    } else {
        FlashFileRef ref;
        if (resolveFlashFileValue(value.toString(), ref))
            out << ref;
    }
    // Always true: a value that did not resolve shows only as an empty out, which the callers
    // check.
    return true;
}

bool ArtifactoryWidget::getSelectedFlashFiles(QList<FlashFileRef>& out)
{
    // Cleared first so no stale reference survives. It returns false only when the type combo is
    // empty; otherwise it returns the result of resolveFlashFileValues, which is always true.
    out.clear();
    if (ui->comboBoxFlashFileType->count() == 0)
        return false;
    return resolveFlashFileValues(ui->comboBoxFlashFileType->currentData(), out);
}

void ArtifactoryWidget::on_toolButton_reloadFlashFile_clicked()
{
    // Reload reruns the whole selection path: download lookup, cache check, then unpack or wait.
    on_comboBoxFlashFileType_currentIndexChanged(ui->comboBoxFlashFileType->currentIndex());
}

// A file being downloaded is offered by nobody until its download ends.
void ArtifactoryWidget::awaitDownload()
{
    // A fresh empty FileManager replaces the current one, and flashFileChanged tells listeners, so
    // the previous file is no longer offered. The xml chooser stays hidden until the download
    // completes.
    m_kFlashFile = newFlashFile();
    emit flashFileChanged();
    ui->widgetXmlFlashFile->hide();
}

// Waits, with the GUI alive, until the hash service knows the cached file.
bool ArtifactoryWidget::waitForCachedHash(const QString& localPath)
{
    // A local event loop keeps the GUI running. It quits on any queued fileChanged from the hash
    // service or on the deadline, and the while condition decides whether the wanted hash has
    // arrived. A change for another file just loops again.
    HashManager* hashes = HashManager::instance();
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(hashes, &HashManager::fileChanged, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(HASH_WAIT_LIMIT_MS);
    while (!hashes->isHashKnown(localPath)) {
        // The single-shot timer is inactive once it has fired, so after HASH_WAIT_LIMIT_MS (five
        // minutes) the file is taken as it is and false is returned.
        if (!deadline.isActive()) {
            logLine(WARNING, QStringLiteral("No hash of the cached file %1, taken as it is").arg(localPath));
            return false;
        }
        // Search and build stay disabled while events are served, so no other build can be chosen
        // during the wait; the caller re-enables them with enableSearchAndBuild.
        ui->widgetSearch->setEnabled(false);
        ui->widgetBuild->setEnabled(false);
        loop.exec();
    }
    return true;
}

void ArtifactoryWidget::on_comboBoxFlashFileType_currentIndexChanged(int)
{
    // Reset first: onFlashFileDownloaded ignores any id other than m_iDownloadId, so a download
    // started for an earlier selection no longer loads anything.
    m_iDownloadId = 0;
    QList<FlashFileRef> list;
    const bool selected = getSelectedFlashFiles(list);
    // The previous archive contents and FRU list are cleared before any early return, so a
    // selection that resolves to nothing shows no stale xml or FRU entries.
    m_kArchiveManager->clear();
    fillFruConfigs();
    if (!selected || list.isEmpty())
        return;
    ui->widgetXmlFlashFile->show();
    const FlashFileRef ref = list.first();
    if (!ref.xml.isEmpty())
        logLine(DEBUG, QStringLiteral("flashfile: %2 : %3").arg(AddressText::withoutUserInfo(ref.url), ref.xml));
    else
        logLine(DEBUG, QStringLiteral("flashfile: %2").arg(AddressText::withoutUserInfo(ref.url)));
    Artifactory* client = Artifactory::instance();
    DownloadManager* downloads = client->downloads();
    // A download is already known for this URL. While it is unfinished or its item is gone, the
    // tab waits, and onFlashFileDownloaded continues with this id; a finished one falls through to
    // the cache check.
    m_iDownloadId = downloads->getDownloadId(QUrl(ref.url));
    if (m_iDownloadId != 0) {
        const DownloadItemPtr item = downloads->getDownload(m_iDownloadId);
        if (!item || !item->isFinished()) {
            awaitDownload();
            return;
        }
    }
    showBusyPanel(QStringLiteral("Waiting for cache validation..."), false);
    ui->pushButtonDownload->setEnabled(false);
    int state = CacheManager::NotInCache;
    QString localPath;
    // When the cache status is not at hand and a download is still writing to localPath, the tab
    // just leaves the busy state. Otherwise it waits for the file's hash and checks the cache, and
    // a timed-out wait counts as InCache.
    if (!client->getCacheStatus(ref.url, true, &state, &localPath)) {
        if (downloads->isDownloading(localPath)) {
            ui->widgetBusy->hide();
            ui->labelBusy->hide();
            ui->pushButtonDownload->setEnabled(true);
            return;
        }
        state = waitForCachedHash(localPath) ? client->checkCache(ref.url, true, &localPath)
                                             : CacheManager::InCache;
        enableSearchAndBuild();
    }
    // NotInCache waits for the download button. An out-of-date file is warned about but still
    // used, as InCache and UpToDate files are.
    switch (state) {
    case CacheManager::NotInCache:
        awaitDownload();
        break;
    case CacheManager::OutToDate:
        UserInteraction::warning(nullptr, QCoreApplication::applicationName(),
                                 QStringLiteral("The local files are out to date.\nClick on the download button to "
                                                "update the package"));
        [[fallthrough]];
    case CacheManager::InCache:
    case CacheManager::UpToDate:
        // Queued, so this handler first finishes, re-enabling the download button and hiding the
        // busy panel, before unpacking starts.
        QMetaObject::invokeMethod(this, &ArtifactoryWidget::unzipSelectedFlashFile, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    ui->pushButtonDownload->setEnabled(true);
    ui->widgetBusy->hide();
}

void ArtifactoryWidget::startDownload()
{
    QList<FlashFileRef> list;
    // The return value is ignored: an empty list covers both an empty type combo and a value that
    // did not resolve.
    getSelectedFlashFiles(list);
    if (list.isEmpty()) {
        logLine(DEBUG, QStringLiteral("Invalid build info, cannot find the flash file to download"));
        enableSearchAndBuild();
        return;
    }
    // Done before the download starts, so the old file is withdrawn even if the manager completes
    // at once.
    awaitDownload();
    Artifactory* client = Artifactory::instance();
    QString folder;
    const DownloadManager::DownloadId id =
        client->startFlashFileDownload(list.first().url, folder, AskForCachedFiles, true);
    m_iDownloadId = id;
    // Zero means no download was started. An authentication error goes to the login path, and a
    // cancel reruns the selection handler so a cached file is shown again.
    if (id == 0) {
        enableSearchAndBuild();
        reportFailedDownload(QStringLiteral("Artifactory download failed (server %1 @ %2)"));
        if (client->getLastError() == Artifactory::AuthenticationRequired)
            onAuthenticationError();
        else if (client->getLastError() == Artifactory::Canceled)
            on_comboBoxFlashFileType_currentIndexChanged(ui->comboBoxFlashFileType->currentIndex());
        return;
    }
    const DownloadItemPtr item = client->downloads()->getDownload(id);
    if (!item)
        return;
    // A download that has already succeeded with no child downloads is handled here at once, read
    // under the item's lock. onFlashFileDownloaded accepts it because m_iDownloadId was set to id
    // above.
    bool completeAtOnce = false;
    {
        QReadLocker locker(&item->lock());
        completeAtOnce = item->getStatus() == DownloadManager::Succeeded && item->getChildren().isEmpty();
    }
    if (completeAtOnce)
        onFlashFileDownloaded(id);
}

// Marks each flash file type by its cache state through cacheFont. An entry that resolves to
// nothing stays NotInCache, and one whose status is not at hand is shown as InCache.
void ArtifactoryWidget::updateCacheStatus()
{
    QComboBox* types = ui->comboBoxFlashFileType;
    for (int i = 0; i < types->count(); ++i) {
        QList<FlashFileRef> refs;
        resolveFlashFileValues(types->itemData(i), refs);
        int state = CacheManager::NotInCache;
        if (!refs.isEmpty() && !Artifactory::instance()->getCacheStatus(refs.first().url, true, &state, nullptr))
            state = CacheManager::InCache;
        types->setItemData(i, cacheFont(types->font(), state), Qt::FontRole);
    }
}

int ArtifactoryWidget::askCacheQuestion(const QString& state, QMessageBox::StandardButton defaultButton,
                                        DownloadItem* item, bool multipleFiles)
{
    // YesToAll and NoToAll are offered only for several files, and they map to the Always answers.
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    if (multipleFiles)
        buttons |= QMessageBox::YesToAll | QMessageBox::NoToAll;
    // The URL comes from the server: escaped, the emphasis is ours.
    QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(),
                    QStringLiteral("Build ") + item->getSource().toString().toHtmlEscaped() + QStringLiteral(" is <b>")
                        + state + QStringLiteral("</b>.\n\nDownload build again?"),
                    buttons, this);
    // Rich text carries the bold state word; the server's URL was escaped above, so it adds no
    // markup.
    box.setTextFormat(Qt::RichText);
    box.setDefaultButton(defaultButton);
    box.setEscapeButton(QMessageBox::Cancel);
    UserInteraction::current().exec(box);
    QAbstractButton* clicked = box.clickedButton();
    // When no button was clicked, the result counts as Cancel.
    return clicked ? box.standardButton(clicked) : QMessageBox::Cancel;
}

void ArtifactoryWidget::answerCacheQuestion(DownloadManager::DownloadActionAnswer* answer, DownloadItem* item,
                                            bool multipleFiles, const QString& state,
                                            QMessageBox::StandardButton defaultButton)
{
    // Nobody is asked about a download that is being cancelled.
    if (!item || m_bEndingDownloads) {
        *answer = DownloadManager::CancelDownload;
        return;
    }
    // Yes downloads again, No keeps the cached file, the ToAll buttons apply that choice to the
    // remaining files, and Cancel stops. Any other button leaves *answer as the manager set it.
    switch (askCacheQuestion(state, defaultButton, item, multipleFiles)) {
    case QMessageBox::Yes:
        *answer = DownloadManager::Download;
        break;
    case QMessageBox::No:
        *answer = DownloadManager::UseCachedFile;
        break;
    case QMessageBox::YesToAll:
        *answer = DownloadManager::DownloadAlways;
        break;
    case QMessageBox::NoToAll:
        *answer = DownloadManager::UseCachedFileAlways;
        break;
    case QMessageBox::Cancel:
        *answer = DownloadManager::CancelDownload;
        break;
    default:
        break;
    }
}

void ArtifactoryWidget::onDownloadAskInCache(DownloadManager::DownloadActionAnswer* answer, DownloadItem* item,
                                             bool multipleFiles)
{
    // Defaults to No: the cached copy is kept unless the user asks for a new download.
    answerCacheQuestion(answer, item, multipleFiles, QStringLiteral("already downloaded"), QMessageBox::No);
}

void ArtifactoryWidget::onDownloadAskUpToDate(DownloadManager::DownloadActionAnswer* answer, DownloadItem* item,
                                              bool multipleFiles)
{
    answerCacheQuestion(answer, item, multipleFiles, QStringLiteral("up to date"), QMessageBox::No);
}

void ArtifactoryWidget::onDownloadAskOutToDate(DownloadManager::DownloadActionAnswer* answer, DownloadItem* item,
                                               bool multipleFiles)
{
    // Only an out-of-date file defaults to downloading again.
    answerCacheQuestion(answer, item, multipleFiles, QStringLiteral("out to date"), QMessageBox::Yes);
}

void ArtifactoryWidget::onDownloadWaiting(DownloadManager::DownloadId id)
{
    // Before init the tab has no selection to compare with.
    if (!m_bInitialized)
        return;
    const DownloadItemPtr item = Artifactory::instance()->downloads()->getDownload(id);
    if (!item)
        return;
    QList<FlashFileRef> list;
    getSelectedFlashFiles(list);
    if (list.isEmpty()) {
        logLine(DEBUG, QStringLiteral("Invalid build info, cannot find the flash file to download"));
        return;
    }
    // On an exact string match with the selected flash file URL, the waiting download is adopted,
    // so its completion loads the file into this tab.
    if (item->getSource().toString() == list.first().url) {
        awaitDownload();
        m_iDownloadId = id;
    }
}

void ArtifactoryWidget::onFlashFileDownloaded(DownloadManager::DownloadId id)
{
    // Only the download the tab waits for goes on; completions of other downloads are ignored.
    if (id != m_iDownloadId)
        return;
    const DownloadItemPtr item = Artifactory::instance()->downloads()->getDownload(id);
    if (!item) {
        m_iDownloadId = 0;
        return;
    }
    // Browsing stays off until the file is loaded: below for an xml, or in do_flashArchiveUnzipped
    // for an archive.
    setBrowsingEnabled(false);
    QFont font(QStringLiteral("DejaVu Sans"), 9);
    font.setBold(true);
    // The current type is marked bold as cached, in a fixed font rather than the combo's base font
    // used by cacheFont.
    ui->comboBoxFlashFileType->setItemData(ui->comboBoxFlashFileType->currentIndex(), font, Qt::FontRole);
    const QString destination = item->getLockedDestination();
    if (destination.endsWith(QLatin1String(".zip"))) {
        // Unpacked unless it already was (the manager unpacks it unless it
        // only downloads).
        requestUnpack(destination, false);
        return;
    }
    // A plain xml needs no chooser; it is loaded as it is and listeners are told.
    ui->widgetXmlFlashFile->hide();
    loadFlashFile(destination);
    emit flashFileChanged();
    setBrowsingEnabled(true);
}

void ArtifactoryWidget::replaceLabelDiv(const QString& id, const QString& content)
{
    // Non-greedy, so the match ends at the first </div>. With two divs, status then details,
    // replacing status leaves the details div intact.
    QRegularExpression div(QStringLiteral("<div id=\"%1\">.*</div>").arg(id));
    div.setPatternOptions(QRegularExpression::InvertedGreedinessOption);
    QString text = ui->labelDownload->text();
    text.replace(div, QStringLiteral("<div id=\"%1\">").arg(id) + content + QStringLiteral("</div>"));
    ui->labelDownload->setText(text);
}

void ArtifactoryWidget::do_updateProgressBar(quint64 doneBytes, quint64 totalBytes, quint64 doneFiles,
                                             quint64 totalFiles)
{
    QString status = NO_STATUS;
    QProgressBar* bar = ui->progressBarDownload;
    if (totalFiles != 0) {
        // QProgressBar takes int, so totals past INT_MAX - 1 are scaled. A total of 4294967296
        // with 2147483648 done gives the range 0..INT_MAX and a value of about 1073741823.
        if (totalBytes > quint64(INT_MAX) - 1) {
            bar->setRange(0, INT_MAX);
            bar->setValue(int(double(doneBytes) * (double(INT_MAX) / double(totalBytes))));
        } else {
            bar->setRange(0, int(totalBytes));
            bar->setValue(int(doneBytes));
        }
        // When all files are done, the placeholder status remains, which hides the bar.
        if (doneFiles != totalFiles)
            status = QStringLiteral("Downloading %1 files").arg(totalFiles - doneFiles);
    } else {
        // With no files counted, the bar is full on a 0..1 range and reads "Download finished" if
        // the manager still lists downloads. Otherwise it is empty with the placeholder status,
        // and so hidden.
        bar->setRange(0, 1);
        const bool any = !Artifactory::instance()->downloads()->getDownloads().isEmpty();
        bar->setValue(any ? 1 : 0);
        if (any)
            status = QStringLiteral("Download finished");
    }
    bar->setVisible(status != NO_STATUS);
    ui->labelDownload->show();
    replaceLabelDiv(QStringLiteral("status"), status);
}

void ArtifactoryWidget::onDownloadWidgetVisibilityChanged(bool visible)
{
    const QString word = visible ? QStringLiteral("Hide") : QStringLiteral("Show");
    // The link target is hide_download_details or show_download_details, following the word shown.
    replaceLabelDiv(QStringLiteral("details"), QStringLiteral("<a href=\"") + word.toLower()
                                                   + QStringLiteral("_download_details\">") + word
                                                   + QStringLiteral(" download details...</a>"));
}
