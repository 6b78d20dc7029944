#pragma once

#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QString>

#include <map>

// The passwords of the repository client: the one the user typed (memory
// only) and, per server address, the one that server issued for the user.
// A server without an issued password is answered with the typed one.
// Several threads call it (downloads, the console flow, the repository tab),
// so every operation takes the store's own lock.
class PasswordManager : public QObject
{
    Q_OBJECT

public:
    PasswordManager() = default;

public slots:
    // Writes the issued passwords, one key per address; never the typed one.
    void save(const QString& p_sFilePath);
    void save(QSettings& p_kSettings);
    // Replaces the issued passwords by the address keys of the file; false
    // (store unchanged) when no file exists there.
    bool load(const QString& p_sFilePath);
    bool load(QSettings& p_kSettings);
    void setPlainPassword(const QString& p_sPassword);
    // A copy: the store may change under another thread.
    QString getPlainPassword() const;
    void setHostPassword(const QHostAddress& p_kHost, const QString& p_sPassword);
    QString getHostPassword(const QHostAddress& p_kHost) const;
    bool hasHostPassword(const QHostAddress& p_kHost) const;
    bool unsetHostPassword(const QHostAddress& p_sHost);
    void clearPasswords();

private:
    mutable QMutex m_lock;
    QString m_plainPassword;
    std::map<QString, QString> m_hostPasswords;
};
