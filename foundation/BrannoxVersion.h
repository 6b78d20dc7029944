#pragma once

#include <QString>

// Identity of this build as the programs print it.
namespace BrannoxVersion {

inline const QString APPLICATION_NAME = QStringLiteral("Brannox");
inline const QString VERSION = QStringLiteral("4.4.4");
inline const QString BUILD_NUMBER = QStringLiteral("0");
inline const QString PLATFORM = QStringLiteral("Linux");
inline const QString BUILD_DATE = QStringLiteral("Wed Apr 23 12:39:53 UTC 2014");

// "Brannox V 4.4.4-0 Linux External (build on ...)"
inline QString versionLine()
{
    return QStringLiteral("Brannox V %1-%2 %3 External (build on %4)")
        .arg(VERSION, BUILD_NUMBER, PLATFORM, BUILD_DATE);
}

} // namespace BrannoxVersion
