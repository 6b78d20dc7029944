/*
 * Shows one download as a row with its name, a status text or progress bar, speed, remaining time
 * and stop or retry buttons; child rows nest under a toggling icon. The download's statusChanged,
 * downloadStarted and downloadProgress notices run directly in the sending thread. They touch only
 * the mutex-guarded Shared block, which each connection keeps alive through a shared pointer, so
 * the block can outlive the widget. Shared emits askRefreshSignal at most once until the queued
 * updateUi has run, and updateUi builds a View under the lock and paints it. When the download
 * object is destroyed, the row deletes itself and reports aboutToDelete.
 */
#include "DownloadItemWidget.h"

#include "PlainToolTip.h"
#include "UserInteraction.h"
#include "Utils.h"
#include "ui_DownloadItemWidget.h"

#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <limits>

namespace {

const QString GREY_SPAN = QStringLiteral("<span style=\"color:grey;font-size:small;valign:center;\">");
constexpr int STATUS_REFRESH_DELAY_MS = 250;
// The progress bar takes int values, so larger sizes are halved until both fit under this limit.
constexpr quint64 BAR_LIMIT = quint64(std::numeric_limits<int>::max());

// Page indexes of the buttons stack.
enum ButtonPage { RetryPage = 0, StopPage = 1, NoButtonPage = 2 };

QString iconOfExtension(const QString& extension)
{
    static const QHash<QString, QString> icons = {
        {QStringLiteral("xml"), QStringLiteral(":/icons/icons/xml_file.png")},
        {QStringLiteral("zip"), QStringLiteral(":/icons/icons/zip_file.png")},
        {QStringLiteral("json"), QStringLiteral(":/icons/icons/json_file.png")},
        {QStringLiteral("bin"), QStringLiteral(":/icons/icons/bin_file.png")},
    };
    // An unknown or empty extension gets the generic file icon; the constructor lower-cases the
    // extension before the look-up.
    return icons.value(extension, QStringLiteral(":/icons/icons/file.png"));
}

} // namespace

// Everything the download's threads and the GUI thread share, under `lock`.
struct DownloadItemWidget::Shared
{
    QMutex lock;
    // The only link from Shared back to the widget; the destructor clears it under the lock.
    DownloadItemWidget* row = nullptr; // null once the row is being destroyed
    DownloadItemPtr download;
    QDateTime startTime;
    QDateTime lastProgressTime;
    QString source;
    QString destination;
    QString fileName;
    QString statusMessage;
    quint64 done = 0;
    quint64 total = 0;
    DownloadManager::DownloadStatus status = DownloadManager::NotStarted;
    // Set by requestRefresh and cleared by updateUi, so a burst of notices queues only one
    // repaint.
    bool refreshPending = false;
    // Bytes per second between the last two progress notices; it can be negative after a restart,
    // and takeView shows that as 0.
    float speed = 0;

    void refreshStatus();
    void started();
    void progress(quint64 newDone, quint64 newTotal);
    void requestRefresh();
};

// What one repaint shows, taken under the lock.
struct DownloadItemWidget::View
{
    QString info;
    QString statusText;
    QString colour;
    QStringList tooltip;
    bool statusIsMarkup = false;
    bool barShown = false;
    int page = NoButtonPage;
    int barMaximum = 1;
    int barValue = 0;
};

void DownloadItemWidget::Shared::requestRefresh()
{
    // Runs with the lock held. Once the row is gone nothing is emitted. The emit can come from a
    // download thread, and the queued connection moves updateUi to the row's thread.
    if (refreshPending || !row)
        return;
    refreshPending = true;
    emit row->askRefreshSignal();
}

void DownloadItemWidget::Shared::refreshStatus()
{
    QMutexLocker locker(&lock);
    DownloadItem* item = download.data();
    // When the download has been cleared, the row schedules its own deletion instead of
    // refreshing.
    if (!item) {
        if (row)
            row->deleteLater();
        return;
    }
    source = item->getSource().toString(QUrl::RemoveUserInfo);
    destination = item->getLockedDestination();
    status = item->getLockedStatus();
    item->getProgress(&done, &total);
    statusMessage = item->getStatusMessage();
    const QHostAddress address = item->getServerAddress();
    // When the server address is known, the source URL with that address in place of its host is
    // replaced by the file name wherever the message quotes it.
    if (!address.isNull()) {
        QUrl byAddress = item->getSource();
        byAddress.setHost(address.toString());
        const QString form = byAddress.toString();
        if (!form.isEmpty())
            statusMessage.replace(form, fileName);
    }
    // A finished download of unknown size is shown as 0 of 1, so the bar never has a zero maximum.
    if (total == 0 && DownloadItem::isFinishedStatus(status)) {
        done = 0;
        total = 1;
    }
    requestRefresh();
}

void DownloadItemWidget::Shared::started()
{
    {
        QMutexLocker locker(&lock);
        startTime = QDateTime::currentDateTime();
        lastProgressTime = startTime;
    }
    refreshStatus();
}

void DownloadItemWidget::Shared::progress(quint64 newDone, quint64 newTotal)
{
    QMutexLocker locker(&lock);
    const QDateTime now = QDateTime::currentDateTime();
    // Without a started notice or an earlier progress notice, the timestamp is invalid, so this
    // notice only sets it and asks for no repaint. Example: 500000 more bytes in 250 ms gives a
    // speed of 2000000 B/s.
    if (lastProgressTime.isValid()) {
        const qint64 ms = Utils::msecsTo(lastProgressTime, now);
        // Two notices within one millisecond keep the last speed.
        if (ms > 0)
            speed = float(double(qint64(newDone - done)) / double(ms) * 1000.0);
        requestRefresh();
    }
    lastProgressTime = now;
    done = newDone;
    total = newTotal;
    // Without a started notice, the first progress notice becomes the start that the remaining
    // time is measured from.
    if (!startTime.isValid())
        startTime = now;
}

DownloadItemWidget::DownloadItemWidget(DownloadItemPtr download, QWidget* parent)
    : QWidget(parent), ui(new Ui_DownloadItemWidget), m_shared(new Shared),
      m_downloadObject(download.data()), m_id(download ? download->getId() : 0)
{
    m_shared->row = this;
    m_shared->download = download;
    ui->setupUi(this);
    ui->m_pkDownload->setMinimum(0);
    ui->m_pkDownload->setAlignment(Qt::AlignHCenter);
    ui->m_pkInfo->setTextFormat(Qt::RichText);

    // The shared block is filled and the repaint link made before the
    // download's notices can reach the row: a notice that came earlier
    // would find neither (and its repaint request would be lost for good).
    static const QRegularExpression namePattern(QStringLiteral("^(.*)/((.+)\\.(.+))$"));
    QString extension;
    if (download) {
        // The destination is split at its last slash and the name's last dot: "/tmp/boot.img.zip"
        // gives the name "boot.img.zip" and the extension "zip". A destination without a slash
        // leaves the name empty and gets the generic icon.
        const QRegularExpressionMatch match = namePattern.match(download->getLockedDestination());
        QMutexLocker locker(&m_shared->lock);
        if (match.hasMatch()) {
            m_shared->fileName = match.captured(2);
            extension = match.captured(4).toLower();
        }
        download->getProgress(&m_shared->done, &m_shared->total);
    }
    connect(this, &DownloadItemWidget::askRefreshSignal, this, &DownloadItemWidget::updateUi, Qt::QueuedConnection);
    connectDownload();

    ui->m_pkIcon->setText(QString());
    ui->m_pkIcon->setFixedSize(32, 32);
    ui->m_pkIcon->setIconSize(QSize(32, 32));
    ui->m_pkIcon->setIcon(QIcon(iconOfExtension(extension)));
    ui->m_pkIcon->setProperty("iconPath", iconOfExtension(extension));
    // JSON rows get neither a stop nor an open-location button.
    if (extension == QLatin1String("json")) {
        ui->m_pkStopButton->hide();
        ui->m_pkOpenLocationButton->hide();
    }
    // The row is filled at once, and again 250 ms later whether or not a notice arrives.
    onDownloadStatusChanged();
    ui->m_pkChildren->hide();
    // The icon becomes a toggle only when addChildWidget receives the first child.
    ui->m_pkIcon->setCheckable(false);
    ui->m_pkIcon->setChecked(false);
    connect(ui->m_pkRestartButton, &QPushButton::clicked, this, &DownloadItemWidget::retryDownload);
    connect(ui->m_pkStopButton, &QPushButton::clicked, this, &DownloadItemWidget::abortDownload);
    QTimer::singleShot(STATUS_REFRESH_DELAY_MS, this, &DownloadItemWidget::onDownloadStatusChanged);
}

DownloadItemWidget::~DownloadItemWidget()
{
    // A notice still running in a download thread finishes with the shared
    // block and finds no row.
    QMutexLocker locker(&m_shared->lock);
    // Because this is set under the lock, a notice already holding the lock finishes first, and
    // later notices see no row and emit nothing.
    m_shared->row = nullptr;
    locker.unlock();
    delete ui;
}

void DownloadItemWidget::connectDownload()
{
    DownloadItem* item = m_shared->download.data();
    if (!item)
        return;
    // The download's notices run in the threads that send them and touch
    // only the shared block, which each connection keeps alive.
    const QSharedPointer<Shared> shared = m_shared;
    // The item is the context object, so these connections end with the item rather than the
    // widget. DirectConnection runs each lambda in the emitting thread.
    connect(item, &DownloadItem::statusChanged, item, [shared] { shared->refreshStatus(); },
            Qt::DirectConnection);
    connect(item, &DownloadItem::downloadStarted, item, [shared] { shared->started(); },
            Qt::DirectConnection);
    connect(item, &DownloadItem::downloadProgress, item,
            [shared](DownloadManager::DownloadId, quint64 done, quint64 total) { shared->progress(done, total); },
            Qt::DirectConnection);
    // Queued to the widget, so the connection is dropped if the widget is destroyed first.
    connect(item, &QObject::destroyed, this, &DownloadItemWidget::onDownloadDestroy, Qt::QueuedConnection);
    // listeningHook, when set, receives the item after every connection is made.
    if (listeningHook)
        listeningHook(item);
}

void DownloadItemWidget::onDownloadStarted()
{
    m_shared->started();
}

void DownloadItemWidget::onDownloadProgress(DownloadManager::DownloadId, quint64 p_iDone, quint64 p_iTotal)
{
    m_shared->progress(p_iDone, p_iTotal);
}

void DownloadItemWidget::onDownloadStatusChanged()
{
    m_shared->refreshStatus();
}

void DownloadItemWidget::onDownloadDestroy(QObject* object)
{
    // The object is gone: only its address is compared.
    if (object != m_downloadObject)
        return;
    {
        QMutexLocker locker(&m_shared->lock);
        m_shared->download.clear();
    }
    // Deletion is only scheduled, so the dialog's direct onWidgetDeleted still runs against a live
    // widget.
    deleteLater();
    emit aboutToDelete(m_id, this);
}

void DownloadItemWidget::abortDownload()
{
    // The call is posted to the item's thread when the item lives elsewhere; a cleared download
    // does nothing.
    if (DownloadItem* item = m_shared->download.data())
        QMetaObject::invokeMethod(item, &DownloadItem::abort, Qt::AutoConnection);
}

void DownloadItemWidget::retryDownload()
{
    if (DownloadItem* item = m_shared->download.data())
        QMetaObject::invokeMethod(item, &DownloadItem::retry, Qt::AutoConnection);
}

QString DownloadItemWidget::formatSize(quint64 bytes)
{
    static const QStringList units = {QStringLiteral("B"),  QStringLiteral("kB"), QStringLiteral("MB"),
                                      QStringLiteral("GB"), QStringLiteral("TB"), QStringLiteral("PB")};
    double value = double(bytes);
    int unit = 0;
    // The value is divided by 1024 once it reaches 1000, stopping at PB: 1000 bytes shows "0.98
    // kB" and 1536000 shows "1.46 MB".
    while (value >= 1000 && unit < 5) {
        value /= 1024;
        ++unit;
    }
    return QString::number(value, 'f', 2) + QLatin1Char(' ') + units.at(unit);
}

QString DownloadItemWidget::formatRemaining(qint64 seconds)
{
    // Larger units appear only when non-zero. For example, 3725 seconds gives "1 hours 2 min. 5
    // sec." and 45 gives "45 sec.".
    const qint64 minutes = seconds / 60;
    const qint64 hours = minutes / 60;
    const qint64 days = hours / 24;
    QStringList parts{QString::number(seconds % 60) + QStringLiteral(" sec.")};
    if (minutes > 0) {
        parts.prepend(QString::number(minutes % 60) + QStringLiteral(" min."));
        if (hours != 0) {
            parts.prepend(QString::number(hours % 24) + QStringLiteral(" hours"));
            if (days != 0)
                parts.prepend(QString::number(days) + QStringLiteral(" days"));
        }
    }
    return parts.join(QLatin1Char(' '));
}

qint64 DownloadItemWidget::remainingSeconds(qint64 elapsedMs, quint64 done, quint64 total)
{
    // Returns zero when nothing or everything is done; otherwise the average rate so far is
    // extrapolated. For example, 10000 ms for 25 of 100 bytes gives 30 s.
    if (done == 0 || total <= done)
        return 0;
    return qint64(double(elapsedMs) * 0.001 * double(total - done) / double(done));
}

DownloadItemWidget::View DownloadItemWidget::takeView()
{
    // Called from updateUi with the lock held.
    Shared& s = *m_shared;
    View view;
    const QString doneText = formatSize(s.done);
    const QString totalText = formatSize(s.total);
    view.tooltip << QStringLiteral("Source: ") + s.source << QStringLiteral("Destination: ") + s.destination;
    // The name comes from the server: escaped, the row's own markup is not.
    view.info = s.fileName.toHtmlEscaped();
    switch (int(s.status)) {
    case DownloadManager::NotStarted:
        view.statusText = QStringLiteral("Pending download...");
        break;
    case DownloadManager::Pending:
        view.statusText = QStringLiteral("Pending download...");
        view.page = StopPage;
        break;
    case DownloadManager::Running:
        view.page = StopPage;
        if (s.done == 0) {
            view.statusText = QStringLiteral("Download requested ") + GREY_SPAN
                              + QStringLiteral("(May take several minutes before the download starts if the file "
                                               "is not cached on the server)</span>");
            view.statusIsMarkup = true;
        } else {
            view.statusText = QStringLiteral("%p%");
            view.barShown = true;
        }
        break;
    case DownloadManager::Succeeded:
        view.statusText = s.statusMessage;
        view.colour = QStringLiteral("darkgreen");
        view.page = RetryPage;
        break;
    case DownloadManager::FlashFilePending: {
        const int dot = s.fileName.lastIndexOf(QLatin1Char('.'));
        // A name without a dot is compared whole.
        const QString suffix = (dot < 0 ? s.fileName : s.fileName.mid(dot + 1)).toLower();
        view.statusText = suffix == QLatin1String("zip") ? QStringLiteral("Unzipping file")
                                                          : QStringLiteral("Downloading dependencies");
        break;
    }
    case DownloadManager::Canceled:
        view.statusText = QStringLiteral("Download canceled");
        view.colour = QStringLiteral("darkorange");
        view.page = RetryPage;
        break;
    // Every other status, such as failures, shows the download's own message in red with a retry
    // button.
    default:
        view.statusText = s.statusMessage;
        view.colour = QStringLiteral("red");
        view.page = RetryPage;
        break;
    }
    if (!view.barShown) {
        view.tooltip << QStringLiteral("Status: ") + view.statusText;
    } else {
        const QString speedText = formatSize(quint64(s.speed < 0 ? 0 : s.speed)) + QStringLiteral("/s");
        view.tooltip << QStringLiteral("Status: Downloading")
                     << QStringLiteral("Progress: ") + doneText + QStringLiteral(" of ") + totalText
                     << QStringLiteral("Speed: ") + speedText;
        QString parts;
        if (s.total > s.done) {
            // With zero speed no remaining time is computed. The elapsed time runs to the last
            // progress notice, not to now.
            if (s.speed == 0) {
                view.tooltip << QStringLiteral("ETA: Unknown");
            } else {
                const qint64 elapsed = Utils::msecsTo(s.startTime, s.lastProgressTime);
                parts = formatRemaining(remainingSeconds(elapsed, s.done, s.total));
                view.tooltip << QStringLiteral("ETA: ") + parts;
            }
        }
        view.info += QStringLiteral("&nbsp;&nbsp;&nbsp;") + GREY_SPAN + speedText + QStringLiteral(" - ")
                     + doneText + QStringLiteral(" of ") + totalText;
        if (!parts.isEmpty())
            view.info += QStringLiteral(", ") + parts + QStringLiteral(" left");
        view.info += QStringLiteral("</span>");
    }
    // A running download of unknown size shows an empty bar of 0 of 1.
    if (s.status == DownloadManager::Running && s.total == 0) {
        view.barMaximum = 1;
        view.barValue = 0;
    } else {
        // The bar counts in int: large sizes are scaled down together.
        quint64 done = s.done;
        quint64 total = s.total;
        // For example, a total of 6000000000 bytes is halved twice, to 1500000000, and done is
        // halved with it, keeping the ratio.
        while (done > BAR_LIMIT || total > BAR_LIMIT) {
            done >>= 1;
            total >>= 1;
        }
        view.barMaximum = int(total);
        view.barValue = int(done);
    }
    return view;
}

void DownloadItemWidget::showView(const View& view)
{
    // The colour styles the info label while the bar is shown, and the status label otherwise.
    const QString style = view.colour.isEmpty() ? QString() : QStringLiteral("color:") + view.colour + QLatin1Char(';');
    ui->m_pkInfo->setText(view.info);
    ui->m_pkDownload->setVisible(view.barShown);
    ui->m_pkStatus->setVisible(!view.barShown);
    if (view.barShown) {
        ui->m_pkDownload->setFormat(view.statusText);
        ui->m_pkInfo->setStyleSheet(style);
    } else {
        // Only the "Download requested" text is rich text; server messages are shown as plain
        // text.
        ui->m_pkStatus->setTextFormat(view.statusIsMarkup ? Qt::RichText : Qt::PlainText);
        ui->m_pkStatus->setText(view.statusText);
        ui->m_pkInfo->setStyleSheet(QString());
        ui->m_pkStatus->setStyleSheet(style);
    }
    ui->m_pkButtonsStack->setCurrentIndex(view.page);
    ui->m_pkDownload->setMaximum(view.barMaximum);
    ui->m_pkDownload->setValue(view.barValue);
}

void DownloadItemWidget::updateUi()
{
    QMutexLocker locker(&m_shared->lock);
    const View view = takeView();
    showView(view);
    // The flag is cleared while the lock is still held, so the next notice can queue another
    // repaint.
    m_shared->refreshPending = false;
    locker.unlock();
    // Addresses and messages come from the server.
    setToolTip(plainToolTip(view.tooltip.join(QLatin1Char('\n'))));
    update();
}

void DownloadItemWidget::addChildWidget(QWidget* child)
{
    if (!child)
        return;
    // The first child turns the icon into a checked toggle that shows and hides the children; the
    // connection is made only once.
    if (!ui->m_pkIcon->isCheckable()) {
        ui->m_pkIcon->setCheckable(true);
        ui->m_pkIcon->setChecked(true);
        ui->m_pkChildren->show();
        connect(ui->m_pkIcon, &QPushButton::clicked, ui->m_pkChildren, &QWidget::setVisible);
    }
    ui->m_pkChildrenLayout->addWidget(child);
}

void DownloadItemWidget::on_m_pkOpenLocationButton_clicked()
{
    QString destination;
    {
        QMutexLocker locker(&m_shared->lock);
        destination = m_shared->destination;
    }
    // Opens the folder that contains the destination file.
    UserInteraction::current().openUrl(QUrl::fromLocalFile(QFileInfo(destination).absolutePath()));
}

void DownloadItemWidget::mousePressEvent(QMouseEvent* event)
{
    QString destination;
    bool done = false;
    {
        QMutexLocker locker(&m_shared->lock);
        destination = m_shared->destination;
        done = m_shared->status == DownloadManager::Succeeded;
    }
    // Only a left press on a succeeded download starts a drag. It offers the file as both a URL
    // and text, for copying only.
    if (event->button() != Qt::LeftButton || !done)
        return;
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(destination)});
    data->setText(destination);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}
