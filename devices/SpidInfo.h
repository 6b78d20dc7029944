#ifndef BNX_DEVICES_SPIDINFO_H
#define BNX_DEVICES_SPIDINFO_H

#include <QMetaType>
#include <QString>

// Names and ids of a SoC's vendor, platform family, product line and
// hardware. The ids are read from the device ("0x" + upper-case hex); the
// names come from the SPID database.
struct SpidInfo
{
    QString vendor;
    QString vendor_id;
    QString platform_family;
    QString platform_family_id;
    QString product_line;
    QString product_line_id;
    QString hardware;
    QString hardware_id;

    friend bool operator==(const SpidInfo&, const SpidInfo&) = default;
};

Q_DECLARE_METATYPE(SpidInfo)

#endif
