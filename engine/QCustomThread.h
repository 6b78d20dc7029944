#pragma once

#include <QObject>
#include <QRunnable>
#include <QString>
#include <QStringList>

class QProcess;

// Runs one adb or fastboot command for one device in the background within a
// time limit and forgets it: the caller sees the effect through the device
// scan. Used for reboots; deleted by its pool after run.
class QCustomThread : public QObject, public QRunnable
{
    Q_OBJECT

public:
    // An empty argument list reboots the device.
    QCustomThread(const QString& serial, const QString& tool, int timeoutMs, const QStringList& args);
    ~QCustomThread() override;

    void run() override;

    // What the tool is given: -s, the serial, then each argument as one
    // argument of its own.
    QStringList argumentList() const;
    // The command as logs show it.
    QString commandText() const;

private:
    QString serial;
    QString tool;
    int timeoutMs;
    QStringList args;
    QProcess* process = nullptr;
};
