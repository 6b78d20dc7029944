#pragma once

#include "LogVariables.h"

#include <QString>

// Where a result file goes: a path inside the base folder (FlashLogDirectory;
// empty means the working directory). Values that come from devices are made
// safe for file names before the name template is expanded, and a name that
// would still lead outside the base folder is refused.
class FlashLogTarget
{
public:
    explicit FlashLogTarget(const QString& baseFolder);

    QString baseFolder() const { return m_base; }

    // Creates the base folder with its parents when missing (WARNING on failure).
    bool createBaseFolder() const;
    // The cleaned absolute path of the expanded name, or empty (WARNING) when
    // it does not lie inside the base folder.
    QString resultFilePath(const QString& expandedName) const;
    // Creates the file's folder; refuses (WARNING) a folder that resolves,
    // through links, to somewhere outside the base folder, and a file that is
    // itself a link.
    bool createParentFolder(const QString& filePath) const;

    // The variables for the name template: device-given values with "/",
    // "\", control characters and runs of dots replaced by "_".
    static LogVariables::VariableMap fileNameVariables(const LogVariables::VariableMap& variables);
    static QString sanitizedFileNamePart(const QString& value);

private:
    static bool isInside(const QString& path, const QString& folder);

    QString m_base;
};
