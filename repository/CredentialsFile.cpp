#include "CredentialsFile.h"

#include "PasswordManager.h"
#include "Utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryFile>

namespace CredentialsFile {

namespace {

constexpr QFileDevice::Permissions OWNER_ONLY = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The INI text of the credentials, formatted by the settings class inside a
// private folder (mode 0700) that is gone when this returns.
QByteArray formatCredentials(const QString& user, PasswordManager& passwords, bool* ok)
{
    QTemporaryDir folder;
    *ok = folder.isValid();
    if (!*ok)
        return QByteArray();
    const QString path = folder.filePath(QStringLiteral("credentials.ini"));
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(QStringLiteral("USER"), user);
        passwords.save(settings);
        settings.sync();
        *ok = settings.status() == QSettings::NoError;
    }
    QFile file(path);
    if (!*ok || !file.open(QIODevice::ReadOnly)) {
        *ok = false;
        return QByteArray();
    }
    return file.readAll();
}

} // namespace

bool load(const QString& path, QString* user, PasswordManager& passwords)
{
    if (!QFileInfo::exists(path))
        return false;
    QSettings settings(path, QSettings::IniFormat);
    *user = settings.value(QStringLiteral("USER")).toString();
    passwords.load(settings);
    return true;
}

bool save(const QString& path, const QString& user, PasswordManager& passwords)
{
    bool ok = false;
    const QByteArray text = formatCredentials(user, passwords, &ok);
    if (!ok)
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A temporary file is created 0600: the secrets are never readable by others.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open())
        return false;
    file.setPermissions(OWNER_ONLY);
    if (file.write(text) != text.size() || !file.flush())
        return false;
    file.close();
    // rename(2) replaces the old file in one step: no moment without credentials.
    if (!Utils::renameInPlace(file.fileName(), path))
        return false;
    file.setAutoRemove(false);
    return true;
}

void restrictPermissions(const QString& path)
{
    QFile::setPermissions(path, OWNER_ONLY);
}

} // namespace CredentialsFile
