#ifndef BNX_DEVICES_DEVICESERIAL_H
#define BNX_DEVICES_DEVICESERIAL_H

#include <QSet>
#include <QString>

// Serials come from devices and tools and end up as single tool arguments
// and in file names, so they are checked once where they enter the scan.
namespace DeviceSerial {

// Longest serial taken from a device or a tool listing.
constexpr int MAX_SERIAL_LENGTH = 64;

// Letters, digits and "._:-", 1 to MAX_SERIAL_LENGTH characters (which also
// covers the "tcp:<address>" and "usb:<location>" forms).
bool isValid(const QString& serial);

// Printable form of a refused serial for a log line: control characters are
// shown as \n, \r, \t or \xNN, and long texts are cut.
QString printable(const QString& serial);

} // namespace DeviceSerial

// Remembers which problems were already reported, so that a device that stays
// attached with a bad serial is reported once, not at every pass. A problem
// that was not seen during a whole pass is forgotten and reported again when
// it comes back.
class OnceReporter
{
public:
    // True the first time a key is seen since it was last forgotten.
    bool firstTime(const QString& key);
    // Forgets the keys not seen since the previous call.
    void endPass();

private:
    QSet<QString> m_reported;
    QSet<QString> m_seen;
};

#endif
