#pragma once

#include <QString>

// Checks for names and paths that come from outside the program (flash files,
// archives, server replies, devices): such a name must stay inside its folder.
class PathGuard
{
public:
    // True for a non-empty relative name without "..", backslashes, NUL or
    // control characters that cannot leave the folder it is joined to. A
    // leading ":" (a Qt resource path) or a drive letter is refused too.
    static bool isSafeRelativeName(const QString& name);

    // True when `path`, with every link resolved, is `folder` itself or lies
    // below it. Both must exist; a missing one is never inside.
    static bool isInside(const QString& folder, const QString& path);

    // True when the text holds a double quote or a control character, which
    // would break quoting on a command line or a log line.
    static bool hasUnsafeCharacters(const QString& text);

    // True for "", "/" and the user's home folder: targets that housekeeping
    // must never empty.
    static bool isProtectedFolder(const QString& path);
};
