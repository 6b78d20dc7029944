#pragma once

#include <QString>

// The record an unpack keeps in the folder it unpacked into: which archive
// the folder holds as a whole, or that an unpack into it began and did not
// end. The next run trusts a folder only by what its record says, never by
// the folder being there.
namespace UnpackRecord {

// The record's file in an unpacked folder. An archive entry of that name is
// dropped before the archive's files are placed.
inline const QString FILE_NAME = QStringLiteral(".brannox-unpack");

enum class State {
    None,     // no record: a folder made by hand, or by an older version
    Half,     // an unpack into it began and did not end
    Other,    // a complete unpack of another archive (or of this one before it changed)
    Complete, // a complete unpack of the archive named
};

// The archive as it is on disk now (size, time of change, file identity);
// empty when it cannot be read. A new download of the same name differs.
QString identityOf(const QString& archive);

// What `folder` holds, for the archive of the identity given.
State read(const QString& folder, const QString& identity);

// Each replaces the record at once (written beside it, then renamed).
bool markHalf(const QString& folder);
bool markComplete(const QString& folder, const QString& identity);

} // namespace UnpackRecord
