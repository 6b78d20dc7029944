#pragma once

#include "SimTypes.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QMultiMap>
#include <QMutex>
#include <QString>
#include <QUrl>

// What a fake Artifactory holds (files, folders with properties, users) and
// how it answers one request. Thread-safe: the test thread scripts it while
// the server thread answers.
//
// Paths of files are "<repository>/<path in the repository>", served at
// /artifactory/<repository>/<path>; their checksums at
// /artifactory/api/storage/<repository>/<path>.
class SimRepository
{
public:
    // Where the answer's addresses (downloadUri, uri) point.
    void setBaseUrl(const QUrl& url);
    QUrl baseUrl() const;

    void addFile(const QString& repoPath, const QByteArray& bytes);
    void removeFile(const QString& repoPath);
    // Properties of a file or of a folder (a path without bytes); a property
    // search finds it when every term matches.
    // created: the item's creation time in the answers (now when invalid).
    void setProperties(const QString& repoPath, const QMultiMap<QString, QString>& properties,
                       const QDateTime& created = QDateTime());
    // A registered user: the password the user types and the one the
    // server issues from api/security/encryptedPassword.
    void addUser(const QString& user, const QString& password, const QString& issuedPassword);
    // Bad logins of one user after which every request of that user gets 403
    // (0: never).
    void setLockoutLimit(int badLogins);
    void unlockUsers();
    // Off: api/security/encryptedPassword answers 409, as a server whose
    // password encryption is switched off.
    void setPasswordEncryption(bool enabled);
    // Every /artifactory/ request needs a registered user's credentials.
    void setAuthRequired(bool required);

    // A fixed answer for a path (any method), before the built-in routes.
    void setRoute(const QString& path, const SimResponse& response);
    void clearRoutes();
    void setBehavior(const QString& path, const SimBehavior& behavior);
    void clearBehaviors();

    struct Answer
    {
        SimResponse response;
        SimBehavior behavior;
    };
    Answer answer(const SimRequest& request);

private:
    struct File
    {
        QByteArray bytes;
        QDateTime created;
    };
    struct User
    {
        QString password;
        QString issued;
        int badLogins = 0;
    };
    enum class Login { Anonymous, Accepted, Refused, LockedOut };

    SimBehavior takeBehavior(const QString& path);
    Login checkLogin(const SimRequest& request, QString* user);
    SimResponse refusal(Login login) const;
    SimResponse builtIn(const SimRequest& request, const SimBehavior& behavior);
    SimResponse encryptedPassword(const SimRequest& request);
    SimResponse fileBytes(const QString& repoPath, const SimBehavior& behavior) const;
    SimResponse storage(const QString& repoPath, const SimBehavior& behavior) const;
    SimResponse propertySearch(const SimRequest& request) const;
    QJsonObject itemInfo(const QString& repoPath) const;
    bool isFolder(const QString& repoPath) const;
    QString downloadUri(const QString& repoPath) const;

    mutable QMutex m_lock;
    QUrl m_baseUrl;
    QMap<QString, File> m_files;
    struct Properties
    {
        QMultiMap<QString, QString> values;
        QDateTime created;
    };
    QMap<QString, Properties> m_properties;
    QMap<QString, User> m_users;
    int m_lockoutLimit = 5;
    bool m_encryption = true;
    bool m_authRequired = false;
    QMap<QString, SimResponse> m_routes;
    QMap<QString, SimBehavior> m_behaviors;
};
