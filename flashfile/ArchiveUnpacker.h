#pragma once

#include <QString>
#include <QStringList>

#include <atomic>

// Unpacks an archive flat into a folder with 7z:
// 1. lists it and refuses entries that would escape the folder, and an
//    archive whose listed content does not fit in the free space there;
// 2. unpacks into a private work folder beside the target (one that a killed
//    run left there goes first);
// 3. removes links that point outside that folder and special files;
// 4. moves the result into the target folder, replacing entries of the same
//    name (other entries already there stay), or replaces the target folder
//    as a whole. A merge is done only into a folder whose record says that
//    it holds the complete unpack of this same archive: any other folder is
//    replaced, so no file of another build, nor of a merge that was cut
//    short, stays beside the archive's.
class ArchiveUnpacker
{
public:
    // What becomes of a target folder that is already there.
    enum class Target {
        Merge,   // its entries stay beside the archive's (when it holds this archive)
        Replace, // it holds the archive's entries only (an archive that changed)
    };

    explicit ArchiveUnpacker(const std::atomic<bool>* stop = nullptr, Target target = Target::Merge);

    // `archive` is absolute; `target` is the unpack folder beside it.
    bool unpack(const QString& archive, const QString& target);

    // Removes, below `folder`, every link whose target is absolute, missing
    // or outside `folder`, every hard-linked file and every entry that is
    // neither a file, a folder nor such a link; clears set-id bits. Never
    // follows a link. Returns the removed paths.
    static QStringList removeUnsafeEntries(const QString& folder);

    // Bytes that can still be written in `folder`'s file system; -1 when
    // unknown.
    static qint64 freeSpace(const QString& folder);

    // Replaces the query behind freeSpace() for the whole process (tests
    // stand for a full disk); nullptr restores the file-system query.
    using FreeSpaceQuery = qint64 (*)(const QString& folder);
    static void setFreeSpaceQuery(FreeSpaceQuery query);

    // Whether the folder an archive was unpacked into serves as it is: no
    // when it is missing, when an unpack into it did not end, or when it
    // holds another archive than the one now at `archive` (replaced since).
    // A folder without a record (made by hand) serves.
    static bool folderServes(const QString& archive, const QString& target);

    // Moves every entry of `source` into `target` (created when missing),
    // then removes `source`.
    static bool moveInto(const QString& source, const QString& target);

    // Puts `source` in the place of the folder `target`; the old folder is
    // moved to `aside` (a path that does not exist yet, in the caller's work
    // folder), from where the caller removes it.
    static bool replaceFolder(const QString& source, const QString& target, const QString& aside);

private:
    bool checkListing(const QString& archive, const QString& workingDirectory);
    bool checkFreeSpace(const QString& archive, qint64 needed, const QString& folder);
    bool extract(const QString& archive, const QString& folder, const QString& workingDirectory);
    bool place(const QString& fresh, const QString& target, const QString& identity, const QString& aside);
    bool reportRun(int outcome, int exitCode, const QByteArray& output, const QStringList& arguments);

    const std::atomic<bool>* m_stop;
    Target m_target;
};
