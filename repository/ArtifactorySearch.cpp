// The build search: every query server of the remote configuration is asked
// with its property search, each reply is kept as a JSON file in the
// download folder, and the entries that pass the filters become builds.

#include "AppSettings.h"
#include "Artifactory.h"
#include "RepositoryLog.h"
#include "Utils.h"
#include "VariantLists.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTimer>

namespace {

// How often a waiting search looks at its requests (and at a cancel).
constexpr int SEARCH_POLL_MS = 500;

const QString LATEST_MARKER = QStringLiteral("/latest/");
const QString DO_NOT_USE_MARKER = QStringLiteral("do_not_use");

using VariantLists::isList;
using VariantLists::textsOf;

// "name=value" with name and value each percent-encoded, so that a value
// holding "&", "#" or "?" stays one term of the query.
QString encodedTerm(const QString& term)
{
    // Only the first "=" splits the term, so "a=b=c" gives the name "a" and the value "b=c", whose
    // "=" is then encoded. A term without "=" is encoded whole.
    const int equal = term.indexOf(QLatin1Char('='));
    if (equal < 0)
        return QString::fromLatin1(QUrl::toPercentEncoding(term));
    return QString::fromLatin1(QUrl::toPercentEncoding(term.left(equal))) + QLatin1Char('=')
        + QString::fromLatin1(QUrl::toPercentEncoding(term.mid(equal + 1)));
}

// Each term of a list, or the text of one value, followed by "&".
QString termsOf(const QVariant& value)
{
    // Every piece ends with "&", and buildSearchUrl chops only the final one. A value that is not
    // a list adds its text even when empty, which leaves a lone "&".
    QString terms;
    if (isList(value)) {
        for (const QString& term : textsOf(value))
            terms += encodedTerm(term) + QLatin1Char('&');
    } else {
        terms += encodedTerm(value.toString()) + QLatin1Char('&');
    }
    return terms;
}

// The text before the first "=", or the whole term when it holds none.
QString propertyName(const QString& term)
{
    return term.section(QLatin1Char('='), 0, 0);
}

// The property names that every accepted entry must carry. A given query wins over the options, so
// "build.name=x" gives ["build.name"]. Criteria terms never add names. With neither a query nor
// options the list is empty, and no entry is rejected for a missing property.
QStringList filterNamesOf(const QVariant& options, const QString& query)
{
    QStringList names;
    if (!query.isEmpty()) {
        names << propertyName(query);
    } else if (!options.isNull()) {
        const QVariant terms = options.toMap().value(QStringLiteral("query"));
        if (isList(terms)) {
            for (const QString& term : textsOf(terms))
                names << propertyName(term);
        } else {
            names << propertyName(terms.toString());
        }
    }
    return names;
}

// Seconds since 1970 of an ISO date-time text; -1 when there is none.
qint64 createdTime(const QVariant& value)
{
    // Returns -1 both for a missing value and for text that parses in neither format.
    const QString text = value.toString();
    if (text.isEmpty())
        return -1;
    // The format with milliseconds is tried first and plain ISO second, so both kinds of reply
    // parse.
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(text, Qt::ISODate);
    return time.isValid() ? time.toSecsSinceEpoch() : -1;
}

// Reply properties may be lists. The first item is used, and an empty list gives an empty text,
// which displayName skips.
QString firstText(const QVariant& value)
{
    if (isList(value)) {
        const QVariantList items = value.toList();
        return items.isEmpty() ? QString() : items.first().toString();
    }
    return value.toString();
}

// A null job gives an empty host, so a log line can still be built from it.
QString hostOf(const DownloadItemPtr& job)
{
    return job ? job->getSource().host() : QString();
}

} // namespace

// ---- Search jobs ------------------------------------------------------------

Artifactory::Search::Search(const QVariant& criteria_, const QVariant& options_,
                            const QString& query_, SearchCallback callback_, void* userData_)
    : criteria(criteria_), options(options_), query(query_), callback(callback_),
      userData(userData_)
{
    // The pool deletes the job once run() returns, and the destructor then unregisters it.
    // Registration is what lets cancelSearch tell a live pointer from a deleted one.
    setAutoDelete(true);
    // Without a client instance the job is never registered, so cancelSearch ignores it.
    if (Artifactory* client = Artifactory::instanceIfAny())
        client->registerSearch(this);
}

Artifactory::Search::Search(const QVariant& criteria_, const QVariant& options_,
                            const QString& query_)
    : Search(criteria_, options_, query_, nullptr, nullptr)
{
}

Artifactory::Search::~Search()
{
    if (Artifactory* client = Artifactory::instanceIfAny())
        client->unregisterSearch(this);
}

void Artifactory::Search::run()
{
    // getBuilds fills this job's own result while it watches the cancelled flag.
    const bool found = Artifactory::instance()->getBuilds(criteria, options, query, result, cancelled);
    // The callback gets a pointer into this job, which the pool deletes after run(). The result
    // must be copied inside the callback.
    if (callback)
        callback(this, &result, found, cancelled.load(), userData);
}

void Artifactory::registerSearch(Search* search)
{
    QMutexLocker locker(&liveSearchesMutex);
    liveSearches.insert(search);
}

void Artifactory::unregisterSearch(Search* search)
{
    QMutexLocker locker(&liveSearchesMutex);
    liveSearches.remove(search);
}

void Artifactory::launchSearch(Artifactory::Search* search)
{
    if (!search)
        return;
    // The counter is lowered before each start, so every newer search gets a lower priority. The
    // pool runs higher priorities first, so searches start in launch order.
    --searchPriority;
    // The pool takes an int: the low 32 bits count, each job lower than the last.
    searchPool.start(search, int(searchPriority));
}

void Artifactory::cancelSearch(Artifactory::Search* search)
{
    if (!search)
        return;
    // Held while the pool withdraws (and deletes) the job: a job that ends
    // meanwhile waits in its destructor until the cancel is over.
    QMutexLocker locker(&liveSearchesMutex);
    // A job that has already ended and been deleted is no longer in the set, so its pointer is
    // never used.
    if (!liveSearches.contains(search))
        return;
    // The flag is set before the pool's cancel. If the job has already started, the cancel does
    // nothing, and the running getBuilds sees the flag instead.
    search->cancelled = true;
    searchPool.cancel(search);
}

// ---- The search -------------------------------------------------------------

bool Artifactory::buildSearchUrl(const QString& serverUrl, const QString& repository,
                                 const QVariant& criteria, const QVariant& options,
                                 const QString& query, QString& url) const
{
    url = serverUrl;
    url += serverUrl.endsWith(QLatin1Char('/')) ? QStringLiteral("artifactory/api/search/prop?")
                                                : QStringLiteral("/artifactory/api/search/prop?");
    if (!repository.isEmpty())
        url += encodedTerm(getRemoteConfig().repoProperty + QLatin1Char('=') + repository)
            + QLatin1Char('&');
    // A query replaces both the criteria and the options' query terms; only the repository term is
    // kept with it.
    if (!query.isEmpty()) {
        url += encodedTerm(query) + QLatin1Char('&');
    } else {
        url += termsOf(criteria);
        if (!options.isNull())
            url += termsOf(options.toMap().value(QStringLiteral("query")));
    }
    // With no terms at all the address ends in "?". The method always returns true.
    if (url.endsWith(QLatin1Char('&')))
        url.chop(1);
    return true;
}

bool Artifactory::loadJsonFile(const QString& path, QVariantMap& map)
{
    // The map is cleared first, so any failure leaves it empty.
    map.clear();
    QFile file(path);
    QJsonParseError error{};
    QJsonDocument document;
    if (file.open(QIODevice::ReadOnly)) {
        document = QJsonDocument::fromJson(file.readAll(), &error);
        file.close();
    } else {
        // A file that cannot be opened is given a parse error, so it takes the same log-and-false
        // path as bad JSON.
        error.error = QJsonParseError::IllegalValue;
    }
    if (error.error != QJsonParseError::NoError) {
        RepositoryLog::log(ERROR, QStringLiteral("An error occured during parsing"));
        return false;
    }
    // JSON that is valid but not an object gives an empty map and still returns true.
    map = document.object().toVariantMap();
    return true;
}

QString Artifactory::buildDisplayName(const QVariantMap& entry) const
{
    return displayName(entry, getRemoteConfig());
}

QString Artifactory::displayName(const QVariantMap& entry, const RemoteConfig& config)
{
    // column.second names the property read for each column of the results table.
    const QVariantMap properties = entry.value(QStringLiteral("properties")).toMap();
    QString name;
    for (const auto& column : config.resultsTable) {
        const QString text = firstText(properties.value(column.second));
        // Columns without a value are skipped, and each text is followed by a space. With columns
        // "a" and "b", where only "a" holds "x", the name is "x ".
        if (!text.isEmpty())
            name += text + QLatin1Char(' ');
    }
    return name;
}

bool Artifactory::searchBuilds(const QVariant& criteria, const QVariant& options,
                               const QString& query, BuildsList& result)
{
    // The flag is never set, so this blocking search always runs to its end. It also waits on
    // searchMutex while another search is running.
    const std::atomic<bool> cancelled{false};
    return getBuilds(criteria, options, query, result, cancelled);
}

DownloadItemPtr Artifactory::startSearchRequest(const Server& server, const QString& text,
                                                QEventLoop* loop)
{
    QUrl url(text);
    // Collapses repeated slashes in the path only, so "/artifactory//api" becomes
    // "/artifactory/api". The scheme's "//" is not part of the path and stays.
    static const QRegularExpression slashes(QStringLiteral("/+"));
    QString path = url.path(QUrl::FullyEncoded);
    path.replace(slashes, QStringLiteral("/"));
    url.setPath(path, QUrl::TolerantMode);

    // Resolved once. The first address serves both the password lookup and the download.
    const QList<QHostAddress> addresses = Utils::resolveHost(url.host());
    if (addresses.isEmpty()) {
        RepositoryLog::log(ERROR, QStringLiteral("Host ") + url.host() + QStringLiteral(" not found"));
        return DownloadItemPtr();
    }
    // Without authentication a search carries no credentials at all.
    const QString user = authenticationEnabled ? userName : QString();
    // A password is looked up only when a user name is sent.
    const QString password = user.isEmpty() ? QString() : getHostPassword(url, addresses.first());
    // Each server's reply goes to a results file named after that server in the download folder.
    const QString resultsFile = QDir(AppSettings::StrOptDownloadDir.load())
                                    .filePath(resultsFileName(server.name));
    DownloadItemPtr job = managerP->downloadSimpleFile(url, addresses.first(), QFile(resultsFile),
                                                       user, password, AlwaysDownload);
    // A null job is logged and returned, and getBuilds then leaves it out of its pending list.
    if (!job) {
        RepositoryLog::log(ERROR, QStringLiteral("Computer RAM memory full"));
        return job;
    }
    connectAuthentication(job);
    // Queued, so the quit reaches getBuilds' loop in its own thread and wakes it at once to look
    // at finished jobs.
    connect(job, &DownloadItem::downloadFinished, loop, &QEventLoop::quit, Qt::QueuedConnection);
    managerP->startDownload(job);
    return job;
}

bool Artifactory::acceptSearchEntry(const QVariantMap& entry, const RemoteConfig& config,
                                    const QStringList& filterNames, const QVariant& criteria,
                                    const QString& query, QString* name)
{
    // Empty when the entry has no download address.
    const QString uri = entry.value(QStringLiteral("downloadUri")).toString();
    const QVariantMap properties = entry.value(QStringLiteral("properties")).toMap();
    // Every filter name must be a key of the entry's properties, or the entry is dropped.
    for (const QString& filter : filterNames) {
        if (!properties.contains(filter)) {
            RepositoryLog::log(TRACE, QStringLiteral("Ignoring artifactory build because of missing "
                                                     "property (prop_name=%1)")
                                          .arg(filter));
            return false;
        }
    }
    // A folder that carries the property (it lists its children, and has no
    // download address) is no build. An entry that is no folder stays: one
    // without an address is the server's fault, and said so when chosen.
    if (entry.contains(QStringLiteral("children")) && !entry.contains(QStringLiteral("downloadUri"))) {
        RepositoryLog::log(TRACE, QStringLiteral("Ignoring artifactory folder (path=%1)")
                                      .arg(entry.value(QStringLiteral("path")).toString()));
        return false;
    }
    if (uri.toLower().contains(LATEST_MARKER)) {
        RepositoryLog::log(TRACE, QStringLiteral("Ignoring artifactory LATEST build (uri=%1)")
                                      .arg(RepositoryLog::withoutUserInfo(uri)));
        return false;
    }
    *name = displayName(entry, config);
    // A blank name skips only the do-not-use test. The builder test below still applies to it.
    const bool blank = name->trimmed().isEmpty();
    if (!blank && name->toLower().contains(DO_NOT_USE_MARKER))
        return false;
    // Only criteria given as a list and used without a query carry a builder name.
    if (query.isEmpty() && isList(criteria)) {
        const QStringList terms = textsOf(criteria);
        // The builder is the value of the first criteria term: "build.name=abc" gives "abc". A
        // term without "=" counts whole, and an empty list gives an empty text, which every name
        // contains.
        const QString builder = terms.isEmpty() ? QString()
                                                : terms.first().split(QLatin1Char('=')).last();
        if (!name->contains(builder)) {
            RepositoryLog::log(DEBUG, QStringLiteral("Ignoring artifactory build because of invalid "
                                                     "builder-name (\"%1\" does not contain %2)")
                                          .arg(*name, builder));
            return false;
        }
    }
    // A blank name becomes the last path segment with ".props.json" removed, so "a/b/x.props.json"
    // becomes "x".
    if (blank) {
        QString path = entry.value(QStringLiteral("path")).toString();
        path.remove(QStringLiteral(".props.json"));
        *name = path.split(QLatin1Char('/')).last();
    }
    return true;
}

void Artifactory::parseSearchReply(const DownloadItemPtr& job, const RemoteConfig& config,
                                   const QStringList& filterNames, const QVariant& criteria,
                                   const QString& query, BuildsList& result,
                                   const std::atomic<bool>& cancelled) const
{
    // The builds are appended to result, not put in its place, so the replies of several servers
    // add up.
    RepositoryLog::log(TRACE, QStringLiteral("Parsing ") + job->objectName() + QLatin1Char(' ')
                                  + RepositoryLog::urlText(job->getSource())
                                  + QStringLiteral(" response"));
    QVariantMap reply;
    // A file that fails to parse leaves the map empty. parseSearchResults then logs that it cannot
    // parse and adds nothing.
    loadJsonFile(job->getDestination(), reply);
    result << parseSearchResults(reply, config, filterNames, criteria, query, cancelled);
}

Artifactory::BuildsList Artifactory::parseSearchResults(const QVariantMap& reply,
                                                        const RemoteConfig& config,
                                                        const QStringList& filterNames,
                                                        const QVariant& criteria,
                                                        const QString& query,
                                                        const std::atomic<bool>& cancelled)
{
    BuildsList builds;
    const QVariant results = reply.value(QStringLiteral("results"));
    // The reply must hold a "results" list. Any other shape yields no builds.
    if (!isList(results)) {
        RepositoryLog::log(ERROR, QStringLiteral("Artifactory::getBuilds() cannot parse result's request"));
        return builds;
    }
    const QVariantList entries = results.toList();
    RepositoryLog::log(TRACE, QStringLiteral("Number of build found %1").arg(entries.size()));
    for (const QVariant& value : entries) {
        // Cancel is checked before each entry. The builds kept so far are later cleared by
        // getBuilds.
        if (cancelled)
            break;
        const QVariantMap entry = value.toMap();
        QString name;
        if (acceptSearchEntry(entry, config, filterNames, criteria, query, &name))
            builds << Build{name, value, createdTime(entry.value(QStringLiteral("created")))};
    }
    return builds;
}

bool Artifactory::getBuilds(const QVariant& criteria, const QVariant& options,
                            const QString& query, BuildsList& result,
                            const std::atomic<bool>& cancelled)
{
    // Only one search runs at a time. Others, from any thread, wait here until it returns.
    QMutexLocker searchLocker(&searchMutex);
    result.clear();
    storeLastError(NoError, QString());
    if (cancelled)
        return false;

    // The "servers" option picks the servers to ask, but only when there is no query. With a query
    // every query server is asked.
    const QStringList serverNames = textsOf(options.toMap().value(QStringLiteral("servers")));
    for (const QString& name : serverNames)
        RepositoryLog::log(TRACE, QStringLiteral("Searching on server %1").arg(name));

    QEventLoop loop;
    QList<DownloadItemPtr> pending;
    QList<DownloadItemPtr> done;
    // A copy: the configuration may be loaded anew while the search runs.
    const RemoteConfig config = getRemoteConfig();
    for (const Server& server : config.queryServers) {
        if (cancelled)
            break;
        if (query.isEmpty() && !serverNames.contains(server.name)) {
            RepositoryLog::log(DEBUG, QStringLiteral("%1 server skipped").arg(server.name));
            continue;
        }
        QString url;
        buildSearchUrl(server.url, server.repo, criteria, options, query, url);
        // A request that cannot start is left out. The other servers are still asked.
        if (DownloadItemPtr job = startSearchRequest(server, url, &loop))
            pending << job;
    }
    // The timer wakes the loop every SEARCH_POLL_MS even when no download finishes, so a cancel is
    // noticed within that time.
    QTimer poll;
    poll.setInterval(SEARCH_POLL_MS);
    connect(&poll, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start();
    // Computed after the requests have started, and left empty once cancelled.
    const QStringList filterNames = cancelled ? QStringList() : filterNamesOf(options, query);

    // Each pass takes finished jobs out and parses the successful ones. Unfinished jobs are
    // aborted while cancelled and looked at again on the next pass. The loop ends only when
    // nothing is pending, so every non-null job ends up in done.
    while (!pending.isEmpty()) {
        for (auto it = pending.begin(); it != pending.end();) {
            const DownloadItemPtr job = *it;
            if (!job) {
                it = pending.erase(it);
                continue;
            }
            // An aborted job stays pending until it reports finished, so it is still released
            // below.
            if (!job->isFinished()) {
                if (cancelled)
                    job->abort();
                ++it;
                continue;
            }
            it = pending.erase(it);
            // Kept so the job is released only after all waiting is over.
            done << job;
            const DownloadManager::DownloadStatus status = job->getStatus();
            if (status == DownloadManager::Succeeded) {
                parseSearchReply(job, config, filterNames, criteria, query, result, cancelled);
            } else if (cancelled && status == DownloadManager::Canceled) {
                RepositoryLog::log(TRACE, QStringLiteral("Get builds from ") + hostOf(job)
                                              + QStringLiteral(" cancelled"));
            } else {
                RepositoryLog::log(WARNING, QStringLiteral("Fail to retreive builds from ") + hostOf(job)
                                                + QStringLiteral(" (Status: ")
                                                + RepositoryLog::withoutUserInfo(job->getStatusMessage(),
                                                                                 job->getSource())
                                                + QLatin1Char(')'));
            }
        }
        // exec() returns on a finished download or on the next poll tick.
        if (!pending.isEmpty())
            loop.exec();
    }
    poll.stop();
    for (const DownloadItemPtr& job : std::as_const(done))
        if (job)
            managerP->releaseDownload(job);

    // A cancelled search returns no partial builds.
    if (cancelled) {
        result.clear();
        RepositoryLog::log(INFO, QStringLiteral("Build search stopped"));
        return false;
    }
    // An empty result is a failure as well, with result left empty.
    if (result.isEmpty()) {
        RepositoryLog::log(WARNING, QStringLiteral("Artifactory no build found"));
        return false;
    }
    return true;
}
