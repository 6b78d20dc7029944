#pragma once

#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QUrl>

#include <map>
#include <optional>

// The passwords of the repository client: the one the user typed (memory
// only) and, per server origin (scheme, host and port), the one that server
// issued for the user. A server without an issued password is answered with
// the typed one. An issued password goes to the origin it came from and to
// no other: another port or another host name on the same address may be
// another server, which must never see it.
//
// Files of older versions hold issued passwords under an address alone
// ("10.0.0.1=..."): such an entry stands for a server on that address at
// its scheme's default port (80, 443), the only port an address without one
// can mean. The first such origin that asks for it takes it over; from then
// on it is that origin's password and is written under the origin.
//
// Several threads call it (downloads, the console flow, the repository tab),
// so every operation takes the store's own lock.
class PasswordManager : public QObject
{
    Q_OBJECT

public:
    PasswordManager() = default;

    // The key of a server's passwords, "scheme:host:port" ("https:repo.example:443",
    // "http:[::1]:8081"); empty for a URL that names no origin.
    static QString originKey(const QUrl& server);

public slots:
    // Writes the issued passwords, one key per origin; never the typed one.
    void save(const QString& p_sFilePath);
    void save(QSettings& p_kSettings);
    // Replaces the issued passwords by the origin and address keys of the
    // file; false (store unchanged) when no file exists there.
    bool load(const QString& p_sFilePath);
    bool load(QSettings& p_kSettings);
    void setPlainPassword(const QString& p_sPassword);
    // A copy: the store may change under another thread.
    QString getPlainPassword() const;
    // p_kServer: any URL of the server (only its origin counts).
    void setHostPassword(const QUrl& p_kServer, const QString& p_sPassword);
    // The origin's issued password, else the typed one. p_kAddress is where
    // the server's requests go (its resolved address): an entry of an older
    // version under that address serves an origin at the default port.
    QString getHostPassword(const QUrl& p_kServer, const QHostAddress& p_kAddress = QHostAddress());
    bool hasHostPassword(const QUrl& p_kServer, const QHostAddress& p_kAddress = QHostAddress()) const;
    // Forgets that origin's issued password only.
    bool unsetHostPassword(const QUrl& p_kServer);
    void clearPasswords();
    // Servers that issue no passwords (encryption off, their answer 409):
    // remembered for the run, per origin and user, so that each is asked once.
    void setIssuesNoPassword(const QUrl& p_kServer, const QString& p_sUser);
    bool issuesNoPassword(const QUrl& p_kServer, const QString& p_sUser) const;

private:
    // The address key of an older version that an origin may take over:
    // none unless the origin is at its scheme's default port.
    static QString legacyKeyFor(const QUrl& server, const QHostAddress& address);
    std::optional<QString> findUnlocked(const QString& key, const QString& legacyKey) const;

    mutable QMutex m_lock;
    QString m_plainPassword;
    std::map<QString, QString> m_hostPasswords;   // by origin key
    std::map<QString, QString> m_legacyPasswords; // by address text, not yet taken over
    QSet<QString> m_noIssuedPassword;             // origin key + "\n" + user
};
