#pragma once

#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>

#include "ArchiveUnpacker.h"
#include "FlashFileTypes.h"
#include "MessageHandler.h"

class QDomElement;
class QThread;

// One loaded flash file: kind, platform, images by partition TYPE, commands,
// FRU configurations, GP flag and build properties. Shared as
// QSharedPointer<FileManager>; lives in the worker thread of its creator.
class FileManager : public QObject
{
    Q_OBJECT

public:
    explicit FileManager(QThread* thread = nullptr);
    ~FileManager() override;

    // Queries. Validity and kind may be read from any thread while the
    // owning thread loads or unpacks; the other queries belong to that thread.
    bool isValid() const { return valid; }
    int getFlashType() const { return flashType; }
    const QString& getFlashFilePath() const { return flashFilePath; }
    const QString& getDescription() const { return description; }
    QString getGpFlag() const { return gpFlag; }
    QString getPlatform() const { return platform; }
    const FlashFileMap& getFiles() const { return files; }
    const QVariantMap& getBuildProperties() const { return buildProperties; }
    FruConfig getFruConfig() const { return selectedFruConfig; }
    QString getFruConfigName() const { return selectedFruConfig.name; }
    QList<FruConfig> getFruConfigs() const { return fruConfigs; }
    QString getArchiveDir() const { return archiveDir; }
    QString getUserGpFlag() const { return userGpFlag; }
    bool isUserGpFlagUsed() const { return useUserGpFlag; }
    QList<FlashCommand> getCommands() const;
    QStringList getXmlFilesInArchiveDir() const;
    static QString flashTypeName(int type);

    QString getIfwiFile() const;
    QString getFwDnxFile() const;
    QString getOsDnxFile() const;
    QString getXxrDnxFile() const;
    QString getSoftfuseFile() const;
    QString getKbootFile() const;
    QString getKernelFile() const;
    QString getRecoveryFile() const;
    QString getSystemFile() const;
    QString getModemFile() const;
    QString getModemNvmFile() const;
    QString getOtaFile() const;

    // Simple setters (no signal)
    void setFlashType(int type) { flashType = type; }
    void setGpFlag(const QString& flag) { gpFlag = flag; }
    void setDescription(const QString& text) { description = text; }
    void setFruConfig(const QString& name, const QString& value, const QString& description);
    void setValid(bool isValid) { valid = isValid; }

    // Per-TYPE image setters: both maps, path as given, no check.
    void setIfwiFile(const QString& path);
    void setFwDnxFile(const QString& path);
    void setOsDnxFile(const QString& path);
    void setXxrDnxFile(const QString& path);
    void setSoftfuseFile(const QString& path);
    void setKbootFile(const QString& path);
    void setKernelFile(const QString& path);
    void setRecoveryFile(const QString& path);
    void setSystemFile(const QString& path);
    void setModemFile(const QString& path);
    void setModemNvmFile(const QString& path);
    void setOtaFile(const QString& path);

    void clear();
    void removeShortPathCopies();

    // Commands with image variables replaced by quoted paths (long paths
    // replaced by short copies); what a device runs.
    QList<FlashCommand> getCommandsForFlash();
    // Image paths longer than this many characters get a short copy; a
    // process-wide value (tests lower it).
    static int longPathLimit();
    static void setLongPathLimit(int limit);
    void selectFruConfig(const QString& name);

    // Loading
    bool loadFlashFile(const QString& path, bool alwaysUnzip);
    bool loadCustomFlashFile(const QDomDocument& document, const QString& folder);
    bool parseFlashFile(const QDomDocument& document, const QString& folder);
    bool unzipFlashArchive(const QString& path, bool alwaysUnzip);
    // Unpacks DIR/NAME.zip into DIR/NAME; a folder already there keeps its
    // other entries unless it is to be replaced.
    bool unzipWith7z(const QString& archive,
                     ArchiveUnpacker::Target target = ArchiveUnpacker::Target::Merge);

    // Stops this object's unpacks from any thread: the one running (7z is
    // killed and it fails) and those requested through this object's thread
    // before the stop that have not run yet (they fail without starting
    // 7z). An unpack requested after the stop runs: the stop ends once this
    // object's thread has taken the requests queued before it.
    // abortUnpacking stops every running unpack of the process.
    void requestStopUnpacking();
    static void abortUnpacking();

    // Reader (all static; the caller's variables are added to, see openFlashFile)
    static bool readFlashFile(const QString& path, QString& platform, QList<FlashCommand>& commands,
                              QList<FruConfig>& fruConfigs, FlashFileMap& files, QString& gpFlag,
                              int& flashType);
    static bool openFlashFile(const QString& path, QString& platform, QList<FlashCommand>& commands,
                              QList<FruConfig>& fruConfigs, FlashFileMap& files, QString& gpFlag,
                              int& flashType, QVariantMap& buildProperties);
    static bool dispatchFlashFile(const QDomDocument& document, const QString& folder, QString& platform,
                                  QList<FlashCommand>& commands, QList<FruConfig>& fruConfigs,
                                  FlashFileMap& files, QString& gpFlag, int& flashType,
                                  QVariantMap& buildProperties);
    static bool parseFlashFileV1(const QDomDocument& document, const QString& folder, QString& platform,
                                 QList<FlashCommand>& commands, QList<FruConfig>& fruConfigs,
                                 FlashFileMap& files, QString& gpFlag, int& flashType,
                                 QVariantMap& buildProperties);
    static void readCommands(const QDomElement& root, QList<FlashCommand>& commands);
    static void readGpFlag(const QDomElement& root, QString& gpFlag);
    static void readFruConfigs(const QDomElement& root, QList<FruConfig>& fruConfigs);
    static bool readFlashType(const QDomElement& root, int& flashType);
    static void readPlatform(const QDomElement& root, QString& platform);
    static bool readFiles(const QDomElement& root, const QString& folder, FlashFileMap& files);
    static void readBuildProperties(const QDomElement& root, QVariantMap& buildProperties);
    // A flash file read from a folder that an archive was unpacked into
    // (`unpackedFolder`, or any folder with its archive, folder + ".zip",
    // beside it) may only name images inside that folder: false, with an
    // ERROR naming the first image outside, otherwise. Any other folder passes.
    static bool imagesStayInArchiveFolder(const QString& xmlFolder, const FlashFileMap& files,
                                          const QString& unpackedFolder = QString());

    // Writer
    static QDomDocument createFlashFileXml(const QString& platform, const QList<FlashCommand>& commands,
                                           const FlashFileMap& files, const QString& gpFlag,
                                           int& flashType);

    // Helpers
    static QStringList listFiles(const QDir& dir, const QString& pattern);
    static QStringList listAbsoluteFiles(const QString& folder);
    static QString sizeToString(double size, quint16 decimals);

    // Download-folder housekeeping. Never follows a link met on the way; ""
    // "/" and the home folder are refused as targets (ERROR, false).
    // Time limit of the walks of removeUnzippedDirectories and
    // logDownloadDirSize; a process-wide value (tests lower it).
    static constexpr int WALK_TIME_LIMIT_MS = 15000;
    static int walkTimeLimit();
    static void setWalkTimeLimit(int milliseconds);
    static bool removeDirectory(const QString& path, bool removeSelf);
    static bool purgeDownloadDir(const QString& folder, int ageDays);
    static bool removeUnzippedDirectories(const QString& folder);
    static double logDownloadDirSize(const QString& folder);
    static bool getFlashFileNames(const QString& path, QStringList& names);

signals:
    void flashFileUpdated(QStringList);
    void flashFileLoaded(QString);
    void flashArchiveUnzipped(QString);

public slots:
    void setGpFlagUser(bool use, QString flag);
    void logInfos(LOGLEVEL level);
    void logInfos();
    bool unzipFlashArchiveWithSignal(QString path, bool always_unzip);

private:
    static void purgeFolder(const QDir& folder, const QDateTime& limit);
    static bool removeUnzippedDirectoriesIn(const QString& folder, const QElapsedTimer& timer, bool& warned);
    static double dirSize(const QString& folder, const QElapsedTimer& timer, bool& warned);
    static bool removeEntry(const QString& path);
    // Opens and parses a flash XML file; a refused text is logged, an unreadable file is not.
    static bool readFlashXml(const QString& path, QDomDocument& document);

    QString imageFile(const QString& type) const;
    void setImageFile(const QString& type, const QString& path);
    void resetModel();
    void fillLowerCaseFiles();
    QString resolveImagePath(const QString& path);
    static QString archiveFolderOf(const QString& xmlFolder, const QString& unpackedFolder);
    QString xmlToLoadFromArchive();
    bool loadXmlDocument(const QString& path);

    QList<FlashCommand> commands;
    QString gpFlag;
    std::atomic<int> flashType{FlashFileType::system};
    QString platform;
    FlashFileMap files;
    FlashFileMap lowerCaseFiles;
    QStringList shortPathCopies;
    QString flashFilePath;
    QString description;
    QString archiveDir;
    QString userGpFlag;
    bool useUserGpFlag = false;
    std::atomic<bool> valid{false};
    FruConfig selectedFruConfig;
    QList<FruConfig> fruConfigs;
    QVariantMap buildProperties;

    // Canonical path of the last folder this object unpacked; a flash file
    // read from it may only name images inside it.
    QString unpackedDir;

    // Unpack stops (see requestStopUnpacking). A stop counts as asked at
    // once and as taken when its turn comes in this object's thread. The
    // running unpack's own flag is set by a stop and stays set.
    void takeUnpackStop();
    void beginUnpack(std::atomic<bool>* stop);
    void endUnpack();
    QMutex unpackStopLock;
    unsigned stopsAsked = 0;
    unsigned stopsTaken = 0;
    std::atomic<bool>* runningUnpackStop = nullptr;
};

typedef QSharedPointer<FileManager> FileManagerPtr;
