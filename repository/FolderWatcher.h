#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

class QSocketNotifier;

// Reports changes to the files of watched folders, naming the file (Linux
// inotify, one watch per folder however many files it holds: a large
// download cache must not exhaust the per-user watch limit). Folders are
// added and removed from any thread; the events are read, and the signals
// emitted, in the watcher's own thread, which must run an event loop.
class FolderWatcher : public QObject
{
    Q_OBJECT

public:
    FolderWatcher();
    // Delete it in its own thread.
    ~FolderWatcher() override;

    bool addFolder(const QString& folder);
    void removeFolder(const QString& folder);
    void removeAll();
    bool isWatching(const QString& folder) const;

public slots:
    // Starts reading events; call it in the watcher's thread.
    void start();

signals:
    // A file of a watched folder was created, written, closed after
    // writing, changed its attributes, or was moved or deleted.
    void fileTouched(const QString& path);
    // The folder itself went away, or events were lost: each file in it
    // may have changed.
    void folderTouched(const QString& folder);

private:
    void readEvents();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    mutable QMutex m_lock;
    QHash<int, QString> m_folders;     // watch descriptor -> folder
    QHash<QString, int> m_descriptors; // folder -> watch descriptor
};
