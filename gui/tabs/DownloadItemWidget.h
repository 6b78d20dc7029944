#pragma once

#include "DownloadItem.h"
#include "DownloadManager.h"

#include <QDateTime>
#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QMouseEvent;
class Ui_DownloadItemWidget;

// One row of the download window: a download's file icon, name, status or
// progress (speed, sizes, remaining time), a tooltip with the details and
// the retry / stop / open-folder buttons. Child downloads nest under the
// row, shown or hidden by its icon.
//
// The download reports from its own threads. Those notices only store
// numbers under the row's lock and ask for one queued repaint; the widgets
// are touched in the GUI thread alone. The numbers live in a shared block
// that the download's connections hold as well, so a notice that is still
// running while the row goes away touches nothing that is gone.
class DownloadItemWidget : public QWidget
{
    Q_OBJECT

public:
    DownloadItemWidget(DownloadItemPtr download, QWidget* parent = nullptr);
    ~DownloadItemWidget() override;

    // Nests the row of a child download under this row.
    void addChildWidget(QWidget* child);

    // "1.50 MB": two decimals, units of 1024 from B to PB.
    static QString formatSize(quint64 bytes);
    // Remaining-time parts such as "1 hours 2 min. 5 sec.".
    static QString formatRemaining(qint64 seconds);
    // Seconds left when `done` of `total` bytes took `elapsedMs`.
    static qint64 remainingSeconds(qint64 elapsedMs, quint64 done, quint64 total);

    DownloadManager::DownloadId downloadId() const { return m_id; }

    // Test seam: the constructor calls it with the download as soon as the
    // row listens to the download's notices (a test sends one at that point).
    static inline std::function<void(DownloadItem*)> listeningHook;

signals:
    void askRefreshSignal();
    void aboutToDelete(DownloadManager::DownloadId id, DownloadItemWidget* row);

public slots:
    void onDownloadStarted();
    void onDownloadProgress(DownloadManager::DownloadId p_iId, quint64 p_iDone, quint64 p_iTotal);
    void onDownloadStatusChanged();
    void onDownloadDestroy(QObject* object);
    void abortDownload();
    void retryDownload();
    void updateUi();
    void on_m_pkOpenLocationButton_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct Shared;
    struct View;

    void connectDownload();
    View takeView();
    void showView(const View& view);

    Ui_DownloadItemWidget* ui;
    QSharedPointer<Shared> m_shared;
    // Fixed at construction: which object is the download, and its id.
    const QObject* m_downloadObject;
    const DownloadManager::DownloadId m_id;
};
