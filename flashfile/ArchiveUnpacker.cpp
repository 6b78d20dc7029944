/*
 * Unpacks an archive with 7z in stages. checkListing runs "7z l -slt" and refuses escaping or
 * encrypted entries and archives that do not fit in the free space. extract runs "7z e" into a
 * fresh folder inside a work folder beside the target. removeUnsafeEntries then strips special
 * files, hard-linked files and links that leave that folder. place finally merges into a target
 * whose record marks this archive complete, or otherwise replaces the target whole. A folder lock
 * serializes placements, and the half/complete records let a later run detect a merge that was cut
 * short.
 */
#include "ArchiveUnpacker.h"

#include "ArchiveListing.h"
#include "FileManager.h"
#include "FlashFileLog.h"
#include "FolderLock.h"
#include "PathGuard.h"
#include "SevenZipRunner.h"
#include "UnpackRecord.h"
#include "UnpackWorkFolder.h"
#include "Utils.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// In the work folder: what 7z writes, and the target folder a replacement
// puts aside.
const QString FRESH_NAME = QStringLiteral("unpacked");
const QString ASIDE_NAME = QStringLiteral("replaced");

QString cleanOutput(const QByteArray& output)
{
    // Runs of line-break characters collapse into single newlines, so the 7z output logs without
    // blank lines.
    static const QRegularExpression lineBreaks(QStringLiteral("[\n|\r]+"));
    return QString::fromLocal8Bit(output).replace(lineBreaks, QStringLiteral("\n")).trimmed();
}

bool lstatPath(const QString& path, struct stat* info)
{
    // lstat examines a link itself and never its target, which the checks below depend on.
    return ::lstat(QFile::encodeName(path).constData(), info) == 0;
}

QString readLinkText(const QString& path)
{
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer.data(), buffer.size());
    if (length < 0)
        return QString();
    return QFile::decodeName(buffer.left(length));
}

bool linkStaysInside(const QString& link, const QString& folder)
{
    const QString target = readLinkText(link);
    // An empty text also covers a link that readlink could not read, so such a link is treated as
    // unsafe.
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')))
        return false; // absolute targets break once the folder moves
    return PathGuard::isInside(folder, link);
}

bool renameEntry(const QString& from, const QString& to)
{
    QString reason;
    if (Utils::renameInPlace(from, to, &reason))
        return true;
    flashLog(ERROR, QStringLiteral("Cannot move %1 to %2: %3").arg(from, to, reason));
    return false;
}

// Makes room for `path`: a real folder in the way is removed with its
// content; files and links are replaced by rename itself.
bool clearFolderAt(const QString& path)
{
    struct stat info;
    // A missing path or a non-folder needs no clearing. Because lstat is used, a link to a folder
    // is not treated as a folder, so the link is replaced rather than its target emptied.
    if (!lstatPath(path, &info) || !S_ISDIR(info.st_mode))
        return true;
    return FileManager::removeDirectory(path, true);
}

qint64 fileSystemFreeSpace(const QString& folder)
{
    struct statvfs info;
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return -1;
    constexpr quint64 LARGEST = quint64(std::numeric_limits<qint64>::max());
    const quint64 blocks = quint64(info.f_bavail);
    const quint64 blockSize = quint64(info.f_frsize);
    // Multiplying f_bavail by f_frsize could exceed qint64, so the division test saturates first:
    // with 4096-byte blocks, more than max/4096 blocks gives the maximum. A zero block size skips
    // the test and yields 0.
    if (blockSize != 0 && blocks > LARGEST / blockSize)
        return std::numeric_limits<qint64>::max();
    return qint64(blocks * blockSize);
}

// The pointer is atomic so that setFreeSpaceQuery on one thread and freeSpace on another each see
// a whole pointer.
std::atomic<ArchiveUnpacker::FreeSpaceQuery> freeSpaceQuery{&fileSystemFreeSpace};

QString sizeText(qint64 bytes)
{
    // For example, 1536 gives "1.50 KB (1536 bytes)".
    return QStringLiteral("%1 (%2 bytes)").arg(FileManager::sizeToString(double(bytes), 2)).arg(bytes);
}

} // namespace

qint64 ArchiveUnpacker::freeSpace(const QString& folder)
{
    return freeSpaceQuery.load()(folder);
}

void ArchiveUnpacker::setFreeSpaceQuery(FreeSpaceQuery query)
{
    freeSpaceQuery.store(query ? query : &fileSystemFreeSpace);
}

ArchiveUnpacker::ArchiveUnpacker(const std::atomic<bool>* stop, Target target)
    : m_stop(stop)
    , m_target(target)
{
}

bool ArchiveUnpacker::folderServes(const QString& archive, const QString& target)
{
    if (!QFileInfo::exists(target))
        return false;
    // State None means the folder has no record, as with a folder made by hand, and is accepted as
    // it stands.
    switch (UnpackRecord::read(target, UnpackRecord::identityOf(archive))) {
    case UnpackRecord::State::None:
    case UnpackRecord::State::Complete:
        return true;
    case UnpackRecord::State::Half:
        flashLog(INFO, QStringLiteral("The unpack of %1 into %2 did not end: unpacking it again").arg(archive, target));
        return false;
    case UnpackRecord::State::Other:
        flashLog(INFO, QStringLiteral("%1 holds another archive than %2: unpacking it again").arg(target, archive));
        return false;
    }
    return false;
}

bool ArchiveUnpacker::unpack(const QString& archive, const QString& target)
{
    const QString parent = QFileInfo(archive).absolutePath();
    // The leftovers go before the listing and free-space check, so they are not counted against
    // the space available.
    UnpackWorkFolder::removeLeftovers(parent);
    // Taken before 7z reads the archive: a record may name an archive older
    // than the one unpacked (which only unpacks it again), never a newer one.
    const QString identity = UnpackRecord::identityOf(archive);
    if (!checkListing(archive, parent))
        return false;

    // Removed with everything left in it when the unpack ends, whichever way.
    const UnpackWorkFolder work(parent, QFileInfo(target).fileName());
    if (!work.isValid()) {
        flashLog(ERROR, QStringLiteral("Cannot create a folder to unpack %1 in %2").arg(archive, parent));
        return false;
    }
    // The fresh folder lies inside the work folder, so anything left in it when a later step fails
    // is removed together with the work folder.
    const QString fresh = work.path() + QLatin1Char('/') + FRESH_NAME;
    if (!QDir().mkdir(fresh)) {
        flashLog(ERROR, QStringLiteral("Cannot create a folder to unpack %1 in %2").arg(archive, work.path()));
        return false;
    }
    if (!extract(archive, fresh, parent))
        return false;
    for (const QString& removed : removeUnsafeEntries(fresh))
        flashLog(WARNING, QStringLiteral("Removed %1 from the unpacked archive %2: links must stay inside the "
                                         "unpack folder and special files are not allowed")
                              .arg(QFileInfo(removed).fileName(), archive));
    const QString record = fresh + QLatin1Char('/') + UnpackRecord::FILE_NAME;
    struct stat info;
    // lstat finds an entry with the record's name whatever its type, even a link or a folder. It
    // is removed so the archive's own file cannot pass for the record that place writes.
    if (lstatPath(record, &info)) {
        flashLog(WARNING, QStringLiteral("Removed %1 from the unpacked archive %2: the name is the unpack record's")
                              .arg(UnpackRecord::FILE_NAME, archive));
        if (!FileManager::removeDirectory(record, true))
            return false;
    }
    // The aside path also lies inside the work folder, so a target that gets replaced ends up
    // removed along with it.
    return place(fresh, target, identity, work.path() + QLatin1Char('/') + ASIDE_NAME);
}

// One placement at a time in a folder, across processes: a merge judged by
// the target's record must not meet a replacement of that target.
bool ArchiveUnpacker::place(const QString& fresh, const QString& target, const QString& identity,
                            const QString& aside)
{
    // Wait mode blocks until no other placement holds the lock on the target's parent folder.
    const FolderLock placing(QFileInfo(target).absolutePath(), FolderLock::Mode::Wait);
    // An empty identity, Replace mode, or a record that is missing, half or names another archive
    // all lead to a replacement rather than a merge.
    const bool merge = m_target == Target::Merge && !identity.isEmpty()
        && UnpackRecord::read(target, identity) == UnpackRecord::State::Complete;
    if (merge) {
        // A merge cut short leaves a folder that says so.
        return UnpackRecord::markHalf(target) && moveInto(fresh, target)
            && UnpackRecord::markComplete(target, identity);
    }
    // The folder comes into place complete, with its record.
    return UnpackRecord::markComplete(fresh, identity) && replaceFolder(fresh, target, aside);
}

bool ArchiveUnpacker::checkListing(const QString& archive, const QString& workingDirectory)
{
    SevenZipRunner runner(m_stop);
    // "-p" with no password: an encrypted archive fails instead of prompting.
    const QStringList arguments{QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-p"), archive};
    const auto outcome = runner.run(arguments, workingDirectory);
    if (!reportRun(outcome, runner.exitCode(), runner.output(), arguments))
        return false;
    const ArchiveListing listing = ArchiveListing::parse(runner.output());
    const QString escaping = listing.escapingEntry();
    if (!escaping.isEmpty()) {
        flashLog(ERROR, QStringLiteral("Archive %1 refused: its entry \"%2\" would be unpacked outside its folder")
                            .arg(archive, escaping));
        return false;
    }
    const QString encrypted = listing.encryptedEntry();
    if (!encrypted.isEmpty()) {
        flashLog(ERROR, QStringLiteral("Archive %1 refused: its entry \"%2\" is encrypted").arg(archive, encrypted));
        return false;
    }
    for (const QString& name : listing.duplicateNames())
        flashLog(WARNING, QStringLiteral("Archive %1 holds more than one entry named \"%2\": the last one is kept")
                              .arg(archive, name));
    // unpackedSize saturates at the qint64 maximum, so an overflowing listing fails here unless
    // the reported free space is also the maximum.
    return checkFreeSpace(archive, listing.unpackedSize(), workingDirectory);
}

// The unpack goes to a fresh folder beside the target before the move, so
// the listed content must fit in the archive's folder as a whole. Checking
// first spares a disk filled to the last byte, which other flashes and the
// logs would then fail on.
bool ArchiveUnpacker::checkFreeSpace(const QString& archive, qint64 needed, const QString& folder)
{
    const qint64 available = freeSpace(folder);
    if (available < 0) {
        // Unknown free space does not block the unpack; only a warning is logged.
        flashLog(WARNING, QStringLiteral("Free space in %1 unknown: unpacking %2 without checking it").arg(folder, archive));
        return true;
    }
    if (needed <= available)
        return true;
    flashLog(ERROR, QStringLiteral("Archive %1 refused: it unpacks to %2 but only %3 is free in %4")
                        .arg(archive, sizeText(needed), sizeText(available), folder));
    return false;
}

bool ArchiveUnpacker::extract(const QString& archive, const QString& folder, const QString& workingDirectory)
{
    SevenZipRunner runner(m_stop);
    // "e" unpacks without folder paths, so the result is flat. "-aoa" overwrites earlier files of
    // the same name, so the last one wins. "-y" answers prompts, and "-p" with no password makes
    // an encrypted archive fail instead of asking for one.
    const QStringList arguments{QStringLiteral("e"), archive,        QStringLiteral("-y"),
                                QStringLiteral("-aoa"), QStringLiteral("-o") + folder, QStringLiteral("-p")};
    const auto outcome = runner.run(arguments, workingDirectory);
    if (!reportRun(outcome, runner.exitCode(), runner.output(), arguments))
        return false;
    flashLog(DEBUG, QStringLiteral("7z output: \n") + cleanOutput(runner.output()));
    return true;
}

bool ArchiveUnpacker::reportRun(int outcome, int exitCode, const QByteArray& output, const QStringList& arguments)
{
    // A run that never started or was stopped is reported before the exit code is looked at; the
    // exit code is read only for a run that ended.
    if (outcome == SevenZipRunner::NotStarted) {
        flashLog(ERROR, QStringLiteral("Failed to start 7z"));
        return false;
    }
    if (outcome == SevenZipRunner::Stopped) {
        flashLog(WARNING, QStringLiteral("Unzip stopped"));
        return false;
    }
    if (exitCode == 0)
        return true;
    flashLog(ERROR, QStringLiteral("Fail to unzip! \n\t Message: \n") + cleanOutput(output));
    QString quoted;
    for (const QString& argument : arguments)
        quoted += QStringLiteral(" \"") + argument + QLatin1Char('"');
    flashLog(DEBUG, QStringLiteral("Fail to execute: 7z") + quoted);
    return false;
}

QStringList ArchiveUnpacker::removeUnsafeEntries(const QString& folder)
{
    QStringList removed;
    // Subdirectories without FollowSymlinks: linked folders are not entered.
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info;
        // Folders, and entries that lstat cannot read, are skipped. A link to a folder has a link
        // mode here and is checked like any other link.
        if (!lstatPath(path, &info) || S_ISDIR(info.st_mode))
            continue;
        // A fresh unpack makes single-link files; a hard link would share a
        // file with some place outside.
        const bool plainFile = S_ISREG(info.st_mode) && info.st_nlink == 1;
        const bool safe = plainFile || (S_ISLNK(info.st_mode) && linkStaysInside(path, folder));
        if (!safe) {
            // If unlink fails, the entry stays where it is and does not appear in the returned
            // list.
            if (::unlink(QFile::encodeName(path).constData()) == 0)
                removed.append(path);
        } else if (plainFile && (info.st_mode & (S_ISUID | S_ISGID | S_ISVTX))) {
            ::chmod(QFile::encodeName(path).constData(), info.st_mode & 0777);
        }
    }
    return removed;
}

bool ArchiveUnpacker::moveInto(const QString& source, const QString& target)
{
    struct stat info;
    const bool exists = lstatPath(target, &info);
    if (exists && !S_ISDIR(info.st_mode)) {
        // A file or link in the way (never followed): replace it.
        if (::unlink(QFile::encodeName(target).constData()) != 0) {
            flashLog(ERROR, QStringLiteral("Cannot replace %1").arg(target));
            return false;
        }
    }
    // When no folder is in the way, the source is renamed to the target as a whole, which also
    // creates the target.
    if (!exists || !S_ISDIR(info.st_mode))
        return renameEntry(source, target);

    const QStringList names =
        QDir(source).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString destination = target + QLatin1Char('/') + name;
        // The first entry that fails stops the loop, and entries moved before it stay in the
        // target.
        if (!clearFolderAt(destination) || !renameEntry(source + QLatin1Char('/') + name, destination))
            return false;
    }
    // The source is removed only after every entry has moved.
    return FileManager::removeDirectory(source, true);
}

bool ArchiveUnpacker::replaceFolder(const QString& source, const QString& target, const QString& aside)
{
    struct stat info;
    // A missing target, or one that is a file or link, goes through moveInto, which renames the
    // source into its place.
    if (!lstatPath(target, &info) || !S_ISDIR(info.st_mode))
        return moveInto(source, target);
    if (!renameEntry(target, aside))
        return false;
    if (!renameEntry(source, target)) {
        // This rename puts the old folder back. Its result is ignored because the call fails
        // either way.
        renameEntry(aside, target);
        return false;
    }
    return true;
}
