// The build search against the fake server: the exact property-search
// requests, the filters on the returned entries, queued searches and their
// cancellation, a failing query server; and the choice of a flash file in a
// build's information.

#include "AppSettings.h"
#include "Artifactory.h"
#include "ArtifactorySim.h"
#include "LogCapture.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

// The longest wait, in milliseconds, for any network answer, queued report or search request in
// these tests.
constexpr int WAIT_MS = 30000;
// Every search request is filtered by this path, so configuration fetches and password requests
// are not counted.
const QString SEARCH_PATH = QStringLiteral("/artifactory/api/search/prop");
// The repository holding every test build; query servers given it send a repos term first.
const QString REPO = QStringLiteral("pellam-absp");

using QueryServer = QPair<QString, QString>; // name, url

QByteArray remoteConfig(const QList<QJsonObject>& servers)
{
    QJsonArray query;
    for (const QJsonObject& server : servers)
        query.append(server);
    const QJsonObject root{
        {QStringLiteral("repo_property"), QStringLiteral("repos")},
        {QStringLiteral("results_table"),
         QJsonArray{QJsonObject{{QStringLiteral("column_title"), QStringLiteral("Build")},
                                {QStringLiteral("property"), QStringLiteral("build.name")}},
                    QJsonObject{{QStringLiteral("column_title"), QStringLiteral("Number")},
                                {QStringLiteral("property"), QStringLiteral("build.number")}}}},
        {QStringLiteral("query_servers"), query}};
    return QJsonDocument(root).toJson();
}

QJsonObject queryServer(const QString& name, const QString& url, const QString& repo)
{
    // An empty repo string gives a query server whose search has no repos term, as the beta rows
    // of searchRequestsAreExact expect.
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("url"), url},
                       {QStringLiteral("repo"), repo}};
}

// A multi-map keeps a key given twice as two values.
QMultiMap<QString, QString> props(std::initializer_list<std::pair<QString, QString>> list)
{
    QMultiMap<QString, QString> map;
    for (const auto& entry : list)
        map.insert(entry.first, entry.second);
    return map;
}

// What the callbacks of queued searches reported.
struct SearchReports
{
    // One callback call, with a copy of the builds list so the report does not depend on the list
    // it was given.
    struct Report
    {
        Artifactory::Search* search;
        Artifactory::BuildsList builds;
        bool success;
        bool cancelled;
    };
    QMutex lock;
    QList<Report> reports;

    // Runs on the client's thread; userData is the SearchReports passed to the Search, and the
    // lock guards the list against the test thread reading it.
    static void callback(Artifactory::Search* search, Artifactory::BuildsList* result, bool success,
                         bool cancelled, void* userData)
    {
        auto* self = static_cast<SearchReports*>(userData);
        QMutexLocker locker(&self->lock);
        self->reports << Report{search, *result, success, cancelled};
    }
    // Both readers take the lock, since the callback may append while the test polls.
    int count()
    {
        QMutexLocker locker(&lock);
        return int(reports.size());
    }
    Report at(int index)
    {
        QMutexLocker locker(&lock);
        return reports.at(index);
    }
};

} // namespace

class TestBuildSearch : public QObject
{
    Q_OBJECT

private:
    // The client's download folder; search results files such as results_alpha.json are written
    // here.
    QTemporaryDir m_downloads;
    ArtifactorySim m_server;
    // A second server, scripted to 503 where a test needs a query server that fails.
    ArtifactorySim m_failing;
    std::unique_ptr<QThread> m_thread;
    // Lives on m_thread; deleted in cleanupTestCase only after that thread has stopped.
    Artifactory* m_client = nullptr;
    std::unique_ptr<LogCapture> m_log;

    QString base(const ArtifactorySim& server) const { return server.url().toString(); }

    // Loads the configuration from m_server, then forgets the requests and log lines of that load
    // so that a test sees only its own search.
    void configure(const QList<QJsonObject>& servers)
    {
        m_server.setRemoteConfig(remoteConfig(servers));
        m_client->loadRemoteConfiguration(false);
        m_server.clearRequests();
        m_log->clear();
    }

    // Each target is the path with its query string exactly as it arrived.
    QStringList searchTargets(const ArtifactorySim& server) const
    {
        QStringList targets;
        for (const SimRequest& request : server.requests(SEARCH_PATH))
            targets << QString::fromLatin1(request.target);
        return targets;
    }

    // The servers entry picks which query servers are asked; the query entry adds search terms
    // after the criteria.
    QVariantMap searchOptions(const QStringList& servers, const QVariant& query = QVariant()) const
    {
        QVariantMap options{{QStringLiteral("servers"), servers}};
        if (query.isValid())
            options.insert(QStringLiteral("query"), query);
        return options;
    }

    // A two-minute stall keeps every search request pending until it is cancelled or init clears
    // the behaviours before the next test.
    void stallSearches()
    {
        SimBehavior stall;
        stall.stallBeforeMs = 120000;
        m_server.repository().setBehavior(SEARCH_PATH, stall);
    }

    // Polls while processing events, so the wait ends as soon as count search requests were
    // logged, or fails after WAIT_MS.
    bool waitForSearchRequest(int count = 1)
    {
        return QTest::qWaitFor([&] { return m_server.requests(SEARCH_PATH).size() >= count; }, WAIT_MS);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_downloads.isValid());
        // Set before the client is created, so its results files land in the temporary folder.
        AppSettings::setDownloadDir(m_downloads.path());
        QVERIFY(m_server.start());
        QVERIFY(m_failing.start());
        SimRepository& repo = m_server.repository();
        // Only build 100 gets a fixed creation time, checked in entriesAreFiltered.
        const QDateTime created(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
        repo.addFile(REPO + QStringLiteral("/builds/100/build_info.json"), "{}");
        repo.setProperties(REPO + QStringLiteral("/builds/100/build_info.json"),
                           props({{"a", "b"}, {"build.name", "nightly-b"}, {"build.number", "100"}}),
                           created);
        repo.addFile(REPO + QStringLiteral("/builds/latest/build_info.json"), "{}");
        repo.setProperties(REPO + QStringLiteral("/builds/latest/build_info.json"),
                           props({{"a", "b"}, {"build.name", "nightly-b"}, {"build.number", "latest"}}));
        repo.addFile(REPO + QStringLiteral("/builds/101/build_info.json"), "{}");
        repo.setProperties(REPO + QStringLiteral("/builds/101/build_info.json"),
                           props({{"a", "b"}, {"build.name", "nightly-b Do_Not_Use"}, {"build.number", "101"}}));
        repo.addFile(REPO + QStringLiteral("/builds/1234.props.json"), "{}");
        // Five items carry a=b: four files and the folder added below; the plain a=b search keeps
        // only two of them.
        repo.setProperties(REPO + QStringLiteral("/builds/1234.props.json"), props({{"a", "b"}}));
        // A folder carrying the property, as real servers list them too.
        repo.setProperties(REPO + QStringLiteral("/builds/100"), props({{"a", "b"}}));
        m_client = new Artifactory();
        m_thread = std::make_unique<QThread>();
        // The client's queued searches run on this thread while the tests call it from the main
        // thread.
        m_client->moveToThread(m_thread.get());
        m_thread->start();
        m_client->setDownloadServer(base(m_server));
    }

    void init()
    {
        m_server.repository().clearBehaviors();
        m_failing.repository().clearBehaviors();
        m_log = std::make_unique<LogCapture>();
    }

    // The thread is stopped and waited for before the client is deleted, since the client belongs
    // to it.
    void cleanupTestCase()
    {
        m_thread->quit();
        m_thread->wait();
        delete m_client;
        m_server.stop();
        m_failing.stop();
    }

    void searchRequestsAreExact_data()
    {
        QTest::addColumn<QVariant>("criteria");
        QTest::addColumn<QVariant>("options");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("targets");
        const QString prefix = SEARCH_PATH + QLatin1Char('?');
        // A query term alone goes to every query server: alpha has a repository, so
        // repos=pellam-absp comes first; beta has none.
        QTest::newRow("query term on every server")
            << QVariant() << QVariant() << QStringLiteral("a=b")
            << QStringList{prefix + "repos=pellam-absp&a=b", prefix + "a=b"};
        // Options naming only alpha: the empty criteria term still adds its "&", so the option
        // terms follow a doubled "&&".
        QTest::newRow("option terms after an empty criteria term")
            << QVariant() << QVariant(searchOptions({"alpha"}, QStringList{"x=1", "y=2"})) << QString()
            << QStringList{prefix + "repos=pellam-absp&&x=1&y=2"};
        // Criteria terms are joined with "&" and end with one; only beta is named, and it has no
        // repos term.
        QTest::newRow("criteria list and options without query")
            << QVariant(QStringList{"build.name=nightly-b", "z=1"}) << QVariant(searchOptions({"beta"}))
            << QString() << QStringList{prefix + "build.name=nightly-b&z=1&"};
        // "&", "#", "?" and the space are percent-encoded, so the whole text stays the value of
        // build.branch.
        QTest::newRow("delimiters in a value stay inside it")
            << QVariant() << QVariant() << QStringLiteral("build.branch=a&b#c?d e")
            << QStringList{prefix + "repos=pellam-absp&build.branch=a%26b%23c%3Fd%20e",
                           prefix + "build.branch=a%26b%23c%3Fd%20e"};
        // Options that name no server send no request at all and end with the warning that no
        // build was found.
        QTest::newRow("no server named") << QVariant() << QVariant(QVariantMap()) << QString()
                                         << QStringList();
    }

    void searchRequestsAreExact()
    {
        QFETCH(QVariant, criteria);
        QFETCH(QVariant, options);
        QFETCH(QString, query);
        QFETCH(QStringList, targets);
        // One URL ending in "/", one with doubled slashes inside its path.
        configure({queryServer("alpha", base(m_server) + "/", REPO),
                   queryServer("beta", base(m_server) + "//", QString())});
        Artifactory::BuildsList builds;
        m_client->searchBuilds(criteria, options, query, builds);
        // The query servers are asked at the same time: in any order.
        QStringList sent = searchTargets(m_server);
        sent.sort();
        targets.sort();
        QCOMPARE(sent, targets);
        for (const SimRequest& request : m_server.requests(SEARCH_PATH))
            QCOMPARE(request.header("X-Result-Detail"), QByteArray("info, properties"));
        if (targets.isEmpty())
            QVERIFY(m_log->has(WARNING, "Artifactory no build found"));
        QVERIFY(QFile::exists(m_downloads.filePath("results_alpha.json")) || targets.isEmpty());
    }

    void entriesAreFiltered()
    {
        configure({queryServer("alpha", base(m_server), REPO)});
        Artifactory::BuildsList builds;
        QVERIFY(m_client->searchBuilds(QVariant(), QVariant(), QStringLiteral("a=b"), builds));
        // Five items match and three are dropped; build 100 and 1234.props.json remain.
        QCOMPARE(builds.size(), 2);
        // The name is built from the results-table values, build.name then build.number, each
        // followed by a space.
        QCOMPARE(builds[0].name, QStringLiteral("nightly-b 100 "));
        QCOMPARE(builds[0].created, QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC).toSecsSinceEpoch());
        QVERIFY(builds[0].data.toMap().value("downloadUri").toString().endsWith("/builds/100/build_info.json"));
        // No results-table values: named after its path.
        QCOMPARE(builds[1].name, QStringLiteral("1234"));
        // The build numbered latest is dropped and logged with its uri.
        QVERIFY(m_log->contains(TRACE, "Ignoring artifactory LATEST build (uri="));
        // The count is taken before filtering, so it includes the folder, the latest build and the
        // Do_Not_Use build.
        QVERIFY(m_log->has(TRACE, "Number of build found 5"));
    }

    void builderNameMustBeInTheName()
    {
        configure({queryServer("alpha", base(m_server), REPO)});
        Artifactory::BuildsList builds;
        // The same a=b term given as criteria and as an option query: only build 100 remains.
        QVERIFY(m_client->searchBuilds(QVariantList{"a=b"},
                                       searchOptions({"alpha"}, QStringList{"a=b"}), QString(), builds));
        QCOMPARE(builds.size(), 1);
        QCOMPARE(builds[0].name, QStringLiteral("nightly-b 100 "));
        // The dropped entry has an empty builder name, which does not contain b.
        QVERIFY(m_log->has(DEBUG, "Ignoring artifactory build because of invalid builder-name "
                                  "(\"\" does not contain b)"));
    }

    void missingPropertyDropsEveryEntry()
    {
        configure({queryServer("alpha", base(m_server), REPO)});
        Artifactory::BuildsList builds;
        // Criteria without an option query: the log shows an empty property name, every entry is
        // dropped and searchBuilds returns false.
        QVERIFY(!m_client->searchBuilds(QVariantList{"a=b"}, searchOptions({"alpha"}), QString(), builds));
        QVERIFY(builds.isEmpty());
        QVERIFY(m_log->has(TRACE, "Ignoring artifactory build because of missing property (prop_name=)"));
        QVERIFY(m_log->has(WARNING, "Artifactory no build found"));
    }

    void oneFailingServerLosesOnlyItsBuilds()
    {
        SimBehavior unavailable;
        unavailable.status = 503;
        m_failing.repository().setBehavior(SEARCH_PATH, unavailable);
        // One server answers 503, one host name can never resolve since .invalid is a reserved
        // domain, and alpha answers normally.
        configure({queryServer("broken", base(m_failing), REPO), queryServer("alpha", base(m_server), REPO),
                   queryServer("nowhere", "http://no-such-host.invalid", REPO)});
        Artifactory::BuildsList builds;
        // The failures are logged, but the search still succeeds with alpha's two builds.
        QVERIFY(m_client->searchBuilds(QVariant(), QVariant(), QStringLiteral("a=b"), builds));
        QCOMPARE(builds.size(), 2);
        QVERIFY(m_log->hasStart(WARNING, "Fail to retreive builds from 127.0.0.1 (Status: "));
        QVERIFY(m_log->has(ERROR, "Host no-such-host.invalid not found"));
    }

    void queuedSearchReportsThroughItsCallback()
    {
        configure({queryServer("alpha", base(m_server), REPO)});
        SearchReports reports;
        auto* search = new Artifactory::Search(QVariant(), QVariant(), QStringLiteral("a=b"),
                                               &SearchReports::callback, &reports);
        // Runs on the client's thread; the result arrives only through the callback.
        m_client->launchSearch(search);
        QTRY_COMPARE_WITH_TIMEOUT(reports.count(), 1, WAIT_MS);
        QVERIFY(reports.at(0).success);
        QVERIFY(!reports.at(0).cancelled);
        QCOMPARE(reports.at(0).builds.size(), 2);
        QCOMPARE(reports.at(0).search, search);
        // A late cancel of a job that has ended (or is ending) is ignored.
        m_client->cancelSearch(search);
    }

    void cancelBeforeAndDuringASearch()
    {
        configure({queryServer("alpha", base(m_server), REPO)});
        // The stall makes the first search wait on its request, so the second is still queued when
        // both are cancelled.
        stallSearches();
        SearchReports reports;
        auto* running = new Artifactory::Search(QVariant(), QVariant(), QStringLiteral("a=b"),
                                                &SearchReports::callback, &reports);
        auto* queued = new Artifactory::Search(QVariant(), QVariant(), QStringLiteral("a=b"),
                                               &SearchReports::callback, &reports);
        m_client->launchSearch(running);
        m_client->launchSearch(queued);
        // Once a search request has reached the server, the first search is running and the second
        // is waiting behind it.
        QVERIFY(waitForSearchRequest());
        // Queued behind the running one: dropped without a report.
        m_client->cancelSearch(queued);
        // The running search reports once, as cancelled, with no builds and success false.
        m_client->cancelSearch(running);
        QTRY_COMPARE_WITH_TIMEOUT(reports.count(), 1, WAIT_MS);
        const SearchReports::Report report = reports.at(0);
        QCOMPARE(report.search, running);
        QVERIFY(!report.success);
        QVERIFY(report.cancelled);
        QVERIFY(report.builds.isEmpty());
        QVERIFY(m_log->has(INFO, "Build search stopped"));
        QVERIFY(m_log->has(TRACE, "Get builds from 127.0.0.1 cancelled"));
        // A later search runs normally: the cancelled one never did.
        m_server.repository().clearBehaviors();
        auto* next = new Artifactory::Search(QVariant(), QVariant(), QStringLiteral("a=b"),
                                             &SearchReports::callback, &reports);
        m_client->launchSearch(next);
        QTRY_COMPARE_WITH_TIMEOUT(reports.count(), 2, WAIT_MS);
        QCOMPARE(reports.at(1).search, next);
        QVERIFY(reports.at(1).success);
        // Two search requests in all: the cancelled running search and the next one; the queued
        // search sent none.
        QCOMPARE(m_server.requests(SEARCH_PATH).size(), 2);
    }

    // While a search asks its query servers, another thread loads the
    // configuration anew, selects the download server and sets the last
    // error: the search goes on with the servers it started with.
    void aSearchKeepsItsConfigurationWhileItIsReplaced()
    {
        const QString user = QStringLiteral("alice");
        const QString typed = QStringLiteral("TypedSecret42");
        // The search's first request (the issued password of its first
        // server) is held until the configuration was replaced.
        std::atomic<bool> held{false};
        QSemaphore arrived;
        QSemaphore go;
        // A third server for both query servers of this test, so the first request can be held
        // without touching m_server.
        ArtifactorySim gate;
        QVERIFY(gate.start());
        gate.repository().addUser(user, typed, QStringLiteral("APissued"));
        // m_server gets the same user, so the replacement configuration pointing there could also
        // log in.
        m_server.repository().addUser(user, typed, QStringLiteral("APissued"));
        configure({queryServer("one", base(gate), REPO), queryServer("two", base(gate), REPO)});
        m_client->setUserName(user);
        m_client->setPlainPassword(typed);
        // Credentials are cleared however the test ends, since the client is shared by every test.
        const auto forget = qScopeGuard([this] {
            m_client->setUserName(QString());
            m_client->clearCredentials();
        });
        connect(
            &gate, &ArtifactorySim::requestReceived, this,
            [&](const SimRequest&) {
                // Only the first request is held; exchange makes later requests, including the
                // searches, pass at once.
                if (held.exchange(true))
                    return;
                arrived.release();
                // With a direct connection this runs in the server's thread, so the server cannot
                // answer until go is released or WAIT_MS passes.
                go.tryAcquire(1, WAIT_MS);
            },
            Qt::DirectConnection);
        // Releases the held request even if a check below fails first; it is destroyed before
        // gate, so the server is not left blocked.
        const auto release = qScopeGuard([&go] { go.release(); });
        SearchReports reports;
        m_client->launchSearch(new Artifactory::Search(QVariant(), QVariant(), QStringLiteral("a=b"),
                                                       &SearchReports::callback, &reports));
        QVERIFY(arrived.tryAcquire(1, WAIT_MS));
        m_server.setRemoteConfig(remoteConfig({queryServer("three", base(m_server), REPO)}));
        // The new configuration names only the server three, on m_server.
        QCOMPARE(m_client->loadRemoteConfiguration(false).queryServers.size(), 1);
        m_client->setDownloadServer(base(m_server));
        m_client->setLastError(DownloadManager::DownloadStatus(QNetworkReply::ContentNotFoundError),
                               QStringLiteral("elsewhere"), false);
        go.release();
        QTRY_COMPARE_WITH_TIMEOUT(reports.count(), 1, WAIT_MS);
        // Both searches went to gate through servers one and two, and none to three.
        QCOMPARE(gate.requests(SEARCH_PATH).size(), 2);
        QVERIFY(m_server.requests(SEARCH_PATH).isEmpty());
        gate.stop();
    }

    void flashFileChoice_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("board");
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("errors");
        // bx5 has a user variant with a list, an empty list and a single string as flash file
        // types, plus an empty eng variant; ax2 is not an object.
        const QByteArray info = R"({"hardwares": {
            "bx5": {"variants": {"user": {"flashfiles": {"fastboot": ["flash.zip:cfg", "flash.xml"],
                                                          "none": [], "one": "single.zip"}},
                                 "eng": {}}},
            "ax2": "no object"}})";
        QTest::newRow("two files in order") << info << "bx5" << "user" << "fastboot" << true
                                            << QStringList{"flash.zip:cfg", "flash.xml"} << 0 << QString()
                                            << QStringList();
        // A single string is returned as a one-item list.
        QTest::newRow("one text") << info << "bx5" << "user" << "one" << true
                                  << QStringList{"single.zip"} << 0 << QString() << QStringList();
        QTest::newRow("empty list") << info << "bx5" << "user" << "none" << true << QStringList() << 0
                                    << QString() << QStringList();
        QTest::newRow("no hardwares") << QByteArray(R"({"hardwares": {}})") << "bx5" << "user" << "one"
                                      << false << QStringList() << 60 << "Invalid JSon data" << QStringList();
        QTest::newRow("missing board")
            << info << "" << "user" << "one" << false << QStringList() << 69 << "Missing --board option"
            << QStringList{"Please specify the hardware value using the \"--board <value>\" option",
                           "The available hardware are {ax2, bx5}"};
        // Board names match only in their exact case; the error lists the available hardware in
        // sorted order.
        QTest::newRow("board in another case")
            << info << "BX5" << "user" << "one" << false << QStringList() << 70 << "Invalid --board option"
            << QStringList{"Build_info Json file does not contain the BX5 hardware",
                           "The available hardware are {ax2, bx5}"};
        // A board that is not an object has no variants, so the available list is empty.
        QTest::newRow("board without variants")
            << info << "ax2" << "user" << "one" << false << QStringList() << 70
            << "Invalid --buildvariant option"
            << QStringList{"Build_info Json file does not contain the buildvariant user for the hardware ax2",
                           "The available buildvariants for the hardware \"ax2\" are {}"};
        QTest::newRow("missing variant")
            << info << "bx5" << "" << "one" << false << QStringList() << 69 << "Missing --buildvariant option"
            << QStringList{"Please specify the buildvariant value using the \"--buildvariant <value>\" option",
                           "The available build variants for the hardware \"bx5\" are {eng, user}"};
        QTest::newRow("missing type")
            << info << "bx5" << "user" << "" << false << QStringList() << 69
            << "Missing --flashfile-type option"
            << QStringList{"Please specify the flash file type value using the \"--flashfile-type <value>\" option",
                           "The available flashfile-type for the hardware \"bx5\" and buildvariant \"user\" are "
                           "{fastboot, none, one}"};
        QTest::newRow("unknown type")
            << info << "bx5" << "user" << "blank" << false << QStringList() << 70
            << "Invalid --flashfile-type option"
            << QStringList{"Build_info Json file does not contain the flashfile-type blank in the buildvariant "
                           "user of the hardware bx5",
                           "The available buildvariants for the hardware \"bx5\", builvariant user are "
                           "{fastboot, none, one}"};
    }

    void flashFileChoice()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, board);
        QFETCH(QString, variant);
        QFETCH(QString, type);
        QFETCH(bool, found);
        QFETCH(QStringList, files);
        QFETCH(int, error);
        QFETCH(QString, message);
        QFETCH(QStringList, errors);
        m_client->setBoard(board);
        m_client->setBuildVariant(variant);
        m_client->setFlashFileType(type);
        QVariantMap map = QJsonDocument::fromJson(json).object().toVariantMap();
        QStringList chosen{"left over"};
        bool result = false;
        // Called by name through the meta-object system; the direct connection runs it in this
        // thread although the client lives on m_thread.
        QVERIFY(QMetaObject::invokeMethod(m_client, "getRemoteFlashFileFromBuildInfoJsonData",
                                          Qt::DirectConnection, Q_RETURN_ARG(bool, result),
                                          Q_ARG(QVariantMap&, map), Q_ARG(QStringList&, chosen)));
        QCOMPARE(result, found);
        // chosen starts as "left over": a success replaces its contents and a failure leaves it
        // empty.
        QCOMPARE(chosen, files);
        QCOMPARE(m_client->getLastError(), error);
        QCOMPARE(m_client->getLastErrorMessage(), message);
        // The ERROR log lines must be exactly these, in this order.
        QCOMPARE(m_log->texts(ERROR), errors);
        for (int index = 0; index < files.size(); ++index)
            QVERIFY(m_log->has(DEBUG, QStringLiteral("Flashfile[%1]= %2").arg(index).arg(files[index])));
    }
};

QTEST_GUILESS_MAIN(TestBuildSearch)
#include "tst_buildsearch.moc"
