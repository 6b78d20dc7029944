// Download-folder housekeeping. The walks never follow links: a link met
// inside a folder is unlinked (or measured) as it is, and what it points to
// is never entered, changed or deleted.

#include "FileManager.h"

#include "Constants.h"
#include "FlashFileLog.h"
#include "FlashFileNames.h"
#include "PartFile.h"
#include "PathGuard.h"
#include "UnpackWorkFolder.h"

#include <QDebug>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Read by timeIsUp at every check, so a change applies to walks already under way.
std::atomic<int> walkTimeLimitValue{FileManager::WALK_TIME_LIMIT_MS};

// Hidden and system entries are included so that removeDirectory can empty a folder completely and
// purgeFolder's emptiness test sees every entry left.
const QDir::Filters ALL_ENTRIES = QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot;

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// lstat rather than stat: a link is described as itself, never as what it points to.
bool lstatPath(const QString& path, struct stat* info)
{
    return ::lstat(encoded(path).constData(), info) == 0;
}

// True only for a real directory; false for a link to a directory and for a missing path.
bool isRealFolder(const QString& path)
{
    struct stat info;
    return lstatPath(path, &info) && S_ISDIR(info.st_mode);
}

bool refuseProtected(const QString& path)
{
    if (!PathGuard::isProtectedFolder(path))
        return false;
    flashLog(ERROR, QStringLiteral("Refusing to delete the content of \"%1\"").arg(path));
    return true;
}

bool timeIsUp(const QElapsedTimer& timer)
{
    return timer.elapsed() > walkTimeLimitValue.load();
}

// The folder an archive unpacks into: its name without the last extension.
QString unpackedFolderOf(const QFileInfo& archive)
{
    // completeBaseName drops only the last suffix, so "/d/build.v2.zip" maps to "/d/build.v2".
    return archive.absolutePath() + QLatin1Char('/') + archive.completeBaseName();
}

// Takes the latest read time of the archive and of the *.xml files directly in its unpacked folder
// (links and subfolders are ignored). Loading a flash file from the folder therefore keeps the
// archive in use.
QDateTime lastUseOf(const QFileInfo& archive, const QString& unpackedFolder)
{
    QDateTime lastUse = archive.lastRead();
    if (!isRealFolder(unpackedFolder))
        return lastUse;
    const QFileInfoList xmlFiles = QDir(unpackedFolder).entryInfoList(
        QStringList{QStringLiteral("*.xml")}, QDir::Files | QDir::NoSymLinks);
    for (const QFileInfo& xml : xmlFiles) {
        if (xml.lastRead() > lastUse)
            lastUse = xml.lastRead();
    }
    return lastUse;
}

} // namespace

int FileManager::walkTimeLimit()
{
    return walkTimeLimitValue.load();
}

void FileManager::setWalkTimeLimit(int milliseconds)
{
    walkTimeLimitValue.store(milliseconds);
}

bool FileManager::removeEntry(const QString& path)
{
    // unlink removes files and links but fails on a directory, which is why callers route real
    // folders to removeDirectory.
    return ::unlink(encoded(path).constData()) == 0;
}

// A missing path counts as removed (true). Children are handled one by one, and a failure does not
// stop the rest: the loop goes on and only the result turns false.
bool FileManager::removeDirectory(const QString& path, bool removeSelf)
{
    if (refuseProtected(path))
        return false;
    struct stat info;
    if (!lstatPath(path, &info))
        return true;
    if (!S_ISDIR(info.st_mode)) {
        // A link given as the folder to remove goes itself; the folder it
        // names is never emptied through it.
        if (removeSelf)
            return removeEntry(path);
        flashLog(WARNING, QStringLiteral("\"%1\" is not a folder: its content is not deleted").arg(path));
        return false;
    }
    // Entries of a folder without owner write or search rights cannot go.
    if ((info.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(encoded(path).constData(), info.st_mode | S_IRWXU);

    bool result = true;
    const QString folder = QFileInfo(path).absoluteFilePath();
    const QStringList names = QDir(folder).entryList(ALL_ENTRIES);
    for (const QString& name : names) {
        const QString entry = folder + QLatin1Char('/') + name;
        // Only real folders are recursed into; links to folders are unlinked as entries, so their
        // targets are never touched.
        const bool removed = isRealFolder(entry) ? removeDirectory(entry, true) : removeEntry(entry);
        result = removed && result;
    }
    if (removeSelf && ::rmdir(encoded(folder).constData()) != 0)
        result = false;
    return result;
}

bool FileManager::purgeDownloadDir(const QString& folder, int ageDays)
{
    // A limit in the future would purge every archive.
    if (ageDays < 0) {
        flashLog(WARNING, QStringLiteral("Refusing to purge %1: the age %2 is negative").arg(folder).arg(ageDays));
        return false;
    }
    if (ageDays == 0)
        return removeDirectory(folder, false);
    if (refuseProtected(folder))
        return false;
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    // An empty canonical path means the folder does not exist.
    if (canonical.isEmpty())
        return true; // nothing to purge, and never the current folder instead
    // The limit is midnight ageDays days back. With ageDays 3, an archive last used any time
    // before midnight three days ago is removed.
    const QDateTime limit(QDate::currentDate().addDays(-ageDays), QTime(0, 0));
    purgeFolder(QDir(canonical), limit);
    return true;
}

// Subfolders are collected first, skipping links and unpack work folders. Archives are then
// checked, partial downloads removed, and the remaining subfolders walked. Each walked folder, the
// top one included, is removed at the end if nothing is left in it.
void FileManager::purgeFolder(const QDir& folder, const QDateTime& limit)
{
    QStringList subfolders;
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (entry.isSymLink())
            continue;
        // What an interrupted unpack left behind, once old and when no
        // unpack holds it; never entered.
        if (UnpackWorkFolder::isName(entry.fileName())) {
            if (entry.lastModified() < limit)
                UnpackWorkFolder::removeIfUnused(entry.absoluteFilePath());
            continue;
        }
        subfolders.append(entry.absoluteFilePath());
    }
    const QFileInfoList archives = folder.entryInfoList(QStringList{QStringLiteral("*.zip")},
                                                        QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo& archive : archives) {
        const QString unpacked = unpackedFolderOf(archive);
        // The archive's unpacked folder is dropped from the walk before the age check. It is
        // either kept whole with its archive or deleted with it, and is never purged entry by
        // entry.
        subfolders.removeAll(unpacked);
        if (lastUseOf(archive, unpacked) >= limit)
            continue;
        // The folder goes before its archive; a missing folder counts as removed, so an archive
        // with no unpacked folder is still deleted.
        removeDirectory(unpacked, true);
        removeEntry(archive.absoluteFilePath());
    }
    // What a download that never ended left (its files are fetched anew,
    // never from it), whatever its age; one a download is writing stays.
    const QFileInfoList partials = folder.entryInfoList(QStringList{QLatin1Char('*') + PartFile::SUFFIX},
                                                        QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo& partial : partials)
        PartFile::removeLeftover(partial.absoluteFilePath());
    for (const QString& subfolder : std::as_const(subfolders))
        purgeFolder(QDir(subfolder), limit);
    if (folder.entryList(ALL_ENTRIES).isEmpty())
        ::rmdir(encoded(folder.absolutePath()).constData());
}

// Removes the unpacked folder of every archive under the folder while keeping the archives
// themselves. One timer and one warned flag are shared by the whole recursion, so the time limit
// covers the entire walk and the warning is given once.
bool FileManager::removeUnzippedDirectories(const QString& folder)
{
    if (refuseProtected(folder))
        return false;
    QElapsedTimer timer;
    timer.start();
    bool warned = false;
    return removeUnzippedDirectoriesIn(folder, timer, warned);
}

bool FileManager::removeUnzippedDirectoriesIn(const QString& folder, const QElapsedTimer& timer, bool& warned)
{
    const QDir dir(folder);
    // The pattern is applied to every entry, so an entry named *.zip counts as an archive whether
    // it is a file, a folder or a link.
    const QFileInfoList archives = dir.entryInfoList(QStringList{QStringLiteral("*.zip")},
                                                     QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QFileInfo& archive : archives) {
        if (timeIsUp(timer)) {
            if (!warned) {
                flashLog(WARNING, QStringLiteral("Timeout deletting unzipped directories in %1").arg(folder));
                flashLog(WARNING, QStringLiteral("Please check if there is no invalid shortcut in the directory %1")
                                      .arg(folder));
                warned = true;
            }
            return false;
        }
        const QString unpacked = unpackedFolderOf(archive);
        qDebug() << "rm " << unpacked;
        // The removal result is not checked; only the time limit makes this walk return false.
        removeDirectory(unpacked, true);
    }
    // The subfolders are listed after the removals, so an unpacked folder just deleted is not
    // entered. Links are skipped, so the walk never leaves the tree.
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (entry.isSymLink())
            continue;
        if (!removeUnzippedDirectoriesIn(folder + QLatin1Char('/') + entry.fileName(), timer, warned))
            return false;
    }
    return true;
}

double FileManager::logDownloadDirSize(const QString& folder)
{
    QElapsedTimer timer;
    timer.start();
    bool warned = false;
    // On timeout the size is the partial sum counted so far, and that partial figure is what gets
    // logged and returned.
    const double size = dirSize(folder, timer, warned);
    const QString text = sizeToString(size, 2);
    if (size > double(DOWNLOAD_DIR_WARN_SIZE)) {
        flashLog(WARNING, QStringLiteral("Total size of downloaded flash files: %1").arg(text));
        flashLog(WARNING, QStringLiteral("Downloaded flash files can be deleted from the settings (File->Options, "
                                         "press the \"Delete...\" button of the \"Download Directory\" line)"));
    } else {
        flashLog(INFO, QStringLiteral("Total size of downloaded flash files: %1").arg(text));
    }
    return size;
}

// Sizes are added in quint64 and converted to double only at the end. When time runs out in a
// nested call, that level stops. Its caller then meets the same timeIsUp check and stops too,
// while the shared warned flag keeps the warning to one pair.
double FileManager::dirSize(const QString& folder, const QElapsedTimer& timer, bool& warned)
{
    quint64 total = 0;
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (timeIsUp(timer)) {
            if (!warned) {
                flashLog(WARNING, QStringLiteral("Timeout computing the size of %1 directory").arg(folder));
                flashLog(WARNING, QStringLiteral("Please check if there is no invalid shortcut in the directory %1")
                                      .arg(folder));
                warned = true;
            }
            break;
        }
        const QString path = folder + QLatin1Char('/') + name;
        struct stat info;
        if (!lstatPath(path, &info))
            continue;
        if (S_ISDIR(info.st_mode))
            total += quint64(dirSize(path, timer, warned));
        else
            total += quint64(info.st_size); // a link counts as itself
    }
    return double(total);
}

bool FileManager::getFlashFileNames(const QString& path, QStringList& names)
{
    // The list is cleared first, so on a read failure it comes back empty.
    names.clear();
    QDomDocument document(QStringLiteral("root"));
    if (!readFlashXml(path, document))
        return false;
    const QDomNodeList nodes = document.elementsByTagName(XML_FILE);
    // elementsByTagName finds every file element at any depth. A file element without a name child
    // adds an empty string, keeping the names in step with the elements.
    for (int i = 0; i < nodes.size(); ++i) {
        const QDomNodeList nameNodes = nodes.at(i).toElement().elementsByTagName(XML_FILE_NAME);
        names.append(nameNodes.isEmpty() ? QString() : nameNodes.at(0).toElement().text());
    }
    return true;
}
