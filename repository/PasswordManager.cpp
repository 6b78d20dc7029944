#include "PasswordManager.h"

#include "RepositoryLog.h"

#include <QDebug>
#include <QFileInfo>
#include <QMutexLocker>

void PasswordManager::save(const QString& p_sFilePath)
{
    QSettings settings(p_sFilePath, QSettings::IniFormat);
    save(settings);
}

void PasswordManager::save(QSettings& p_kSettings)
{
    QMutexLocker locker(&m_lock);
    for (const auto& [host, password] : m_hostPasswords)
        p_kSettings.setValue(host, password);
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
    std::map<QString, QString> loaded;
    for (const QString& key : p_kSettings.allKeys()) {
        const QHostAddress address(key);
        if (address.isNull()) {
            qDebug() << "Invalid address" << key;
            continue;
        }
        const QString value = p_kSettings.value(key).toString();
        loaded[address.toString()] = value;
        qDebug() << "Password for" << key << (value.isEmpty() ? "empty" : "valid");
    }
    QMutexLocker locker(&m_lock);
    m_hostPasswords = std::move(loaded);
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

void PasswordManager::setHostPassword(const QHostAddress& p_kHost, const QString& p_sPassword)
{
    if (p_kHost.isNull())
        return;
    qDebug() << "setHostPassword";
    QMutexLocker locker(&m_lock);
    m_hostPasswords[p_kHost.toString()] = p_sPassword;
}

QString PasswordManager::getHostPassword(const QHostAddress& p_kHost) const
{
    if (p_kHost.isNull()) {
        qDebug() << "Invalid host password request";
        return QString();
    }
    const QString host = p_kHost.toString();
    QMutexLocker locker(&m_lock);
    const auto found = m_hostPasswords.find(host);
    if (found != m_hostPasswords.end()) {
        RepositoryLog::log(TRACE, QStringLiteral("Encrypted password found for ") + host + ".");
        return found->second;
    }
    RepositoryLog::log(TRACE, QStringLiteral("Encrypted password not found for ") + host
                                  + QStringLiteral(". Using plain password..."));
    return m_plainPassword;
}

bool PasswordManager::hasHostPassword(const QHostAddress& p_kHost) const
{
    QMutexLocker locker(&m_lock);
    return !p_kHost.isNull() && m_hostPasswords.count(p_kHost.toString()) != 0;
}

bool PasswordManager::unsetHostPassword(const QHostAddress& p_sHost)
{
    if (p_sHost.isNull())
        return false;
    QMutexLocker locker(&m_lock);
    return m_hostPasswords.erase(p_sHost.toString()) != 0;
}

void PasswordManager::clearPasswords()
{
    qDebug() << "Clear passwords";
    QMutexLocker locker(&m_lock);
    m_plainPassword.clear();
    m_hostPasswords.clear();
}
