#pragma once

#include <QString>
#include <QStringList>

// The provisioning lists as a value that is written to and read from an INI
// file (keys "apks", "datas", "dataDests", each a string list; an empty list
// is not written). The window keeps it in ~/.flasher/.config.ini and the
// user exports and imports it through the "Configuration" menu.
class Configuration
{
public:
    // datas[i] goes to dataDests[i]: the two lists have the same length.
    Configuration(const QStringList& apks, const QStringList& datas, const QStringList& dataDests);
    // Reads the three lists; a missing key or file gives an empty list.
    // The lengths of datas and dataDests are not checked here: whoever
    // uses them pairs them by position.
    explicit Configuration(const QString& fileName);

    // Replaces every key of the file with the three lists. False (with a
    // WARNING in the log) when the file could not be written.
    bool save(const QString& fileName) const;

    QStringList apks;
    QStringList datas;
    QStringList dataDests;
};
