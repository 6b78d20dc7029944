// Loading a flash file from a .xml or a .zip flash archive, unpacking
// archives with 7z, and loading the custom editor's in-memory document.

#include "FileManager.h"

#include "ArchiveUnpacker.h"
#include "FlashFileLog.h"
#include "FlashFileNames.h"
#include "PathGuard.h"
#include "SevenZipRunner.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace {

// Compared case-sensitively with QFileInfo::suffix, which is only the last suffix, so "a.ZIP" is
// not treated as an archive.
const QString ZIP_SUFFIX = QStringLiteral("zip");
const QString FLASH_XML = QStringLiteral("flash.xml");

// DIR/NAME.zip unpacks into DIR/NAME; a plain file's folder holds its xml.
QString archiveDirFor(const QString& path)
{
    // "/d/a.zip" gives "/d/a"; "/d/f.xml" gives "/d". The ".zip" test is case-sensitive on the
    // path as given.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (path.endsWith(QStringLiteral(".zip")))
        return absolute.chopped(4);
    return QFileInfo(absolute).absolutePath();
}

bool hasWildcard(const QString& path)
{
    return path.contains(QLatin1Char('*')) || path.contains(QLatin1Char('?'));
}

} // namespace

bool FileManager::loadFlashFile(const QString& path, bool alwaysUnzip)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    flashLog(INFO, QStringLiteral("Loading Flash file (%1)").arg(absolute));
    // Short copies are dropped and the object is marked invalid before anything can fail. An unzip
    // or lookup failure returns before resetModel, so the earlier model stays but reads as
    // invalid.
    removeShortPathCopies();
    valid = false;
    archiveDir = archiveDirFor(path);
    flashFilePath = absolute;

    QString xmlPath = path;
    if (QFileInfo(path).suffix() == ZIP_SUFFIX) {
        // An existing folder is reused unless ArchiveUnpacker::folderServes rejects it, in which
        // case the archive is unpacked even without alwaysUnzip.
        if (!alwaysUnzip && !ArchiveUnpacker::folderServes(absolute, archiveDir))
            alwaysUnzip = true;
        if (alwaysUnzip && !unzipWith7z(path)) {
            flashLog(ERROR, QStringLiteral("cannot unzip flash file"));
            return false;
        }
        xmlPath = xmlToLoadFromArchive();
        if (xmlPath.isEmpty())
            return false;
    }
    return loadXmlDocument(xmlPath);
}

QString FileManager::xmlToLoadFromArchive()
{
    const QStringList names = listFiles(QDir(archiveDir), QStringLiteral("*.xml"));
    qDebug() << names;
    if (names.isEmpty()) {
        flashLog(ERROR, QStringLiteral("No flash file (.xml) found in %1").arg(archiveDir));
        return QString();
    }
    // "flash.xml" is preferred; otherwise the first name listFiles returns is loaded.
    if (names.contains(FLASH_XML))
        return archiveDir + QLatin1Char('/') + FLASH_XML;
    const QString first = archiveDir + QLatin1Char('/') + names.first();
    flashLog(INFO, QStringLiteral("No flash.xml file found in archive, loading ") + first);
    return first;
}

bool FileManager::loadXmlDocument(const QString& path)
{
    QDomDocument document(QStringLiteral("root"));
    if (!readFlashXml(path, document))
        return false;
    // The folder passed is the xml's own folder, which is also the folder the image containment
    // check tests.
    return parseFlashFile(document, QFileInfo(path).absolutePath());
}

bool FileManager::loadCustomFlashFile(const QDomDocument& document, const QString& folder)
{
    flashLog(INFO, QStringLiteral("Loading Flash file ..."));
    valid = false;
    flashFilePath = QStringLiteral("Custom flash file");
    // A custom document has no archive folder; the image check only applies if the given folder is
    // an unpacked archive folder.
    archiveDir = QString();
    removeShortPathCopies();
    return parseFlashFile(document, folder);
}

// Platform, description and the selected FRU configuration are not reset here.
void FileManager::resetModel()
{
    valid = false;
    flashType = FlashFileType::system;
    commands.clear();
    files.clear();
    lowerCaseFiles.clear();
    fruConfigs.clear();
    buildProperties.clear();
    gpFlag = QString();
}

void FileManager::fillLowerCaseFiles()
{
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        lowerCaseFiles.insert(it.key().toLower(), it.value());
}

bool FileManager::parseFlashFile(const QDomDocument& document, const QString& folder)
{
    resetModel();
    // flashType is atomic, so it goes through a plain int for the reader's reference parameter and
    // is stored back once.
    int type = flashType;
    bool ok = dispatchFlashFile(document, folder, platform, commands, fruConfigs, files, gpFlag, type,
                                buildProperties);
    flashType = type;
    // The containment check runs only when the document parsed. On failure the model stays partly
    // filled with valid still false.
    if (ok)
        ok = imagesStayInArchiveFolder(folder, files, unpackedDir);
    if (!ok) {
        flashLog(ERROR, QStringLiteral("Error in parsing xml file please check the contents of xml file!"));
        return false;
    }
    fillLowerCaseFiles();
    logInfos(DEBUG);
    // valid is set before the signals, so a receiver that queries the object sees it as loaded.
    valid = true;
    emit flashFileUpdated(QStringList{flashTypeName(flashType), platform});
    emit flashFileLoaded(flashFilePath);
    flashLog(INFO, QStringLiteral("Ready to flash!"));
    return true;
}

// A folder that an archive was unpacked into: the one named, or any folder
// with its archive (folder + ".zip") beside it.
QString FileManager::archiveFolderOf(const QString& xmlFolder, const QString& unpackedFolder)
{
    // An empty folder matches nothing. Because unpackedDir is canonical, an empty unpackedFolder
    // never equals a non-empty canonical path. Example: xml folder "/d/build" with a file
    // "/d/build.zip" beside it gives "/d/build".
    if (xmlFolder.isEmpty())
        return QString();
    const QString canonical = QFileInfo(xmlFolder).canonicalFilePath();
    if (!canonical.isEmpty() && canonical == unpackedFolder)
        return canonical;
    const QString absolute = QFileInfo(xmlFolder).absoluteFilePath();
    if (QFileInfo(absolute + QStringLiteral(".zip")).isFile())
        return absolute;
    return QString();
}

bool FileManager::imagesStayInArchiveFolder(const QString& xmlFolder, const FlashFileMap& files,
                                            const QString& unpackedFolder)
{
    // A folder that is not an unpacked archive folder passes without looking at the images, and so
    // does an empty image map.
    const QString folder = archiveFolderOf(xmlFolder, unpackedFolder);
    if (folder.isEmpty())
        return true;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!PathGuard::isInside(folder, it.value())) {
            flashLog(ERROR, QStringLiteral("File %1 is outside the unpacked archive folder %2").arg(it.value(), folder));
            return false;
        }
    }
    return true;
}

bool FileManager::unzipFlashArchive(const QString& path, bool alwaysUnzip)
{
    // The model is cleared and archiveDir set before the archive is checked, so even a missing
    // archive leaves an empty model behind.
    clear();
    archiveDir = archiveDirFor(path);
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || info.suffix() != ZIP_SUFFIX) {
        flashLog(INFO, QStringLiteral("File %1 not found").arg(info.absoluteFilePath()));
        return false;
    }
    if (!alwaysUnzip && !ArchiveUnpacker::folderServes(info.absoluteFilePath(), archiveDir))
        alwaysUnzip = true;
    if (alwaysUnzip && !unzipWith7z(path)) {
        flashLog(ERROR, QStringLiteral("cannot unzip flash file \"%1\"").arg(path));
        return false;
    }
    return true;
}

bool FileManager::unzipFlashArchiveWithSignal(QString path, bool always_unzip)
{
    // The signal is emitted with the path whatever the result, so a receiver learns that the
    // request ended even when it failed.
    const bool result = unzipFlashArchive(path, always_unzip);
    emit flashArchiveUnzipped(path);
    return result;
}

bool FileManager::unzipWith7z(const QString& archive, ArchiveUnpacker::Target place)
{
    const QFileInfo info(archive);
    if (!info.exists() || !info.isFile()) {
        flashLog(INFO, QStringLiteral("File %1 not found").arg(archive));
        return false;
    }
    const QString absolute = info.absoluteFilePath();
    // 7z expands wildcards itself and would unpack other archives.
    if (hasWildcard(absolute)) {
        flashLog(ERROR, QStringLiteral("Archive %1 refused: '*' and '?' are not allowed in its path").arg(absolute));
        return false;
    }
    // An archive named ".zip" has an empty base name and would unpack straight into its parent
    // folder.
    if (info.completeBaseName().isEmpty()) {
        flashLog(ERROR, QStringLiteral("Archive %1 refused: its name leaves no folder to unpack into").arg(absolute));
        return false;
    }
    const QString parent = info.absolutePath();
    if (!QFileInfo(parent).isWritable()) {
        flashLog(ERROR, QStringLiteral("Error You must have write permission to the output directory %1").arg(parent));
        return false;
    }
    flashLog(INFO, QStringLiteral("Unzip Flash Archive \"%1\" ").arg(absolute));
    const QString target = parent + QLatin1Char('/') + info.completeBaseName();
    // The stop flag lives on this stack frame. beginUnpack registers it and endUnpack unregisters
    // it before the frame ends, so a stop requested from another thread never writes to a flag
    // that is gone.
    std::atomic<bool> stop{false};
    beginUnpack(&stop);
    const bool unpacked = ArchiveUnpacker(&stop, place).unpack(absolute, target);
    endUnpack();
    if (!unpacked)
        return false;
    // Updated only on success, and canonical so that archiveFolderOf's comparison with a canonical
    // xml folder matches.
    unpackedDir = QFileInfo(target).canonicalFilePath();
    return true;
}

// The stop is taken in this object's thread after the requests queued
// before it, so that those fail while later ones run.
void FileManager::requestStopUnpacking()
{
    {
        const QMutexLocker locker(&unpackStopLock);
        // The count rises at once under the lock, and the running unpack's flag is set in the same
        // step. The matching stopsTaken increment is queued behind the unpack requests already
        // waiting in this object's thread.
        ++stopsAsked;
        if (runningUnpackStop)
            *runningUnpackStop = true;
    }
    QMetaObject::invokeMethod(this, &FileManager::takeUnpackStop, Qt::QueuedConnection);
}

void FileManager::takeUnpackStop()
{
    const QMutexLocker locker(&unpackStopLock);
    // Once taken, stopsAsked equals stopsTaken again, so unpacks requested after this stop start
    // normally.
    ++stopsTaken;
}

// An unpack that starts while a stop is asked but not taken was requested
// before that stop: it starts stopped.
void FileManager::beginUnpack(std::atomic<bool>* stop)
{
    const QMutexLocker locker(&unpackStopLock);
    *stop = stopsAsked != stopsTaken;
    runningUnpackStop = stop;
}

void FileManager::endUnpack()
{
    const QMutexLocker locker(&unpackStopLock);
    // Cleared under the lock, so requestStopUnpacking cannot write through the pointer after
    // unzipWith7z's flag is gone.
    runningUnpackStop = nullptr;
}

void FileManager::abortUnpacking()
{
    // Stops every running 7z of the process. It is not counted in any object's stop counters, so
    // queued unpacks still run afterwards.
    SevenZipRunner::abortAll();
}
