#include "PasswordManager.h"

#include "RepositoryLog.h"
#include "RequestUrls.h"

#include <QDebug>
#include <QFileInfo>
#include <QMutexLocker>

namespace {

// The origin a key of the file names; invalid for any other text.
QUrl originOfKey(const QString& key)
{
    const int colon = int(key.indexOf(QLatin1Char(':')));
    if (colon <= 0)
        return QUrl();
    const QUrl url(key.left(colon) + QStringLiteral("://") + key.mid(colon + 1), QUrl::StrictMode);
    if (!url.isValid() || !url.userInfo().isEmpty() || !url.path().isEmpty() || url.port() == -1)
        return QUrl();
    return RequestUrls::originOf(url);
}

QString noIssuedPasswordKey(const QUrl& server, const QString& user)
{
    return PasswordManager::originKey(server) + QLatin1Char('\n') + user;
}

} // namespace

QString PasswordManager::originKey(const QUrl& server)
{
    const QUrl origin = RequestUrls::originOf(server);
    if (!origin.isValid())
        return QString();
    return origin.scheme() + QLatin1Char(':') + origin.authority(QUrl::FullyEncoded);
}

QString PasswordManager::legacyKeyFor(const QUrl& server, const QHostAddress& address)
{
    const QUrl origin = RequestUrls::originOf(server);
    if (!origin.isValid() || origin.port() != RequestUrls::defaultPort(origin.scheme()))
        return QString();
    const QHostAddress literal(origin.host());
    const QHostAddress& asked = literal.isNull() ? address : literal;
    return asked.isNull() ? QString() : asked.toString();
}

std::optional<QString> PasswordManager::findUnlocked(const QString& key, const QString& legacyKey) const
{
    const auto found = m_hostPasswords.find(key);
    if (found != m_hostPasswords.end())
        return found->second;
    if (legacyKey.isEmpty())
        return std::nullopt;
    const auto legacy = m_legacyPasswords.find(legacyKey);
    if (legacy != m_legacyPasswords.end())
        return legacy->second;
    return std::nullopt;
}

void PasswordManager::save(const QString& p_sFilePath)
{
    QSettings settings(p_sFilePath, QSettings::IniFormat);
    save(settings);
}

void PasswordManager::save(QSettings& p_kSettings)
{
    QMutexLocker locker(&m_lock);
    // Entries of an older version that no origin has taken yet stay as
    // they were.
    for (const auto& [address, password] : m_legacyPasswords)
        p_kSettings.setValue(address, password);
    for (const auto& [origin, password] : m_hostPasswords)
        p_kSettings.setValue(origin, password);
}

bool PasswordManager::load(const QString& p_sFilePath)
{
    if (!QFileInfo::exists(p_sFilePath))
        return false;
    QSettings settings(p_sFilePath, QSettings::IniFormat);
    return load(settings);
}

bool PasswordManager::load(QSettings& p_kSettings)
{
    std::map<QString, QString> origins;
    std::map<QString, QString> legacy;
    for (const QString& key : p_kSettings.allKeys()) {
        const QString value = p_kSettings.value(key).toString();
        const QHostAddress address(key);
        if (!address.isNull()) {
            legacy[address.toString()] = value;
        } else if (const QUrl origin = originOfKey(key); origin.isValid()) {
            origins[originKey(origin)] = value;
        } else {
            qDebug() << "Invalid address" << key;
            continue;
        }
        qDebug() << "Password for" << key << (value.isEmpty() ? "empty" : "valid");
    }
    QMutexLocker locker(&m_lock);
    m_hostPasswords = std::move(origins);
    m_legacyPasswords = std::move(legacy);
    return true;
}

void PasswordManager::setPlainPassword(const QString& p_sPassword)
{
    QMutexLocker locker(&m_lock);
    m_plainPassword = p_sPassword;
}

QString PasswordManager::getPlainPassword() const
{
    QMutexLocker locker(&m_lock);
    return m_plainPassword;
}

void PasswordManager::setHostPassword(const QUrl& p_kServer, const QString& p_sPassword)
{
    const QString key = originKey(p_kServer);
    if (key.isEmpty())
        return;
    qDebug() << "setHostPassword";
    QMutexLocker locker(&m_lock);
    m_hostPasswords[key] = p_sPassword;
}

QString PasswordManager::getHostPassword(const QUrl& p_kServer, const QHostAddress& p_kAddress)
{
    const QString key = originKey(p_kServer);
    if (key.isEmpty()) {
        qDebug() << "Invalid host password request";
        return QString();
    }
    const QString legacyKey = legacyKeyFor(p_kServer, p_kAddress);
    const QString origin = RepositoryLog::urlText(RequestUrls::originOf(p_kServer));
    QMutexLocker locker(&m_lock);
    if (m_hostPasswords.find(key) == m_hostPasswords.end() && !legacyKey.isEmpty()) {
        // An older version's entry goes to this origin, and to no other from now on.
        const auto legacy = m_legacyPasswords.find(legacyKey);
        if (legacy != m_legacyPasswords.end()) {
            m_hostPasswords[key] = legacy->second;
            m_legacyPasswords.erase(legacy);
        }
    }
    if (const std::optional<QString> found = findUnlocked(key, QString())) {
        RepositoryLog::log(TRACE, QStringLiteral("Encrypted password found for ") + origin + ".");
        return *found;
    }
    RepositoryLog::log(TRACE, QStringLiteral("Encrypted password not found for ") + origin
                                  + QStringLiteral(". Using plain password..."));
    return m_plainPassword;
}

bool PasswordManager::hasHostPassword(const QUrl& p_kServer, const QHostAddress& p_kAddress) const
{
    const QString key = originKey(p_kServer);
    if (key.isEmpty())
        return false;
    const QString legacyKey = legacyKeyFor(p_kServer, p_kAddress);
    QMutexLocker locker(&m_lock);
    return findUnlocked(key, legacyKey).has_value();
}

bool PasswordManager::unsetHostPassword(const QUrl& p_kServer)
{
    const QString key = originKey(p_kServer);
    if (key.isEmpty())
        return false;
    QMutexLocker locker(&m_lock);
    return m_hostPasswords.erase(key) != 0;
}

void PasswordManager::clearPasswords()
{
    qDebug() << "Clear passwords";
    QMutexLocker locker(&m_lock);
    m_plainPassword.clear();
    m_hostPasswords.clear();
    m_legacyPasswords.clear();
    m_noIssuedPassword.clear();
}

void PasswordManager::setIssuesNoPassword(const QUrl& p_kServer, const QString& p_sUser)
{
    if (originKey(p_kServer).isEmpty())
        return;
    const QString key = noIssuedPasswordKey(p_kServer, p_sUser);
    QMutexLocker locker(&m_lock);
    m_noIssuedPassword.insert(key);
}

bool PasswordManager::issuesNoPassword(const QUrl& p_kServer, const QString& p_sUser) const
{
    if (originKey(p_kServer).isEmpty())
        return false;
    const QString key = noIssuedPasswordKey(p_kServer, p_sUser);
    QMutexLocker locker(&m_lock);
    return m_noIssuedPassword.contains(key);
}
