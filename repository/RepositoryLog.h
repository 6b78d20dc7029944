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

// A text that may hold addresses (the toolkit's error text of a transfer
// holds the whole URL, user information included; a server's message may
// repeat it) as it may appear in a log line or message: the user
// information of every address in it removed, as urlText removes it. The
// URL of the transfer, when given, goes in every notation the toolkit
// writes it (a password may hold blanks, which the generic rule stops at).
QString withoutUserInfo(const QString& text, const QUrl& url = QUrl());

} // namespace RepositoryLog
