// kadrel's repository flow: time-outs, the build information choice, the
// download server, authentication with at most three console password
// prompts in the whole process, then a download by address (--uri) or the
// build found by a property search (--search). Failures leave by
// MyException with the exit code the console run ends with.

#include "CliRepositoryFlow.h"

#include "Exceptions.h"
#include "ExitCodes.h"
#include "MessageHandler.h"
#include "RepositoryLog.h"
#include "RequestUrls.h"
#include "Utils.h"

#include <QDebug>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <cstdio>

namespace {

constexpr quint64 MS_PER_MINUTE = 60000;

const QString ZIP_ENDING = QStringLiteral(".zip");
const QString XML_ENDING = QStringLiteral(".xml");
const QString JSON_ENDING = QStringLiteral(".json");
const QString DOWNLOAD_URI_KEY = QStringLiteral("downloadUri");
const QString JSON_FAILURE = QStringLiteral("Artifactory: Failed to retrieve archive flash file from JSON file");

// The message is what the run ends with on the console and in its log: it
// never holds the password of an address.
[[noreturn]] void fail(const QString& message, int code)
{
    throw MyException(RepositoryLog::withoutUserInfo(message).toStdString(), code);
}

QString minutes(quint64 ms)
{
    return QString::number(ms / MS_PER_MINUTE);
}

// The server of a --uri address: scheme, user information, host, port and
// the path the server is published under, kept once ("/jfrog" of
// https://host/jfrog/artifactory/...), so that its login and every other
// request go where the file is.
QString serverPartOf(const QString& address)
{
    const QUrl url(address);
    const QUrl base = RequestUrls::serverBaseOf(url);
    if (base.isValid())
        return base.toString();
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

} // namespace

CliRepositoryFlow::CliRepositoryFlow(QObject* parent) : QObject(parent) {}

void CliRepositoryFlow::failWithClientError(const QString& message) const
{
    const int code = Artifactory::instance()->getLastError();
    // A failure is never reported as success, whatever the client recorded.
    fail(withLoginHint(message, code), code != Artifactory::NoError ? code : int(Artifactory::OtherFailure));
}

// A refused login says what the user can do about it.
QString CliRepositoryFlow::withLoginHint(const QString& message, int code) const
{
    if (code != Artifactory::AuthenticationRequired)
        return message;
    if (!options.useAuthentication)
        return message + QStringLiteral(" (the server requires a login, and --no-auth sends no credentials)");
    if (options.password.isEmpty())
        return message + QStringLiteral(" (the password is given with the --auth [user_id]:[passwd] option)");
    return message;
}

bool CliRepositoryFlow::flashFromArtifactory()
{
    // Before any line can name them.
    AddressText::registerLogin(options.uri);
    AddressText::registerLogin(options.downloadServer);
    if (!options.uri.isEmpty() && options.search)
        fail(QStringLiteral("Cannot download a specific file and search for another one"), Artifactory::InvalidOption);
    applyTimeouts();
    applyBuildInfoChoice();
    applyDownloadServer();
    if (options.useAuthentication)
        authenticate();
    else
        logLine(INFO, QStringLiteral("Artifactory authentication disabled"));
    const DownloadBehavior behavior = options.forceDownload ? AlwaysDownload : UseCacheWhenCurrent;
    if (!options.uri.isEmpty()) {
        connectProgress();
        downloadUri(behavior);
        return true;
    }
    if (!options.search)
        fail(QStringLiteral("Artifactory request invoked without --uri nor --search"), Artifactory::MissingOption);
    if (options.properties.isEmpty())
        fail(QStringLiteral("Nothing to search. Please use one (or more) --property option to specify the search"),
             Artifactory::MissingOption);
    connectProgress();
    downloadBuildInfo(chooseBuild(), behavior);
    return true;
}

void CliRepositoryFlow::applyTimeouts()
{
    const quint64 start = options.startDownloadTimeoutMs;
    const quint64 stuck = options.downloadStuckTimeoutMs;
    if (start != 0)
        logLine(INFO, QStringLiteral("Start download timeout sets to ") + minutes(start)
                          + QStringLiteral(" minutes, download stucks timeout sets to ") + minutes(stuck)
                          + QStringLiteral(" minutes"));
    else if (stuck != 0)
        logLine(INFO, QStringLiteral("Start download timeout is disabled, download stucks timeout sets to ")
                          + minutes(stuck) + QStringLiteral(" minutes"));
    else
        logLine(INFO, QStringLiteral("Start download timeout and download stucks timeout are disabled"));
    Artifactory::instance()->setTimeouts(start, stuck);
}

void CliRepositoryFlow::applyBuildInfoChoice()
{
    Artifactory* repository = Artifactory::instance();
    repository->setBoard(options.board);
    repository->setBuildVariant(options.buildVariant);
    logLine(INFO, QStringLiteral("Set flash file type in artifactory %1").arg(options.flashFileTypeName));
    repository->setFlashFileType(options.flashFileTypeName);
}

// What the command line chose for the client (the default server or
// --art-url, --no-save-auth), then the server of a --uri address.
void CliRepositoryFlow::applyDownloadServer()
{
    Artifactory* repository = Artifactory::instance();
    repository->setRememberCredentials(options.rememberCredentials);
    repository->setAuthenticationEnabled(options.useAuthentication);
    if (!options.uri.isEmpty())
        repository->setDownloadServer(serverPartOf(options.uri));
    else if (!options.downloadServer.isEmpty())
        repository->setDownloadServer(options.downloadServer);
}

void CliRepositoryFlow::authenticate()
{
    Artifactory* repository = Artifactory::instance();
    connect(repository, &Artifactory::authentificationFailed, this, &CliRepositoryFlow::onAuthentificationFailed,
            Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    DownloadManager::DownloadStatus status = firstAuthentication();
    if (repository->getUserName().isEmpty()) {
        if (int(status) == QNetworkReply::AuthenticationRequiredError)
            fail(QStringLiteral("Please provide a valid USER_ID with the --auth [user_id]:[passwd] option"),
                 Artifactory::AuthenticationRequired);
        if (status != DownloadManager::Succeeded)
            failWithClientError(repository->getLastErrorMessage());
    }
    status = promptForPasswords(status);
    if (status != DownloadManager::Succeeded)
        failWithClientError(QStringLiteral("Artifactory: ") + repository->getLastErrorMessage());
    logLine(INFO, QStringLiteral("Artifactory authentication OK"));
}

DownloadManager::DownloadStatus CliRepositoryFlow::firstAuthentication()
{
    Artifactory* repository = Artifactory::instance();
    if (options.userName.isEmpty())
        return repository->checkStoredAuthentication();
    if (options.userName != repository->getUserName()) {
        // The stored passwords belong to the previous user.
        repository->setUserName(options.userName);
        repository->clearCredentials();
    }
    if (!options.password.isEmpty())
        return repository->checkPasswordAuthentication(options.userName, options.password, true);
    return repository->checkUserAuthentication(options.userName, true);
}

DownloadManager::DownloadStatus CliRepositoryFlow::promptForPasswords(DownloadManager::DownloadStatus status)
{
    Artifactory* repository = Artifactory::instance();
    while (options.interactive && repository->getLastError() == Artifactory::AuthenticationRequired) {
        const QString user = repository->getUserName();
        qDebug().noquote() << QStringLiteral("Last error: \"%1\" (%2)")
                                  .arg(repository->getLastErrorMessage())
                                  .arg(repository->getLastError());
        const std::optional<QString> password = promptPassword(user);
        if (!password)
            break; // no prompt left
        options.userName = user;
        options.password = *password;
        status = repository->checkPasswordAuthentication(user, *password, true);
        if (repository->getLastError() == Artifactory::NoError)
            repository->setPlainPassword(*password);
    }
    return status;
}

// One console prompt when one is left (nothing otherwise); the count is
// taken before the prompt, so prompts asked from several threads stay
// within the limit.
std::optional<QString> CliRepositoryFlow::promptPassword(const QString& user)
{
    int taken = passwordRetries.load();
    do {
        if (taken >= MAX_PASSWORD_PROMPTS)
            return std::nullopt;
    } while (!passwordRetries.compare_exchange_weak(taken, taken + 1));
    logLine(INFO, QStringLiteral("Artifactory authentication ERROR, please enter your password for user \"%1\":")
                      .arg(user));
    return Utils::readPassword();
}

void CliRepositoryFlow::onAuthentificationFailed(DownloadItemPtr, QString* p_sUserName, QString* p_sPassword,
                                                 bool* p_bFail)
{
    if (!options.interactive)
        return;
    const std::optional<QString> password = promptPassword(*p_sUserName);
    if (!password)
        return;
    *p_sPassword = *password;
    *p_bFail = p_sUserName->isEmpty();
}

void CliRepositoryFlow::connectProgress()
{
    connect(Artifactory::instance()->downloads(), &DownloadManager::globalDownloadProgress, this,
            &CliRepositoryFlow::onDownloadProgress,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    startProgress();
}

void CliRepositoryFlow::downloadUri(DownloadBehavior behavior)
{
    Artifactory* repository = Artifactory::instance();
    QList<Artifactory::RemoteFlashFile> files;
    const QString& uri = options.uri;
    if (uri.endsWith(ZIP_ENDING)) {
        if (!repository->downloadRemoteFlashFiles(Artifactory::ArchiveFile, uri, files, options.useAuthentication,
                                                  behavior)
            || repository->getLastError() != Artifactory::NoError || files.isEmpty())
            failWithClientError(QStringLiteral("Artifactory: Failed to download archive flash file (.zip)"));
        takeFlashFile(files, false);
    } else if (uri.endsWith(XML_ENDING)) {
        if (!repository->downloadRemoteFlashFiles(Artifactory::FlashXml, uri, files, options.useAuthentication,
                                                  behavior)
            || repository->getLastError() != Artifactory::NoError || files.isEmpty())
            failWithClientError(
                QStringLiteral("Artifactory: Failed to retrieve some components of the flash file (.xml)"));
        takeFlashFile(files, false);
    } else if (uri.endsWith(JSON_ENDING)) {
        downloadBuildInfo(uri, behavior);
    } else {
        fail(QStringLiteral("Artifactory: invalid URI (must ends with .zip or .xml or .json)"),
             Artifactory::ProtocolFailure);
    }
}

QString CliRepositoryFlow::chooseBuild()
{
    Artifactory* repository = Artifactory::instance();
    QStringList servers;
    const Artifactory::RemoteConfig config = repository->loadRemoteConfiguration(false);
    // Without it no server is asked: said as what it is, never as "no build found".
    if (repository->getLastError() != Artifactory::NoError)
        failWithClientError(QStringLiteral("Cannot read the remote configuration from %1: %2")
                                .arg(RepositoryLog::urlText(QUrl(repository->remoteConfigurationUrl())),
                                     repository->getLastErrorMessage()));
    for (const Artifactory::Server& server : config.queryServers) {
        qDebug() << "Add" << server.name;
        servers << server.name;
    }
    const QVariantMap searchOptions{{QStringLiteral("servers"), servers},
                                    {QStringLiteral("query"), options.properties}};
    logLine(INFO, QStringLiteral("Search parameters:"));
    for (const QString& property : std::as_const(options.properties))
        logLine(INFO, QStringLiteral("  ") + property);
    Artifactory::BuildsList builds;
    repository->searchBuilds(QVariant(), searchOptions, QString(), builds);
    if (builds.isEmpty())
        fail(QStringLiteral("No build found"), Artifactory::NotFound);
    const Artifactory::Build* chosen = &builds.first();
    if (builds.size() == 1) {
        logLine(INFO, QStringLiteral("1 build found"));
    } else if (!options.useLatestPublished) {
        logLine(WARNING, QStringLiteral("Search returns %1 results.\nTry using --use-latest-published option if "
                                        "you attempt to use the latest build and/or refine your search properties.")
                             .arg(builds.size()));
        fail(QStringLiteral("More than one build found."), ExitCode::SearchAmbiguous);
    } else {
        logLine(INFO, QStringLiteral("%1 builds found... Using latest one.").arg(builds.size()));
        chosen = nullptr;
        for (const Artifactory::Build& build : std::as_const(builds)) {
            if (!chosen || chosen->created == -1 || quint32(build.created) > quint32(chosen->created))
                chosen = &build;
        }
    }
    const QVariantMap entry = chosen->data.toMap();
    if (!entry.contains(DOWNLOAD_URI_KEY))
        fail(QStringLiteral("Invalid build object returned by server (No downloadUri property)"),
             ExitCode::SearchAmbiguous);
    const QString address = entry.value(DOWNLOAD_URI_KEY).toString();
    if (address.isEmpty())
        fail(QStringLiteral("Empty download URI returned by server"), Artifactory::ProtocolFailure);
    return address;
}

void CliRepositoryFlow::downloadBuildInfo(const QString& address, DownloadBehavior behavior)
{
    startProgress();
    QList<Artifactory::RemoteFlashFile> files;
    if (!Artifactory::instance()->downloadRemoteFlashFiles(Artifactory::BuildInfo, address, files,
                                                          options.useAuthentication, behavior)
        || files.isEmpty())
        failWithClientError(JSON_FAILURE);
    takeFlashFile(files, true);
}

void CliRepositoryFlow::takeFlashFile(const QList<Artifactory::RemoteFlashFile>& files, bool withConfiguration)
{
    const Artifactory::RemoteFlashFile& file = files.first();
    options.flashFile = file.localPath;
    if (withConfiguration)
        options.xmlFileName = file.configuration;
    if (withConfiguration && !file.configuration.isEmpty())
        logLine(INFO, QStringLiteral("LOCAL_FLASH_FILE: %1:%2").arg(file.localPath, file.configuration));
    else
        logLine(INFO, QStringLiteral("LOCAL_FLASH_FILE: %1").arg(file.localPath));
}

// The manager's byte counts cover the files still being written: the last
// bytes of a file arrive while it still counts as remaining, and the files
// that have ended count no bytes. So the end is told once every file has
// ended and the last report that counted bytes had them all (a file that
// failed half-way ends without it), the same in both modes.
void CliRepositoryFlow::onDownloadProgress(quint64 doneBytes, quint64 totalBytes, quint64 doneFiles,
                                           quint64 totalFiles)
{
    if (totalFiles == 0)
        return;
    const quint64 remaining = totalFiles - doneFiles;
    if (totalBytes != 0)
        lastReportComplete = doneBytes == totalBytes;
    if (remaining == 0) {
        if (!lastReportComplete)
            return;
        if (options.realTimeDownload)
            printProgressLine(100.0, 0, totalFiles);
        else
            logProgressLine(100.0, 0, totalFiles);
        return;
    }
    if (totalBytes == 0)
        return;
    // The line written over itself follows every report.
    if (options.realTimeDownload)
        printProgressLine(double(doneBytes) * 100.0 / double(totalBytes), remaining, totalFiles);
    else
        logProgressStep(doneBytes, totalBytes, remaining, totalFiles);
}

void CliRepositoryFlow::printProgressLine(double percent, quint64 remaining, quint64 totalFiles)
{
    const QString line = QStringLiteral("Downloading %1% (%2 files remaining on %3)\r")
                             .arg(percent, 0, 'f', 2)
                             .arg(remaining)
                             .arg(totalFiles);
    // The end is reported more than once: it is written once.
    if (remaining == 0 && line == lastProgressLine)
        return;
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    lastProgressLine = line;
}

// A line at each step of the bytes still to come, counted anew whenever the
// files in the count change.
void CliRepositoryFlow::logProgressStep(quint64 doneBytes, quint64 totalBytes, quint64 remaining,
                                        quint64 totalFiles)
{
    if (doneBytes >= totalBytes)
        return;
    if (totalBytes != lastLoggedTotalBytes) {
        lastLoggedTotalBytes = totalBytes;
        lastLoggedDownloadBytes = 0;
    }
    // In whole bytes, as the download measures its own steps.
    if (doneBytes < lastLoggedDownloadBytes
        || (doneBytes - lastLoggedDownloadBytes) * 100 < PROGRESS_LOG_STEP_PERCENT * totalBytes)
        return;
    // Bytes are still to come: never shown as 100 %.
    const double percent = std::min(double(doneBytes) * 100.0 / double(totalBytes), MAX_RUNNING_PERCENT);
    logProgressLine(percent, remaining, totalFiles);
    lastLoggedDownloadBytes = doneBytes;
}

void CliRepositoryFlow::logProgressLine(double percent, quint64 remaining, quint64 totalFiles)
{
    const QString line = QStringLiteral("Downloading %1% (%2 files remaining on %3)")
                             .arg(percent, 0, 'f', 0)
                             .arg(remaining)
                             .arg(totalFiles);
    // Reports reach this thread from several threads: one may repeat the last.
    if (line == lastProgressLine)
        return;
    logLine(INFO, line);
    lastProgressLine = line;
}

void CliRepositoryFlow::startProgress()
{
    lastLoggedDownloadBytes = 0;
    lastLoggedTotalBytes = 0;
    lastReportComplete = false;
    lastProgressLine.clear();
}
