// The cache decision before a download: the item's policy and a fake cache
// manager's answer give an answer or a question, asked in the manager's
// thread and answered from wherever its receiver lives.

#include "ArtifactorySim.h"
#include "DownloadItem.h"
#include "DownloadManager.h"
#include "DownloadTestKit.h"
#include "LogCapture.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The four status texts the manager writes into the message argument; each is compared verbatim,
// so the strings here must match the manager's wording exactly as written.
const QString NEVER_STARTED = QStringLiteral("Download never started");
const QString IN_CACHE = QStringLiteral("File already in cache");
const QString OUT_OF_DATE = QStringLiteral("File already in cache but out to date");
const QString UP_TO_DATE = QStringLiteral("File already in cache and up to date");

// An answer no rule gives by itself: it shows that a question was answered.
constexpr int RECEIVER_ANSWER = DownloadManager::CancelDownload;

} // namespace

// Each test gets a new fake cache manager and download manager from init(), while the temporary
// directory, the simulated server and the log capture live for the whole run.
class TestCacheDecision : public QObject
{
    Q_OBJECT

private:
    // Root of the files for this run; destinations live below its cache/ subfolder, which init()
    // deletes before each test.
    QTemporaryDir m_dir;
    // Simulated repository serving builds/r1/a.bin; tests read its request list to prove that a
    // cache decision caused no transfer.
    ArtifactorySim m_server;
    // Fake cache manager whose state, in-cache flag and cache path the tests set. It records each
    // consultation as a call holding the operation name, the URL and an authenticate flag.
    std::unique_ptr<FakeCacheManager> m_cache;
    // Declared after m_cache, so at destruction the manager goes first. cleanup() also resets it
    // between tests, so init() replaces the fake cache while no manager refers to the old one.
    std::unique_ptr<DownloadManager> m_manager;
    // Collects log output so tests can look for specific info and error lines.
    LogCapture m_log;

    // Local destination for a name: "a.bin" gives <tempdir>/cache/a.bin. decisionTable expects
    // askCacheAction to report exactly this path.
    QString path(const QString& name) const { return m_dir.filePath(QStringLiteral("cache/") + name); }
    // Only a.bin was added under this folder in initTestCase, so any other name is unknown to the
    // server.
    QUrl url(const QString& name) const
    {
        return m_server.url(QStringLiteral("/artifactory/builds/r1/") + name);
    }

    // Builds a simple-file item aimed at localhost, with password "secret" and the behavior number
    // cast to DownloadBehavior; it is not started here. The empty default user gives an anonymous
    // item, which credentialsAskForAnAuthenticatedCheck contrasts with a named one.
    DownloadItemPtr fileItem(const QString& name, int behavior, const QString& user = QString())
    {
        const QFile destination(path(name));
        return m_manager->downloadSimpleFile(url(name), QHostAddress(QHostAddress::LocalHost),
                                             destination, user, QStringLiteral("secret"),
                                             DownloadBehavior(behavior));
    }

    // Calls askCacheAction in the test thread and supplies throwaway strings for any out-parameter
    // the caller does not pass. Every caller here passes false as the last argument.
    int ask(DownloadItemPtr item, QString* cachePath = nullptr, QString* message = nullptr,
            bool multipleFiles = false)
    {
        QString localPath;
        QString localMessage;
        return m_manager->askCacheAction(item, multipleFiles, cachePath ? cachePath : &localPath,
                                         message ? message : &localMessage, false);
    }

private slots:
    // The server gets a 5000-byte a.bin before it starts; QVERIFY2 prints the server's error text
    // if starting fails.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_server.repository().addFile(QStringLiteral("builds/r1/a.bin"), QByteArray(5000, 'a'));
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
    }

    // A fresh fake cache and a manager built with 2, named "D", are wired together. Recorded
    // requests, the cache folder and the log are cleared so each test sees only its own effects.
    void init()
    {
        m_cache = std::make_unique<FakeCacheManager>();
        m_manager = std::make_unique<DownloadManager>(2);
        m_manager->setObjectName(QStringLiteral("D"));
        m_manager->setCacheManager(m_cache.get());
        m_server.clearRequests();
        QDir(m_dir.filePath(QStringLiteral("cache"))).removeRecursively();
        m_log.clear();
    }

    // Frees the manager before the next init() replaces the fake cache it was given.
    void cleanup() { m_manager.reset(); }

    void cleanupTestCase() { m_server.stop(); }

    // Columns per row: item behavior, the fake's state, the fake's in-cache flag, the expected
    // return value, the question text (empty means none asked), the expected message, and the one
    // operation consulted (empty means none).
    void decisionTable_data()
    {
        QTest::addColumn<int>("behavior");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("inCache");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("consulted");

        // Behavior 0 rows consult isInCache, so their outcome follows the in-cache flag whatever
        // the state; the behavior 1, 3 and 4 rows consult checkCache and follow the state.
        QTest::newRow("0, absent") << 0 << 3 << false << 3 << "" << NEVER_STARTED << "isInCache";
        QTest::newRow("0, present") << 0 << 0 << true << 1 << "" << IN_CACHE << "isInCache";
        QTest::newRow("1, not in cache") << 1 << 0 << false << 3 << "" << NEVER_STARTED << "checkCache";
        QTest::newRow("1, in cache") << 1 << 1 << false << 1 << "" << IN_CACHE << "checkCache";
        QTest::newRow("1, out of date") << 1 << 2 << false << 3 << "" << NEVER_STARTED << "checkCache";
        QTest::newRow("1, up to date") << 1 << 3 << false << 1 << "" << UP_TO_DATE << "checkCache";
        // Behavior 2 returns the same value for all four states, even with the in-cache flag set,
        // and consults no cache-manager operation at all.
        for (int state = 0; state < 4; ++state)
            QTest::addRow("2, state %d", state) << 2 << state << true << 3 << "" << NEVER_STARTED << "";
        QTest::newRow("3, not in cache") << 3 << 0 << false << 3 << "" << NEVER_STARTED << "checkCache";
        // Only rows like these reach the receiver. The question names the state, and the
        // receiver's RECEIVER_ANSWER comes back as the result.
        QTest::newRow("3, in cache") << 3 << 1 << false << RECEIVER_ANSWER << "in cache" << IN_CACHE << "checkCache";
        QTest::newRow("3, out of date") << 3 << 2 << false << RECEIVER_ANSWER << "out of date" << OUT_OF_DATE << "checkCache";
        QTest::newRow("3, up to date") << 3 << 3 << false << RECEIVER_ANSWER << "up to date" << UP_TO_DATE << "checkCache";
        QTest::newRow("4, not in cache") << 4 << 0 << false << 3 << "" << NEVER_STARTED << "checkCache";
        QTest::newRow("4, in cache") << 4 << 1 << false << RECEIVER_ANSWER << "in cache" << IN_CACHE << "checkCache";
        // Behavior 4 matches behavior 3 except for an out-of-date file, which it decides without a
        // question.
        QTest::newRow("4, out of date") << 4 << 2 << false << 3 << "" << NEVER_STARTED << "checkCache";
        QTest::newRow("4, up to date") << 4 << 3 << false << RECEIVER_ANSWER << "up to date" << UP_TO_DATE << "checkCache";
        // With behavior 3, a state outside 0..3 asks nothing and returns 1, while the message
        // keeps the never-started text.
        QTest::newRow("3, unknown state") << 3 << 7 << false << 1 << "" << NEVER_STARTED << "checkCache";
    }

    // Sets the fake's answers and installs an answerer replying RECEIVER_ANSWER. It then checks
    // the return value, the questions, the message, the cache path, the single consulted
    // operation, and that the server got no request.
    void decisionTable()
    {
        QFETCH(int, behavior);
        QFETCH(int, state);
        QFETCH(bool, inCache);
        QFETCH(int, answer);
        QFETCH(QString, question);
        QFETCH(QString, message);
        QFETCH(QString, consulted);
        m_cache->setState(CacheManager::CacheState(state));
        m_cache->setInCache(inCache);
        // The answerer must exist before the item is asked so that any question is recorded; for
        // rows with an empty question it must stay unused.
        QuestionAnswerer answerer(m_manager.get(), RECEIVER_ANSWER);
        const DownloadItemPtr item = fileItem("a.bin", behavior);

        QString cachePath;
        QString text;
        QCOMPARE(ask(item, &cachePath, &text), answer);
        // A question is recorded as its text plus the file name, so "in cache" becomes "in cache
        // a.bin".
        QCOMPARE(answerer.questions(),
                 question.isEmpty() ? QStringList() : QStringList{question + " a.bin"});
        QCOMPARE(text, message);
        QCOMPARE(cachePath, path("a.bin"));
        const QList<FakeCacheManager::Call> calls = m_cache->calls();
        // The manager may consult the cache manager at most once per decision.
        QCOMPARE(calls.size(), consulted.isEmpty() ? 0 : 1);
        if (!calls.isEmpty()) {
            QCOMPARE(calls.first().operation, consulted);
            QCOMPARE(calls.first().url, url("a.bin").toString());
        }
        // askCacheAction is checked without starting the download, so the decision alone must send
        // nothing.
        QVERIFY(m_server.requests().isEmpty());
    }

    // The fake supplies a cache path other than the destination. The reported path, the locked
    // destination and the log line must all follow the fake's path.
    void theCachePathComesFromTheCacheManager()
    {
        m_cache->setState(CacheManager::InCache);
        m_cache->setCachePath(path("elsewhere/a.bin"));
        const DownloadItemPtr item = fileItem("a.bin", UseCacheWhenCurrent);
        QString cachePath;
        QCOMPARE(ask(item, &cachePath), int(DownloadManager::UseCachedFile));
        QCOMPARE(cachePath, path("elsewhere/a.bin"));

        // Served from there, without a transfer.
        ManagerEvents events(m_manager.get());
        // The item succeeds with the in-cache message, and the empty request list shows it was
        // served from the fake's path.
        QVERIFY(m_manager->startDownload(item));
        QVERIFY(events.waitFinished(item->getId()));
        QCOMPARE(item->getStatus(), DownloadManager::Succeeded);
        QCOMPARE(item->getStatusMessage(), IN_CACHE);
        QCOMPARE(item->getLockedDestination(), path("elsewhere/a.bin"));
        QVERIFY(m_log.has(INFO, QStringLiteral("Flash file already downloaded in ") + path("elsewhere/a.bin")));
        QVERIFY(m_server.requests().isEmpty());
    }

    // With no receiver connected, an ask-behavior item with an up-to-date file resolves to
    // UseCachedFile instead of waiting for an answer.
    void noReceiverMeansTheCachedFile()
    {
        m_cache->setState(CacheManager::UpToDate);
        const DownloadItemPtr item = fileItem("a.bin", AskForCachedFiles);
        QCOMPARE(ask(item), int(DownloadManager::UseCachedFile));
        ManagerEvents events(m_manager.get());
        QVERIFY(m_manager->startDownload(item));
        QVERIFY(events.waitFinished(item->getId()));
        QCOMPARE(item->getStatus(), DownloadManager::Succeeded);
        QCOMPARE(item->getStatusMessage(), UP_TO_DATE);
        QVERIFY(m_server.requests().isEmpty());
        // A null item also yields UseCachedFile.
        QCOMPARE(ask(DownloadItemPtr()), int(DownloadManager::UseCachedFile));
    }

    // Columns: starting behavior, the receiver's answer, the behavior the item must have
    // afterwards, and its final status as an int.
    void answersChangeThePolicy_data()
    {
        QTest::addColumn<int>("behavior");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("status");
        QTest::newRow("2 on 3") << 3 << 2 << 0 << 504;
        QTest::newRow("2 on 4") << 4 << 2 << 1 << 504;
        QTest::newRow("1 on 3") << 3 << 1 << 3 << 504;
        QTest::newRow("4 on 3") << 3 << 4 << 2 << 504;
        QTest::newRow("4 on 4") << 4 << 4 << 2 << 504;
        QTest::newRow("3 on 4") << 4 << 3 << 4 << 504;
        QTest::newRow("0 on 3") << 3 << 0 << 3 << 5;
    }

    // Starts a real download of an in-cache file. startDownload returns false only for
    // CancelDownload, a request is sent only for Download or DownloadAlways, and the item's
    // behavior shows how the answer rewrote it.
    void answersChangeThePolicy()
    {
        QFETCH(int, behavior);
        QFETCH(int, answer);
        QFETCH(int, after);
        QFETCH(int, status);
        m_cache->setState(CacheManager::InCache);
        QuestionAnswerer answerer(m_manager.get(), answer);
        ManagerEvents events(m_manager.get());
        const DownloadItemPtr item = fileItem("a.bin", behavior);
        QCOMPARE(m_manager->startDownload(item), answer != DownloadManager::CancelDownload);
        QVERIFY(events.waitFinished(item->getId()));
        QCOMPARE(int(item->getBehavior()), after);
        QCOMPARE(int(item->getStatus()), status);
        const bool downloaded = answer == DownloadManager::Download || answer == DownloadManager::DownloadAlways;
        QCOMPARE(m_server.requests().size(), downloaded ? 1 : 0);
        // A cancel answer sets the user-cancel message, logs the URL with " download canceled",
        // and reports Canceled exactly once through the finished events.
        if (answer == DownloadManager::CancelDownload) {
            QCOMPARE(item->getStatusMessage(), QStringLiteral("Download canceled by the user"));
            QVERIFY(m_log.has(INFO, url("a.bin").toString() + QStringLiteral(" download canceled")));
            QCOMPARE(events.finishedOf(item->getId()), QList<DownloadManager::DownloadStatus>{DownloadManager::Canceled});
        }
    }

    // A download cancelled while its question is open stays cancelled,
    // whatever the answer, and reports its end once.
    void aCancelWhileTheQuestionIsOpenIsFinal_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("download") << int(DownloadManager::Download);
        QTest::newRow("download, stop asking") << int(DownloadManager::DownloadAlways);
        QTest::newRow("cached file") << int(DownloadManager::UseCachedFile);
        QTest::newRow("cancel") << int(DownloadManager::CancelDownload);
    }

    // A direct connection runs the receiver in the asking thread, and it aborts the item before
    // answering. Whatever the answer, startDownload must return false.
    void aCancelWhileTheQuestionIsOpenIsFinal()
    {
        QFETCH(int, answer);
        m_cache->setState(CacheManager::InCache);
        QObject receiver;
        connect(
            m_manager.get(), &DownloadManager::downloadInCacheAction, &receiver,
            [answer](DownloadManager::DownloadActionAnswer* given, DownloadItem* item, bool) {
                item->abort(); // the user cancels it meanwhile
                *given = DownloadManager::DownloadActionAnswer(answer);
            },
            Qt::DirectConnection);
        ManagerEvents events(m_manager.get());
        const DownloadItemPtr item = fileItem("a.bin", AskForCachedFiles);
        QVERIFY(!m_manager->startDownload(item));
        // The abort locks the status at once, with the plain cancel message rather than the one
        // for a user's cancel answer.
        QCOMPARE(item->getLockedStatus(), DownloadManager::Canceled);
        QCOMPARE(item->getStatusMessage(), QStringLiteral("Download canceled"));
        QVERIFY(events.waitFinished(item->getId()));
        // The answer must not rewrite the behavior of an aborted item, not even DownloadAlways.
        QCOMPARE(int(item->getBehavior()), int(AskForCachedFiles));
        // A later download of the same manager has run and reported.
        const DownloadItemPtr after = fileItem("b.bin", AlwaysDownload);
        QVERIFY(m_manager->startDownload(after));
        QVERIFY(events.waitFinished(after->getId()));
        QCOMPARE(events.finishedOf(item->getId()), QList<DownloadManager::DownloadStatus>{DownloadManager::Canceled});
        // No request reached a.bin's path, whatever the answer.
        QVERIFY(m_server.requests(url("a.bin").path()).isEmpty());
    }

    // First, an answerer in its own thread must be the only thread that answers. Then a receiver
    // in the test thread, reached by a blocking queued call, must answer in that same thread, so
    // the asking thread's events must still be served while it waits.
    void questionsAreAnsweredWhereTheReceiverLives()
    {
        m_cache->setState(CacheManager::InCache);
        // A receiver in another thread.
        {
            QuestionAnswerer answerer(m_manager.get(), DownloadManager::Download);
            QCOMPARE(ask(fileItem("a.bin", AskForCachedFiles)), int(DownloadManager::Download));
            // The inner braces end the answerer's life, so it cannot take the second question.
            QCOMPARE(answerer.answeringThreads(), QSet<QThread*>{answerer.ownThread()});
        }
        // A receiver in the asking thread, which keeps serving its events
        // while it waits.
        QObject receiver;
        QThread* answeredIn = nullptr;
        connect(
            m_manager.get(), &DownloadManager::downloadInCacheAction, &receiver,
            [&](DownloadManager::DownloadActionAnswer* answer, DownloadItem*, bool) {
                answeredIn = QThread::currentThread();
                *answer = DownloadManager::DownloadAlways;
            },
            Qt::BlockingQueuedConnection);
        QCOMPARE(ask(fileItem("b.bin", AskForCachedFiles)), int(DownloadManager::DownloadAlways));
        QCOMPARE(answeredIn, QThread::currentThread());
    }

    // The question is asked from a call run in the manager's thread through a blocking queued
    // invoke. The answerer in its own thread must still be reached, and it must be told the file
    // is out of date.
    void askedInTheManagersOwnThread()
    {
        m_cache->setState(CacheManager::OutToDate);
        QuestionAnswerer answerer(m_manager.get(), DownloadManager::Download);
        DownloadItemPtr item = fileItem("a.bin", AskForCachedFiles);
        int answer = -1;
        QMetaObject::invokeMethod(
            m_manager.get(),
            [&] {
                QString cachePath;
                QString message;
                answer = m_manager->askCacheAction(item, false, &cachePath, &message, false);
            },
            Qt::BlockingQueuedConnection);
        QCOMPARE(answer, int(DownloadManager::Download));
        QCOMPARE(answerer.questions(), QStringList{"out of date a.bin"});
    }

    // With no cache manager, the decision rests on a file at the destination. With none there,
    // Download comes back without a question. After one is written, UseCacheAlways asks "in cache"
    // and AlwaysDownload downloads unasked; the fake is never consulted.
    void withoutCacheManagerAFileAtTheDestinationIsAsked()
    {
        m_manager->setCacheManager(nullptr);
        QuestionAnswerer answerer(m_manager.get(), RECEIVER_ANSWER);
        const DownloadItemPtr absent = fileItem("a.bin", UseCacheAlways);
        QCOMPARE(ask(absent), int(DownloadManager::Download));
        QDir().mkpath(m_dir.filePath(QStringLiteral("cache")));
        writeTestFile(path("a.bin"), "cached");
        QString cachePath;
        QString message;
        QCOMPARE(ask(absent, &cachePath, &message), RECEIVER_ANSWER);
        QCOMPARE(answerer.questions(), QStringList{"in cache a.bin"});
        QCOMPARE(cachePath, path("a.bin"));
        QCOMPARE(message, IN_CACHE);
        const DownloadItemPtr always = fileItem("a.bin", AlwaysDownload);
        QCOMPARE(ask(always), int(DownloadManager::Download));
        // Still one question: the AlwaysDownload item was decided without the receiver.
        QCOMPARE(answerer.questions().size(), 1);
        QVERIFY(m_cache->calls().isEmpty());
    }

    // Two flash downloads and a simple file, each answered CancelDownload so none starts. The
    // multiple-files flag must be set for the flash XML item only, and clear for the flash zip and
    // the simple file.
    void theQuestionSaysWhetherMoreFilesFollow()
    {
        m_cache->setState(CacheManager::InCache);
        QuestionAnswerer answerer(m_manager.get(), DownloadManager::CancelDownload);
        const QDir folder(m_dir.filePath(QStringLiteral("cache")));
        const QHostAddress local(QHostAddress::LocalHost);
        QVERIFY(!m_manager->startDownload(
            m_manager->downloadFlashFile(url("flash.XML"), local, folder, AskForCachedFiles)));
        QVERIFY(!m_manager->startDownload(
            m_manager->downloadFlashFile(url("flash.zip"), local, folder, AskForCachedFiles)));
        QVERIFY(!m_manager->startDownload(fileItem("a.xml", AskForCachedFiles)));
        QCOMPARE(answerer.multipleFlags(), (QList<bool>{true, false, false}));
    }

    // Two items for one file, one with a user and one without. Each start consults the fake once,
    // and the authenticate flag follows whether a user was given.
    void credentialsAskForAnAuthenticatedCheck()
    {
        m_cache->setState(CacheManager::NotInCache);
        ManagerEvents events(m_manager.get());
        const DownloadItemPtr withUser = fileItem("a.bin", UseCacheWhenCurrent, QStringLiteral("alice"));
        const DownloadItemPtr anonymous = fileItem("a.bin", UseCacheWhenCurrent);
        QVERIFY(m_manager->startDownload(withUser));
        QVERIFY(events.waitFinished(withUser->getId()));
        QVERIFY(m_manager->startDownload(anonymous));
        QVERIFY(events.waitFinished(anonymous->getId()));
        const QList<FakeCacheManager::Call> calls = m_cache->calls();
        QCOMPARE(calls.size(), 2);
        QVERIFY(calls.at(0).authenticate);
        QVERIFY(!calls.at(1).authenticate);
    }
};

// QTEST_GUILESS_MAIN provides a QCoreApplication, so the queued connections used above have an
// event loop without a GUI.
QTEST_GUILESS_MAIN(TestCacheDecision)
#include "tst_cachedecision.moc"
