#pragma once

#include "MessageHandler.h"

#include <QMetaObject>
#include <QMutex>
#include <QPair>
#include <QStringList>

// Records every message of the logging hub, from any thread, while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        m_connection = QObject::connect(
            MessageHandler::instance(), &MessageHandler::newLog, MessageHandler::instance(),
            [this](LOGLEVEL level, const QString&, const QString& text) {
                QMutexLocker locker(&m_mutex);
                m_lines.append({level, text});
            },
            Qt::DirectConnection);
    }
    ~LogCapture() { QObject::disconnect(m_connection); }

    QStringList texts(LOGLEVEL level) const
    {
        QMutexLocker locker(&m_mutex);
        QStringList result;
        for (const auto& line : m_lines) {
            if (line.first == level)
                result << line.second;
        }
        return result;
    }

    // Whether a message of that level starts with the text.
    bool has(LOGLEVEL level, const QString& start) const
    {
        for (const QString& text : texts(level)) {
            if (text.startsWith(start))
                return true;
        }
        return false;
    }

    // Messages of that level that are the text exactly.
    int countExactly(LOGLEVEL level, const QString& text) const
    {
        int n = 0;
        for (const QString& line : texts(level))
            n += line == text ? 1 : 0;
        return n;
    }

    // Messages of that level containing the text.
    int count(LOGLEVEL level, const QString& part) const
    {
        int n = 0;
        for (const QString& text : texts(level))
            n += text.contains(part) ? 1 : 0;
        return n;
    }

    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_lines.clear();
    }

    QStringList all() const
    {
        QMutexLocker locker(&m_mutex);
        QStringList result;
        for (const auto& line : m_lines)
            result << MessageHandler::levelToString(line.first) + QLatin1Char(' ') + line.second;
        return result;
    }

private:
    mutable QMutex m_mutex;
    QList<QPair<LOGLEVEL, QString>> m_lines;
    QMetaObject::Connection m_connection;
};
