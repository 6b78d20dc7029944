#pragma once

#include "Artifactory.h"
#include "CliOptions.h"
#include "DownloadItem.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <optional>

// kadrel's way to a flash file from the repository server: a direct address
// (--uri) or a property search (--search, --property), with authentication,
// console password prompts and download progress. The local path of the
// downloaded flash file ends in the options (flashFile, and xmlFileName for
// a build information file). The console run (Cli) derives from this class;
// tests drive the flow on an object of their own.
class CliRepositoryFlow : public QObject
{
    Q_OBJECT

public:
    // Console password prompts allowed in the whole process.
    static constexpr int MAX_PASSWORD_PROMPTS = 3;
    // A progress line is logged at every step of this many percent.
    static constexpr quint64 PROGRESS_LOG_STEP_PERCENT = 5;
    // The most a progress line shows while bytes are still to come.
    static constexpr double MAX_RUNNING_PERCENT = 99.0;

    explicit CliRepositoryFlow(QObject* parent = nullptr);

    CliOptions* getOptions() { return &options; }

    // True with options.flashFile naming the local flash file; every failure
    // leaves by MyException(message, exit code).
    bool flashFromArtifactory();

    int passwordPrompts() const { return passwordRetries.load(); }

private slots:
    // Runs on the download thread that asks (direct connection) while it
    // waits for the answer.
    void onAuthentificationFailed(DownloadItemPtr item, QString* p_sUserName, QString* p_sPassword,
                                  bool* p_bFail);
    void onDownloadProgress(quint64 doneBytes, quint64 totalBytes, quint64 doneFiles, quint64 totalFiles);

protected:
    CliOptions options;

private:
    void applyTimeouts();
    void applyBuildInfoChoice();
    void applyDownloadServer();
    void authenticate();
    DownloadManager::DownloadStatus firstAuthentication();
    DownloadManager::DownloadStatus promptForPasswords(DownloadManager::DownloadStatus status);
    std::optional<QString> promptPassword(const QString& user);
    void connectProgress();
    // Before each download: its progress lines count from nothing.
    void startProgress();
    void logProgressStep(quint64 doneBytes, quint64 totalBytes, quint64 remaining, quint64 totalFiles);
    void logProgressLine(double percent, quint64 remaining, quint64 totalFiles);
    // The same with --real-time-download, on standard output.
    void printProgressLine(double percent, quint64 remaining, quint64 totalFiles);
    void downloadUri(DownloadBehavior behavior);
    QString chooseBuild();
    void downloadBuildInfo(const QString& address, DownloadBehavior behavior);
    void takeFlashFile(const QList<Artifactory::RemoteFlashFile>& files, bool withConfiguration);
    // Ends the flow with the message and the client's last error as exit
    // code; a failure the client left without a code still ends non-zero.
    [[noreturn]] void failWithClientError(const QString& message) const;
    QString withLoginHint(const QString& message, int code) const;

    // Shared by the flow's prompts and those asked from download threads.
    std::atomic<int> passwordRetries{0};
    quint64 lastLoggedDownloadBytes = 0;
    // The byte total of the last progress line (the files it counted).
    quint64 lastLoggedTotalBytes = 0;
    // The last report that counted bytes had them all.
    bool lastReportComplete = false;
    QString lastProgressLine;
};
