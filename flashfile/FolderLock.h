#pragma once

#include <QString>

// An exclusive lock on a folder (flock on the folder itself), held while the
// object lives. The kernel drops it when the holding process ends, however
// it ends, so a lock is never left behind by a killed program. Locks of two
// objects exclude each other also inside one process.
class FolderLock
{
public:
    enum class Mode {
        Wait, // blocks until the lock is free
        Try,  // gives up at once when someone holds it
    };

    FolderLock(const QString& folder, Mode mode);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool isHeld() const { return m_fd >= 0; }

    // Whether the locked folder is still the one at `path`: not removed
    // (nor replaced) since it was opened.
    bool isStillAt(const QString& path) const;

private:
    int m_fd = -1;
};
