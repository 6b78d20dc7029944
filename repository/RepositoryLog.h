#pragma once

#include "MessageHandler.h"

#include <QString>
#include <QUrl>

namespace RepositoryLog {

// The repository's name for the shared logLine.
inline void log(LOGLEVEL level, const QString& text)
{
    logLine(level, text);
}

// A URL as it may appear in a log line or message: never its password.
inline QString urlText(const QUrl& url)
{
    return url.toString(QUrl::RemoveUserInfo);
}

} // namespace RepositoryLog
