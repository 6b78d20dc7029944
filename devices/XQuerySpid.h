#ifndef BNX_DEVICES_XQUERYSPID_H
#define BNX_DEVICES_XQUERYSPID_H

#include "SpidInfo.h"

#include <QMap>
#include <QString>

#include <memory>

class QDomElement;

// One row of the SPID database; hardware entries have no children.
struct SpidEntry
{
    QString id;
    QString name;
    QString comment;
    QMap<QString, SpidEntry> children;
};

// Turns the four SoC identifiers of a device into names, using the XML
// database built into the programs (or any file in the same format).
class XQuerySpid
{
public:
    using Database = QMap<QString, SpidEntry>;

    // The database built into the programs.
    static const QString defaultDatabasePath;

    XQuerySpid();
    virtual ~XQuerySpid();

    XQuerySpid(const XQuerySpid&) = delete;
    XQuerySpid& operator=(const XQuerySpid&) = delete;

    // Replaces the database on success; keeps the previous one on failure.
    bool load(const QString& path);

    // Fills the four names from the four ids; true only when all were
    // found. Names found before a miss stay set.
    bool lookup(SpidInfo& info) const;

    bool isLoaded() const { return m_database != nullptr; }

private:
    std::unique_ptr<Database> m_database;
};

#endif
