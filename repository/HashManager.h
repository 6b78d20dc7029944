#pragma once

#include "Singleton.h"

#include <QHash>
#include <QMap>
#include <QMetaType>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <sys/types.h>

class DownloadManager;
class FolderWatcher;

// The digests of one file as lower-case hexadecimal; both empty for none.
struct Hash
{
    QString md5;
    QString sha1;

    bool isEmpty() const { return md5.isEmpty() && sha1.isEmpty(); }
};
Q_DECLARE_METATYPE(Hash)

// The MD5 and SHA1 digests of the files of the download cache: computed on
// a thread of its own when asked (one file at a time), taken over from the
// downloads that computed them while writing, forgotten when a file changes
// on disk or is being downloaded again, never computed for a file on the
// ignore list. One per process, reached through Singleton<HashManager>.
//
// Every operation may be called from any thread. Changes are followed per
// folder (one watch for every hashed file of a folder); a file whose size,
// times and identity are those it had when its digests were taken has not
// changed. fileChanged() carries no file name: receivers connect queued and
// ask again.
class HashManager : public QThread, public Singleton<HashManager>
{
    Q_OBJECT

public:
    // waitForHash without a time limit.
    static constexpr quint64 NO_LIMIT = ~quint64(0);

    HashManager();
    // Wakes every waiting caller (they return false) and waits for the worker.
    ~HashManager() override;

    // True with the digests when they are known; otherwise false, and the
    // file is queued for hashing when that makes sense (it exists, is not
    // ignored and is not being downloaded).
    bool getCachedHash(const QString& file, Hash& hash);
    bool isHashKnown(const QString& file);
    // Puts the file first in the queue and waits until its digests are
    // known (true), the file is gone (true), it starts being downloaded, it
    // is ignored, it cannot be hashed (not a file, cannot be opened or
    // read), the time is over or the manager goes (false).
    bool waitForHash(const QString& file, quint64 timeout);
    // Digests computed elsewhere (by the download that wrote the file).
    bool setHash(const Hash& hash, const QString& file);
    // Drops the file's digests, its queued jobs and its watch.
    void forgetHash(const QString& file);

    // The download manager whose pending and running downloads are never
    // hashed (the repository client's manager "D"); null for none. Clear it
    // before that manager is deleted.
    void setDownloadManager(DownloadManager* manager);

signals:
    void fileChanged();

public slots:
    Hash getHash(QString file);
    void addToIgnoreList(QString file);
    void removeFromIgnoreList(QString file);

private slots:
    bool retreiveHash(QString file);
    void onFileTouched(QString file);

protected:
    void run() override;

private:
    // What a path names: nothing, a regular file, or something else (a
    // folder, a fifo...) that has no digests.
    enum class PathKind { Missing, File, Other };
    // What identifies a file's content without reading it, from one stat;
    // also what the path names and the file system's preferred read size
    // (neither is part of the identity).
    struct FileStamp
    {
        PathKind kind = PathKind::Missing;
        int blockSize = 0;
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;

        bool operator==(const FileStamp& other) const;
        bool operator!=(const FileStamp& other) const { return !(*this == other); }
    };
    struct Entry
    {
        Hash hash;
        FileStamp stamp;
    };

    static QString absolute(const QString& file);
    static FileStamp stampOf(const QString& path);
    static PathKind kindOf(const QString& path) { return stampOf(path).kind; }
    bool queryLocked(const QString& path, Hash* hash);
    bool isDownloadingLocked(const QString& path) const;
    void forgetLocked(const QString& path);
    void storeLocked(const QString& path, const Entry& entry, bool replace);
    void watchLocked(const QString& path);
    void unwatchLocked(const QString& path);
    bool computeDigests(const QString& path, int readSize, Hash* hash) const;
    // A job that could not hash the path ends the waits for it.
    void failLocked(const QString& path);
    void onFolderTouched(const QString& folder);

    QMap<QString, Entry> m_known;
    FolderWatcher* m_watcher = nullptr; // lives in m_watchThread
    QMutex m_lock;
    QWaitCondition m_jobCondition;
    QWaitCondition m_hashCondition;
    QWaitCondition m_waitersGone;
    int m_waiters = 0; // callers inside waitForHash
    QStringList m_queue;
    std::atomic<bool> m_stopping{false};
    QSet<QString> m_ignored;
    // Jobs that could not hash a path, counted: a wait ends when the count
    // of its path grows.
    QHash<QString, quint64> m_failures;
    QSet<QString> m_watched;             // files followed for changes
    QHash<QString, int> m_watchedFolders; // folder -> files followed in it
    DownloadManager* m_downloads = nullptr;
    QThread m_watchThread;
};
