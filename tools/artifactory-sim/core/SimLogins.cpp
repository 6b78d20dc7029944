/*
 * Keeps the users of the fake server and a failure record per user name, whether or not that name
 * is a user. check() decodes a Basic Authorization header, refuses names whose block has not run
 * out, then accepts a matching password or counts one more failure. A success clears the failure
 * record, and an expired block clears it as well. The block settings apply to counts made
 * afterwards.
 */
#include "SimLogins.h"

#include <cmath>

void SimLogins::addUser(const QString& user, const QString& password, const QString& issued)
{
    // Adding an existing user replaces its passwords and clears its failures.
    m_users.insert(user, {password, issued});
    m_failures.remove(user);
}

bool SimLogins::hasUser(const QString& user) const
{
    return m_users.contains(user);
}

QString SimLogins::issuedPassword(const QString& user) const
{
    return m_users.value(user).issued;
}

bool SimLogins::isIssuedPassword(const QString& user, const QString& password) const
{
    const auto it = m_users.find(user);
    // An empty password never counts as issued, with encryption on or off.
    return it != m_users.end() && !password.isEmpty() && password == it->issued;
}

void SimLogins::setBlockAfter(int badLogins)
{
    m_blockAfter = badLogins;
}

void SimLogins::setBlockMs(int milliseconds)
{
    m_blockMs = milliseconds;
}

void SimLogins::unblockAll()
{
    m_failures.clear();
}

void SimLogins::setEncryption(bool enabled)
{
    m_encryption = enabled;
}

bool SimLogins::passwordMatches(const User& user, const QString& password) const
{
    // An empty password is refused even when the stored one is empty.
    if (password.isEmpty())
        return false;
    if (password == user.password)
        return true;
    // An issued password stands for the typed one while encryption is on.
    return m_encryption && password == user.issued;
}

void SimLogins::countFailure(const QString& user)
{
    Failures& failures = m_failures[user];
    // Failures are only counted while blocking is enabled. With the defaults, the fifth bad login
    // in a row blocks the name for 10000 ms.
    if (m_blockAfter > 0 && ++failures.count >= m_blockAfter) {
        failures.blocked = true;
        failures.blockedUntil = QDeadlineTimer(m_blockMs);
    }
}

SimLogins::Result SimLogins::check(const QByteArray& authorization)
{
    Result result;
    // No header means an anonymous request; any header that cannot be judged below is refused.
    if (authorization.isEmpty())
        return result;
    result.outcome = Outcome::Refused;
    if (!authorization.startsWith("Basic "))
        return result;
    const QString credentials =
        QString::fromUtf8(QByteArray::fromBase64(authorization.mid(6).trimmed()));
    const int colon = credentials.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return result;
    result.user = credentials.left(colon);
    result.password = credentials.mid(colon + 1);

    auto failures = m_failures.find(result.user);
    if (failures != m_failures.end() && failures->blocked) {
        if (!failures->blockedUntil.hasExpired()) {
            result.outcome = Outcome::Blocked;
            // Rounded up: 1500 ms left gives 2 seconds.
            result.secondsLeft =
                int(std::ceil(double(failures->blockedUntil.remainingTime()) / 1000.0));
            return result;
        }
        // With the record erased, counting starts again from zero.
        m_failures.erase(failures); // the block is over: a fresh start
    }
    const auto user = m_users.find(result.user);
    if (user != m_users.end() && passwordMatches(*user, result.password)) {
        m_failures.remove(result.user);
        result.outcome = Outcome::Accepted;
        return result;
    }
    // Unknown names are counted too, so they can be blocked as well.
    countFailure(result.user);
    return result;
}
