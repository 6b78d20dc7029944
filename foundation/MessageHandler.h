#pragma once

#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <atomic>

class FlashDevice;
class QFile;
class QTextEdit;

// Severity of a log message; a lower value is more severe.
enum LOGLEVEL { FATAL = 0, ERROR = 1, WARNING = 2, INFO = 3, DEBUG = 4, TRACE = 5 };
Q_DECLARE_METATYPE(LOGLEVEL)

// The one logger of the programs. Every thread logs through instance(); each
// message becomes one stamped line that goes to the console (optional), the
// log file (every line), the window's text view (queued, filtered by level)
// and the newLog signal (every message).
class MessageHandler : public QObject
{
    Q_OBJECT

public:
    static MessageHandler* instance();
    static void destroy();

    void setLevel(int level);
    int logLevel() const;
    void setConsoleOutput(bool enabled);
    bool consoleOutput() const;
    // The view is not owned; null detaches. Call from the main thread.
    void setTextEdit(QTextEdit* textEdit);
    QStringList levelNames() const;
    static QString levelToString(LOGLEVEL level);
    // Empty name: no file sink. Otherwise the file is truncated and receives
    // every line from now on.
    void setLogFile(const QString& name);
    void scrollToBottom();

    // Device form: "Port <port text>: " + text (text unchanged for a null
    // device), then resetTextEditFont. Defined by the device layer
    // (bnx_devices), so only programs that link it may call it.
    void logMessage(LOGLEVEL level, const QSharedPointer<FlashDevice>& device, const QString& text);

    // Exact shape of a line: "MM/dd/yy hh:mm:ss.zzz" + nine-character tag + ": " + text.
    static QString dateText();
    static QString formatLine(LOGLEVEL level, const QString& date, const QString& text);
    static QString levelTag(LOGLEVEL level);
    static bool isDefinedLevel(int level);

    // Puts a filter in front of the toolkit message handler installed now
    // (the toolkit's default one when none is): every toolkit message
    // reaches it without the logins the program was given. Called by each
    // program once its own handler is installed.
    static void filterToolkitMessages();

signals:
    void clearTextEdit();
    void resetTextEditFont();
    void updateTextEdit(LOGLEVEL level, const QString& line);
    void newLog(LOGLEVEL level, const QString& date, const QString& text);
    void scrolledToBottom();

public slots:
    void setLogLevel(int level);
    void logMessage(LOGLEVEL level, const char* text);
    void logMessage(LOGLEVEL level, const QString& text);
    void logMessageWithDate(LOGLEVEL level, const QString& date, const QString& text);
    void clear();

private slots:
    void do_clearTextEdit();
    void do_resetTextEditFont();
    void do_updateTextEdit(LOGLEVEL level, const QString& line);

private:
    // What the text view is asked to do, kept in the order it was asked.
    struct ViewItem
    {
        enum Kind { Line, Clear, ResetFont } kind;
        LOGLEVEL level = INFO;
        QString line;
    };

    MessageHandler();
    ~MessageHandler() override;

    LOGLEVEL checkedLevel(LOGLEVEL level, const char* caller);
    void writeSinks(LOGLEVEL level, const QString& line);
    QFile* takeLogFile();
    void queueViewItem(ViewItem item);
    void flushViewItems();

    QStringList m_levelNames;
    std::atomic<int> m_logLevel{INFO};
    std::atomic<bool> m_console{false};
    QPointer<QTextEdit> m_textEdit; // main thread only
    QFile* m_logFile = nullptr;
    QTextStream m_logStream;
    QMutex m_writeLock;
    QMutex m_viewLock;
    QList<ViewItem> m_viewItems; // under m_viewLock

    static std::atomic<MessageHandler*> s_instance;
    static QMutex s_instanceLock;
};

// The one-line form that every layer uses: one message to the logging hub.
inline void logLine(LOGLEVEL level, const QString& text)
{
    MessageHandler::instance()->logMessage(level, text);
}

// The same for a device ("Port <port text>: " + text); needs the device
// layer, like MessageHandler's device form.
inline void logLine(LOGLEVEL level, const QSharedPointer<FlashDevice>& device, const QString& text)
{
    MessageHandler::instance()->logMessage(level, device, text);
}
