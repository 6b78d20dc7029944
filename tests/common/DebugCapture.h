#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

// Records the toolkit's messages (qDebug and the like), from any thread,
// while it lives; they still reach the handler that was installed before.
// One at a time per process.
class DebugCapture
{
public:
    DebugCapture() { s_previous = qInstallMessageHandler(&DebugCapture::record); }
    ~DebugCapture() { qInstallMessageHandler(s_previous); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    QStringList lines() const
    {
        QMutexLocker locker(&s_mutex);
        return s_lines;
    }

    bool hasStart(const QString& start) const
    {
        QMutexLocker locker(&s_mutex);
        for (const QString& line : std::as_const(s_lines)) {
            if (line.startsWith(start))
                return true;
        }
        return false;
    }

    void clear()
    {
        QMutexLocker locker(&s_mutex);
        s_lines.clear();
    }

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        {
            QMutexLocker locker(&s_mutex);
            s_lines << text;
        }
        if (s_previous)
            s_previous(type, context, text);
    }

    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};
