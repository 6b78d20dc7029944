#pragma once

#include "MessageHandler.h"

#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QPair>
#include <QStringList>

#include <memory>

// Records every message of the logging hub, from any thread, while it lives.
// The lines live as long as the connection's call does: a message that
// another thread is delivering when the capture goes still has them.
class LogCapture
{
public:
    using Line = QPair<LOGLEVEL, QString>;

    LogCapture()
    {
        m_connection = QObject::connect(
            MessageHandler::instance(), &MessageHandler::newLog, MessageHandler::instance(),
            [record = m_record](LOGLEVEL level, const QString&, const QString& text) {
                QMutexLocker locker(&record->mutex);
                record->lines.append({level, text});
            },
            Qt::DirectConnection);
    }
    ~LogCapture() { QObject::disconnect(m_connection); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every message so far, in order.
    QList<Line> lines() const
    {
        QMutexLocker locker(&m_record->mutex);
        return m_record->lines;
    }

    void clear()
    {
        QMutexLocker locker(&m_record->mutex);
        m_record->lines.clear();
    }

    QStringList texts(LOGLEVEL level) const
    {
        QStringList result;
        for (const Line& line : lines()) {
            if (line.first == level)
                result << line.second;
        }
        return result;
    }

    // Whether a message of that level is the text exactly.
    bool has(LOGLEVEL level, const QString& text) const { return texts(level).contains(text); }

    // Whether a message of any level is the text exactly.
    bool hasText(const QString& text) const
    {
        for (const Line& line : lines()) {
            if (line.second == text)
                return true;
        }
        return false;
    }

    // Whether a message of that level starts with the text.
    bool hasStart(LOGLEVEL level, const QString& start) const
    {
        for (const QString& text : texts(level)) {
            if (text.startsWith(start))
                return true;
        }
        return false;
    }

    // Whether a message of that level contains the text.
    bool contains(LOGLEVEL level, const QString& part) const { return count(level, part) > 0; }

    // Messages of that level containing the text.
    int count(LOGLEVEL level, const QString& part) const
    {
        int n = 0;
        for (const QString& text : texts(level))
            n += text.contains(part) ? 1 : 0;
        return n;
    }

    // Messages of that level.
    int count(LOGLEVEL level) const { return int(texts(level).size()); }

    // Messages of that level that are the text exactly.
    int countExactly(LOGLEVEL level, const QString& text) const
    {
        int n = 0;
        for (const QString& line : texts(level))
            n += line == text ? 1 : 0;
        return n;
    }

    // Every message as "<LEVEL> <text>".
    QStringList all() const
    {
        QStringList result;
        for (const Line& line : lines())
            result << MessageHandler::levelToString(line.first) + QLatin1Char(' ') + line.second;
        return result;
    }

    // Every message as "<level number>: <text>" lines, for failure messages.
    QString dump() const
    {
        QString text;
        for (const Line& line : lines())
            text += QString::number(line.first) + QStringLiteral(": ") + line.second + QLatin1Char('\n');
        return text;
    }

private:
    struct Record
    {
        QMutex mutex;
        QList<Line> lines;
    };

    std::shared_ptr<Record> m_record = std::make_shared<Record>();
    QMetaObject::Connection m_connection;
};
