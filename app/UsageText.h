#pragma once

#include <QString>

// The command-line help of both programs (the window program's options and
// kadrel's), built once at program start.
extern const QString UsageText;
