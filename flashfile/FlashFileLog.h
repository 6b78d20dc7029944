#pragma once

#include "MessageHandler.h"

#include <QString>

// Every message of the flash-file model goes through the logging hub.
inline void flashLog(LOGLEVEL level, const QString& text)
{
    logLine(level, text);
}
