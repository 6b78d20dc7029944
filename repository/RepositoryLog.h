#pragma once

#include "AddressText.h"
#include "MessageHandler.h"

#include <QString>

namespace RepositoryLog {

// The repository's name for the shared logLine.
inline void log(LOGLEVEL level, const QString& text)
{
    logLine(level, text);
}

// Addresses in the repository's lines, without their user information.
using AddressText::urlText;
using AddressText::withoutUserInfo;

} // namespace RepositoryLog
