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

    static bool escapes(const QString& entryPath);

private:
    QList<Entry> m_entries;
};
