#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The entries of an archive as "7z l -slt" lists them, checked before
// anything is unpacked.
class ArchiveListing
{
public:
    struct Entry
    {
        QString path;
        bool folder = false;
        bool encrypted = false;
        // Unpacked size in bytes; 0 when the listing gives none.
        qint64 size = 0;
    };

    // Parses the technical listing: every "Path = " line after the
    // "----------" separator starts an entry.
    static ArchiveListing parse(const QByteArray& output);

    const QList<Entry>& entries() const { return m_entries; }

    // The first entry whose path is absolute or climbs out with "..";
    // empty when every entry stays inside the unpack folder.
    QString escapingEntry() const;

    // The first encrypted entry; empty when none is.
    QString encryptedEntry() const;

    // File names that occur more than once once folders are dropped (the
    // unpack is flat, so the last one wins).
    QStringList duplicateNames() const;

    // Bytes the entries take once unpacked (folders count nothing); a sum
    // beyond qint64 stays at its maximum.
    qint64 unpackedSize() const;

    static bool escapes(const QString& entryPath);

    // "Size = " value: digits only; a number too large for qint64 is its
    // maximum, anything else (7z leaves it empty when unknown) is 0.
    static qint64 parseSize(const QString& value);

private:
    QList<Entry> m_entries;
};
