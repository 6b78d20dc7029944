#ifndef BNX_ENGINE_VANTIXSTATUSLINE_H
#define BNX_ENGINE_VANTIXSTATUSLINE_H

#include "MessageHandler.h"

#include <QString>

// One status line of the Vantix download library or its flash tool, taken
// apart: which device it names, what kind of line it is and whether it
// warns of a low battery.
struct VantixStatusLine
{
    // False for a line that carries nothing to log (blank, or only a serial).
    bool valid = false;
    // The device's SoC serial, or "-1" when the line names none.
    QString serial = QStringLiteral("-1");
    // "VANTIX-LOG", "VANTIX-STATUS", "VANTIX-PROGRESS" or "VANTIX".
    QString kind;
    LOGLEVEL level = DEBUG;
    // The message without serial, marker and leading dashes.
    QString text;
    // Set when the line reports a battery too low to flash.
    bool batteryLow = false;
    // The line as the battery warning quotes it: without the serial, marker kept.
    QString batteryText;

    bool hasSerial() const { return serial != QStringLiteral("-1"); }
};

VantixStatusLine parseVantixStatusLine(const QString& line);

#endif
