#pragma once

#include "CacheManager.h"
#include "DownloadItem.h"
#include "DownloadManager.h"
#include "PasswordManager.h"
#include "Singleton.h"
#include "ThreadPool.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QRecursiveMutex>
#include <QRunnable>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <limits>
#include <optional>

// The process-wide client of the repository server. It keeps what every
// repository operation shares: the selected download server, the user and
// the passwords, the last error, the remote configuration, and two download
// managers: "D" for files and storage checks (its cache questions come here)
// and "P" for searches and authentication requests.
//
// It lives on a thread of its own but is called directly from other threads
// (console flow, repository tab, settings store, download workers); the
// password store locks itself, stateMutex guards the download server, the
// last error and the remote configuration (a search works on a copy of the
// configuration), and authMutex serialises authentication retries.
class QEventLoop;

class Artifactory : public QObject, public CacheManager, public Singleton<Artifactory>
{
    Q_OBJECT

public:
    // Exit code of the console repository flow.
    enum ErrorCode : int {
        NoError = 0,
        InvalidFlashFile = 14,
        OutOfMemory = 17,
        OtherFailure = 60,
        AuthenticationRequired = 61,
        ConnectionFailure = 62,
        NotFound = 63,
        Refused = 64,
        Canceled = 65,
        Timeout = 66,
        ProtocolFailure = 68,
        MissingOption = 69,
        InvalidOption = 70,
        IntegrityCheckFailed = 71,
        OutputError = 72,
    };

    struct Server
    {
        QString name;
        QString url;
        quint16 limit = 0;
        QString repo;
    };

    struct RemoteConfig
    {
        QString flashInfoProperty;
        QString repoProperty;
        QString ownerProperty;
        QStringList virtualRepositories;
        QList<Server> downloadServers;
        QList<Server> queryServers;
        QMap<QString, QVariant> branches;
        QMap<QString, QVariant> buildTypes;
        QMap<QString, QVariant> customProperties;
        QList<QPair<QString, QString>> resultsTable;
    };

    // One build found by a property search.
    struct Build
    {
        QString name;       // the results-table values, each followed by a blank
        QVariant data;      // the search result entry as the server sent it
        qint64 created = -1; // seconds since 1970 (UTC); -1 when unknown
    };
    using BuildsList = QList<Build>;

    class Search;
    // Called on the search thread when a queued search ends; the job is
    // deleted right after it returns.
    using SearchCallback = void (*)(Search* search, BuildsList* result, bool success,
                                    bool cancelled, void* userData);

    // A property search queued in the client's one-thread search pool.
    // Deleted by the pool after its run, or when cancelled before it starts.
    class Search : public QRunnable
    {
    public:
        Search(const QVariant& criteria, const QVariant& options, const QString& query,
               SearchCallback callback, void* userData);
        Search(const QVariant& criteria, const QVariant& options, const QString& query);
        ~Search() override;
        void run() override;

        QVariant criteria;
        QVariant options;
        QString query;
        BuildsList result;
        SearchCallback callback = nullptr;
        void* userData = nullptr;
        // Written by cancelSearch on another thread, read by the search.
        std::atomic<bool> cancelled{false};
    };

    // The outcome of a synchronous download.
    struct DownloadResult
    {
        DownloadManager::DownloadStatus status = DownloadManager::NotStarted;
        QString message;
    };

    // A flash file obtained for the console flow.
    struct RemoteFlashFile
    {
        QString remotePath;
        QString localPath;
        QString configuration;
    };

    // Authentication retries of one download before it fails with its status.
    static constexpr quint8 MAX_AUTHENTICATION_ROUNDS = 3;

    Artifactory();
    ~Artifactory() override;

    QString getUserName() const { return userName; }
    void setUserName(const QString& name) { userName = name; }
    void setPlainPassword(const QString& password) { passwords.setPlainPassword(password); }
    void setRememberCredentials(bool remember) { rememberCredentials = remember; }
    // Off (kadrel's --no-auth): no request carries credentials, and a server
    // that asks for them gets none, neither stored nor prompted ones.
    void setAuthenticationEnabled(bool enabled) { authenticationEnabled = enabled; }
    bool isAuthenticationEnabled() const { return authenticationEnabled; }
    // The download server, the last error and the remote configuration are
    // read and written from several threads: these give copies.
    QString getDownloadServerUrl() const;
    QHostAddress getDownloadServerAddress() const;
    int getLastError() const;
    QString getLastErrorMessage() const;
    void setTimeouts(uint64_t startTimeout, uint64_t packetTimeout);
    bool emitStopAllDownload();
    bool setLastError(DownloadManager::DownloadStatus status, const QString& message, bool log);
    void setLastError(QNetworkReply::NetworkError error, const QString& message, bool log);
    void setDownloadThreadQuantity(quint8 quantity);
    void setServerDownloadLimit(quint8 limit);
    static QString joinUrl(const QString& base, const QString& path);
    QString getDownloadUrl(const QString& path) const;
    // The last error a download status gives (also used by the tests).
    static int errorCodeOf(DownloadManager::DownloadStatus status, bool checkIntegrity);

    // Managers, for the repository operations built on this client.
    DownloadManager* downloads() const { return managerD; }
    DownloadManager* requests() const { return managerP; }
    RemoteConfig getRemoteConfig() const;

    // ---- Credentials and authentication ----
    void loadSettings();
    void saveCredentials();
    void clearCredentials();
    DownloadManager::DownloadStatus requestEncryptedPassword(const QString& base,
                                                             const QHostAddress& host,
                                                             const QString& user,
                                                             const QString& password, bool log);
    QString getHostPassword(const QUrl& server, const QHostAddress& host);
    QString getDownloadServerPassword();
    DownloadManager::DownloadStatus checkHostAuthentication(const QString& base,
                                                            const QHostAddress& host,
                                                            const QString& user, bool log);
    DownloadManager::DownloadStatus checkUserAuthentication(const QString& user, bool log);
    DownloadManager::DownloadStatus checkStoredAuthentication();
    DownloadManager::DownloadStatus checkPasswordAuthentication(const QString& user,
                                                                const QString& password, bool log);

    // ---- Remote configuration and server selection ----
    // Fetches, reads and keeps the remote configuration; a failed fetch
    // leaves its code and reason in the last error.
    RemoteConfig loadRemoteConfiguration(bool selectServer);
    // Where the remote configuration is fetched from: its setting's path on
    // the selected download server.
    QString remoteConfigurationUrl() const;
    void setDownloadServer(const QString& url);
    // Parses a remote configuration document into `config` (custom
    // properties already there stay unless the document names them).
    static void parseRemoteConfiguration(const QByteArray& json, RemoteConfig* config);
    // Whether the text of a host may be given to ping: an IP address or a
    // DNS name.
    static bool isPingableHost(const QString& host);
    // "results_" + name + ".json" with every character outside letters,
    // digits, ".", "_" and "-" replaced by "_".
    static QString resultsFileName(const QString& serverName);

    // ---- Build search ----
    bool getBuilds(const QVariant& criteria, const QVariant& options, const QString& query,
                   BuildsList& result, const std::atomic<bool>& cancelled);
    bool searchBuilds(const QVariant& criteria, const QVariant& options, const QString& query,
                      BuildsList& result);
    bool buildSearchUrl(const QString& serverUrl, const QString& repository,
                        const QVariant& criteria, const QVariant& options, const QString& query,
                        QString& url) const;
    static bool loadJsonFile(const QString& path, QVariantMap& map);
    // The builds of one property-search reply (its "results"), named by the
    // configuration's results table and filtered as a search filters them.
    static BuildsList parseSearchResults(const QVariantMap& reply, const RemoteConfig& config,
                                         const QStringList& filterNames, const QVariant& criteria,
                                         const QString& query, const std::atomic<bool>& cancelled);
    // The display name of a search result entry (results-table values).
    QString buildDisplayName(const QVariantMap& entry) const;
    static QString displayName(const QVariantMap& entry, const RemoteConfig& config);

    // ---- Build information ----
    void setBoard(const QString& value) { board = value; }
    void setBuildVariant(const QString& value) { buildVariant = value; }
    void setFlashFileType(const QString& value) { flashFileType = value; }
    QString getBoard() const { return board; }
    QString getBuildVariant() const { return buildVariant; }
    QString getFlashFileType() const { return flashFileType; }

    // ---- Repository downloads ----
    DownloadManager::DownloadId startFlashFileDownload(const QString& remotePath,
                                                       QString& destination,
                                                       DownloadBehavior behavior,
                                                       bool withCredentials);
    DownloadResult downloadFile(const QString& remotePath, QString& destination,
                                DownloadBehavior behavior, bool withCredentials, bool release,
                                bool priority);
    DownloadResult downloadFlashFileSync(const QString& remotePath, QString& destination,
                                         DownloadBehavior behavior, bool withCredentials);
    bool downloadFlashFilesFromJson(const QString& jsonPath, QList<RemoteFlashFile>& files,
                                    bool withCredentials, DownloadBehavior behavior);
    // What downloadRemoteFlashFiles fetches.
    enum RemoteKind : int { ArchiveFile = 0, FlashXml = 1, BuildInfo = 2 };
    bool downloadRemoteFlashFiles(int kind, const QString& remotePath,
                                  QList<RemoteFlashFile>& files, bool withCredentials,
                                  DownloadBehavior behavior);
    // The flash file that an entry of a build's information names ("file"
    // or "file:configuration", a path below the information file's folder);
    // false with the reason (logged) for another form, a path that would
    // leave the folder or an extension other than zip or xml.
    static bool flashFileOfEntry(const QString& jsonPath, const QString& entry, QString* flashPath,
                                 QString* configuration, QString* error);

    // ---- Cache ----
    CacheState checkCache(const QString& url, bool authenticate, QString* localPath) override;
    bool isInCache(const QString& url, QString* localPath) override;
    bool localCachePath(const QString& url, QString* localPath) const;
    bool getCacheStatus(const QString& url, bool authenticate, int* state, QString* localPath);
    // The storage API URL of a file URL of the download server, its
    // repository replaced by the virtual repository in front of it (or under
    // the file's own repository); empty when the file is not on that server.
    QString storageUrl(const QString& url, bool throughVirtual) const;
    // A storage answer that only credentials would change, while requests
    // carry none (authentication is off): the copy can never be checked.
    bool refusedForGood(DownloadManager::DownloadStatus status) const;
    // The checksum that a storage answer gives for its file: the SHA-1 when
    // it has one, else the MD5; otherwise what the answer lacks.
    struct StorageChecksum
    {
        enum Kind { NotJson, NoChecksums, NoKnownChecksum, Sha1, Md5 };
        Kind kind = NotJson;
        QString value;
    };
    static StorageChecksum readStorageChecksum(const QByteArray& body);

signals:
    void stopAllDownload();
    void downloadServerSelected(QString);
    void cacheStatusChanged();
    // Asks for other credentials (emitted with authMutex held, on the
    // failing download's thread; connect directly).
    void authentificationFailed(DownloadItemPtr p_pkItem, QString* p_sUserName,
                                QString* p_sPassword, bool* p_bFail);

public slots:
    // Queues a search job; each job runs after every job launched before it.
    void launchSearch(Artifactory::Search* search);
    // A queued job is dropped without its callback; a running one stops and
    // reports cancelled. A job that has already ended is ignored.
    void cancelSearch(Artifactory::Search* search);

private slots:
    void selectNearestLocalServer();
    void onAuthentificationFailed(DownloadItemPtr p_pkItem, QString* p_sUserName,
                                  QString* p_sPassword, bool* p_bFail);
    bool getRemoteFlashFileFromBuildInfoJsonData(QVariantMap& map, QStringList& remoteFlashFile);

private:
    friend class Search;
    // A live search job registers itself so that a late cancel of a job
    // that has already ended is recognised and ignored.
    void registerSearch(Search* search);
    void unregisterSearch(Search* search);
    // Search steps.
    DownloadItemPtr startSearchRequest(const Server& server, const QString& url,
                                       QEventLoop* loop);
    void parseSearchReply(const DownloadItemPtr& job, const RemoteConfig& config,
                          const QStringList& filterNames, const QVariant& criteria,
                          const QString& query, BuildsList& result,
                          const std::atomic<bool>& cancelled) const;
    static bool acceptSearchEntry(const QVariantMap& entry, const RemoteConfig& config,
                                  const QStringList& filterNames, const QVariant& criteria,
                                  const QString& query, QString* name);
    // Waits for a job of manager "D" started by the caller; its status and message.
    DownloadResult waitForJob(const DownloadItemPtr& job);
    // Clears the last error and fills an empty or relative destination with
    // the file's place in the cache; returns the file's download address.
    QString beginDownload(const QString& remotePath, QString& destination);
    DownloadItemPtr createFlashFileJob(const QUrl& url, const QString& folder,
                                       DownloadBehavior behavior, bool withCredentials);
    DownloadResult firstFailingDependency(const DownloadItemPtr& job);

    // Whether the typed password may go to this server: the selected
    // download server or one of the remote configuration's servers.
    bool mayReceiveTypedPassword(const QUrl& server) const;
    void storeLastError(int code, const QString& message);
    void storeRemoteConfig(const RemoteConfig& config);
    void applyThreadQuantity();
    DownloadManager::DownloadStatus authenticationFailedEarly(const QString& suffix,
                                                              const char* debugText);
    bool takeAuthenticationRound(const DownloadItemPtr& item);
    void forgetAuthenticationRounds(DownloadManager* manager, DownloadManager::DownloadId id);
    void askForCredentials(const DownloadItemPtr& item, const QString& server,
                           const QHostAddress& host, QString* user, QString* password, bool* fail);
    // Retries of a download refused for lack of authentication come here.
    void connectAuthentication(const DownloadItemPtr& item);
    // Runs a priority download of manager "P" or "D" into memory and waits
    // for its end; returns its status and message. An expected failure is
    // an answer the caller reports itself (not logged as a failed download).
    DownloadManager::DownloadStatus fetch(DownloadManager* manager, const QUrl& url,
                                          const QHostAddress& host, const QString& user,
                                          const QString& password, QByteArray* body,
                                          QString* message, bool authenticate,
                                          std::optional<DownloadManager::DownloadStatus> expectedFailure = {});

    QString userName;
    PasswordManager passwords;
    bool rememberCredentials = true;
    std::atomic<bool> authenticationEnabled{true};
    // Guards the download server, the last error and the remote configuration.
    mutable QMutex stateMutex;
    QUrl downloadServerUrl;
    QHostAddress downloadServerAddress;
    int lastError = 0;
    QString lastErrorMessage;
    QString board;
    QString buildVariant;
    QString flashFileType;
    RemoteConfig remoteConfig;
    QMutex authMutex;
    DownloadManager* managerD = nullptr;
    DownloadManager* managerP = nullptr;
    quint8 userThreadQuantity = 1;
    quint8 serverDownloadLimit = 0;
    ThreadPool searchPool;
    QMutex searchMutex;
    QRecursiveMutex liveSearchesMutex;
    QSet<Search*> liveSearches;
    qint64 searchPriority = std::numeric_limits<qint64>::max();
    // Authentication rounds per download item (by its object name), counted
    // from the item's last start.
    QMutex roundsMutex; // taken last, alone
    QHash<QString, int> authenticationRounds;
};

Q_DECLARE_METATYPE(Artifactory::BuildsList)
Q_DECLARE_METATYPE(Artifactory::Search*)
Q_DECLARE_METATYPE(const Artifactory::Search*)
