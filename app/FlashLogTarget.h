#pragma once

#include "LogVariables.h"

#include <QString>

// Where a result file goes: the expanded name template below the base
// folder (FlashLogDirectory; empty means the working directory), or the
// name itself when it is absolute. The template is the user's own and may
// lead anywhere; values that come from devices are made safe for file names
// before it is expanded, so a device cannot steer the file elsewhere.
class FlashLogTarget
{
public:
    explicit FlashLogTarget(const QString& baseFolder);

    QString baseFolder() const { return m_base; }

    // Creates the base folder with its parents when missing (WARNING on failure).
    bool createBaseFolder() const;
    // The cleaned absolute path of the expanded name, or empty (WARNING) when
    // the name is empty.
    QString resultFilePath(const QString& expandedName) const;
    // Creates the file's folder; refuses (WARNING) a file that is itself a link.
    bool createParentFolder(const QString& filePath) const;

    // The path with "_<number>" before its extension (number 0: the path
    // itself), for a result whose name an earlier file already holds.
    static QString numberedPath(const QString& path, int number);

    // The variables for the name template: device-given values with "/",
    // "\", control characters and runs of dots replaced by "_".
    static LogVariables::VariableMap fileNameVariables(const LogVariables::VariableMap& variables);
    static QString sanitizedFileNamePart(const QString& value);

private:
    QString m_base;
};
