#pragma once

// Small fake programs for the tool tests (log messages: LogCapture).

#include "LogCapture.h"
#include "ProcessState.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace FakeTools {

// Writes an sh script <dir>/<name> with its own PATH, so it also runs when
// the test narrows PATH. Returns its absolute path.
inline QString writeScript(const QString& dir, const QString& name, const QString& body,
                           bool executable = true)
{
    const QString path = QDir(dir).absoluteFilePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write("#!/bin/sh\nPATH=/usr/bin:/bin\nexport PATH\nhere=$(dirname \"$0\")\n");
    file.write(body.toUtf8());
    file.write("\n");
    file.close();
    QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        perms |= QFile::ExeOwner;
    file.setPermissions(perms);
    return path;
}

// Script line that records every argument as "<arg>" on its own line.
inline QString recordArgv(const QString& fileName)
{
    return QStringLiteral("for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done > \"$here/%1\"\n")
        .arg(fileName);
}

// The arguments recorded by recordArgv.
inline QStringList readArgv(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<no argv file>")};
    QStringList args;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines)
        args << line.mid(1, line.size() - 2);
    return args;
}

inline QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace FakeTools

