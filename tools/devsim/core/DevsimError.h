#pragma once

#include <QString>

// Exit codes reserved for harness failures, so that a broken harness is never
// mistaken for a simulated tool failure.
namespace DevsimExit {
constexpr int HangCap = 124;
constexpr int NoState = 125;
constexpr int LockTimeout = 125;
constexpr int BadState = 126;
}

// Thrown for harness failures; main() prints "devsim: <message>" and exits
// with the code.
struct DevsimError
{
    int code;
    QString message;
};
