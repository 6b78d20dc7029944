#include "MessageHandler.h"

#include "AddressText.h"

#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFont>
#include <QMutexLocker>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QtDebug>

#include <cstdio>

std::atomic<MessageHandler*> MessageHandler::s_instance{nullptr};
QMutex MessageHandler::s_instanceLock;

namespace {

const char* const kLevelTags[] = {"  FATAL  ", "  ERROR  ", "  WARNING",
                                  "  INFO   ", "  DEBUG  ", "  TRACE  "};

QColor levelColor(LOGLEVEL level)
{
    switch (level) {
    case FATAL: return QColor(205, 16, 118);
    case ERROR: return QColor(255, 0, 0);
    case WARNING: return QColor(255, 140, 0);
    case INFO: return QColor(0, 0, 0);
    case DEBUG: return QColor(128, 128, 0);
    case TRACE: return QColor(Qt::gray);
    }
    return QColor(Qt::black);
}

} // namespace

MessageHandler* MessageHandler::instance()
{
    MessageHandler* hub = s_instance.load(std::memory_order_acquire);
    if (hub)
        return hub;
    QMutexLocker locker(&s_instanceLock);
    hub = s_instance.load(std::memory_order_relaxed);
    if (!hub) {
        hub = new MessageHandler;
        // The hub's queued view work touches the window's text view: it runs
        // in the application's thread whichever thread logs first.
        QCoreApplication* application = QCoreApplication::instance();
        if (application && hub->thread() != application->thread())
            hub->moveToThread(application->thread());
        s_instance.store(hub, std::memory_order_release);
    }
    return hub;
}

void MessageHandler::destroy()
{
    QMutexLocker locker(&s_instanceLock);
    delete s_instance.exchange(nullptr, std::memory_order_acq_rel);
}

MessageHandler::MessageHandler()
    : QObject(nullptr)
{
    m_levelNames << "FATAL" << "ERROR" << "WARNING" << "INFO" << "DEBUG" << "TRACE";
    static const int registered = qRegisterMetaType<LOGLEVEL>("LOGLEVEL");
    Q_UNUSED(registered);
    // The view's work reaches the hub's thread queued, in the order it was
    // asked, and lines that come together are shown together: one queued
    // flush serves every item waiting, so a burst of lines is laid out and
    // scrolled once instead of once per line.
    connect(this, &MessageHandler::clearTextEdit, this, [this] { queueViewItem({ViewItem::Clear, INFO, {}}); },
            Qt::DirectConnection);
    connect(this, &MessageHandler::resetTextEditFont, this, [this] { queueViewItem({ViewItem::ResetFont, INFO, {}}); },
            Qt::DirectConnection);
    connect(this, &MessageHandler::updateTextEdit, this,
            [this](LOGLEVEL level, const QString& line) { queueViewItem({ViewItem::Line, level, line}); },
            Qt::DirectConnection);
}

void MessageHandler::queueViewItem(ViewItem item)
{
    QMutexLocker locker(&m_viewLock);
    m_viewItems.append(std::move(item));
    if (m_viewItems.size() == 1)
        QMetaObject::invokeMethod(this, &MessageHandler::flushViewItems, Qt::QueuedConnection);
}

void MessageHandler::flushViewItems()
{
    QList<ViewItem> items;
    {
        QMutexLocker locker(&m_viewLock);
        items.swap(m_viewItems);
    }
    for (qsizetype first = 0; first < items.size();) {
        qsizetype last = first;
        while (last < items.size() && items.at(last).kind == ViewItem::Line)
            ++last;
        if (last == first) {
            if (items.at(first).kind == ViewItem::Clear)
                do_clearTextEdit();
            else
                do_resetTextEditFont();
            ++first;
            continue;
        }
        if (m_textEdit) {
            QScrollBar* bar = m_textEdit->verticalScrollBar();
            const bool atBottom = !bar || bar->value() >= bar->maximum();
            QTextCursor block(m_textEdit->document());
            block.beginEditBlock();
            for (qsizetype i = first; i < last; ++i)
                do_updateTextEdit(items.at(i).level, items.at(i).line);
            block.endEditBlock();
            if (atBottom && bar)
                bar->setValue(bar->maximum());
        }
        first = last;
    }
}

MessageHandler::~MessageHandler()
{
    qDebug("destructor messageHandler ...");
    delete takeLogFile();
    qDebug("destructor messageHandler OK");
}

bool MessageHandler::isDefinedLevel(int level)
{
    return static_cast<unsigned>(level) <= static_cast<unsigned>(TRACE);
}

void MessageHandler::setLevel(int level)
{
    if (!isDefinedLevel(level)) {
        logMessage(WARNING, QStringLiteral("setLogLevel(): Undefined log level - Setting to max"));
        level = TRACE;
    }
    m_logLevel.store(level);
}

void MessageHandler::setLogLevel(int level)
{
    setLevel(level);
}

int MessageHandler::logLevel() const
{
    return m_logLevel.load();
}

void MessageHandler::setConsoleOutput(bool enabled)
{
    m_console.store(enabled);
}

bool MessageHandler::consoleOutput() const
{
    return m_console.load();
}

void MessageHandler::setTextEdit(QTextEdit* textEdit)
{
    m_textEdit = textEdit;
    // A log view keeps no undo history: it would grow with every line.
    if (textEdit)
        textEdit->setUndoRedoEnabled(false);
}

QStringList MessageHandler::levelNames() const
{
    return m_levelNames;
}

QString MessageHandler::levelToString(LOGLEVEL level)
{
    static const char* const names[] = {"FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "TRACE"};
    if (!isDefinedLevel(level))
        return QString();
    return QString::fromLatin1(names[level]);
}

QString MessageHandler::levelTag(LOGLEVEL level)
{
    return QString::fromLatin1(kLevelTags[isDefinedLevel(level) ? level : TRACE]);
}

QString MessageHandler::dateText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("MM/dd/yy hh:mm:ss.zzz"));
}

QString MessageHandler::formatLine(LOGLEVEL level, const QString& date, const QString& text)
{
    return date + levelTag(level) + QStringLiteral(": ") + text;
}

// Runs before the write lock is taken: the warning goes through logMessage.
LOGLEVEL MessageHandler::checkedLevel(LOGLEVEL level, const char* caller)
{
    if (isDefinedLevel(level))
        return level;
    logMessage(WARNING, QString::fromLatin1(caller) +
                            QStringLiteral("(...): Undefined log level - Setting to max"));
    return TRACE;
}

void MessageHandler::logMessage(LOGLEVEL level, const char* text)
{
    logMessage(level, QString::fromUtf8(text));
}

// Every sink, the text view and newLog get the text without the logins the
// program was given, whichever line printed an address.
void MessageHandler::logMessage(LOGLEVEL level, const QString& given)
{
    level = checkedLevel(level, "logMessage");
    const QString text = AddressText::withoutRegisteredLogins(given);
    QString date;
    QString line;
    {
        QMutexLocker locker(&m_writeLock);
        date = dateText();
        line = formatLine(level, date, text);
        writeSinks(level, line);
    }
    emit updateTextEdit(level, line);
    emit newLog(level, date, text);
}

// Caller holds the write lock.
void MessageHandler::writeSinks(LOGLEVEL level, const QString& line)
{
    if (m_console.load() && level <= m_logLevel.load()) {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    }
    if (m_logFile) {
        m_logStream << line << '\n';
        m_logStream.flush();
    }
}

void MessageHandler::logMessageWithDate(LOGLEVEL level, const QString& date, const QString& text)
{
    if (text.isEmpty())
        return;
    level = checkedLevel(level, "logMessage");
    QString line;
    {
        QMutexLocker locker(&m_writeLock);
        line = formatLine(level, date, AddressText::withoutRegisteredLogins(text));
    }
    emit updateTextEdit(level, line);
}

namespace {

std::atomic<QtMessageHandler> toolkitHandlerBehindFilter{nullptr};

void filterToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (const QtMessageHandler next = toolkitHandlerBehindFilter.load())
        next(type, context, AddressText::withoutRegisteredLogins(text));
}

} // namespace

void MessageHandler::filterToolkitMessages()
{
    const QtMessageHandler previous = qInstallMessageHandler(&filterToolkitMessage);
    if (previous != &filterToolkitMessage)
        toolkitHandlerBehindFilter.store(previous);
}

// Caller holds the write lock (or is the destructor).
QFile* MessageHandler::takeLogFile()
{
    QFile* old = m_logFile;
    m_logFile = nullptr;
    m_logStream.setDevice(nullptr);
    if (old)
        old->close();
    return old;
}

void MessageHandler::setLogFile(const QString& name)
{
    QFile* opened = nullptr;
    if (!name.isEmpty()) {
        opened = new QFile(name);
        if (!opened->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            delete opened;
            opened = nullptr;
        }
    }
    QFile* old = nullptr;
    {
        QMutexLocker locker(&m_writeLock);
        old = takeLogFile();
        if (opened) {
            m_logFile = opened;
            m_logStream.setDevice(opened);
        }
    }
    delete old;
    if (!name.isEmpty() && !opened)
        logMessage(WARNING, QStringLiteral("messageHandler(): Can't open log file \"") + name +
                                QStringLiteral("\". Disabling log-file creation!"));
}

// The text view is touched only in the hub's (main) thread, and never with
// the write lock held: a slot connected to the view's own signals may log.
void MessageHandler::scrollToBottom()
{
    if (!m_textEdit)
        return;
    if (QScrollBar* bar = m_textEdit->verticalScrollBar())
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
    emit scrolledToBottom();
}

void MessageHandler::clear()
{
    if (m_textEdit)
        emit clearTextEdit();
}

void MessageHandler::do_clearTextEdit()
{
    if (m_textEdit)
        m_textEdit->clear();
}

void MessageHandler::do_resetTextEditFont()
{
    if (!m_textEdit)
        return;
    m_textEdit->setTextColor(QColor(Qt::black));
    m_textEdit->setFontWeight(QFont::Normal);
}

// A log line is plain text whatever it holds: QTextEdit::append would guess
// and render a line with a tag in it as HTML. This appends a paragraph as
// append does (current format) but always as text; the flush keeps the
// bottom in view.
void MessageHandler::do_updateTextEdit(LOGLEVEL level, const QString& line)
{
    if (!m_textEdit || static_cast<int>(level) > m_logLevel.load())
        return;
    m_textEdit->setTextColor(levelColor(level));
    m_textEdit->setFontWeight(QFont::Normal);
    const QTextCharFormat format = m_textEdit->currentCharFormat();
    QTextCursor end(m_textEdit->document());
    end.movePosition(QTextCursor::End);
    if (!m_textEdit->document()->isEmpty())
        end.insertBlock(m_textEdit->textCursor().blockFormat(), format);
    end.insertText(line, format);
}
