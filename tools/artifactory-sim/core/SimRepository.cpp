/*
 * Answers each request of a fake repository server under one mutex. answer() strips the context
 * path, picks the host base for addresses and checks credentials through SimLogins. It then
 * applies a scripted behaviour, a fixed route, the encrypted-password endpoint or the built-in
 * handlers for downloads, storage information and property search. Items live in one sorted map
 * keyed by "<key>/<path>": folders are either flagged entries or implied by deeper keys, and
 * virtual keys resolve to their local members in order. The private helpers expect m_lock already
 * held by answer(), and m_addressBase is set afresh by each answer() call.
 */
#include "SimRepository.h"

#include "SimHttp.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>

// The user name answer() passes on for requests without accepted credentials, and the name a
// setReaders() list must contain to let them read.
const QString SimRepository::ANONYMOUS = QStringLiteral("anonymous");

namespace {

// Path prefixes builtIn() dispatches on, compared after the context path has been removed; SEARCH
// and ENCRYPTED_PASSWORD must match the whole path.
const QString ARTIFACTORY = QStringLiteral("/artifactory/");
const QString STORAGE = QStringLiteral("/artifactory/api/storage/");
const QString SEARCH = QStringLiteral("/artifactory/api/search/prop");
const QString ENCRYPTED_PASSWORD = QStringLiteral("/artifactory/api/security/encryptedPassword");
// Sent with every answer, refusals included, by withServerHeaders().
const QByteArray SERVER_VERSION = "Artifactory/7.77.5 77705900";
const QByteArray SERVER_ID = "simb5f0f5d0c8a8e2a1:6f1d2c3b:18c4d1f0a2b:-8000";
// Reported as creator and modifier of every item in storage information.
const QString DEPLOYER = QStringLiteral("deployer");

// Hex digest of the bytes: Wrong hashes the bytes with one extra 'x' so the digest differs from
// the true one, UpperCase upper-cases the hex, and the other modes give the lowercase hex of the
// bytes themselves.
QString checksum(const QByteArray& bytes, QCryptographicHash::Algorithm algorithm, ChecksumMode mode)
{
    const QByteArray input = mode == ChecksumMode::Wrong ? bytes + "x" : bytes;
    const QString hex = QString::fromLatin1(QCryptographicHash::hash(input, algorithm).toHex());
    return mode == ChecksumMode::UpperCase ? hex.toUpper() : hex;
}

// Chosen by extension, case-insensitively ("A.JSON" is JSON); anything else, extensionless names
// included, is octet-stream.
QByteArray contentType(const QString& repoPath)
{
    const QString name = repoPath.toLower();
    if (name.endsWith(QLatin1String(".json")))
        return "application/json";
    if (name.endsWith(QLatin1String(".xml")))
        return "application/xml";
    if (name.endsWith(QLatin1String(".zip")))
        return "application/zip";
    if (name.endsWith(QLatin1String(".txt")))
        return "text/plain";
    return "application/octet-stream";
}

// The repository key: text before the first slash, or the whole path when there is none
// ("libs/a/b.txt" gives "libs").
QString keyOf(const QString& repoPath)
{
    return repoPath.section(QLatin1Char('/'), 0, 0);
}

// Text after the first slash, empty for a bare key ("libs/a/b.txt" gives "a/b.txt", "libs" gives
// "").
QString restOf(const QString& repoPath)
{
    const int slash = repoPath.indexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : repoPath.mid(slash + 1);
}

// No slash is added for an empty rest, so the repository itself is just its key.
QString joined(const QString& key, const QString& rest)
{
    return rest.isEmpty() ? key : key + QLatin1Char('/') + rest;
}

// "bytes=FIRST-LAST" or "bytes=FIRST-" of one range; false when absent or
// not of that form (the whole file is sent then).
bool parseRange(const QByteArray& header, qint64 size, qint64* first, qint64* last)
{
    // Static so the pattern is compiled once; a list of ranges such as "bytes=0-1,4-5" fails the
    // match and gets the whole file. With 10 bytes, "bytes=3-100" gives 3..9 and "bytes=5-" gives
    // 5..9; a start past the end is left for the caller to refuse.
    static const QRegularExpression form(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(header.trimmed()));
    if (!match.hasMatch())
        return false;
    *first = match.captured(1).toLongLong();
    *last = match.captured(2).isEmpty() ? size - 1 : qMin(size - 1, match.captured(2).toLongLong());
    return true;
}

// Methods the built-in handlers serve; any other method gets 405 unless a fixed route exists for
// the path.
bool isReadMethod(const QByteArray& method)
{
    return method == "GET" || method == "HEAD";
}

// Gives the name twice: quoted as UTF-8 and in the percent-encoded UTF-8 form of the filename*
// parameter.
QByteArray contentDisposition(const QString& name)
{
    return "attachment; filename=\"" + name.toUtf8() + "\"; filename*=UTF-8''"
        + QUrl::toPercentEncoding(name);
}

} // namespace

void SimRepository::setBaseUrl(const QUrl& url)
{
    QMutexLocker locker(&m_lock);
    m_baseUrl = url;
}

QUrl SimRepository::baseUrl() const
{
    QMutexLocker locker(&m_lock);
    return m_baseUrl;
}

// Normalises to a leading slash and no trailing one: "jfrog/" becomes "/jfrog" and "/" becomes
// empty, the root; withinContext() relies on this form when it appends '/'.
void SimRepository::setContextPath(const QString& path)
{
    QString context = path;
    while (context.endsWith(QLatin1Char('/')))
        context.chop(1);
    if (!context.isEmpty() && !context.startsWith(QLatin1Char('/')))
        context.prepend(QLatin1Char('/'));
    QMutexLocker locker(&m_lock);
    m_contextPath = context;
}

QString SimRepository::contextPath() const
{
    QMutexLocker locker(&m_lock);
    return m_contextPath;
}

void SimRepository::setUtcOffset(int seconds)
{
    QMutexLocker locker(&m_lock);
    m_utcOffset = seconds;
}

// Replaces bytes and time of an existing entry but keeps its properties; an entry made a folder by
// setProperties() becomes a file.
void SimRepository::addFile(const QString& repoPath, const QByteArray& bytes, const QDateTime& created)
{
    QMutexLocker locker(&m_lock);
    Item& item = m_items[repoPath];
    item.folder = false;
    item.bytes = bytes;
    item.created = created.isValid() ? created : QDateTime::currentDateTimeUtc();
}

// Drops the entry with its properties; a folder implied by it disappears only when no other key
// lies below that folder.
void SimRepository::removeFile(const QString& repoPath)
{
    QMutexLocker locker(&m_lock);
    m_items.remove(repoPath);
}

void SimRepository::setProperties(const QString& repoPath,
                                  const QMultiMap<QString, QString>& properties,
                                  const QDateTime& created)
{
    QMutexLocker locker(&m_lock);
    // A path not yet held becomes a folder entry with no bytes, so properties can mark folders; an
    // existing item keeps its kind and bytes and only has its properties replaced wholesale.
    auto it = m_items.find(repoPath);
    if (it == m_items.end()) {
        it = m_items.insert(repoPath, Item{});
        it->folder = true;
        it->created = QDateTime::currentDateTimeUtc();
    }
    it->properties = properties;
    if (created.isValid())
        it->created = created;
}

// Re-adding a key replaces its member list; the list order is the lookup order of find().
void SimRepository::addVirtualRepository(const QString& key, const QStringList& localKeys)
{
    QMutexLocker locker(&m_lock);
    m_virtuals.insert(key, localKeys);
}

// Replaces any earlier list; an empty list lets nobody read, which differs from never calling this
// for the key.
void SimRepository::setReaders(const QString& localKey, const QStringList& users)
{
    QMutexLocker locker(&m_lock);
    m_readers.insert(localKey, users);
}

void SimRepository::addUser(const QString& user, const QString& password,
                            const QString& issuedPassword)
{
    QMutexLocker locker(&m_lock);
    m_logins.addUser(user, password, issuedPassword);
}

void SimRepository::setLockoutLimit(int badLogins)
{
    QMutexLocker locker(&m_lock);
    m_logins.setBlockAfter(badLogins);
}

void SimRepository::setBlockMs(int milliseconds)
{
    QMutexLocker locker(&m_lock);
    m_logins.setBlockMs(milliseconds);
}

void SimRepository::unlockUsers()
{
    QMutexLocker locker(&m_lock);
    m_logins.unblockAll();
}

void SimRepository::setPasswordEncryption(bool enabled)
{
    QMutexLocker locker(&m_lock);
    m_logins.setEncryption(enabled);
}

void SimRepository::setAnonymousAccess(bool allowed)
{
    QMutexLocker locker(&m_lock);
    m_anonymous = allowed;
}

void SimRepository::setRoute(const QString& path, const SimResponse& response)
{
    QMutexLocker locker(&m_lock);
    m_routes.insert(path, response);
}

void SimRepository::clearRoutes()
{
    QMutexLocker locker(&m_lock);
    m_routes.clear();
}

void SimRepository::setBehavior(const QString& path, const SimBehavior& behavior)
{
    QMutexLocker locker(&m_lock);
    m_behaviors.insert(path, behavior);
}

void SimRepository::clearBehaviors()
{
    QMutexLocker locker(&m_lock);
    m_behaviors.clear();
}

SimRepository::Answer SimRepository::answer(const SimRequest& received)
{
    // Held for the whole answer, so scripting calls from another thread wait until the response is
    // built and every helper below sees one consistent state.
    QMutexLocker locker(&m_lock);
    Answer answer;
    const std::optional<SimRequest> inside = withinContext(received);
    if (!inside) {
        // The reverse proxy answers: nothing of the server's own.
        answer.response = SimHttp::plainText(404, "Not Found");
        return answer;
    }
    const SimRequest& request = *inside;
    // Set before any handler runs: storage and download addresses are built from it through
    // addressOf().
    m_addressBase = addressBaseFor(request);
    const QString path = request.path();
    // The server authenticates every request before it looks at the path: a
    // refused request gets the plain refusal and leaves a scripted behaviour
    // (and its count) to the request that logs in.
    const SimLogins::Result login = m_logins.check(request.header("Authorization"));
    const QString user =
        login.outcome == SimLogins::Outcome::Accepted ? login.user : ANONYMOUS;
    // The behaviour is only peeked at with value() here, so a refused request does not use up one
    // of its times; requireAuth on it refuses anonymous callers on this path even with anonymous
    // access on.
    if (const auto refused = refusal(login, m_behaviors.value(path))) {
        answer.response = *refused;
        return withServerHeaders(answer);
    }
    // Every route the server serves is read-only; a fixed route answers any method.
    if (!m_routes.contains(path) && !isReadMethod(request.method)) {
        answer.response = SimHttp::errorResponse(405, SimHttp::defaultErrorMessage(405));
        answer.response.addHeader("Allow", "GET, HEAD");
        return withServerHeaders(answer);
    }
    // Taken only now, after authentication and the method check, so its count falls once per
    // request that gets this far.
    const SimBehavior behavior = takeBehavior(path);
    answer.behavior = behavior;
    // A scripted status overrides everything else, a fixed route included: 3xx redirects to
    // behavior.location with no body, 401 sends the authentication challenge, and any other
    // nonzero status gets a standard error body; 0 means no scripted status.
    if (behavior.status >= 300 && behavior.status < 400) {
        answer.response.status = behavior.status;
        answer.response.addHeader("Location", behavior.location);
    } else if (behavior.status == 401) {
        answer.response = SimHttp::authenticationFailure(SimHttp::defaultErrorMessage(401));
    } else if (behavior.status != 0) {
        answer.response =
            SimHttp::errorResponse(behavior.status, SimHttp::defaultErrorMessage(behavior.status));
    } else if (m_routes.contains(path)) {
        answer.response = m_routes.value(path);
    } else if (path == ENCRYPTED_PASSWORD) {
        answer.response = encryptedPassword(login);
    } else {
        answer.response = builtIn(request, user, behavior);
    }
    return withServerHeaders(answer);
}

// The server headers do not depend on the request; they are added on every path out of answer()
// except the proxy's 404.
SimRepository::Answer SimRepository::withServerHeaders(Answer answer)
{
    answer.response.addHeader("X-JFrog-Version", SERVER_VERSION);
    answer.response.addHeader("X-Artifactory-Id", SERVER_ID);
    return answer;
}

// With context "/jfrog", "/jfrog/artifactory/x" becomes "/artifactory/x", while "/jfrog" alone or
// "/jfrogx/..." lie outside; the '/' appended in the test keeps "/jfrogx" from matching.
std::optional<SimRequest> SimRepository::withinContext(const SimRequest& received) const
{
    if (m_contextPath.isEmpty())
        return received;
    const QByteArray context = m_contextPath.toUtf8();
    if (!received.target.startsWith(context + '/'))
        return std::nullopt;
    SimRequest inside = received;
    inside.target = received.target.mid(context.size());
    return inside;
}

QUrl SimRepository::addressBaseFor(const SimRequest& request) const
{
    const QByteArray host = request.header("Host").trimmed();
    QUrl base(QStringLiteral("%1://%2").arg(request.tls ? QStringLiteral("https") : QStringLiteral("http"),
                                             QString::fromLatin1(host)));
    // Falls back to the configured base with its path removed when there is no Host header or it
    // is not a bare host with an optional port; a Host carrying a path is rejected as well.
    if (host.isEmpty() || !base.isValid() || base.host().isEmpty() || !base.path().isEmpty())
        return m_baseUrl.adjusted(QUrl::RemovePath);
    // A default port is left out of the addresses, as the server's own
    // request URL does.
    if (base.port() == (request.tls ? 443 : 80))
        base.setPort(-1);
    return base;
}

// An address of the server's own answers: the request's host and port,
// then the context path and the path.
QString SimRepository::addressOf(const QString& path) const
{
    // Keeps scheme, host and port from m_addressBase and replaces only the path, so with context
    // "/jfrog" and path "/artifactory/libs/a" the address ends in "/jfrog/artifactory/libs/a".
    QUrl address = m_addressBase;
    address.setPath(m_contextPath + path);
    return address.toString();
}

// Returns a default behaviour when none is set. A positive times counts down per use and the entry
// is erased when it reaches 0; a times of 0 or less keeps the behaviour for every request.
SimBehavior SimRepository::takeBehavior(const QString& path)
{
    auto it = m_behaviors.find(path);
    if (it == m_behaviors.end())
        return {};
    const SimBehavior behavior = *it;
    if (it->times > 0 && --it->times == 0)
        m_behaviors.erase(it);
    return behavior;
}

std::optional<SimResponse> SimRepository::refusal(const SimLogins::Result& login,
                                                  const SimBehavior& behavior) const
{
    // Blocked names the seconds left, bad credentials get the 401 challenge, and missing
    // credentials are refused while anonymous access is off or the path's behaviour requires
    // authentication.
    switch (login.outcome) {
    case SimLogins::Outcome::Blocked:
        return SimHttp::errorResponse(
            403, QStringLiteral("This request is blocked due to recurrent request failures, "
                               "please try again in %1 second(s)")
                     .arg(login.secondsLeft));
    case SimLogins::Outcome::Refused:
        return SimHttp::authenticationFailure(SimHttp::defaultErrorMessage(401));
    case SimLogins::Outcome::Anonymous:
        if (!m_anonymous || behavior.requireAuth)
            return SimHttp::authenticationFailure(QStringLiteral("Authentication is required"));
        return std::nullopt;
    case SimLogins::Outcome::Accepted:
        return std::nullopt;
    }
    // Reached only for an outcome value outside the enumeration.
    return std::nullopt;
}

SimResponse SimRepository::builtIn(const SimRequest& request, const QString& user,
                                   const SimBehavior& behavior)
{
    // SEARCH is matched exactly before the STORAGE prefix test; anything else under /artifactory/
    // is a download, and paths outside it get 404.
    const QString path = request.path();
    if (path == SEARCH)
        return propertySearch(request, user);
    if (path.startsWith(STORAGE))
        return storage(path.mid(STORAGE.size()), user, behavior);
    if (path.startsWith(ARTIFACTORY))
        return download(request, path.mid(ARTIFACTORY.size()), user, behavior);
    return SimHttp::errorResponse(404, SimHttp::defaultErrorMessage(404));
}

SimResponse SimRepository::encryptedPassword(const SimLogins::Result& login) const
{
    // Reached anonymously only while anonymous access is on.
    if (login.outcome != SimLogins::Outcome::Accepted)
        return SimHttp::errorResponse(404, QStringLiteral("User not found"));
    // Checked after the user test, so a caller without an accepted login sees 404 even when
    // encryption is off.
    if (!m_logins.encryption())
        return SimHttp::errorResponse(409, QStringLiteral("Server doesn't support encrypted passwords"));
    SimResponse response;
    response.addHeader("Content-Type", "text/plain");
    // An issued password sent as the password comes back unchanged.
    response.body = m_logins.issuedPassword(login.user).toUtf8();
    return response;
}

// ---- Repositories and items ----------------------------------------------

SimRepository::Key SimRepository::keyKind(const QString& key) const
{
    // An empty key, as from a path starting with '/', is never a repository.
    if (key.isEmpty())
        return Key::Unknown;
    if (m_virtuals.contains(key))
        return Key::Virtual;
    // A member of any virtual repository counts as local even when it holds no items yet.
    for (const QStringList& locals : m_virtuals) {
        if (locals.contains(key))
            return Key::Local;
    }
    // "key-other/..." sorts between "key" and "key/...": look for both.
    const QString prefix = key + QLatin1Char('/');
    // With items "libs-x/a" and "libs/a", lowerBound("libs/") lands on "libs/a" because '-' sorts
    // before '/'; an entry named just "libs" is caught by contains().
    const auto below = m_items.lowerBound(prefix);
    if (m_items.contains(key) || (below != m_items.end() && below.key().startsWith(prefix)))
        return Key::Local;
    return Key::Unknown;
}

// A held entry answers by its flag; otherwise a bare key is a folder when it is a local
// repository, and a deeper path is one when some item lies below it.
bool SimRepository::isFolder(const QString& localPath) const
{
    const auto item = m_items.find(localPath);
    if (item != m_items.end())
        return item->folder;
    if (!localPath.contains(QLatin1Char('/')))
        return keyKind(localPath) == Key::Local;
    const QString prefix = localPath + QLatin1Char('/');
    const auto below = m_items.lowerBound(prefix);
    return below != m_items.end() && below.key().startsWith(prefix);
}

bool SimRepository::exists(const QString& localPath) const
{
    // An exact entry, or a folder implied by items below it; a bare local key always exists.
    return m_items.contains(localPath) || isFolder(localPath);
}

// Read rights are per local key: a key never given to setReaders() is open to every user,
// anonymous included.
bool SimRepository::mayRead(const QString& user, const QString& localPath) const
{
    const auto readers = m_readers.find(keyOf(localPath));
    return readers == m_readers.end() || readers->contains(user);
}

std::optional<SimRepository::Found> SimRepository::find(const QString& repoPath,
                                                        const QString& user) const
{
    QString requested = repoPath;
    // Trailing slashes are dropped, so "libs/a/" finds the folder "libs/a" and "libs/" the
    // repository itself, whose inner path is then "/".
    while (requested.endsWith(QLatin1Char('/')))
        requested.chop(1);
    const QString key = keyOf(requested);
    const QString rest = restOf(requested);
    const QString inner = QLatin1Char('/') + rest;
    switch (keyKind(key)) {
    case Key::Virtual:
        // Members are tried in order and the first that holds the path and that the user may read
        // wins, so an unreadable copy in an earlier member lets a later one answer; the result
        // keeps the virtual key as askedKey.
        for (const QString& local : m_virtuals.value(key)) {
            const QString localPath = joined(local, rest);
            if (exists(localPath) && mayRead(user, localPath))
                return Found{localPath, key, inner, isFolder(localPath)};
        }
        return std::nullopt;
    case Key::Local:
        // No read check here: a local item is found regardless, and readRefusal() decides
        // afterwards.
        if (exists(requested))
            return Found{requested, key, inner, isFolder(requested)};
        return std::nullopt;
    case Key::Unknown:
        return std::nullopt;
    }
    return std::nullopt;
}

// Anonymous callers get the 401 challenge so they may retry with credentials; a named user without
// rights gets 403.
std::optional<SimResponse> SimRepository::readRefusal(const QString& user, const Found& found) const
{
    if (mayRead(user, found.localPath))
        return std::nullopt;
    if (user == ANONYMOUS)
        return SimHttp::authenticationFailure(QStringLiteral("Authentication is required"));
    return SimHttp::errorResponse(403, SimHttp::defaultErrorMessage(403));
}

// Folders implied only by deeper items have no entry and report the current time.
QDateTime SimRepository::createdOf(const QString& localPath) const
{
    const auto item = m_items.find(localPath);
    return item != m_items.end() ? item->created : QDateTime::currentDateTimeUtc();
}

// An offset of 0 yields a UTC time written with "Z"; 3600 yields "+01:00".
QString SimRepository::isoDate(const QDateTime& time) const
{
    return time.toOffsetFromUtc(m_utcOffset).toString(Qt::ISODateWithMs);
}

QString SimRepository::storageUri(const QString& repoPath) const
{
    return addressOf(STORAGE + repoPath);
}

QString SimRepository::downloadUri(const QString& repoPath) const
{
    return addressOf(ARTIFACTORY + repoPath);
}

QJsonArray SimRepository::childrenOf(const QString& localPath) const
{
    QJsonArray children;
    const QString prefix = localPath + QLatin1Char('/');
    QSet<QString> seen;
    // Walks only the keys below localPath + "/" in the sorted map and reports each first path
    // segment once: items "libs/a/b", "libs/a/c" and "libs/d" give "/a" as a folder and "/d" as a
    // file.
    for (auto it = m_items.lowerBound(prefix); it != m_items.end() && it.key().startsWith(prefix); ++it) {
        const QString rest = it.key().mid(prefix.size());
        const QString name = rest.section(QLatin1Char('/'), 0, 0);
        // An empty name comes from a double slash; the set keeps one child per name however many
        // items lie below it.
        if (name.isEmpty() || seen.contains(name))
            continue;
        seen.insert(name);
        // Judged from the first key met for that name: deeper items make it a folder, otherwise
        // the entry's own flag decides.
        const bool folder = rest.contains(QLatin1Char('/')) || it->folder;
        children.append(QJsonObject{{QStringLiteral("uri"), QLatin1Char('/') + name},
                                    {QStringLiteral("folder"), folder}});
    }
    return children;
}

QJsonObject SimRepository::itemInfo(const Found& found, const SimBehavior& behavior) const
{
    // Addresses use the asked key, so an item reached through a virtual repository is reported
    // under that key; the repository itself gets no trailing path.
    const QString asked = found.inner == QLatin1String("/") ? found.askedKey
                                                            : found.askedKey + found.inner;
    // Creation, modification and update times are all the one creation time.
    const QString created = isoDate(createdOf(found.localPath));
    QJsonObject info{{QStringLiteral("uri"), storageUri(asked)},
                     {QStringLiteral("repo"), found.askedKey},
                     {QStringLiteral("path"), found.inner},
                     {QStringLiteral("created"), created},
                     {QStringLiteral("createdBy"), DEPLOYER},
                     {QStringLiteral("lastModified"), created},
                     {QStringLiteral("modifiedBy"), DEPLOYER},
                     {QStringLiteral("lastUpdated"), created}};
    if (found.folder) {
        info.insert(QStringLiteral("children"), childrenOf(found.localPath));
        return info;
    }
    // Only files get checksums: an Absent mode leaves sha1 or md5 out, sha256 is always correct,
    // and both checksum objects carry the same values.
    const QByteArray& bytes = m_items.value(found.localPath).bytes;
    QJsonObject sums;
    if (behavior.sha1 != ChecksumMode::Absent)
        sums.insert(QStringLiteral("sha1"), checksum(bytes, QCryptographicHash::Sha1, behavior.sha1));
    if (behavior.md5 != ChecksumMode::Absent)
        sums.insert(QStringLiteral("md5"), checksum(bytes, QCryptographicHash::Md5, behavior.md5));
    sums.insert(QStringLiteral("sha256"), checksum(bytes, QCryptographicHash::Sha256, ChecksumMode::Correct));
    info.insert(QStringLiteral("downloadUri"), downloadUri(asked));
    // The byte count is written as a string.
    info.insert(QStringLiteral("size"), QString::number(bytes.size()));
    info.insert(QStringLiteral("mimeType"), QString::fromLatin1(contentType(found.localPath)));
    info.insert(QStringLiteral("checksums"), sums);
    info.insert(QStringLiteral("originalChecksums"), sums);
    return info;
}

// ---- Downloads and storage -------------------------------------------------

SimResponse SimRepository::download(const SimRequest& request, const QString& repoPath,
                                    const QString& user, const SimBehavior& behavior) const
{
    // An unknown key gets the repository-not-found message before any lookup; a folder, or nothing
    // found, is a 404 whose wording depends on the key kind.
    const QString key = keyOf(repoPath);
    const Key kind = keyKind(key);
    if (kind == Key::Unknown)
        return SimHttp::errorResponse(
            404, QStringLiteral("Failed to find the repository '%1' specified in the request.").arg(key));
    const auto found = find(repoPath, user);
    if (!found || found->folder) {
        return SimHttp::errorResponse(404, kind == Key::Virtual ? QStringLiteral("Could not find resource")
                                                                : SimHttp::defaultErrorMessage(404));
    }
    // Read rights are checked only once the file is known to exist.
    if (const auto refused = readRefusal(user, *found))
        return *refused;
    return fileBytes(request, *found, behavior);
}

SimResponse SimRepository::fileBytes(const SimRequest& request, const Found& found,
                                     const SimBehavior& behavior) const
{
    // find() returned a non-folder, and a non-folder exists only as an entry of m_items, so this
    // lookup always hits.
    const Item& item = m_items.find(found.localPath).value();
    const QByteArray& bytes = item.bytes;
    // With Absent the sha1 header is left out but the correct sha1 still serves as ETag; Wrong or
    // UpperCase change the ETag as well.
    const QString sha1 = checksum(bytes, QCryptographicHash::Sha1,
                                  behavior.sha1 == ChecksumMode::Absent ? ChecksumMode::Correct : behavior.sha1);
    const QString name = found.localPath.section(QLatin1Char('/'), -1);
    SimResponse response;
    response.addHeader("Content-Type", contentType(found.localPath));
    if (behavior.sha1 != ChecksumMode::Absent)
        response.addHeader("X-Checksum-Sha1", sha1.toLatin1());
    if (behavior.md5 != ChecksumMode::Absent)
        response.addHeader("X-Checksum-Md5", checksum(bytes, QCryptographicHash::Md5, behavior.md5).toLatin1());
    response.addHeader("X-Checksum-Sha256",
                       checksum(bytes, QCryptographicHash::Sha256, ChecksumMode::Correct).toLatin1());
    response.addHeader("ETag", sha1.toLatin1());
    response.addHeader("Last-Modified", SimHttp::httpDate(item.created));
    response.addHeader("Accept-Ranges", "bytes");
    response.addHeader("Content-Disposition", contentDisposition(name));
    response.addHeader("X-Artifactory-Filename", QUrl::toPercentEncoding(name));
    response.body = bytes;

    const QByteArray range = request.header("Range");
    qint64 first = 0;
    qint64 last = 0;
    // Only a single well-formed range is honoured; any other Range header gets the whole file.
    if (!range.isEmpty() && parseRange(range, bytes.size(), &first, &last)) {
        const QByteArray total = QByteArray::number(bytes.size());
        if (first >= bytes.size() || first > last) {
            response.status = 416;
            response.body.clear();
            response.addHeader("Content-Range", "bytes */" + total);
        } else {
            response.status = 206;
            response.body = bytes.mid(first, last - first + 1);
            response.addHeader("Content-Range", "bytes " + QByteArray::number(first) + '-'
                                                    + QByteArray::number(last) + '/' + total);
        }
    }
    return response;
}

SimResponse SimRepository::storage(const QString& repoPath, const QString& user,
                                   const SimBehavior& behavior) const
{
    // Unlike download(), an unknown key and a missing item both get "Unable to find item", and
    // folders are answered too.
    const auto found = find(repoPath, user);
    if (!found) {
        SimResponse missing;
        missing.status = 404;
        // A virtual repository says nothing more.
        if (keyKind(keyOf(repoPath)) == Key::Virtual)
            return missing;
        return SimHttp::errorResponse(404, QStringLiteral("Unable to find item"));
    }
    if (const auto refused = readRefusal(user, *found))
        return *refused;
    SimResponse response;
    // Folder and file answers differ in media type and in the itemInfo() content: children for
    // folders, checksums and a download address for files.
    response.addHeader("Content-Type", found->folder
                                           ? "application/vnd.org.jfrog.artifactory.storage.FolderInfo+json"
                                           : "application/vnd.org.jfrog.artifactory.storage.FileInfo+json");
    response.body = QJsonDocument(itemInfo(*found, behavior)).toJson(QJsonDocument::Indented);
    return response;
}
