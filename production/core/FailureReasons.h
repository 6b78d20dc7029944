#ifndef BNX_PRODUCTION_FAILUREREASONS_H
#define BNX_PRODUCTION_FAILUREREASONS_H

#include "MessageHandler.h"

#include <QHash>
#include <QString>

// Why each port's flash failed, as the log tells it: the window gives a
// failed board's row this reason, which a screen reader reads out with the
// row ("flash write failure"), where a person reads the log.
//
// The lines come from the logging hub (newLog): a device's line starts with
// "Port <port text>: ". Of the lines at WARNING or worse since the port's
// last result, a tool's own words win over the engine's lines (a failed
// tool run is logged with the tool's output after a line break), and the
// latest tool's words win, since an earlier run may have been retried or
// allowed to fail; of the engine's own lines the first one tells the cause,
// the later ones its consequences ("IFW flash failed").
//
// A retry notice ("Retry IFW Flashing - Serial: ...") is no reason: it
// tells that the attempt before it failed and a new one begins. What was
// kept before it gives way to the first line of the attempts after it, so
// the failure is told by the cause of its last attempt.
class FailureReasons
{
public:
    void take(LOGLEVEL level, const QString& text);
    // The reason kept for the port, which is then forgotten.
    QString takeReason(const QString& portText);
    void forget(const QString& portText);

    // The words of a failed tool run's output that say what went wrong:
    // fastboot's "FAILED (remote: '...')" text, else the last line.
    static QString toolWords(const QString& output);

private:
    struct Reason
    {
        QString text;
        bool fromTool = false;
        // A retry followed: the next line of the port replaces it.
        bool retried = false;
    };
    QHash<QString, Reason> reasons;
};

#endif
