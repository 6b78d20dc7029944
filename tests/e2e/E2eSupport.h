#pragma once

// Helpers shared by the end-to-end runs of kadrel against devsim.

#include "KadrelRun.h"
#include "RunningTools.h"

#include <QElapsedTimer>
#include <QFile>

namespace E2e {

// A flash file whose commands all have the given time-out (ms).
inline QString writeFlashFile(const QString& folder, const QString& type, const QStringList& commands,
                              int timeoutMs, const QString& name = QStringLiteral("flash.xml"))
{
    const QString path = KadrelRun::writeFlashFile(folder, type, commands, name);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return path;
    QByteArray xml = file.readAll();
    file.close();
    xml.replace("<timeout>20000</timeout>", "<timeout>" + QByteArray::number(timeoutMs) + "</timeout>");
    KadrelRun::write(path, xml);
    return path;
}

// A device that takes msPerMB to write each MiB a fastboot flash sends.
inline QJsonObject slowPhone(const QString& serial, int port, int msPerMB)
{
    QJsonObject device = KadrelRun::phone(serial, port);
    device.insert("timing", QJsonObject{{"rebootMs", KadrelRun::REBOOT_MS}, {"firmwareMs", 200}, {"flashMsPerMB", msPerMB}});
    return device;
}

// Makes the flash file's system image one MiB, so a slow device takes its
// flashMsPerMB to write it.
inline void growSystemImage(const QString& folder)
{
    KadrelRun::write(folder + QStringLiteral("/system.img"), QByteArray(1024 * 1024, 's'));
}

// Fake tool processes are gone (they may need a moment to be reaped).
inline bool noToolLeft(const KadrelRun& run)
{
    return QTest::qWaitFor([&] { return run.lab.runningPids().isEmpty(); }, 30000);
}

// Waits until a call of the tool whose arguments hold the words is listed
// as running (a killed call stays started without an end in the journal).
inline bool waitForRunningCall(KadrelRun& run, const QString& tool, const QString& words, int timeoutMs = 60000)
{
    return QTest::qWaitFor(
               [&] {
                   run.output += run.process.readAll();
                   return run.process.state() == QProcess::NotRunning
                       || !RunningTools::pids(run.lab, tool, words).isEmpty();
               },
               timeoutMs)
        && run.process.state() == QProcess::Running;
}

} // namespace E2e
