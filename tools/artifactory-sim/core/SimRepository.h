#pragma once

#include "SimLogins.h"
#include "SimTypes.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QMultiMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// What a fake Artifactory holds (local repositories with files and folders
// carrying properties, virtual repositories in front of local ones, users
// and their read rights) and how it answers one request, as a real server
// set up the usual way does: anonymous access off, password encryption
// supported, a block after repeated bad logins. Thread-safe: the test thread
// scripts it while the server thread answers.
//
// Paths of items are "<repository key>/<path in the repository>", served at
// /artifactory/<key>/<path>; their information at
// /artifactory/api/storage/<key>/<path>.
class SimRepository
{
public:
    // The server's own address: where the answers' addresses (downloadUri,
    // uri) point when a request names no host. Otherwise they are built
    // from the request's Host header, as a real server without a Custom
    // Base URL does.
    void setBaseUrl(const QUrl& url);
    QUrl baseUrl() const;
    // The path the server is published under behind a reverse proxy
    // ("/jfrog": everything at /jfrog/artifactory/...); empty (the root) by
    // default. Requests outside it get the proxy's 404.
    void setContextPath(const QString& path);
    QString contextPath() const;
    // Offset from UTC of the dates the server writes (0: "...Z").
    void setUtcOffset(int seconds);

    // A file of a local repository; created: its creation time (now when
    // invalid), as the file's time on disk is for a real server.
    void addFile(const QString& repoPath, const QByteArray& bytes,
                 const QDateTime& created = QDateTime());
    void removeFile(const QString& repoPath);
    // Properties of a file or of a folder (a path without bytes); a property
    // search finds it when every term matches. A valid `created` also
    // becomes the item's creation time.
    void setProperties(const QString& repoPath, const QMultiMap<QString, QString>& properties,
                       const QDateTime& created = QDateTime());
    // A virtual repository: its items are those of the local repositories,
    // looked up in this order.
    void addVirtualRepository(const QString& key, const QStringList& localKeys);
    // Only these users may read the local repository (the anonymous user is
    // "anonymous"); without a call every user may.
    void setReaders(const QString& localKey, const QStringList& users);

    // A registered user: the password the user types and the one the
    // server issues from api/security/encryptedPassword.
    void addUser(const QString& user, const QString& password, const QString& issuedPassword);
    // Bad logins of one user name in a row after which its requests get
    // 403 for the block's time (0: never). Defaults: 5 and 10 s.
    void setLockoutLimit(int badLogins);
    void setBlockMs(int milliseconds);
    // Ends every block at once.
    void unlockUsers();
    // Off: api/security/encryptedPassword answers 409 and issued passwords
    // are refused, as a server whose password encryption is switched off.
    void setPasswordEncryption(bool enabled);
    // On: requests without credentials read what the "anonymous" user may
    // (off by default, as most servers are set up).
    void setAnonymousAccess(bool allowed);

    // A fixed answer for a path (any method), after the authentication.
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

    // The user of every request without credentials.
    static const QString ANONYMOUS;

private:
    struct Item
    {
        bool folder = false;
        QByteArray bytes;
        QDateTime created;
        QMultiMap<QString, QString> properties;
    };
    // An item found for a requested path: where it lies and under which
    // repository key it was asked for.
    struct Found
    {
        QString localPath;  // "<local key>/<path>"
        QString askedKey;   // the key of the request (a virtual one or the local one)
        QString inner;      // "/<path>" ("/" for the repository itself)
        bool folder = false;
    };
    enum class Key { Unknown, Local, Virtual };

    // The request as the server behind the context path sees it (the path
    // without the context); nothing when it lies outside.
    std::optional<SimRequest> withinContext(const SimRequest& received) const;
    // Scheme, host and port of the answers' addresses for this request.
    QUrl addressBaseFor(const SimRequest& request) const;
    QString addressOf(const QString& path) const;
    SimBehavior takeBehavior(const QString& path);
    static Answer withServerHeaders(Answer answer);
    std::optional<SimResponse> refusal(const SimLogins::Result& login,
                                       const SimBehavior& behavior) const;
    SimResponse builtIn(const SimRequest& request, const QString& user,
                        const SimBehavior& behavior);
    SimResponse encryptedPassword(const SimLogins::Result& login) const;
    SimResponse download(const SimRequest& request, const QString& repoPath, const QString& user,
                         const SimBehavior& behavior) const;
    SimResponse fileBytes(const SimRequest& request, const Found& found,
                          const SimBehavior& behavior) const;
    SimResponse storage(const QString& repoPath, const QString& user,
                        const SimBehavior& behavior) const;
    SimResponse propertySearch(const SimRequest& request, const QString& user) const;
    std::optional<SimResponse> searchTermsRefused(const QList<QPair<QString, QString>>& terms) const;
    bool itemMatches(const Item& item, const QList<QPair<QString, QString>>& terms) const;
    QStringList searchedKeys(const QList<QPair<QString, QString>>& terms) const;

    Key keyKind(const QString& key) const;
    bool exists(const QString& localPath) const;
    bool isFolder(const QString& localPath) const;
    bool mayRead(const QString& user, const QString& localPath) const;
    // The item of a path, through a virtual repository when the key is one;
    // unreadable items of a virtual repository's members are passed over.
    std::optional<Found> find(const QString& repoPath, const QString& user) const;
    std::optional<SimResponse> readRefusal(const QString& user, const Found& found) const;
    QJsonObject itemInfo(const Found& found, const SimBehavior& behavior) const;
    QJsonArray childrenOf(const QString& localPath) const;
    QDateTime createdOf(const QString& localPath) const;
    QString isoDate(const QDateTime& time) const;
    QString storageUri(const QString& repoPath) const;
    QString downloadUri(const QString& repoPath) const;

    mutable QMutex m_lock;
    QUrl m_baseUrl;
    QString m_contextPath;
    // Of the request being answered (set by answer(), under m_lock).
    QUrl m_addressBase;
    int m_utcOffset = 0;
    QMap<QString, Item> m_items;
    QMap<QString, QStringList> m_virtuals;
    QMap<QString, QStringList> m_readers;
    SimLogins m_logins;
    bool m_anonymous = false;
    QMap<QString, SimResponse> m_routes;
    QMap<QString, SimBehavior> m_behaviors;
};
