#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QRunnable>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

class PartFile;

// A small blocking downloader for single files that need no cache: one URL
// into one file on the calling thread, inside a private event loop guarded
// by an inactivity timer that every progress report pushes back.
//
// The bytes go to a temporary beside the file (PartFile), which replaces the
// file only once the transfer succeeded and every byte was written: a
// failed, cancelled or killed download never destroys the file that was
// there before. Redirects are followed on the same server only, so
// credentials never go elsewhere.
class Downloader : public QObject
{
    Q_OBJECT

public:
    // Results of download and downloadHttp.
    enum Result : int { Done = 0, Failed = 1, Cancelled = 2 };
    // The downloader's own failures (no reply, no local file).
    static constexpr int OWN_ERROR = 99;
    static constexpr int DEFAULT_TIMEOUT_MS = 600000;

    // Questions for the user when a download is interactive. The window
    // program installs them; without them an existing file is kept (the
    // overwrite question counts as No) and an error goes to the log only.
    using OverwriteQuestion = std::function<bool(const QString& file)>;
    using ErrorNotice = std::function<void(const QString& title, const QString& text)>;
    static void setUserPrompts(const OverwriteQuestion& question, const ErrorNotice& notice);

    explicit Downloader(QObject* parent = nullptr);
    ~Downloader() override;

    int download(const QString& url, const QString& file, bool askOverwrite, bool interactive,
                 int timeout);
    int downloadHttp(const QNetworkRequest& request, const QString& file, bool askOverwrite,
                     bool interactive, int timeout);
    // The HTTP status (or 1 cancelled, 2 no local file, 3 no reply, 4 time-out)
    // and, for 301, 302 and 307, the absolute redirection target.
    QPair<int, QString> downloadRedirected(const QNetworkRequest& request, const QString& file,
                                           int timeout);
    static QString joinUrl(const QUrl& base, const QUrl& target);
    static bool isNetworkAvailable();

    int errorCode() const { return m_errorCode; }
    QString errorText() const { return m_errorText; }

    // The progress line's step in percent for a total size.
    static int progressStep(qint64 totalBytes);
    // "%1 %2": the number (width 3, one decimal) and its unit, for a byte
    // count ("Bytes", "KB", "MB") or a speed ("Bytes/sec", "KB/s", "MB/s").
    static QString sizeText(double bytes, bool speed);

signals:
    void downloadProgress(qint64 bytesRead, qint64 totalBytes);
    void finished();
    void error(QNetworkReply::NetworkError);

public slots:
    void cancelCurrentDownload();

private slots:
    void dispose();
    void readyRead();
    void downloadStatus(qint64 bytesRead, qint64 totalBytes);
    void progressTimeout();

private:
    bool confirmOverwrite(const QString& file, bool askOverwrite, bool interactive) const;
    bool openOutput(const QString& file);
    // Sends the request and waits for its end, a time-out or a cancel.
    void runTransfer(const QNetworkRequest& request, int timeout);
    int resultOfTransfer() const;
    // A write or flush of the output failed (a full disk, say): the
    // transfer is ended and fails.
    void failWrite();
    // Writes the bytes that came with the reply's end and flushes the
    // output once, before the file is kept.
    void takeLastBytes();
    // Keeps the downloaded file (result 0) or removes the partial one.
    int finishFile(int result);

    QNetworkAccessManager m_network;
    QNetworkReply* m_reply = nullptr;
    PartFile* m_output = nullptr;
    int m_timeout = DEFAULT_TIMEOUT_MS;
    QTimer m_inactivity;
    int m_errorCode = 0;
    QString m_errorText;
    int m_lastProgressStep = -1;
    QElapsedTimer m_stopwatch;
    bool m_cancelled = false;
    bool m_writeFailed = false;
};

// One GET for a thread pool: the reply goes into a file (through a
// Downloader) or stays in memory, and the result comes as finished(...).
class DownloaderRunnable : public QObject, public QRunnable
{
    Q_OBJECT

public:
    DownloaderRunnable();
    ~DownloaderRunnable() override;

    void setRawHeader(const QString& name, const QString& value);
    void setCredentials(const QString& user, const QString& password);
    void setUrl(const QString& url);
    void replaceHostByAddress(const QHostAddress& address);
    void setOutputFile(const QString& file) { m_outputFile = file; }
    QNetworkReply::NetworkError getResult(QString& text) const;
    QByteArray replyData() const { return m_replyData; }
    QString resultText() const { return m_resultText; }
    QNetworkRequest request() const { return m_request; }

    void run() override;

signals:
    void downloadProgress(qint64, qint64);
    void finished(QNetworkReply::NetworkError, QString, QString);
    void finished();
    void cancelDownload();

public slots:
    void stop();

private:
    void runIntoFile();
    void runInMemory();

    QNetworkReply::NetworkError m_errorCode = QNetworkReply::NoError;
    QString m_errorText;
    QNetworkRequest m_request;
    QByteArray m_replyData;
    QString m_outputFile;
    Downloader* m_currentDownloader = nullptr;
    QString m_resultText;
};
