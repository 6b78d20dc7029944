#include "SimRepository.h"

#include "SimHttp.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QRegularExpression>

namespace {

const QString ARTIFACTORY = QStringLiteral("/artifactory/");
const QString STORAGE = QStringLiteral("/artifactory/api/storage/");
const QString SEARCH = QStringLiteral("/artifactory/api/search/prop");
const QString ENCRYPTED_PASSWORD = QStringLiteral("/artifactory/api/security/encryptedPassword");
const QByteArray REALM = "Basic realm=\"Artifactory Realm\"";

QString checksum(const QByteArray& bytes, QCryptographicHash::Algorithm algorithm, ChecksumMode mode)
{
    const QByteArray input = mode == ChecksumMode::Wrong ? bytes + "x" : bytes;
    const QString hex = QString::fromLatin1(QCryptographicHash::hash(input, algorithm).toHex());
    return mode == ChecksumMode::UpperCase ? hex.toUpper() : hex;
}

QString isoDate(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QByteArray contentType(const QString& repoPath)
{
    if (repoPath.endsWith(QLatin1String(".json")))
        return "application/json";
    if (repoPath.endsWith(QLatin1String(".xml")))
        return "application/xml";
    if (repoPath.endsWith(QLatin1String(".zip")))
        return "application/zip";
    return "application/octet-stream";
}

// A term's value: one value, a comma-separated choice, "*" and "?" wildcards.
bool valueMatches(const QString& wanted, const QList<QString>& values)
{
    for (const QString& choice : wanted.split(QLatin1Char(','))) {
        const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(
            choice, QRegularExpression::UnanchoredWildcardConversion));
        const QRegularExpression anchored(QRegularExpression::anchoredPattern(pattern.pattern()));
        for (const QString& value : values) {
            if (anchored.match(value).hasMatch())
                return true;
        }
    }
    return false;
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

void SimRepository::addFile(const QString& repoPath, const QByteArray& bytes)
{
    QMutexLocker locker(&m_lock);
    m_files.insert(repoPath, {bytes, QDateTime::currentDateTimeUtc()});
}

void SimRepository::removeFile(const QString& repoPath)
{
    QMutexLocker locker(&m_lock);
    m_files.remove(repoPath);
}

void SimRepository::setProperties(const QString& repoPath,
                                  const QMultiMap<QString, QString>& properties,
                                  const QDateTime& created)
{
    QMutexLocker locker(&m_lock);
    m_properties.insert(repoPath,
                        {properties, created.isValid() ? created : QDateTime::currentDateTimeUtc()});
}

void SimRepository::addUser(const QString& user, const QString& password,
                            const QString& issuedPassword)
{
    QMutexLocker locker(&m_lock);
    m_users.insert(user, {password, issuedPassword, 0});
}

void SimRepository::setLockoutLimit(int badLogins)
{
    QMutexLocker locker(&m_lock);
    m_lockoutLimit = badLogins;
}

void SimRepository::unlockUsers()
{
    QMutexLocker locker(&m_lock);
    for (User& user : m_users)
        user.badLogins = 0;
}

void SimRepository::setPasswordEncryption(bool enabled)
{
    QMutexLocker locker(&m_lock);
    m_encryption = enabled;
}

void SimRepository::setAuthRequired(bool required)
{
    QMutexLocker locker(&m_lock);
    m_authRequired = required;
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

SimRepository::Answer SimRepository::answer(const SimRequest& request)
{
    QMutexLocker locker(&m_lock);
    const QString path = request.path();
    const SimBehavior behavior = takeBehavior(path);
    Answer answer{{}, behavior};
    if (behavior.requireAuth || (m_authRequired && path.startsWith(ARTIFACTORY)
                                 && path != ENCRYPTED_PASSWORD)) {
        QString user;
        const Login login = checkLogin(request, &user);
        if (login != Login::Accepted) {
            answer.response = refusal(login);
            return answer;
        }
    }
    if (behavior.status >= 300 && behavior.status < 400) {
        answer.response.status = behavior.status;
        answer.response.addHeader("Location", behavior.location);
    } else if (behavior.status != 0) {
        answer.response =
            SimHttp::errorResponse(behavior.status, SimHttp::defaultErrorMessage(behavior.status));
    } else if (m_routes.contains(path)) {
        answer.response = m_routes.value(path);
    } else {
        answer.response = builtIn(request, behavior);
    }
    return answer;
}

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

SimRepository::Login SimRepository::checkLogin(const SimRequest& request, QString* userName)
{
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Basic "))
        return Login::Anonymous;
    const QString credentials =
        QString::fromUtf8(QByteArray::fromBase64(authorization.mid(6).trimmed()));
    const int colon = credentials.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return Login::Refused;
    *userName = credentials.left(colon);
    const QString password = credentials.mid(colon + 1);
    auto it = m_users.find(*userName);
    if (it == m_users.end())
        return Login::Refused;
    if (m_lockoutLimit > 0 && it->badLogins >= m_lockoutLimit)
        return Login::LockedOut;
    if (!password.isEmpty() && (password == it->password || password == it->issued)) {
        it->badLogins = 0;
        return Login::Accepted;
    }
    ++it->badLogins;
    return Login::Refused;
}

SimResponse SimRepository::refusal(Login login) const
{
    if (login == Login::LockedOut)
        return SimHttp::errorResponse(
            403, QStringLiteral("User is locked out after too many failed login attempts"));
    SimResponse response = SimHttp::errorResponse(401, SimHttp::defaultErrorMessage(401));
    response.addHeader("WWW-Authenticate", REALM);
    return response;
}

SimResponse SimRepository::builtIn(const SimRequest& request, const SimBehavior& behavior)
{
    const QString path = request.path();
    if (path == ENCRYPTED_PASSWORD)
        return encryptedPassword(request);
    if (path == SEARCH)
        return propertySearch(request);
    if (path.startsWith(STORAGE))
        return storage(path.mid(STORAGE.size()), behavior);
    if (path.startsWith(ARTIFACTORY))
        return fileBytes(path.mid(ARTIFACTORY.size()), behavior);
    return SimHttp::errorResponse(404, SimHttp::defaultErrorMessage(404));
}

SimResponse SimRepository::encryptedPassword(const SimRequest& request)
{
    QString userName;
    const Login login = checkLogin(request, &userName);
    if (login != Login::Accepted)
        return refusal(login);
    if (!m_encryption)
        return SimHttp::errorResponse(
            409, QStringLiteral("Cannot get encrypted password, encryption is disabled"));
    SimResponse response;
    response.addHeader("Content-Type", "text/plain");
    response.body = m_users.value(userName).issued.toUtf8();
    return response;
}

SimResponse SimRepository::fileBytes(const QString& repoPath, const SimBehavior& behavior) const
{
    auto it = m_files.find(repoPath);
    if (it == m_files.end())
        return SimHttp::errorResponse(404, SimHttp::defaultErrorMessage(404));
    SimResponse response;
    response.addHeader("Content-Type", contentType(repoPath));
    if (behavior.sha1 != ChecksumMode::Absent)
        response.addHeader("X-Checksum-Sha1", checksum(it->bytes, QCryptographicHash::Sha1, behavior.sha1).toLatin1());
    if (behavior.md5 != ChecksumMode::Absent)
        response.addHeader("X-Checksum-Md5", checksum(it->bytes, QCryptographicHash::Md5, behavior.md5).toLatin1());
    response.addHeader("X-Checksum-Sha256",
                             checksum(it->bytes, QCryptographicHash::Sha256, ChecksumMode::Correct).toLatin1());
    response.body = it->bytes;
    return response;
}

bool SimRepository::isFolder(const QString& repoPath) const
{
    const QString prefix = repoPath.endsWith(QLatin1Char('/')) ? repoPath : repoPath + QLatin1Char('/');
    for (auto it = m_files.lowerBound(prefix); it != m_files.end(); ++it)
        return it.key().startsWith(prefix);
    return m_properties.contains(repoPath) && !m_files.contains(repoPath);
}

QString SimRepository::downloadUri(const QString& repoPath) const
{
    return m_baseUrl.resolved(QUrl(ARTIFACTORY + repoPath)).toString();
}

QJsonObject SimRepository::itemInfo(const QString& repoPath) const
{
    const int slash = repoPath.indexOf(QLatin1Char('/'));
    const QString repo = slash < 0 ? repoPath : repoPath.left(slash);
    const QString inner = slash < 0 ? QStringLiteral("/") : repoPath.mid(slash);
    QDateTime created = QDateTime::currentDateTimeUtc();
    if (m_properties.contains(repoPath))
        created = m_properties.value(repoPath).created;
    else if (m_files.contains(repoPath))
        created = m_files.value(repoPath).created;
    QJsonObject info{{QStringLiteral("repo"), repo},
                     {QStringLiteral("path"), inner},
                     {QStringLiteral("created"), isoDate(created)},
                     {QStringLiteral("createdBy"), QStringLiteral("builder")},
                     {QStringLiteral("lastModified"), isoDate(created)},
                     {QStringLiteral("modifiedBy"), QStringLiteral("builder")},
                     {QStringLiteral("lastUpdated"), isoDate(created)},
                     {QStringLiteral("uri"),
                      m_baseUrl.resolved(QUrl(STORAGE + repoPath)).toString()}};
    return info;
}

SimResponse SimRepository::storage(const QString& repoPath, const SimBehavior& behavior) const
{
    QJsonObject info = itemInfo(repoPath);
    auto file = m_files.find(repoPath);
    if (file != m_files.end()) {
        QJsonObject sums;
        if (behavior.sha1 != ChecksumMode::Absent)
            sums.insert(QStringLiteral("sha1"), checksum(file->bytes, QCryptographicHash::Sha1, behavior.sha1));
        if (behavior.md5 != ChecksumMode::Absent)
            sums.insert(QStringLiteral("md5"), checksum(file->bytes, QCryptographicHash::Md5, behavior.md5));
        sums.insert(QStringLiteral("sha256"),
                    checksum(file->bytes, QCryptographicHash::Sha256, ChecksumMode::Correct));
        info.insert(QStringLiteral("downloadUri"), downloadUri(repoPath));
        info.insert(QStringLiteral("mimeType"), QString::fromLatin1(contentType(repoPath)));
        info.insert(QStringLiteral("size"), QString::number(file->bytes.size()));
        info.insert(QStringLiteral("checksums"), sums);
        info.insert(QStringLiteral("originalChecksums"), sums);
    } else if (isFolder(repoPath)) {
        QJsonArray children;
        const QString prefix = repoPath + QLatin1Char('/');
        QStringList seen;
        for (auto it = m_files.lowerBound(prefix); it != m_files.end() && it.key().startsWith(prefix); ++it) {
            const QString rest = it.key().mid(prefix.size());
            const QString name = rest.section(QLatin1Char('/'), 0, 0);
            if (seen.contains(name))
                continue;
            seen << name;
            children.append(QJsonObject{{QStringLiteral("uri"), QLatin1Char('/') + name},
                                        {QStringLiteral("folder"), rest.contains(QLatin1Char('/'))}});
        }
        info.insert(QStringLiteral("children"), children);
    } else {
        return SimHttp::errorResponse(404, QStringLiteral("Unable to find item"));
    }
    SimResponse response;
    response.addHeader("Content-Type", "application/vnd.org.jfrog.artifactory.storage.FileInfo+json");
    response.body = QJsonDocument(info).toJson(QJsonDocument::Indented);
    return response;
}

SimResponse SimRepository::propertySearch(const SimRequest& request) const
{
    const QByteArray detail = request.header("X-Result-Detail");
    const bool withInfo = detail.contains("info");
    const bool withProperties = detail.contains("properties");
    const auto terms = request.query().queryItems(QUrl::FullyDecoded);
    QJsonArray results;
    for (auto it = m_properties.cbegin(); it != m_properties.cend(); ++it) {
        bool matches = true;
        for (const auto& term : terms) {
            // An empty term ("&&") is ignored, as the real server does.
            if (term.first.isEmpty())
                continue;
            if (term.first == QLatin1String("repos")) {
                matches = matches && term.second.split(QLatin1Char(',')).contains(it.key().section(QLatin1Char('/'), 0, 0));
                continue;
            }
            matches = matches && valueMatches(term.second, it->values.values(term.first));
        }
        if (!matches)
            continue;
        QJsonObject entry = withInfo ? itemInfo(it.key()) : QJsonObject{};
        entry.insert(QStringLiteral("uri"), m_baseUrl.resolved(QUrl(STORAGE + it.key())).toString());
        if (withInfo && m_files.contains(it.key())) {
            entry.insert(QStringLiteral("downloadUri"), downloadUri(it.key()));
            entry.insert(QStringLiteral("size"), QString::number(m_files.value(it.key()).bytes.size()));
        }
        if (withProperties) {
            QJsonObject properties;
            for (const QString& name : it->values.uniqueKeys()) {
                QJsonArray values;
                for (const QString& value : it->values.values(name))
                    values.prepend(value);
                properties.insert(name, values);
            }
            entry.insert(QStringLiteral("properties"), properties);
        }
        results.append(entry);
    }
    SimResponse response;
    response.addHeader("Content-Type", "application/vnd.org.jfrog.artifactory.search.ArtifactSearchResult+json");
    response.body = QJsonDocument(QJsonObject{{QStringLiteral("results"), results}}).toJson();
    return response;
}
