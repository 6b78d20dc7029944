/*
 * Feeds a word list through CliCommandLine::parseOptions and turns the result into comparable
 * text. The constructor connects to MessageHandler's newLog signal and the destructor breaks that
 * connection. run() clears the collected lines first, so each outcome holds only the log lines of
 * its own parse. describe() flattens a CliOptions, plus the globals the parse touches, into
 * name/value strings that test rows look up by key.
 */
#pragma once

// Runs kadrel's option parse on a word list and describes the outcome: the
// exception's exit code and message (or "goes on"), the log lines, and every
// field of CliOptions with the process-wide values the parse sets.

#include "AppSettings.h"
#include "CliCommandLine.h"
#include "Exceptions.h"
#include "MessageHandler.h"
#include "Utils.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

struct ParseOutcome
{
    // GOES_ON means parseOptions returned true without throwing; run() uses -2 for a false return,
    // so neither clashes with a real exit code.
    static constexpr int GOES_ON = -1;
    int code = GOES_ON;
    QString message;
    QStringList logs; // "LEVEL text"
};

class CliParseHarness
{
public:
    CliParseHarness()
    {
        // The lambda captures this, so the destructor must disconnect before the harness dies, or
        // a later log would write into freed memory.
        connection = QObject::connect(MessageHandler::instance(), &MessageHandler::newLog,
                                      [this](LOGLEVEL level, const QString&, const QString& text) {
                                          // The level text is trimmed so that every stored line is
                                          // the level word, one space, then the message, as in
                                          // "ERROR Invalid option: -q".
                                          logs << MessageHandler::levelToString(level).trimmed() + QLatin1Char(' ') + text;
                                      });
    }
    ~CliParseHarness() { QObject::disconnect(connection); }

    ParseOutcome run(const QStringList& words, CliOptions& options)
    {
        // storage owns the bytes that argv points into. It is filled completely before any pointer
        // is taken, so no reallocation moves them, and it outlives the parse call.
        std::vector<QByteArray> storage;
        // A program name fills argv[0], because getopt_long starts scanning at index 1.
        storage.push_back("kadrel");
        for (const QString& word : words)
            storage.push_back(word.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& bytes : storage)
            argv.push_back(bytes.data());
        // argv ends with a null pointer like a real main's, and the count passed excludes it (size
        // minus one).
        argv.push_back(nullptr);
        // Clearing here rather than in the constructor lets one harness run several parses, each
        // with its own log list.
        logs.clear();
        ParseOutcome outcome;
        try {
            if (!CliCommandLine::parseOptions(int(argv.size() - 1), argv.data(), options))
                outcome.code = -2;
        } catch (const MyException& error) {
            // Only MyException is caught; its exit code and what() text become the outcome, and
            // any other exception leaves run().
            outcome.code = error.exitCode();
            outcome.message = QString::fromStdString(error.what());
        }
        outcome.logs = logs;
        return outcome;
    }

    static QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

    static QMap<QString, QString> describe(const CliOptions& o)
    {
        QMap<QString, QString> d;
        d["flashFile"] = o.flashFile;
        d["xmlFileName"] = o.xmlFileName;
        d["osSerial"] = o.osSerial;
        d["socSerial"] = o.socSerial;
        d["fwDnxFile"] = o.fwDnxFile;
        d["fwImageFile"] = o.fwImageFile;
        d["rebootMode"] = QString::number(o.rebootMode);
        d["fruValue"] = o.fruValue;
        d["timeoutMinutes"] = QString::number(o.timeoutMinutes);
        d["userName"] = o.userName;
        d["password"] = o.password;
        d["artifactoryUrl"] = o.artifactoryUrl;
        d["uri"] = o.uri;
        d["board"] = o.board;
        d["buildVariant"] = o.buildVariant;
        d["flashFileTypeName"] = o.flashFileTypeName;
        // Properties are joined with '|' so that a row can expect "properties=a=1|b=2" as one
        // value.
        d["properties"] = o.properties.join(QLatin1Char('|'));
        d["artifactoryRequest"] = flag(o.artifactoryRequest);
        d["useAuthentication"] = flag(o.useAuthentication);
        d["downloadOnly"] = flag(o.downloadOnly);
        d["forceDownload"] = flag(o.forceDownload);
        d["alwaysUnzip"] = flag(o.alwaysUnzip);
        d["search"] = flag(o.search);
        d["useLatestPublished"] = flag(o.useLatestPublished);
        d["realTimeDownload"] = flag(o.realTimeDownload);
        d["interactive"] = flag(o.interactive);
        d["statusServerEnabled"] = flag(o.statusServerEnabled);
        // A null address is shown as the word "null", so a row can expect an address that failed
        // to parse.
        d["statusServerAddress"] = o.statusServerAddress.isNull() ? QStringLiteral("null") : o.statusServerAddress.toString();
        d["statusServerPort"] = QString::number(o.statusServerPort);
        d["statusServerMaxClients"] = QString::number(o.statusServerMaxClients);
        d["startDownloadTimeoutMs"] = QString::number(o.startDownloadTimeoutMs);
        d["downloadStuckTimeoutMs"] = QString::number(o.downloadStuckTimeoutMs);
        d["downloadServer"] = o.downloadServer;
        d["rememberCredentials"] = flag(o.rememberCredentials);
        // Process-wide values.
        d["ifwiWipeOption"] = flag(ifwiWipeOption);
        d["cleanEmmcOnly"] = flag(cleanEmmcOnly);
        d["singleSocDeviceMode"] = flag(singleSocDeviceMode);
        d["downloadOnlyMode"] = flag(AppSettings::downloadOnly);
        d["ALWAYS_UNZIP_FLAG"] = flag(ALWAYS_UNZIP_FLAG);
        d["ALWAYS_UNZIP_FLAG_ARTIFACTORY"] = flag(ALWAYS_UNZIP_FLAG_ARTIFACTORY);
        d["REMOVE_HISTORY_AGE"] = QString::number(REMOVE_HISTORY_AGE);
        d["REMOVE_HISTORY_FLAG"] = flag(REMOVE_HISTORY_FLAG);
        d["REMOVE_HISTORY_ASK"] = flag(REMOVE_HISTORY_ASK);
        d["logLevel"] = QString::number(MessageHandler::instance()->logLevel());
        d["adbPath"] = Utils::getAdbPath();
        d["fastbootPath"] = Utils::getFastbootPath();
        d["downloadDir"] = AppSettings::StrOptDownloadDir.load();
        d["scanEthernet"] = flag(SCAN_ETHERNET_DEVICES);
        d["checkIntegrity"] = flag(AppSettings::ArtifactoryCheckIntegrity);
        return d;
    }

private:
    QStringList logs;
    QMetaObject::Connection connection;
};
