#pragma once

#include "DownloadManager.h"

#include <QDialog>
#include <QMultiMap>
#include <QPointer>
#include <QSet>

class DownloadItemWidget;
class Ui_DownloadDialog;

// The download manager window: one row per download of the attached
// manager, the image files of a flash file nested under its row, with
// "Cancel All", "Clean" (release what is finished) and "Close". It tells
// its owner when it is shown or hidden and swallows anything dropped on it.
class DownloadDialog : public QDialog
{
    Q_OBJECT

public:
    explicit DownloadDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~DownloadDialog() override;

    // Attaches the window to a manager (or to none): the rows of the
    // previous one go, the downloads of the new one get rows.
    void setDownloadManager(DownloadManager* manager);

    // The live rows of a download (tests and the owner's look-ups).
    QList<DownloadItemWidget*> rowsOf(DownloadManager::DownloadId id) const;

    // Whether "Cancel All" lets a file download of that URL path run on:
    // small metadata (.json, .htm, .html, or no extension in the last segment).
    static bool isMetadataPath(const QString& path);

signals:
    void visibleStateChanged(bool p_bIsVisible);

private slots:
    void onDownloadCreated(DownloadManager::DownloadId id);
    void onDownloadReleased(DownloadManager::DownloadId id);
    void onDownloadGetChild(DownloadManager::DownloadId parentId, DownloadManager::DownloadId childId);
    void onWidgetDeleted(DownloadManager::DownloadId id, DownloadItemWidget* row);
    void cancelAll();
    void onAlwaysOnTop(bool checked);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void followChildren(DownloadManager::DownloadId id, DownloadItem* download);
    bool hasRow(DownloadManager::DownloadId id) const;

    Ui_DownloadDialog* ui;
    DownloadManager* m_manager = nullptr;
    // Rows delete themselves when their download goes: guarded.
    QMultiMap<DownloadManager::DownloadId, QPointer<DownloadItemWidget>> m_rows;
    QSet<DownloadManager::DownloadId> m_childNotices;
};
