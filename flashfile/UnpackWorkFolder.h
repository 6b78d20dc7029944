#pragma once

#include "FolderLock.h"

#include <QString>
#include <QStringList>

#include <memory>

// The private folder an unpack works in, beside its target folder:
// ".NAME.unpack-XXXXXX". It receives what 7z writes and, while a folder is
// replaced, the folder that goes; it is locked for as long as its unpack
// runs and removed at its end. One that nobody holds is what a run killed
// meanwhile left behind (the lock goes with the process): the next unpack
// in that folder removes it, while the work folders of unpacks at work in
// other processes, which hold their locks, stay.
class UnpackWorkFolder
{
public:
    // Makes and locks a work folder in `parent` for the target named
    // `targetName`; isValid() tells whether that succeeded.
    UnpackWorkFolder(const QString& parent, const QString& targetName);
    // Removes the folder with everything in it, then lets its lock go.
    ~UnpackWorkFolder();
    UnpackWorkFolder(const UnpackWorkFolder&) = delete;
    UnpackWorkFolder& operator=(const UnpackWorkFolder&) = delete;

    bool isValid() const { return m_lock != nullptr; }
    const QString& path() const { return m_path; }

    // Whether a name is that of a work folder.
    static bool isName(const QString& name);

    // Removes the work folder at `path` when no unpack holds it; false when
    // one does, or when it is no folder or could not be removed.
    static bool removeIfUnused(const QString& path);

    // Removes the work folders directly in `parent` that no unpack holds.
    static void removeLeftovers(const QString& parent);

private:
    QString m_path;
    std::unique_ptr<FolderLock> m_lock;
};
