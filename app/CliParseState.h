#pragma once

#include "CliCommandLine.h"

// The parse in progress: the vector, the record being filled, the current
// option's argument and the last --auth value (reused by a bare --auth).
struct CliCommandLine::ParseState
{
    int argc;
    char** argv;
    CliOptions& options;
    const char* value = nullptr;
    QString lastAuth;
};
