#pragma once

#include "DeviceLab.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

// Writes the programs' options file in the lab's HOME so that they run the
// simulated adb and fastboot, with extra "key=value" lines of [General].
// Returns whether the whole file was written.
inline bool writeLabOptions(const DeviceLab& lab, const QStringList& extraSettings = {})
{
    const QString folder = lab.homePath() + QStringLiteral("/.flasher");
    QDir().mkpath(folder);
    QFile options(folder + QStringLiteral("/.brannox.opt"));
    if (!options.open(QIODevice::WriteOnly))
        return false;
    QByteArray text = "[General]\nADB=" + DeviceLab::adbPath().toUtf8() + "\nFASTBOOT="
        + DeviceLab::fastbootPath().toUtf8() + "\n";
    for (const QString& line : extraSettings)
        text += line.toUtf8() + '\n';
    return options.write(text) == text.size();
}
