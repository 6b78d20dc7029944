#pragma once

#include "Artifactory.h"
#include "DownloadItem.h"
#include "DownloadManager.h"
#include "FlashTab.h"
#include "TabWorker.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QSharedPointer>
#include <QThread>
#include <QVariant>
#include <QWidget>

struct ArtifactorySearchMailbox;
class DialogXml;
class DownloadDialog;
class FileManager;
class Ui_ArtifactoryWidget;

// The repository tab: logs in to the Artifactory server of the remote
// configuration, finds builds by branch, build type or a custom property,
// narrows a build down to one flash file (board, variant, type), takes it
// from the download cache or downloads it (asking what to do with cached
// copies), unpacks and loads it, and offers it to the main window as the
// tab's flash file. It never starts a flash itself.
//
// Every operation runs in the GUI thread. The tab's FileManager objects
// live on its worker thread m_kThread (archive unpacking runs there); the
// downloads run in the repository client's download manager "D".
//
// Sources: ArtifactoryWidget.cpp (frame, closing, links, switches),
// ArtifactoryWidgetInit.cpp (configuration, servers),
// ArtifactoryWidgetLogin.cpp (login, logout, credentials questions),
// ArtifactoryWidgetSearch.cpp (search and build cascade),
// ArtifactoryWidgetDownload.cpp (cache and download),
// ArtifactoryWidgetLoad.cpp (unpacking and loading).
class ArtifactoryWidget : public QWidget, public FlashTab
{
    Q_OBJECT

public:
    explicit ArtifactoryWidget(QWidget* parent = nullptr);
    ~ArtifactoryWidget() override;

    QSharedPointer<FileManager> getFlashFile() override;
    QString getFlashFileName() override;
    bool canClose() override;
    void onClose() override;

    // The text the password field holds to use the password the server
    // issued and the client keeps.
    static const QString KEPT_PASSWORD_MARKER;
    // The longest wait, at logout or close, for the downloads to end.
    static constexpr int DOWNLOAD_END_LIMIT_MS = 30000;

    // The download window (tests look at it).
    DownloadDialog* downloadDialog() const { return m_pkDownloadDialog; }

signals:
    void unzipFlashArchive(QString path, bool alwaysUnzip);
    void getBuildsFromArtifactory(QVariant criteria, QVariant options, QString query);
    void flashFileChanged();

public slots:
    void do_updateProgressBar(quint64 doneBytes, quint64 totalBytes, quint64 doneFiles, quint64 totalFiles);
    void startDownload();
    bool init();
    void onAuthentificationFailed(DownloadItemPtr item, QString* p_sUserName, QString* p_sPassword,
                                  bool* p_bFail);

private slots:
    void on_pushButton_login_clicked();
    void getBuildsFromArtifactory();
    // The answer of a search; `generation` tells it from the answers of
    // replaced or stopped searches (a job's address may be reused).
    void onSearchDone(const Artifactory::Search* search, Artifactory::BuildsList builds, bool success, bool canceled,
                      quint64 generation);
    void on_pushButtonSearch_clicked();
    void on_comboBuilds_currentIndexChanged(int index);
    void setAuthenticationUI(bool showLogin);
    void onLogout();
    bool loadArtifactoryConfig();
    void on_lineEditCustomProp_textChanged(QString text);
    void on_comboBoxHardwares_currentIndexChanged(int index);
    void on_comboBoxBuildVariant_currentIndexChanged(int index);
    void unzipSelectedFlashFile();
    void do_flashArchiveUnzipped(QString path);
    void on_comboBoxXmlFlashFile_currentIndexChanged(int index);
    void do_downloadServerSelected(QString url);
    void on_comboBox_donwloadServers_currentIndexChanged(int index);
    void onAuthenticationError();
    void on_comboBoxFlashFileType_currentIndexChanged(int index);
    void on_toolButton_reloadFlashFile_clicked();
    void updateCacheStatus();
    void on_checkBox_showBuildDetails_clicked(bool checked);
    void setBuildInfoDialogHided();
    void onDownloadAskOutToDate(DownloadManager::DownloadActionAnswer* answer, DownloadItem* item, bool multipleFiles);
    void onDownloadAskUpToDate(DownloadManager::DownloadActionAnswer* answer, DownloadItem* item, bool multipleFiles);
    void onDownloadAskInCache(DownloadManager::DownloadActionAnswer* answer, DownloadItem* item, bool multipleFiles);
    void onDownloadWaiting(DownloadManager::DownloadId id);
    void onFlashFileDownloaded(DownloadManager::DownloadId id);
    void onLinkActivated(QString action);
    void onDownloadWidgetVisibilityChanged(bool visible);
    void on_toolButton_openFolder_clicked();
    void stopSearch();

private:
    // A pair of texts naming one flash file: its download URL on the
    // selected server and the xml to take inside it (or empty).
    struct FlashFileRef
    {
        QString url;
        QString xml;
    };

    // Bound explicitly to the FRU list's int signal (its QString form is
    // gone), with the item's text.
    void selectFruConfig(const QString& name);

    // ---- Frame (ArtifactoryWidget.cpp) ----
    void setFlashFileSelectionEnabled(bool enabled);
    void setBuildSelectionEnabled(bool enabled);
    void setBrowsingEnabled(bool enabled);
    void hideBusyPanel();
    void fillFruConfigs();
    void showBusyPanel(const QString& text, bool stoppable);
    void stopWorker();
    bool cleanDownloadFolder();
    void endDownloads();
    void waitForDownloadsToEnd();

    // ---- Search (ArtifactoryWidgetSearch.cpp) ----
    void connectSearchAndDownload();
    void startSearchAfterLogin();
    void forgetSearches();
    static void onSearchDoneCallback(Artifactory::Search* search, Artifactory::BuildsList* builds, bool success,
                                     bool canceled, void* userData);
    void tidyAfterSearch(bool success);
    void clearBuilds();
    void clearFlashFileSelection();
    QString hardwareKey() const;
    void endBuildChange();
    void reportFailedDownload(const QString& text);

    // ---- Start (ArtifactoryWidgetInit.cpp) ----
    void loadConfiguration();
    void attachDownloads();
    void offerLoginRetry();
    void retryWithLogin();

    // ---- Login (ArtifactoryWidgetLogin.cpp) ----
    void connectDownloadManager();
    QString takeLoginFields();
    void adoptUserName(const QString& user);
    static QString authenticationTitle();
    static QString loginStateText(const QUrl& server, const QString& user);
    static QString addressText(const QString& url);

    // ---- Flash-file references (ArtifactoryWidgetDownload.cpp) ----
    bool resolveFlashFileValue(const QString& value, FlashFileRef& out);
    bool resolveFlashFileValues(const QVariant& value, QList<FlashFileRef>& out);
    bool getSelectedFlashFiles(QList<FlashFileRef>& out);
    int askCacheQuestion(const QString& state, QMessageBox::StandardButton defaultButton, DownloadItem* item,
                         bool multipleFiles);
    void answerCacheQuestion(DownloadManager::DownloadActionAnswer* answer, DownloadItem* item, bool multipleFiles,
                             const QString& state, QMessageBox::StandardButton defaultButton);
    bool waitForCachedHash(const QString& localPath);
    void replaceLabelDiv(const QString& id, const QString& content);
    void awaitDownload();

    // ---- Loading (ArtifactoryWidgetLoad.cpp) ----
    void loadFlashFile(const QString& path);
    void requestUnpack(const QString& archive, bool alwaysUnzip);
    void setFlashFileDescription();
    QSharedPointer<FileManager> newFlashFile();
    void disconnectUnpacker();
    void enableSearchAndBuild();

    Ui_ArtifactoryWidget* ui;
    QSharedPointer<FileManager> m_kArchiveManager;
    QSharedPointer<FileManager> m_kFlashFile;
    DialogXml* m_pkBuildInfoDialog = nullptr;
    DownloadDialog* m_pkDownloadDialog = nullptr;
    DownloadManager::DownloadId m_iDownloadId = 0;
    TabWorker m_kThread{QStringLiteral("Repository tab worker")};
    bool m_bInitialized = false;
    // The remote configuration is loading: a login given in the credentials
    // dialog meanwhile goes to the login panel too.
    bool m_bLoadingConfig = false;
    // The last credentials question of that loading was answered (not
    // dismissed).
    bool m_bCredentialsGiven = false;
    // The server refused the configuration without a valid login: the
    // login button loads it again with the typed login.
    bool m_bConfigNeedsLogin = false;
    // That retry logs in once the download server is chosen.
    bool m_bLoginWhenReady = false;
    bool m_bDownloadsAttached = false;
    // The downloads are being cancelled (logout, close): their questions
    // are answered "cancel" without asking.
    bool m_bEndingDownloads = false;
    Artifactory::Search* m_pkSearch = nullptr;
    quint64 m_searchGeneration = 0;
    QSharedPointer<ArtifactorySearchMailbox> m_searchMailbox;
    QMetaObject::Connection m_unzipRequest;
    QMetaObject::Connection m_unzipAnswer;
};
