#pragma once

#include <QString>

class PasswordManager;

// The repository credentials file (an INI file: "USER" and one key per
// server address holding the password that server issued). It holds
// secrets, so it is only ever written whole into a new file readable by its
// owner alone, then renamed over the old one; the typed password never goes
// into it.
namespace CredentialsFile {

// Reads the user name and the issued passwords; false when there is no file.
bool load(const QString& path, QString* user, PasswordManager& passwords);
// Writes the file (mode 0600); false when it could not be written.
bool save(const QString& path, const QString& user, PasswordManager& passwords);
// Makes an existing file readable and writable by its owner only.
void restrictPermissions(const QString& path);

} // namespace CredentialsFile
