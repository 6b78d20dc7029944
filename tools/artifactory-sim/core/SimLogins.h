#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMap>
#include <QString>

// The users of the fake server and how it judges the Basic credentials of a
// request, as a real Artifactory does:
// - a user may log in with the password typed by a person or with the
//   password the server issued (api/security/encryptedPassword); with
//   password encryption off the issued one is refused;
// - repeated bad logins of one user name block every request of that name
//   for some seconds ("recurrent request failures"); the block then ends.
// Not thread-safe: SimRepository guards it with its own lock.
class SimLogins
{
public:
    enum class Outcome { Anonymous, Accepted, Refused, Blocked };
    struct Result
    {
        Outcome outcome = Outcome::Anonymous;
        QString user;
        QString password;   // as sent
        int secondsLeft = 0; // of a block
    };

    static constexpr int DEFAULT_BAD_LOGINS = 5;
    static constexpr int DEFAULT_BLOCK_MS = 10000;

    void addUser(const QString& user, const QString& password, const QString& issued);
    bool hasUser(const QString& user) const;
    QString issuedPassword(const QString& user) const;
    bool isIssuedPassword(const QString& user, const QString& password) const;

    // Bad logins in a row after which a user name is blocked (0: never),
    // and for how long.
    void setBlockAfter(int badLogins);
    void setBlockMs(int milliseconds);
    // Ends every block and forgets the bad logins.
    void unblockAll();
    void setEncryption(bool enabled);
    bool encryption() const { return m_encryption; }

    // Judges the request's Authorization header.
    Result check(const QByteArray& authorization);

private:
    struct User
    {
        QString password;
        QString issued;
    };
    struct Failures
    {
        int count = 0;
        QDeadlineTimer blockedUntil{QDeadlineTimer::Forever};
        bool blocked = false;
    };

    bool passwordMatches(const User& user, const QString& password) const;
    void countFailure(const QString& user);

    QMap<QString, User> m_users;
    // By user name, also of names that are no user: the server blocks the name.
    QMap<QString, Failures> m_failures;
    int m_blockAfter = DEFAULT_BAD_LOGINS;
    int m_blockMs = DEFAULT_BLOCK_MS;
    bool m_encryption = true;
};
