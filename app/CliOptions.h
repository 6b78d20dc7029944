#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// kadrel's parsed command line. The constructor leaves every text empty
// except xmlFileName ("flash.xml"); each parse then resets the fields that
// have a reset value (see CliCommandLine::resetOptions).
struct CliOptions
{
    static constexpr int REBOOT_AUTO = -1;
    static constexpr int DEFAULT_TIMEOUT_MINUTES = 30;
    static constexpr quint16 DEFAULT_STATUS_SERVER_PORT = 54321;
    static constexpr quint16 DEFAULT_STATUS_SERVER_MAX_CLIENTS = 1;
    static constexpr quint64 DEFAULT_START_DOWNLOAD_TIMEOUT_MS = 900000;
    static constexpr quint64 DEFAULT_DOWNLOAD_STUCK_TIMEOUT_MS = 180000;

    QString flashFile;
    QString xmlFileName = QStringLiteral("flash.xml");
    QString osSerial;
    QString socSerial;
    QString fwDnxFile;
    QString fwImageFile;
    int rebootMode = REBOOT_AUTO;
    QString fruValue;
    int timeoutMinutes = DEFAULT_TIMEOUT_MINUTES;
    QString userName;
    QString password;
    QString artifactoryUrl;
    QString uri;
    QString board;
    QString buildVariant;
    QString flashFileTypeName;
    QStringList properties;
    bool artifactoryRequest = false;
    bool useAuthentication = true;
    bool downloadOnly = false;
    bool forceDownload = false;
    bool alwaysUnzip = false;
    bool search = false;
    bool useLatestPublished = false;
    bool realTimeDownload = false;
    bool interactive = true;
    bool statusServerEnabled = false;
    QHostAddress statusServerAddress;
    quint16 statusServerPort = DEFAULT_STATUS_SERVER_PORT;
    quint16 statusServerMaxClients = DEFAULT_STATUS_SERVER_MAX_CLIENTS;
    quint64 startDownloadTimeoutMs = DEFAULT_START_DOWNLOAD_TIMEOUT_MS;
    quint64 downloadStuckTimeoutMs = DEFAULT_DOWNLOAD_STUCK_TIMEOUT_MS;

    // What the repository client is to be given once it exists (it is
    // looked up at its first use, never while parsing): the download server
    // (the built-in default unless --art-url / --art-download-url) and
    // whether credentials are remembered (--no-save-auth clears it).
    QString downloadServer;
    bool rememberCredentials = true;
};
