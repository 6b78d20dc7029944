/*
 * Keeps the download window's rows in step with the attached DownloadManager. setDownloadManager
 * drops the old rows and replays each existing download and its children as queued
 * onDownloadCreated and onDownloadGetChild calls. After that, the manager's downloadCreated and
 * downloadReleased signals and each item's childDownloadAdded signal drive the same slots. m_rows
 * maps an id to every widget showing it, because a child row is nested once under each row of its
 * parent. Rows that delete themselves report through aboutToDelete so their entries go.
 */
#include "DownloadDialog.h"

#include "DownloadItem.h"
#include "DownloadItemWidget.h"
#include "ui_DownloadDialog.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QReadLocker>
#include <QRegularExpression>

DownloadDialog::DownloadDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), ui(new Ui_DownloadDialog)
{
    ui->setupUi(this);
    setWindowTitle(QCoreApplication::applicationName() + QStringLiteral(" - Download manager"));
    ui->m_pkAlwaysOnTopCheckBox->hide();
    connect(ui->m_pkAlwaysOnTopCheckBox, &QCheckBox::toggled, this, &DownloadDialog::onAlwaysOnTop,
            Qt::QueuedConnection);
    connect(ui->m_pkCancelButton, &QPushButton::clicked, this, &DownloadDialog::cancelAll, Qt::QueuedConnection);
}

DownloadDialog::~DownloadDialog()
{
    if (m_manager)
        disconnect(m_manager, nullptr, this, nullptr);
    delete ui;
}

void DownloadDialog::setDownloadManager(DownloadManager* manager)
{
    // Every connection from Clean is cut first, so after a second attach it no longer releases the
    // previous manager's downloads.
    disconnect(ui->m_pkCleanButton, nullptr, nullptr, nullptr);
    if (m_manager)
        disconnect(m_manager, nullptr, this, nullptr);
    m_manager = manager;
    // Old rows are only scheduled for deletion; guards that are already null are skipped.
    for (const QPointer<DownloadItemWidget>& row : std::as_const(m_rows)) {
        if (row)
            row->deleteLater();
    }
    m_rows.clear();
    if (!m_manager)
        return;
    connect(m_manager, &DownloadManager::downloadCreated, this, &DownloadDialog::onDownloadCreated,
            Qt::QueuedConnection);
    connect(m_manager, &DownloadManager::downloadReleased, this, &DownloadDialog::onDownloadReleased,
            Qt::QueuedConnection);
    connect(ui->m_pkCleanButton, &QPushButton::clicked, m_manager, &DownloadManager::releaseCompletedDownloads,
            Qt::QueuedConnection);
    // Existing downloads go through the same queued slots as live notices, so they run after this
    // call returns. Each parent's creation is queued before its children.
    for (const DownloadItemPtr& download : m_manager->getDownloads()) {
        DownloadItem* item = download.data();
        if (!item)
            continue;
        const DownloadManager::DownloadId id = item->getId();
        QMetaObject::invokeMethod(this, "onDownloadCreated", Qt::QueuedConnection,
                                  Q_ARG(DownloadManager::DownloadId, id));
        DownloadItemSet children;
        {
            // The child set is copied under the item's read lock and then walked without it.
            QReadLocker locker(&item->lock());
            children = item->getChildren();
        }
        for (const DownloadItemPtr& child : std::as_const(children)) {
            if (child) {
                QMetaObject::invokeMethod(this, "onDownloadGetChild", Qt::QueuedConnection,
                                          Q_ARG(DownloadManager::DownloadId, id),
                                          Q_ARG(DownloadManager::DownloadId, child->getId()));
            }
        }
    }
}

QList<DownloadItemWidget*> DownloadDialog::rowsOf(DownloadManager::DownloadId id) const
{
    QList<DownloadItemWidget*> rows;
    // QMultiMap keeps equal keys together, so the walk from constFind stops at the first other
    // key. Null guards of destroyed rows are left out.
    for (auto it = m_rows.constFind(id); it != m_rows.constEnd() && it.key() == id; ++it) {
        if (it.value())
            rows << it.value().data();
    }
    return rows;
}

bool DownloadDialog::hasRow(DownloadManager::DownloadId id) const
{
    return !rowsOf(id).isEmpty();
}

void DownloadDialog::followChildren(DownloadManager::DownloadId id, DownloadItem* download)
{
    // The childDownloadAdded connection is made once per id, even when that id has several rows; a
    // second connection would nest every child twice.
    if (m_childNotices.contains(id))
        return;
    m_childNotices.insert(id);
    connect(download, &DownloadItem::childDownloadAdded, this, &DownloadDialog::onDownloadGetChild,
            Qt::QueuedConnection);
}

void DownloadDialog::onDownloadCreated(DownloadManager::DownloadId id)
{
    // An id with any entry, even a dead guard, gets no new row, and Device downloads never get
    // one.
    if (!m_manager || m_rows.contains(id))
        return;
    const DownloadItemPtr download = m_manager->getDownload(id);
    if (!download || download->getKind() == DownloadItem::Device)
        return;
    auto* row = new DownloadItemWidget(download, ui->m_pkDownloadList);
    ui->m_pkDownloadListLayout->addWidget(row);
    m_rows.insert(id, row);
    connect(row, &DownloadItemWidget::aboutToDelete, this, &DownloadDialog::onWidgetDeleted, Qt::DirectConnection);
    followChildren(id, download.data());
}

void DownloadDialog::onDownloadGetChild(DownloadManager::DownloadId parentId, DownloadManager::DownloadId childId)
{
    if (!m_manager)
        return;
    const DownloadItemPtr child = m_manager->getDownload(childId);
    if (!child)
        return;
    // With no parent row yet (its queued creation has not run, or the parent is a Device
    // download), the parent is tried first. If it still has none, the child becomes a top-level
    // row.
    if (!hasRow(parentId)) {
        onDownloadCreated(parentId);
        if (!hasRow(parentId)) {
            onDownloadCreated(childId);
            return;
        }
    }
    // One copy of the child is nested under each parent row: a parent shown twice gives two
    // entries under childId.
    QList<DownloadItemWidget*> made;
    for (DownloadItemWidget* parentRow : rowsOf(parentId)) {
        auto* row = new DownloadItemWidget(child, ui->m_pkDownloadList);
        parentRow->addChildWidget(row);
        made << row;
    }
    for (DownloadItemWidget* row : std::as_const(made))
        m_rows.insert(childId, row);
    followChildren(childId, child.data());
}

void DownloadDialog::onDownloadReleased(DownloadManager::DownloadId id)
{
    // values returns a copy, so removing the key afterwards does not disturb the walk.
    for (const QPointer<DownloadItemWidget>& row : m_rows.values(id)) {
        if (row)
            row->deleteLater();
    }
    m_rows.remove(id);
}

void DownloadDialog::onWidgetDeleted(DownloadManager::DownloadId id, DownloadItemWidget* row)
{
    // Reached directly from a row's aboutToDelete. Only that row's entry and dead guards under the
    // id are erased; other rows of the same id stay.
    for (auto it = m_rows.find(id); it != m_rows.end() && it.key() == id;) {
        if (it.value() == row || !it.value())
            it = m_rows.erase(it);
        else
            ++it;
    }
}

bool DownloadDialog::isMetadataPath(const QString& path)
{
    // "/a/index.json", "/page.HTM" and "/dir/latest" match, the last because its final segment has
    // no dot; "/img/boot.bin" does not match.
    static const QRegularExpression rule(QStringLiteral("(?:\\.json|\\.html?|/[^.?#]*)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    return rule.match(path).hasMatch();
}

void DownloadDialog::cancelAll()
{
    if (!m_manager)
        return;
    for (const DownloadItemPtr& download : m_manager->getDownloads()) {
        DownloadItem* item = download.data();
        if (!item || item->isFinished())
            continue;
        // Flash files and non-metadata file downloads are aborted; metadata files and other kinds
        // run on. AutoConnection makes abort run in the item's own thread when that differs.
        const bool abort = (item->getKind() == DownloadItem::File && !isMetadataPath(item->getSource().path()))
                           || item->getKind() == DownloadItem::FlashFile;
        if (abort)
            QMetaObject::invokeMethod(item, &DownloadItem::abort, Qt::AutoConnection);
    }
}

void DownloadDialog::onAlwaysOnTop(bool checked)
{
    // Changing window flags hides a visible window, so it is shown again.
    setWindowFlag(Qt::WindowStaysOnTopHint, checked);
    show();
}

void DownloadDialog::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepting with IgnoreAction keeps the drag from reaching parent widgets, and a drop then
    // does nothing.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}

void DownloadDialog::dropEvent(QDropEvent* event)
{
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}

void DownloadDialog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    emit visibleStateChanged(true);
}

void DownloadDialog::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    emit visibleStateChanged(false);
}
