// The repository tab against the fake Artifactory server: remote
// configuration, server choice, login and logout, the credentials dialog,
// closing with the cache cleaner, the cache check of a flash file, its
// unpacking with the real 7z and loading with FRU configurations.

#include "../../repository/DownloadTestKit.h"
#include "AppSettings.h"
#include "Artifactory.h"
#include "ArtifactorySim.h"
#include "ArtifactoryWidget.h"
#include "BasicAuthorization.h"
#include "DownloadDialog.h"
#include "FileManager.h"
#include "GuiTestMain.h"
#include "HashManager.h"
#include "LocalFlashFiles.h"
#include "LogCapture.h"
#include "MainWindow.h"
#include "ui_MainWindow.h"
#include "Screenshots.h"
#include "ScriptedInteraction.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFont>
#include <QFormLayout>
#include <QLocale>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QTextDocument>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

// The login known to the fake server: USER with the password typed into the form (TYPED) and the
// password the server issues for it (ISSUED); cleanup checks that neither reaches the log.
const QString USER = QStringLiteral("alice");
const QString TYPED = QStringLiteral("Typed<Secret>42");
const QString ISSUED = QStringLiteral("APissued77");
// Repository folder where publishZip stores archives and where selectFlashFileType's build points.
const QString BUILD_FOLDER = QStringLiteral("pellam-absp/b1/");
// Upper bound for every waited condition in this file.
constexpr int WAIT_MS = 30000;

// A tool tip's text as Qt shows it (rich text when it looks like markup).
QString shownText(const QString& toolTip)
{
    // Plain text comes back unchanged; text Qt would take as markup is rendered as a tool tip
    // renders it. So "Weekly <b>signed</b> builds" only comes back with its tags when the tab
    // escaped them.
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

template <typename T>
T* child(QObject* parent, const char* name)
{
    // A missing child aborts with its name, rather than giving a null pointer that crashes later
    // with no hint of which widget was renamed.
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

} // namespace

class TestArtifactoryWidget : public QObject
{
    Q_OBJECT

private:
    // Download folder for the whole run, set in initTestCase and emptied in each init.
    QTemporaryDir m_downloads;
    // Fake server holding users, files, search properties and the remote configuration.
    ArtifactorySim m_server;
    // Helper that writes flash xml files and zip archives and can hold the unpacking step.
    LocalFlashFiles m_files;
    // Created in initTestCase and kept until cleanupTestCase, so it lives across every test
    // function.
    std::unique_ptr<HashManager> m_hashes;
    std::unique_ptr<QThread> m_thread;
    // The one client shared by all test functions; it lives on m_thread and is deleted by hand in
    // cleanupTestCase, so init resets its user, credentials and download server each time.
    Artifactory* m_client = nullptr;
    // Renewed in each init, so each test sees only its own log lines.
    std::unique_ptr<LogCapture> m_log;
    // Answers what no test function scripts, so that no question ever
    // waits for a person; it must stay unasked.
    std::unique_ptr<ScriptedInteraction> m_unscripted;
    // Created in init and destroyed first in cleanup.
    std::unique_ptr<ArtifactoryWidget> m_tab;

    // flashInfo names the flash-info property, and the server URL fills every %2, so both query
    // and download servers point at the fake server ("other" at a path beneath it). Only "sim" has
    // a download limit of 2. An empty flashInfo gives a configuration that downloads but fails to
    // initialise.
    QByteArray remoteConfig(const QString& flashInfo = QStringLiteral("hardwares")) const
    {
        return QStringLiteral("{\"flash_info_property\": \"%1\","
                              " \"branches\": [{\"name\": \"main\", \"query\": [\"build.branch=main\"]},"
                              "                {\"name\": \"dev\", \"query\": [\"build.branch=dev\"]}],"
                              " \"buildtype\": [{\"name\": \"weekly\", \"description\": \"Weekly builds\","
                              "                  \"servers\": [\"simq\"], \"query\": [\"build.type=weekly\"]},"
                              "                 {\"name\": \"daily\", \"description\": \"Daily builds\","
                              "                  \"servers\": [\"simq\"], \"query\": [\"build.type=daily\"]}],"
                              " \"custom_properties\": [{\"name\": \"Build number\", \"prop\": \"build.number\"}],"
                              " \"results_table\": [{\"column_title\": \"Build\", \"property\": \"build.name\"}],"
                              " \"query_servers\": [{\"name\": \"simq\", \"url\": \"%2\", \"repo\": \"pellam-absp\"}],"
                              " \"download_servers\": [{\"name\": \"sim\", \"url\": \"%2\", \"download-limit\": 2},"
                              "                        {\"name\": \"other\", \"url\": \"%2other\"}]}")
            .arg(flashInfo, m_server.url().toString())
            .toUtf8();
    }

    // A build on the server: its build_info.json with the search properties.
    void publishBuild(const QString& folder, const QString& name, const QString& branch, const QString& number,
                      const QByteArray& buildInfo)
    {
        // Each build is one build_info.json carrying the properties the searches match: branch
        // from the configuration's branches, build.type always weekly, and build.number for the
        // custom property.
        const QString path = QStringLiteral("pellam-absp/") + folder + QStringLiteral("/build_info.json");
        m_server.repository().addFile(path, buildInfo);
        QMultiMap<QString, QString> properties;
        properties.insert(QStringLiteral("build.name"), name);
        properties.insert(QStringLiteral("build.branch"), branch);
        properties.insert(QStringLiteral("build.type"), QStringLiteral("weekly"));
        properties.insert(QStringLiteral("build.number"), number);
        m_server.repository().setProperties(path, properties);
    }

    static QByteArray buildInfo(const QString& archive)
    {
        // board1's userdebug variant has two flash-file types, fastboot (the given archive,
        // possibly "name:xml") and blank; every other variant has one, so a count of 2 types means
        // userdebug of board1 is shown.
        return QStringLiteral("{\"hardwares\": {"
                              " \"board2\": {\"variants\": {\"user\": {\"flashfiles\": {\"fastboot\": \"x.zip\"}}}},"
                              " \"board1\": {\"variants\": {"
                              "   \"eng\": {\"flashfiles\": {\"fastboot\": \"x.zip\"}},"
                              "   \"userdebug\": {\"flashfiles\": {\"fastboot\": \"%1\", \"blank\": \"blank.zip\"}}}}}}")
            .arg(archive)
            .toUtf8();
    }

    // Includes the placeholder at index 0, so three texts mean the placeholder and two builds.
    QStringList buildTexts()
    {
        QStringList texts;
        auto* builds = child<QComboBox>(m_tab.get(), "comboBuilds");
        for (int i = 0; i < builds->count(); ++i)
            texts << builds->itemText(i);
        return texts;
    }

    void stallSearches()
    {
        SimBehavior stall;
        // 120 s is longer than WAIT_MS, so a held search is still in flight whenever a test looks
        // at it, until the behaviour is cleared.
        stall.stallBeforeMs = 120000;
        m_server.repository().setBehavior(QStringLiteral("/artifactory/api/search/prop"), stall);
    }

    // Invokes a slot by name, which reaches the tab's private slots too.
    void invoke(const char* slot) { QVERIFY(QMetaObject::invokeMethod(m_tab.get(), slot)); }

    QPushButton* loginButton() { return child<QPushButton>(m_tab.get(), "pushButton_login"); }

    // Scripts the next credentials dialog: the login typed into it (or the
    // dialog dismissed), and the message it showed. It is answered on the
    // window's thread, which goes on serving events meanwhile.
    static void answerLogin(ScriptedInteraction& user, const QString& name, const QString& password,
                            bool accept = true, QStringList* shown = nullptr)
    {
        // Any dialog other than the login dialog, or one shown off the window's thread, is
        // rejected untouched. The lambda holds copies of the texts, but shown is a caller's
        // pointer and must outlive the answer.
        user.answer([=](QDialog& dialog) {
            if (dialog.objectName() != QStringLiteral("LoginDialog") || QThread::currentThread() != qApp->thread())
                return int(QDialog::Rejected);
            if (shown)
                shown->append(dialog.findChild<QLabel*>(QStringLiteral("m_pkMessage"))->text());
            dialog.findChild<QLineEdit*>(QStringLiteral("m_pkUser"))->setText(name);
            dialog.findChild<QLineEdit*>(QStringLiteral("m_pkPassword"))->setText(password);
            return int(accept ? QDialog::Accepted : QDialog::Rejected);
        });
    }

    // init() as a first-time user sees it: the server gives its
    // configuration to known users only, so the credentials dialog asks for
    // the login.
    void runInit()
    {
        // Scoped to this call: exactly one question, the credentials dialog, is expected during
        // init().
        ScriptedInteraction user;
        answerLogin(user, USER, TYPED);
        QVERIFY(m_tab->init());
        QCOMPARE(user.questions().size(), 1);
    }

    // init() and the client's server selection answered.
    void initialise()
    {
        runInit();
        // The button text becomes plain "Login" once the client's server selection has reached the
        // tab.
        QTRY_COMPARE_WITH_TIMEOUT(loginButton()->text(), QStringLiteral("Login"), WAIT_MS);
    }

    // The state left when the configuration download was refused for want of a login: the button
    // stays usable and says why, the log gives the retry error and not the restart one, and the
    // login panel is shown.
    void loginRetryOffered()
    {
        QVERIFY(loginButton()->isEnabled());
        QCOMPARE(loginButton()->text(), QStringLiteral("Login (the Artifactory server requires a login)"));
        QVERIFY2(loginButton()->toolTip().contains(QStringLiteral("log in to retry")),
                 qPrintable(loginButton()->toolTip()));
        QVERIFY(m_log->has(ERROR, QStringLiteral("Failed to initialize artifactory client, the server requires a "
                                                 "valid login: log in to retry the initialization")));
        QVERIFY(!m_log->has(ERROR, QStringLiteral("Failed to initialize artifactory client, restart Brannox if you "
                                                  "want to restart the initialization")));
        QVERIFY(child<QWidget>(m_tab.get(), "widgetLogin")->isVisible());
    }

    void login(const QString& password)
    {
        child<QLineEdit>(m_tab.get(), "lineEditUser")->setText(USER);
        child<QLineEdit>(m_tab.get(), "lineEditPassword")->setText(password);
        // Remember is checked, so a successful login writes the credentials file, which cleanup
        // checks for the typed password.
        child<QCheckBox>(m_tab.get(), "checkBoxRememberCredentials")->setChecked(true);
        invoke("on_pushButton_login_clicked");
        // A login starts a search: its answer comes before the test goes on.
        if (loggedIn())
            QTRY_VERIFY_WITH_TIMEOUT(child<QWidget>(m_tab.get(), "widgetBusy")->isHidden(), WAIT_MS);
    }

    // The browser panel is visible only while logged in.
    bool loggedIn() { return child<QWidget>(m_tab.get(), "widgetBrowser")->isVisible(); }

    // A build whose flash-file type names `value` (build_info.json style).
    void selectFlashFileType(const QString& value)
    {
        auto* builds = child<QComboBox>(m_tab.get(), "comboBuilds");
        auto* boards = child<QComboBox>(m_tab.get(), "comboBoxHardwares");
        auto* variants = child<QComboBox>(m_tab.get(), "comboBoxBuildVariant");
        auto* types = child<QComboBox>(m_tab.get(), "comboBoxFlashFileType");
        // Signals are blocked while the combos are filled by hand, so no search, selection cascade
        // or download starts from them.
        for (QComboBox* combo : {builds, boards, variants, types})
            combo->blockSignals(true);
        builds->clear();
        builds->addItem(QStringLiteral("None selected (1 build found)"));
        // The build's URI names an unreachable host; the flash file must still come from the
        // selected download server, as the logged URL in flashFileValues shows.
        builds->addItem(QStringLiteral("b1 - weekly"),
                        QVariantMap{{QStringLiteral("downloadUri"),
                                     QStringLiteral("http://elsewhere.invalid/artifactory/") + BUILD_FOLDER
                                         + QStringLiteral("build_info.json")}});
        builds->setCurrentIndex(1);
        boards->clear();
        boards->addItem(QStringLiteral("board1"));
        variants->clear();
        variants->addItem(QStringLiteral("userdebug"));
        types->clear();
        // The item's data holds the flash-file value the tab parses: an archive name, or
        // "archive:xml".
        types->addItem(QStringLiteral("fastboot"), value);
        for (QComboBox* combo : {builds, boards, variants, types})
            combo->blockSignals(false);
        // Shown by hand because, with signals blocked, the tab never showed the selection itself.
        child<QWidget>(m_tab.get(), "widgetBuildSelection")->show();
    }

    // An archive on the server and, unless told otherwise, the same bytes
    // in the download cache.
    QString publishZip(const QString& name, const QList<QPair<QString, QByteArray>>& xmlFiles, bool cached = true)
    {
        const QString archive = m_files.writeZip(name, xmlFiles);
        QFile file(archive);
        // An archive that could not be written or read gives an empty path, and nothing is
        // published.
        if (archive.isEmpty() || !file.open(QIODevice::ReadOnly))
            return QString();
        const QByteArray bytes = file.readAll();
        m_server.repository().addFile(BUILD_FOLDER + name, bytes);
        QString localPath;
        // The client gives the cache path it uses for that URL; the old copy there is removed
        // first, so with cached false the archive is surely absent and must be downloaded.
        m_client->isInCache(m_server.url(QStringLiteral("/artifactory/") + BUILD_FOLDER + name).toString(), &localPath);
        QDir().mkpath(QFileInfo(localPath).absolutePath());
        QFile::remove(localPath);
        if (cached)
            writeTestFile(localPath, bytes);
        return localPath;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_downloads.isValid());
        // The real 7z is needed later, when cached archives are unpacked.
        QVERIFY(m_files.rememberRealSevenZip());
        AppSettings::setDownloadDir(m_downloads.path());
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        // One known user: the server accepts TYPED for USER and issues ISSUED as its password.
        m_server.repository().addUser(USER, TYPED, ISSUED);
        // As most servers: no anonymous reads, bnx.json included.
        m_server.repository().setAnonymousAccess(false);
        // Two builds on main (m1, m2) and one on dev with number 42, whose value names an xml
        // inside its archive.
        publishBuild(QStringLiteral("m1"), QStringLiteral("main-alpha"), QStringLiteral("main"), QStringLiteral("1"),
                     buildInfo(QStringLiteral("x.zip")));
        publishBuild(QStringLiteral("m2"), QStringLiteral("main-beta"), QStringLiteral("main"), QStringLiteral("2"),
                     buildInfo(QStringLiteral("x.zip")));
        publishBuild(QStringLiteral("d1"), QStringLiteral("dev-gamma"), QStringLiteral("dev"), QStringLiteral("42"),
                     buildInfo(QStringLiteral("flash.zip:flash_sub.xml")));
        m_hashes = std::make_unique<HashManager>();
        // One client, on a thread of its own as the program runs it.
        m_thread = std::make_unique<QThread>();
        // The client is owned here and moved to its thread with no parent, which is why
        // cleanupTestCase deletes it.
        m_client = new Artifactory();
        m_client->moveToThread(m_thread.get());
        m_thread->start();
    }

    void init()
    {
        // The form binds every on_ slot by name; one without its signal is reported.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("No matching signal")));
        // Fresh local files, an empty download folder, no credentials file and integrity checks
        // on, so no test inherits another's cache or login.
        QVERIFY(m_files.renew());
        QDir(m_downloads.path()).removeRecursively();
        QDir().mkpath(m_downloads.path());
        QFile::remove(AppSettings::artifactoryCredentialsFile());
        AppSettings::setArtifactoryCheckIntegrity(true);
        // The criteria of the two "main" builds.
        AppSettings::LatestArtifactoryBranch.store(QStringLiteral("main"));
        AppSettings::LatestArtifactoryBuildType.store(QStringLiteral("weekly"));
        // No remembered board, so the tab picks one itself.
        AppSettings::LatestArtifactoryBoard.store(QString());
        // Both cache-cleaner flags off, so canClose asks nothing unless a test turns them on.
        AppSettings::REMOVE_HISTORY_FLAG = false;
        AppSettings::REMOVE_UNZIPPED_DIR_FLAG = false;
        // Server behaviours, lockout counts and the configuration are reset, since
        // wrongLoginsEndWithAClearError refuses logins and other tests change the configuration.
        m_server.repository().clearBehaviors();
        m_server.repository().unlockUsers();
        m_server.setRemoteConfig(remoteConfig());
        // The favourite is chosen without pinging the two loopback servers.
        AppSettings::favoriteDownloadServer.store(m_server.url().toString());
        m_log = std::make_unique<LogCapture>();
        // The shared client forgets the previous test's user, credentials and server choice.
        m_client->setUserName(QString());
        m_client->clearCredentials();
        m_client->setDownloadServer(m_server.url().toString());
        // Made before the tab, so any question the tab asks outside a test's own scripted answers
        // is caught.
        m_unscripted = std::make_unique<ScriptedInteraction>();
        m_tab = std::make_unique<ArtifactoryWidget>();
        // A fixed size so screenshots and visibility checks do not depend on the display.
        m_tab->resize(420, 600);
        m_tab->show();
    }

    void cleanup()
    {
        // The tab goes first, so questions it asks while closing are still counted by
        // m_unscripted.
        m_tab.reset();
        QCOMPARE(m_unscripted->questions().size(), 0);
        m_unscripted.reset();
        // Downloads of the shared client are cancelled and waited for, so none carries over into
        // the next test function.
        m_client->downloads()->cancelAllDownloads();
        m_client->downloads()->waitAllDownloadForFinish();
        m_client->downloads()->releaseCompletedDownloads();
        // No password ever reaches the log.
        for (const QString& line : m_log->all()) {
            QVERIFY2(!line.contains(TYPED), qPrintable(line));
            QVERIFY2(!line.contains(ISSUED), qPrintable(line));
        }
        m_log.reset();
        // The typed password never reaches the credentials file.
        QFile credentials(AppSettings::artifactoryCredentialsFile());
        if (credentials.open(QIODevice::ReadOnly))
            QVERIFY(!credentials.readAll().contains(TYPED.toUtf8()));
    }

    void cleanupTestCase()
    {
        // The thread is stopped and waited for before the client living on it is deleted.
        m_thread->quit();
        m_thread->wait();
        delete m_client;
        m_thread.reset();
        m_hashes.reset();
    }

    void configurationFillsTheLists()
    {
        AppSettings::LatestArtifactoryBranch.store(QStringLiteral("main"));
        // "gone" is not a build type of the configuration, so the choice falls back to the first
        // item; types are in name order, so that is "daily".
        AppSettings::LatestArtifactoryBuildType.store(QStringLiteral("gone"));
        initialise();
        auto* servers = child<QComboBox>(m_tab.get(), "comboBox_donwloadServers");
        QCOMPARE(servers->count(), 2);
        QCOMPARE(servers->itemText(0), QStringLiteral("sim"));
        // The "download-limit" of the configuration shows up as the item's "limit"; "other" has
        // none.
        QCOMPARE(servers->itemData(0).toMap().value("limit").toInt(), 2);
        QVERIFY(!servers->itemData(1).toMap().contains("limit"));
        QVERIFY(servers->isEnabled());
        auto* branches = child<QComboBox>(m_tab.get(), "comboBoxBranch");
        QCOMPARE(branches->itemText(0), QStringLiteral("dev")); // name order
        QCOMPARE(branches->currentText(), QStringLiteral("main"));
        auto* types = child<QComboBox>(m_tab.get(), "comboBoxBuildType");
        QCOMPARE(types->currentText(), QStringLiteral("daily")); // the remembered one is gone
        QCOMPARE(types->itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("Weekly builds"));
        QVERIFY(m_log->has(INFO, QStringLiteral("Artifactory client initialized successfully")));
        // The chosen server is the first one: no current change, no tool tip.
        QCOMPARE(child<QPushButton>(m_tab.get(), "pushButton_login")->toolTip(), QString());
        // Choosing the second server is a change, and the login button's tool tip names it.
        servers->setCurrentIndex(1);
        QCOMPARE(child<QPushButton>(m_tab.get(), "pushButton_login")->toolTip(), QStringLiteral("Server: other"));
        QCOMPARE(m_tab->downloadDialog()->windowTitle(),
                 QCoreApplication::applicationName() + QStringLiteral(" - Download manager"));
    }

    void aConfigurationThatFailedKeepsLoginDisabled()
    {
        // It downloads, but lacks the flash-info key; the client still picks
        // a server later.
        m_server.setRemoteConfig(remoteConfig(QString()));
        // The client still reports its server selection, which is awaited before the button is
        // checked.
        QSignalSpy selected(m_client, &Artifactory::downloadServerSelected);
        runInit();
        QVERIFY(selected.wait(WAIT_MS));
        // Delivers the queued updates of the client's thread to the tab.
        QCoreApplication::processEvents();
        auto* button = child<QPushButton>(m_tab.get(), "pushButton_login");
        // This failure is not a login problem: the button stays disabled and only a restart
        // retries.
        QVERIFY(!button->isEnabled());
        QCOMPARE(button->text(), QStringLiteral("Login (Artifactory client initialization failed)"));
        QCOMPARE(button->toolTip(), QStringLiteral("Restart Brannox to retry the Artifactory client initialization"));
        QVERIFY(m_log->has(ERROR, QStringLiteral("Artifactory initialization failed, cannot load the remote config file")));
    }

    void loginAndLogout()
    {
        initialise();
        login(TYPED);
        QVERIFY(loggedIn());
        const QString state = child<QLabel>(m_tab.get(), "labelLoginState")->text();
        // The state label shows the http icon for the loopback server's http address, and the
        // user's name in the logout link.
        QVERIFY2(state.contains(QStringLiteral(":/icons/icons/http.png")), qPrintable(state));
        QVERIFY(state.contains(QStringLiteral("Logout&nbsp;(alice)")));
        // The success line starts with the server's address without path, then " @ ".
        QVERIFY(m_log->hasStart(INFO, QStringLiteral("Artifactory login success (server ")
                                          + m_server.url().toString(QUrl::RemovePath) + QStringLiteral(" @ ")));
        // Written because login() checks remember.
        QVERIFY(QFile::exists(AppSettings::artifactoryCredentialsFile()));

        // The link's action is compared in lower case.
        QVERIFY(QMetaObject::invokeMethod(m_tab.get(), "onLinkActivated", Q_ARG(QString, QStringLiteral("LOGOUT"))));
        QVERIFY(!loggedIn());
        // Logging out empties the password but keeps the user name.
        QCOMPARE(child<QLineEdit>(m_tab.get(), "lineEditPassword")->text(), QString());
        QCOMPARE(child<QLineEdit>(m_tab.get(), "lineEditUser")->text(), USER);
        QVERIFY(m_log->has(INFO, QStringLiteral("Artifactory disconnected")));
    }

    void refusedLogins_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        // Each row is refused with the same message: a wrong password, the kept-password marker
        // with nothing kept, and the marker in capitals, which is no marker.
        QTest::newRow("wrong") << "wrong" << "Invalid user/password";
        QTest::newRow("marker, nothing kept") << ArtifactoryWidget::KEPT_PASSWORD_MARKER << "Invalid user/password";
        QTest::newRow("marker in capitals") << ArtifactoryWidget::KEPT_PASSWORD_MARKER.toUpper()
                                             << "Invalid user/password";
    }
    void refusedLogins()
    {
        QFETCH(QString, password);
        QFETCH(QString, message);
        initialise();
        // Drops whatever initialise() kept, so the marker has no password behind it.
        m_client->clearCredentials(); // nothing kept
        ScriptedInteraction user;
        // The refusal box is answered OK; it must be the only question.
        user.clickButton(QMessageBox::Ok);
        login(password);
        QVERIFY(!loggedIn());
        QCOMPARE(user.questions().size(), 1);
        QCOMPARE(user.questions().first().text, message);
        QCOMPARE(user.questions().first().title,
                 QCoreApplication::applicationName() + QStringLiteral(" - Artifactory authentication"));
        // After a refusal the password field is emptied, the user name stays, and the button can
        // be used again.
        QCOMPARE(child<QLineEdit>(m_tab.get(), "lineEditPassword")->text(), QString());
        QCOMPARE(child<QLineEdit>(m_tab.get(), "lineEditUser")->text(), USER);
        QVERIFY(child<QPushButton>(m_tab.get(), "pushButton_login")->isEnabled());
    }

    void theMarkerUsesTheKeptPassword()
    {
        initialise();
        login(TYPED);
        QVERIFY(loggedIn());
        // Back to the login panel without a logout: the issued password stays.
        QVERIFY(QMetaObject::invokeMethod(m_tab.get(), "setAuthenticationUI", Q_ARG(bool, true)));
        // Only requests of the second login are examined.
        m_server.clearRequests();
        login(ArtifactoryWidget::KEPT_PASSWORD_MARKER);
        QVERIFY(loggedIn());
        const QList<SimRequest> sent = m_server.requests(QStringLiteral("/artifactory/api/security/encryptedPassword"));
        QVERIFY(!sent.isEmpty());
        // The marker itself is never sent: the request authorises with the password the server
        // issued at the first login.
        QCOMPARE(sent.last().header("Authorization"),
                 basicAuthorization(USER, ISSUED));
    }

    // A returning user: the credentials file gave the user name and the
    // password the server issued. Nothing is asked; the login panel holds
    // the marker, and one click logs in with the kept password.
    void aReturningUserIsNotAsked()
    {
        // Sets up a returning user: checking TYPED obtains the issued password, then the typed one
        // is dropped, so only the issued one is kept.
        m_client->setUserName(USER);
        QCOMPARE(m_client->checkPasswordAuthentication(USER, TYPED, false), DownloadManager::Succeeded);
        m_client->setPlainPassword(QString());
        // Nothing is scripted, so any question would show in questions().
        ScriptedInteraction user;
        QVERIFY(m_tab->init());
        QTRY_COMPARE_WITH_TIMEOUT(loginButton()->text(), QStringLiteral("Login"), WAIT_MS);
        QCOMPARE(child<QLineEdit>(m_tab.get(), "lineEditUser")->text(), USER);
        QCOMPARE(child<QLineEdit>(m_tab.get(), "lineEditPassword")->text(), ArtifactoryWidget::KEPT_PASSWORD_MARKER);
        loginButton()->click();
        // Three entries: the placeholder and the two builds on main.
        QTRY_COMPARE_WITH_TIMEOUT(buildTexts().size(), 3, WAIT_MS);
        QVERIFY(loggedIn());
        QCOMPARE(user.questions().size(), 0);
    }

    // A first-time user is asked for the login while the configuration
    // loads; the tab then goes on with it: lists filled, the login panel
    // holding the login, one click to log in.
    void aFirstTimeUserIsAskedForTheLogin()
    {
        // Not remembering means the credentials file must stay unwritten even after a successful
        // login.
        AppSettings::ArtifactoryRememberCredentials.store(false);
        ScriptedInteraction user;
        QStringList shown;
        answerLogin(user, USER, TYPED, true, &shown);
        QVERIFY(m_tab->init());
        QTRY_COMPARE_WITH_TIMEOUT(loginButton()->text(), QStringLiteral("Login"), WAIT_MS);
        QCOMPARE(user.questions().size(), 1);
        // The dialog opened with the server's host name in its message.
        QCOMPARE(shown, QStringList{QStringLiteral("Authentication failed on ") + m_server.url().host()});
        QCOMPARE(child<QComboBox>(m_tab.get(), "comboBoxBranch")->currentText(), QStringLiteral("main"));
        QCOMPARE(child<QLineEdit>(m_tab.get(), "lineEditUser")->text(), USER);
        QCOMPARE(m_client->getUserName(), USER);
        // Credentials are not to be remembered: nothing was written.
        QVERIFY(!QFile::exists(AppSettings::artifactoryCredentialsFile()));
        loginButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(buildTexts().size(), 3, WAIT_MS);
        QVERIFY(loggedIn());
        QCOMPARE(user.questions().size(), 1);
    }

    // The question dismissed: a clear error, and the login panel loads the
    // configuration again with the login typed there, then logs in.
    void aDismissedQuestionLeavesTheLoginOpen()
    {
        ScriptedInteraction user;
        // The dialog is dismissed with empty fields.
        answerLogin(user, QString(), QString(), false);
        QVERIFY(m_tab->init());
        // A dismissed question brings no error box of its own.
        QCOMPARE(user.questions().size(), 1); // no error box for a dismissed question
        loginRetryOffered();
        // The screenshot must be written; an empty path fails.
        QVERIFY(!saveScreenshot(m_tab.get(), screenshotName(QStringLiteral("repository-tab-login-needed"))).isEmpty());
        child<QLineEdit>(m_tab.get(), "lineEditUser")->setText(USER);
        child<QLineEdit>(m_tab.get(), "lineEditPassword")->setText(TYPED);
        loginButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(buildTexts().size(), 3, WAIT_MS);
        QVERIFY(loggedIn());
        QCOMPARE(user.questions().size(), 1);
        QVERIFY(m_log->has(INFO, QStringLiteral("Artifactory client initialized successfully")));
    }

    // Wrong logins: asked again for the client's rounds, a refused login is
    // never sent with the configuration's download (each refusal counts
    // towards the server's lockout), then a clear error; the login panel
    // still takes the right login.
    void wrongLoginsEndWithAClearError()
    {
        ScriptedInteraction user;
        // One wrong password per authentication round, then OK on the final error box.
        for (int round = 1; round <= Artifactory::MAX_AUTHENTICATION_ROUNDS; ++round)
            answerLogin(user, USER, QStringLiteral("wrong-%1").arg(round));
        user.clickButton(QMessageBox::Ok);
        m_server.clearRequests();
        QVERIFY(m_tab->init());
        // One dialog per round plus the error box, and every scripted answer was used.
        QCOMPARE(user.questions().size(), Artifactory::MAX_AUTHENTICATION_ROUNDS + 1);
        QCOMPARE(user.questions().last().text, QStringLiteral("Invalid user/password"));
        QCOMPARE(user.pendingAnswers(), 0);
        loginRetryOffered();
        // Each refusal is in the log with the server's reason (the failed
        // request's own lines carry it too).
        QCOMPARE(m_log->texts(ERROR)
                     .filter(QStringLiteral("Artifactory NetworkError"))
                     .filter(QStringLiteral("Bad Credentials"))
                     .size(),
                 int(Artifactory::MAX_AUTHENTICATION_ROUNDS));
        QCOMPARE(child<QLineEdit>(m_tab.get(), "lineEditUser")->text(), USER);
        QCOMPARE(child<QLineEdit>(m_tab.get(), "lineEditPassword")->text(), QString());
        // The configuration was fetched once and without an Authorization header, so refused
        // passwords are not retried on it.
        const QList<SimRequest> configs = m_server.requests(QStringLiteral("/artifactory/pellam-absp-tl/config/bnx/bnx.json"));
        QCOMPARE(configs.size(), 1);
        QVERIFY(!configs.first().hasHeader("Authorization"));
        // Each round checked its password exactly once.
        QCOMPARE(m_server.requests(QStringLiteral("/artifactory/api/security/encryptedPassword")).size(),
                 int(Artifactory::MAX_AUTHENTICATION_ROUNDS));

        child<QLineEdit>(m_tab.get(), "lineEditPassword")->setText(TYPED);
        loginButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(buildTexts().size(), 3, WAIT_MS);
        QVERIFY(loggedIn());
    }

    void credentialsDialog_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("rejected") << false;
    }
    void credentialsDialog()
    {
        QFETCH(bool, accept);
        initialise();
        QFile target(m_downloads.filePath(QStringLiteral("x.bin")));
        // A real download item, because the handler ignores a null one, as the end of this test
        // shows.
        const DownloadItemPtr item = m_client->downloads()->downloadSimpleFile(
            m_server.url(QStringLiteral("/artifactory/x.bin")), m_server.address(), target, AlwaysDownload);
        QVERIFY(item);
        ScriptedInteraction user;
        QString message;
        QStringList form;
        // Reads the message, types "new" as the password and records the dialog's title, layout
        // constraint, field labels, echo mode and buttons; without a form layout and a button box
        // the record stays empty and the comparison below fails.
        user.answer([&](QDialog& dialog) {
            message = dialog.findChild<QLabel*>(QStringLiteral("m_pkMessage"))->text();
            auto* password = dialog.findChild<QLineEdit*>(QStringLiteral("m_pkPassword"));
            password->setText(QStringLiteral("new"));
            // The form: a fixed-size form layout of labelled fields.
            auto* layout = qobject_cast<QFormLayout*>(dialog.layout());
            auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            if (layout && buttons) {
                auto labelOf = [layout](const char* name) {
                    auto* label = qobject_cast<QLabel*>(
                        layout->labelForField(layout->parentWidget()->findChild<QWidget*>(QLatin1String(name))));
                    return label ? label->text() : QString();
                };
                form << dialog.windowTitle() << QString::number(layout->sizeConstraint()) << labelOf("m_pkUser")
                     << labelOf("m_pkPassword") << QString::number(password->echoMode())
                     << QString::number(buttons->standardButtons());
            }
            return accept ? QDialog::Accepted : QDialog::Rejected;
        });
        // Before the call: user and "old" password, fail true. Accepting sets fail false;
        // rejecting leaves it true. In both rows the password comes back as "new".
        QString name = USER;
        QString password = QStringLiteral("old");
        bool fail = true;
        m_tab->onAuthentificationFailed(item, &name, &password, &fail);
        QCOMPARE(fail, !accept);
        QCOMPARE(name, USER);
        QCOMPARE(password, QStringLiteral("new"));
        QCOMPARE(message, QStringLiteral("Authentication failed on ") + m_server.url().host());
        // Title of the application, a fixed-size form, "User:" and "Password:" labels, a masked
        // password and OK with Cancel.
        QCOMPARE(form, QStringList({QCoreApplication::applicationName(), QString::number(QLayout::SetFixedSize),
                                    QStringLiteral("User:"), QStringLiteral("Password:"),
                                    QString::number(QLineEdit::Password),
                                    QString::number(QDialogButtonBox::Ok | QDialogButtonBox::Cancel)}));

        // A download that is gone leaves the answers alone.
        fail = true;
        // With no download, fail stays true and no second dialog is shown.
        m_tab->onAuthentificationFailed(DownloadItemPtr(), &name, &password, &fail);
        QVERIFY(fail);
        QCOMPARE(user.questions().size(), 1);
    }

    void closingWithoutDownloadsAsksNothing()
    {
        initialise();
        ScriptedInteraction user;
        QVERIFY(m_tab->canClose());
        QCOMPARE(user.questions().size(), 0);
    }

    void cacheCleanerStartsAboveTheLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("asked");
        // A download folder exactly at the limit asks nothing; one byte more asks.
        QTest::newRow("exactly the limit") << qint64(6442450944) << false;
        QTest::newRow("one byte more") << qint64(6442450945) << true;
    }
    void cacheCleanerStartsAboveTheLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, asked);
        initialise();
        // A sparse file stands for a full download folder.
        QFile big(m_downloads.filePath(QStringLiteral("big.bin")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // bnx.json, the configuration downloaded into the folder, is subtracted, so the folder
        // totals exactly the row's size.
        QVERIFY(big.resize(size - QFileInfo(m_downloads.filePath(QStringLiteral("bnx.json"))).size()));
        big.close();
        // Both flags on, so canClose checks the folder size and asks before cleaning.
        AppSettings::REMOVE_HISTORY_FLAG = true;
        AppSettings::REMOVE_HISTORY_ASK = true;
        ScriptedInteraction user;
        // Cancel on the question makes canClose return false, so asked rows expect false.
        user.clickButton(QMessageBox::Cancel);
        QCOMPARE(m_tab->canClose(), !asked);
        QCOMPARE(user.questions().size(), asked ? 1 : 0);
        if (asked) {
            QCOMPARE(user.questions().first().title, QStringLiteral("Cache cleaner"));
            QCOMPARE(user.questions().first().text,
                     QStringLiteral("Do you want to delete flash packages not used in the last %1 day(s)?")
                         .arg(AppSettings::REMOVE_HISTORY_AGE.load()));
        }
        // The large sparse file is removed so later tests' folder sizes are not affected.
        QFile::remove(big.fileName());
    }

    void dontAskAgain_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("flagAfter");
        QTest::newRow("yes") << int(QMessageBox::Yes) << true;
        QTest::newRow("no") << int(QMessageBox::No) << false;
    }
    void dontAskAgain()
    {
        QFETCH(int, button);
        QFETCH(bool, flagAfter);
        initialise();
        QFile big(m_downloads.filePath(QStringLiteral("big.bin")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // qint64(7) << 30 bytes, larger than both sizes of the test above, so the question is
        // asked.
        QVERIFY(big.resize(qint64(7) << 30));
        big.close();
        AppSettings::REMOVE_HISTORY_FLAG = true;
        AppSettings::REMOVE_HISTORY_ASK = true;
        ScriptedInteraction user;
        // Ticks the box that stops further questions, then clicks the row's button.
        user.answer([&](QDialog& dialog) {
            auto& box = static_cast<QMessageBox&>(dialog);
            box.findChild<QCheckBox*>()->setChecked(true);
            return ScriptedInteraction::click(box, box.button(QMessageBox::StandardButton(button)));
        });
        QVERIFY(m_tab->canClose());
        // The question is switched off whatever the answer; the clean flag follows the answer, and
        // only Yes cleans.
        QCOMPARE(AppSettings::REMOVE_HISTORY_ASK.load(), false);
        QCOMPARE(AppSettings::REMOVE_HISTORY_FLAG.load(), flagAfter);
        QCOMPARE(m_log->has(INFO, QStringLiteral("Cleanning cache ...")), button == QMessageBox::Yes);
        QFile::remove(big.fileName());
    }

    void fruConfigsWithoutAFlashFile()
    {
        // Before init() there is no flash file and no FRU configuration is shown.
        QVERIFY(m_tab->getFlashFile().isNull());
        QVERIFY(child<QWidget>(m_tab.get(), "widgetFruCfgs")->isHidden());
        QCOMPARE(child<QComboBox>(m_tab.get(), "comboBoxFruCfgs")->count(), 0);
    }

    void aCachedArchiveIsUnpackedAndLoaded()
    {
        initialise();
        login(TYPED);
        QVERIFY(loggedIn());
        // flash.xml has two FRU configurations; flash_other.xml has none.
        publishZip(QStringLiteral("flash.zip"), {{QStringLiteral("flash.xml"), LocalFlashFiles::xml("fastboot", 2)},
                                                 {QStringLiteral("flash_other.xml"), LocalFlashFiles::xml()}});
        // The value names only the archive, so flash.xml is taken from it.
        selectFlashFileType(QStringLiteral("flash.zip"));
        QSignalSpy changed(m_tab.get(), &ArtifactoryWidget::flashFileChanged);
        // The archive is in the cache, so the reload unpacks it beside itself in a folder named
        // after it ("flash").
        invoke("on_toolButton_reloadFlashFile_clicked");
        QTRY_VERIFY_WITH_TIMEOUT(m_tab->getFlashFile() && m_tab->getFlashFile()->isValid(), WAIT_MS);
        QVERIFY(m_tab->getFlashFileName().endsWith(QStringLiteral("/flash/flash.xml")));
        auto* xmls = child<QComboBox>(m_tab.get(), "comboBoxXmlFlashFile");
        QCOMPARE(xmls->count(), 2);
        QCOMPARE(xmls->currentText(), QStringLiteral("flash.xml"));
        QVERIFY(child<QWidget>(m_tab.get(), "widgetXmlFlashFile")->isVisible());
        auto* frus = child<QComboBox>(m_tab.get(), "comboBoxFruCfgs");
        QCOMPARE(frus->count(), 2);
        // An FRU item's tool tip joins its description and value.
        QCOMPARE(frus->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("Board 1 (value=V1)"));
        QCOMPARE(m_tab->getFlashFile()->getFruConfigName(), QStringLiteral("CFG1"));
        QVERIFY(child<QWidget>(m_tab.get(), "widgetBusy")->isHidden());
        QVERIFY(!changed.isEmpty());

        // Another FRU configuration, then another xml of the archive.
        frus->setCurrentIndex(1);
        QCOMPARE(m_tab->getFlashFile()->getFruConfigName(), QStringLiteral("CFG2"));
        // flash_other.xml has no FRU configurations, so their panel hides; the description gains
        // the xml name as a last part.
        xmls->setCurrentIndex(xmls->findText(QStringLiteral("flash_other.xml")));
        QVERIFY(m_tab->getFlashFileName().endsWith(QStringLiteral("/flash/flash_other.xml")));
        QCOMPARE(m_tab->getFlashFile()->getDescription(),
                 QStringLiteral("b1 - weekly\nboard1 - userdebug - fastboot - flash_other.xml"));
        QVERIFY(child<QWidget>(m_tab.get(), "widgetFruCfgs")->isHidden());

        ScriptedInteraction user;
        // Opening the folder opens the folder of the loaded flash file.
        invoke("on_toolButton_openFolder_clicked");
        QCOMPARE(user.openedUrls().size(), 1);
        QCOMPARE(user.openedUrls().first(),
                 QUrl::fromLocalFile(QFileInfo(m_tab->getFlashFileName()).absolutePath()));
    }

    // Texts of the server and of the flash file show in tool tips as they
    // are, markup included.
    void toolTipsShowOutsideTextAsItIs()
    {
        const QString description = QStringLiteral("Weekly <b>signed</b> builds");
        QByteArray config = remoteConfig();
        // The build type's description now holds markup.
        config.replace("\"Weekly builds\"", "\"Weekly <b>signed</b> builds\"");
        m_server.setRemoteConfig(config);
        initialise();
        auto* types = child<QComboBox>(m_tab.get(), "comboBoxBuildType");
        QCOMPARE(shownText(types->itemData(types->findText(QStringLiteral("weekly")), Qt::ToolTipRole).toString()),
                 description);
        types->setCurrentIndex(types->findText(QStringLiteral("weekly")));
        login(TYPED);
        QVERIFY(loggedIn());
        // After login the build type combo's own tool tip shows it literally too.
        QCOMPARE(shownText(types->toolTip()), description);

        QByteArray xml = LocalFlashFiles::xml("fastboot", 1);
        // The entities make the parsed description and value contain literal tags, which the FRU
        // tool tip must show as text.
        xml.replace("<description>Board 1</description>", "<description>Board &lt;i&gt;1&lt;/i&gt;</description>");
        xml.replace("<value>V1</value>", "<value>&lt;b&gt;V1&lt;/b&gt;</value>");
        publishZip(QStringLiteral("fru.zip"), {{QStringLiteral("flash.xml"), xml}});
        selectFlashFileType(QStringLiteral("fru.zip"));
        invoke("on_toolButton_reloadFlashFile_clicked");
        QTRY_VERIFY_WITH_TIMEOUT(m_tab->getFlashFile() && m_tab->getFlashFile()->isValid(), WAIT_MS);
        auto* frus = child<QComboBox>(m_tab.get(), "comboBoxFruCfgs");
        QCOMPARE(frus->count(), 1);
        QCOMPARE(shownText(frus->itemData(0, Qt::ToolTipRole).toString()), QStringLiteral("Board <i>1</i> (value=<b>V1</b>)"));
    }

    // A download waiting for the answer to its cache question when the user
    // logs out or closes: the downloads are cancelled, the question is
    // answered "cancel" without being asked, and the wait ends.
    void endingDownloadsAnswersTheirQuestions_data()
    {
        QTest::addColumn<bool>("logout");
        QTest::newRow("logout") << true;
        QTest::newRow("close") << false;
    }
    void endingDownloadsAnswersTheirQuestions()
    {
        QFETCH(bool, logout);
        // Told in the manager's thread, before the question reaches the tab.
        std::atomic<int> asked{0};
        // Context of the three connections, which end when it is destroyed at the end of the
        // function.
        QObject probe;
        DownloadManager* downloads = m_client->downloads();
        const auto count = [&asked] { ++asked; };
        connect(downloads, &DownloadManager::downloadInCacheAction, &probe, count, Qt::DirectConnection);
        connect(downloads, &DownloadManager::downloadUpToDateAction, &probe, count, Qt::DirectConnection);
        connect(downloads, &DownloadManager::downloadOutToDateAction, &probe, count, Qt::DirectConnection);
        initialise();
        login(TYPED);
        QVERIFY(loggedIn());
        // A flash.xml to download whose image is in the cache already: the
        // image's question comes once the flash.xml has arrived.
        const QByteArray image(4000, 'i');
        // kids.xml names kid.img, which is fetched once the xml has arrived.
        m_server.repository().addFile(BUILD_FOLDER + QStringLiteral("kids.xml"), flashXmlNaming({"kid.img"}));
        m_server.repository().addFile(BUILD_FOLDER + QStringLiteral("kid.img"), image);
        QString cachedImage;
        // The same bytes already lie at the image's cache path, so its download stops at a cache
        // question.
        m_client->isInCache(m_server.url(QStringLiteral("/artifactory/") + BUILD_FOLDER + QStringLiteral("kid.img"))
                                .toString(),
                            &cachedImage);
        QVERIFY(QDir().mkpath(QFileInfo(cachedImage).absolutePath()));
        writeTestFile(cachedImage, image);
        selectFlashFileType(QStringLiteral("kids.xml"));
        ScriptedInteraction user;
        user.clickButton(QMessageBox::Yes);
        // Yes is scripted for whatever question comes later, which must not be the cache question.
        invoke("startDownload");
        // This thread does not turn its loop: the question stays pending.
        const QDeadlineTimer deadline(WAIT_MS);
        // Sleeping, not processing events, keeps the cache question queued for the tab, so it is
        // pending when logout or close happens.
        while (asked.load() == 0 && !deadline.hasExpired())
            QThread::msleep(5);
        QCOMPARE(asked.load(), 1);
        QVERIFY(user.questions().isEmpty());
        if (logout) {
            QVERIFY(QMetaObject::invokeMethod(m_tab.get(), "onLinkActivated", Q_ARG(QString, QStringLiteral("logout"))));
            QVERIFY(!loggedIn());
        } else {
            QVERIFY(m_tab->canClose());
        }
        // Exactly one question, and it is not the cache question: that was answered without being
        // shown.
        QCOMPARE(user.questions().size(), 1);
        QVERIFY2(!user.questions().first().text.contains(QStringLiteral("Download build again?")),
                 qPrintable(user.questions().first().text));
        // Every download has ended, or its item is gone.
        for (const DownloadItemPtr& item : downloads->getDownloads())
            QVERIFY(!item || item->isFinished());
    }

    // With downloadOnly the tab unpacks the downloaded archive itself: 7z
    // runs on the tab's worker while the window goes on.
    void aDownloadedArchiveIsUnpackedOffTheWindowThread()
    {
        AppSettings::downloadOnly = true;
        // Restores the setting even if a check returns early.
        const auto restore = qScopeGuard([] { AppSettings::downloadOnly = false; });
        initialise();
        login(TYPED);
        QVERIFY(loggedIn());
        // Not in the cache, so the archive must be downloaded before it is unpacked.
        publishZip(QStringLiteral("fresh.zip"), {{QStringLiteral("flash.xml"), LocalFlashFiles::xml()}}, false);
        selectFlashFileType(QStringLiteral("fresh.zip"));
        const QString started = m_files.path(QStringLiteral("started"));
        const QString go = m_files.path(QStringLiteral("go"));
        // The unpacking step writes "started" and waits until "go" exists.
        m_files.holdUnpacking(started, go);
        invoke("startDownload");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(started).size() > 0, WAIT_MS);
        // 7z is held: the window still runs and shows it unpacking.
        const bool unpackingShown = child<QWidget>(m_tab.get(), "widgetBusy")->isVisible()
                                    && child<QLabel>(m_tab.get(), "labelBusy")->text()
                                           == QStringLiteral("Unzipping flash archive");
        const bool loadedAlready = m_tab->getFlashFile() && m_tab->getFlashFile()->isValid();
        writeTestFile(go, "go");
        QVERIFY(unpackingShown);
        QVERIFY(!loadedAlready);
        QTRY_VERIFY_WITH_TIMEOUT(m_tab->getFlashFile() && m_tab->getFlashFile()->isValid(), WAIT_MS);
        // Unpacked into a folder named after the archive.
        QVERIFY(m_tab->getFlashFileName().endsWith(QStringLiteral("/fresh/flash.xml")));
        QVERIFY(child<QWidget>(m_tab.get(), "widgetBusy")->isHidden());
    }

    void theXmlOfTheArchiveIsChosen_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("value");
        // The file name expected to load, or empty when none should.
        QTest::addColumn<QString>("loaded"); // empty: nothing loaded
        QTest::addColumn<QString>("error");
        // A named xml wins over flash.xml; a lone xml is taken unnamed; two unnamed ones, or a
        // named one that is absent, load nothing and log why.
        QTest::newRow("named beside flash.xml") << QStringList{"flash.xml", "b.xml"} << "pkg.zip:b.xml" << "b.xml"
                                                 << "";
        QTest::newRow("the only xml") << QStringList{"only.xml"} << "pkg.zip" << "only.xml" << "";
        QTest::newRow("two, none named")
            << QStringList{"a.xml", "b.xml"} << "pkg.zip" << ""
            << "Invalid build info, cannot find the xml flash file in archive, xml file is not specified in build_info";
        QTest::newRow("named one missing") << QStringList{"a.xml"} << "pkg.zip:c.xml" << ""
                                            << "Invalid build info, cannot find the xml flash file in archive";
    }
    void theXmlOfTheArchiveIsChosen()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, value);
        QFETCH(QString, loaded);
        QFETCH(QString, error);
        initialise();
        login(TYPED);
        QList<QPair<QString, QByteArray>> xmlFiles;
        for (const QString& name : names)
            xmlFiles << qMakePair(name, LocalFlashFiles::xml());
        publishZip(QStringLiteral("pkg.zip"), xmlFiles);
        selectFlashFileType(value);
        invoke("on_toolButton_reloadFlashFile_clicked");
        // Waits until the tab is idle and lists every xml of the archive, which it does in the
        // error rows too.
        QTRY_VERIFY_WITH_TIMEOUT(child<QWidget>(m_tab.get(), "widgetBusy")->isHidden()
                                     && child<QComboBox>(m_tab.get(), "comboBoxXmlFlashFile")->count() == names.size(),
                                 WAIT_MS);
        if (loaded.isEmpty()) {
            QVERIFY(m_tab->getFlashFile().isNull());
            QVERIFY(m_log->has(ERROR, error));
            QVERIFY(child<QWidget>(m_tab.get(), "widgetXmlFlashFile")->isHidden());
        } else {
            QVERIFY(m_tab->getFlashFile());
            QCOMPARE(QFileInfo(m_tab->getFlashFileName()).fileName(), loaded);
        }
    }

    void flashFileValues_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("resolves");
        // One or two parts separated by a colon resolve; three parts do not, nor does a list whose
        // first value is malformed.
        QTest::newRow("archive") << QVariant(QStringLiteral("flash.zip")) << true;
        QTest::newRow("archive and xml") << QVariant(QStringLiteral("flash.zip:flash_sub.xml")) << true;
        QTest::newRow("three parts") << QVariant(QStringLiteral("a:b:c")) << false;
        QTest::newRow("list, first malformed") << QVariant(QStringList{"a:b:c", "flash.zip"}) << false;
    }
    void flashFileValues()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, resolves);
        initialise();
        login(TYPED);
        // Item data is set afterwards, so the value can also be a list.
        selectFlashFileType(QString());
        auto* types = child<QComboBox>(m_tab.get(), "comboBoxFlashFileType");
        types->setItemData(0, value);
        // Not in the cache: the tab waits for a download of that URL.
        invoke("on_toolButton_reloadFlashFile_clicked");
        if (resolves) {
            // The URL comes from the selected server, not the build's host, with each colon logged
            // as " : ": "flash.zip:flash_sub.xml" gives ".../pellam-absp/b1/flash.zip :
            // flash_sub.xml".
            QVERIFY(m_log->has(DEBUG, QStringLiteral("flashfile: ") + m_server.url().toString()
                                          + QStringLiteral("artifactory/") + BUILD_FOLDER
                                          + value.toString().replace(QLatin1Char(':'), QStringLiteral(" : "))));
        } else {
            // A malformed value logs an error and never gets as far as a flash-file URL.
            QVERIFY(m_log->has(ERROR, QStringLiteral("ERROR invalid format of flashfile value in JSON file")));
            QVERIFY(m_log->texts(DEBUG).filter(QStringLiteral("flashfile: ")).isEmpty());
        }
    }

    void loginSearchesAndListsTheBuilds()
    {
        initialise();
        login(TYPED);
        QTRY_COMPARE_WITH_TIMEOUT(buildTexts().size(), 3, WAIT_MS);
        // Sorted by text, descending, below the placeholder; none chosen.
        QCOMPARE(buildTexts(), QStringList({"None selected (2 builds found)", "main-beta ", "main-alpha "}));
        QCOMPARE(child<QComboBox>(m_tab.get(), "comboBuilds")->currentIndex(), 0);
        QVERIFY(child<QComboBox>(m_tab.get(), "comboBuilds")->isEnabled());
        QVERIFY(child<QWidget>(m_tab.get(), "widgetBusy")->isHidden());
        QVERIFY(m_log->has(INFO, QStringLiteral("Artifactory search OK")));
    }

    void aSingleBuildIsChosenAndItsInformationCascades()
    {
        // A remembered board that no build has, and a variant pattern given in capitals.
        AppSettings::LatestArtifactoryBoard.store(QStringLiteral("missing"));
        AppSettings::setDefaultVariantSelection(QStringLiteral("USER*"));
        initialise();
        login(TYPED);
        QTRY_COMPARE_WITH_TIMEOUT(buildTexts().size(), 3, WAIT_MS);
        // The custom property replaces branch and build type.
        child<QLineEdit>(m_tab.get(), "lineEditCustomProp")->setText(QStringLiteral("42"));
        QVERIFY(!child<QComboBox>(m_tab.get(), "comboBoxBranch")->isEnabled());
        child<QComboBox>(m_tab.get(), "comboBoxBranch")->setCurrentIndex(0); // dev: the builder-name filter
        m_server.clearRequests();
        invoke("on_pushButtonSearch_clicked");
        // Two flash-file types appear once the one result has cascaded to board1's userdebug
        // variant.
        QTRY_COMPARE_WITH_TIMEOUT(child<QComboBox>(m_tab.get(), "comboBoxFlashFileType")->count(), 2, WAIT_MS);
        QCOMPARE(buildTexts(), QStringList({"None selected (1 build found)", "dev-gamma "}));
        const QList<SimRequest> searches = m_server.requests(QStringLiteral("/artifactory/api/search/prop"));
        QVERIFY(!searches.isEmpty());
        // The search asks for the custom property.
        QVERIFY2(searches.first().target.contains("build.number=42"), searches.first().target.constData());
        auto* boards = child<QComboBox>(m_tab.get(), "comboBoxHardwares");
        QCOMPARE(boards->count(), 2);
        // The unknown remembered board gives way to board1, which is then stored as the remembered
        // board.
        QCOMPARE(boards->currentText(), QStringLiteral("board1")); // the remembered one is unknown
        auto* variants = child<QComboBox>(m_tab.get(), "comboBoxBuildVariant");
        // USER* matches userdebug whatever the case; eng does not match.
        QCOMPARE(variants->currentText(), QStringLiteral("userdebug")); // USER* in any case
        auto* types = child<QComboBox>(m_tab.get(), "comboBoxFlashFileType");
        // Types are in name order: blank before fastboot.
        QCOMPARE(types->itemText(0), QStringLiteral("blank"));
        QCOMPARE(AppSettings::LatestArtifactoryBoard.load(), QStringLiteral("board1"));
        QVERIFY(m_log->has(DEBUG, QStringLiteral("URI of the selected build ") + m_server.url().toString()
                                      + QStringLiteral("artifactory/pellam-absp/d1/build_info.json")));
        // Not in the cache: normal weight.
        QCOMPARE(types->itemData(0, Qt::FontRole).value<QFont>().weight(), QFont::Normal);
        // Restores the default variant pattern for later tests.
        AppSettings::setDefaultVariantSelection(QStringLiteral("*"));

        // The placeholder empties the selection without a download.
        m_server.clearRequests();
        // The placeholder empties boards and types and hides the selection, and sends nothing to
        // the server.
        child<QComboBox>(m_tab.get(), "comboBuilds")->setCurrentIndex(0);
        QCOMPARE(types->count(), 0);
        QCOMPARE(boards->count(), 0);
        QVERIFY(child<QWidget>(m_tab.get(), "widgetBuildSelection")->isHidden());
        QVERIFY(m_server.requests().isEmpty());
    }

    void stoppingAQueuedSearchTidiesAtOnce()
    {
        initialise();
        login(TYPED);
        QTRY_COMPARE_WITH_TIMEOUT(buildTexts().size(), 3, WAIT_MS);
        stallSearches();
        m_server.clearRequests();
        // The first search is held by the stalled server; the second waits behind it.
        invoke("on_pushButtonSearch_clicked"); // runs, held by the server
        QTRY_VERIFY_WITH_TIMEOUT(!m_server.requests(QStringLiteral("/artifactory/api/search/prop")).isEmpty(), WAIT_MS);
        invoke("on_pushButtonSearch_clicked"); // queued behind it
        QVERIFY(child<QPushButton>(m_tab.get(), "pushButtonStopSearch")->isVisible());
        child<QPushButton>(m_tab.get(), "pushButtonStopSearch")->click();
        // Stop resets the list and the widgets at once, without waiting for the held request.
        QCOMPARE(buildTexts(), QStringList({"None selected (0 build found)"}));
        QVERIFY(child<QWidget>(m_tab.get(), "widgetBusy")->isHidden());
        QVERIFY(!child<QComboBox>(m_tab.get(), "comboBuilds")->isEnabled());
        QVERIFY(child<QWidget>(m_tab.get(), "widgetSearch")->isEnabled());
        // Unheld again, so the next search gets its answer.
        m_server.repository().clearBehaviors();
        // A new search after the stop fills the list again.
        invoke("on_pushButtonSearch_clicked");
        QTRY_COMPARE_WITH_TIMEOUT(buildTexts().size(), 3, WAIT_MS);
    }

    void aNewSearchReplacesTheRunningOne()
    {
        initialise();
        login(TYPED);
        QTRY_COMPARE_WITH_TIMEOUT(buildTexts().size(), 3, WAIT_MS);
        SimBehavior stall;
        stall.stallBeforeMs = 120000;
        // Only the first search is held; later ones answer at once.
        stall.times = 1;
        m_server.repository().setBehavior(QStringLiteral("/artifactory/api/search/prop"), stall);
        m_server.clearRequests();
        child<QComboBox>(m_tab.get(), "comboBoxBranch")->setCurrentIndex(0); // dev
        invoke("on_pushButtonSearch_clicked");
        QTRY_VERIFY_WITH_TIMEOUT(!m_server.requests(QStringLiteral("/artifactory/api/search/prop")).isEmpty(), WAIT_MS);
        child<QComboBox>(m_tab.get(), "comboBoxBranch")->setCurrentIndex(1); // main
        invoke("on_pushButtonSearch_clicked");
        QTRY_COMPARE_WITH_TIMEOUT(buildTexts().size(), 3, WAIT_MS);
        // The held dev search does not overwrite the new one: the main builds are listed.
        QCOMPARE(buildTexts().at(1), QStringLiteral("main-beta "));
    }

    void aCachedFlashFileIsMarkedAndTheDownloadAsks()
    {
        initialise();
        login(TYPED);
        QTRY_COMPARE_WITH_TIMEOUT(buildTexts().size(), 3, WAIT_MS);
        // m1's fastboot archive x.zip is published and also placed at its cache path.
        const QString cached = [this] {
            const QString archive = m_files.writeZip(QStringLiteral("x.zip"), {{QStringLiteral("flash.xml"), LocalFlashFiles::xml()}});
            QFile file(archive);
            const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            m_server.repository().addFile(QStringLiteral("pellam-absp/m1/x.zip"), bytes);
            QString localPath;
            m_client->isInCache(m_server.url(QStringLiteral("/artifactory/pellam-absp/m1/x.zip")).toString(), &localPath);
            QDir().mkpath(QFileInfo(localPath).absolutePath());
            writeTestFile(localPath, bytes);
            return localPath;
        }();
        auto* builds = child<QComboBox>(m_tab.get(), "comboBuilds");
        builds->setCurrentIndex(builds->findText(QStringLiteral("main-alpha ")));
        auto* variants = child<QComboBox>(m_tab.get(), "comboBoxBuildVariant");
        // board1 has two variants, eng and userdebug.
        QTRY_COMPARE_WITH_TIMEOUT(variants->count(), 2, WAIT_MS);
        variants->setCurrentIndex(variants->findText(QStringLiteral("userdebug")));
        auto* types = child<QComboBox>(m_tab.get(), "comboBoxFlashFileType");
        const int fastboot = types->findText(QStringLiteral("fastboot"));
        types->setCurrentIndex(fastboot);
        // Up to date in the cache: bold, and used at once.
        QTRY_VERIFY_WITH_TIMEOUT(m_tab->getFlashFile() && m_tab->getFlashFile()->isValid(), WAIT_MS);
        // The cached, up-to-date type is bold; the blank type, not cached, keeps normal weight.
        QCOMPARE(types->itemData(fastboot, Qt::FontRole).value<QFont>().weight(), QFont::Bold);
        QCOMPARE(types->itemData(types->findText(QStringLiteral("blank")), Qt::FontRole).value<QFont>().weight(),
                 QFont::Normal);

        // Download asks about the cached copy; No keeps it.
        ScriptedInteraction user;
        // No keeps the cached copy, which is loaded again.
        user.clickButton(QMessageBox::No);
        QSignalSpy changed(m_tab.get(), &ArtifactoryWidget::flashFileChanged);
        child<QPushButton>(m_tab.get(), "pushButtonDownload")->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_tab->getFlashFile() && m_tab->getFlashFile()->isValid(), WAIT_MS);
        QCOMPARE(user.questions().size(), 1);
        QCOMPARE(user.questions().first().text,
                 QStringLiteral("Build ") + m_server.url(QStringLiteral("/artifactory/pellam-absp/m1/x.zip")).toString()
                     + QStringLiteral(" is <b>up to date</b>.\n\nDownload build again?"));
        // The question has three buttons.
        QCOMPARE(user.questions().first().buttons.size(), 3);
        QVERIFY(!changed.isEmpty());
        // The archive path without ".zip" is the unpack folder: ".../x.zip" is unpacked into
        // ".../x".
        QVERIFY(QFileInfo(m_tab->getFlashFileName()).absolutePath() == cached.chopped(4));
    }

    void placeholderTexts_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "None selected (0 build found)";
        QTest::newRow("1") << 1 << "None selected (1 build found)";
        QTest::newRow("2") << 2 << "None selected (2 builds found)";
        // The count uses the default locale's grouping; en_US gives "1,234". The default is set
        // back to C at the end.
        QTest::newRow("1234") << 1234 << "None selected (1,234 builds found)";
    }
    void placeholderTexts()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        initialise();
        Artifactory::BuildsList builds;
        const QVariantMap build{{QStringLiteral("downloadUri"),
                                 m_server.url(QStringLiteral("/artifactory/pellam-absp/m1/build_info.json")).toString()}};
        for (int i = 0; i < count; ++i)
            builds << Artifactory::Build{QStringLiteral("b%1").arg(i, 5, 10, QLatin1Char('0')), build, -1};
        // An answer to the search the tab is waiting for.
        auto* builds_combo = child<QComboBox>(m_tab.get(), "comboBuilds");
        // A search result delivered directly, with no search object.
        QVERIFY(QMetaObject::invokeMethod(m_tab.get(), "onSearchDone", Q_ARG(const Artifactory::Search*, nullptr),
                                          Q_ARG(Artifactory::BuildsList, builds), Q_ARG(bool, true),
                                          Q_ARG(bool, false), Q_ARG(quint64, 0)));
        QCOMPARE(builds_combo->itemText(0), text);
        QLocale::setDefault(QLocale::c());
    }

    // brannox hides the tab's button; the window's switch still shows it,
    // and a downloaded archive becomes the window's flash file.
    void theWindowOffersTheDownloadedFlashFile()
    {
        // Created before the window, so any dialog the window shows is scripted or counted.
        ScriptedInteraction user;
        MainWindow window;
        window.show();
        // The tab must be visible in the window once switched to.
        window.switchToArtifactory();
        auto* tab = window.findChild<ArtifactoryWidget*>(QStringLiteral("widgetArtifactory"));
        QVERIFY(tab);
        QVERIFY(tab->isVisible());
        const QByteArray zip = [this] {
            QFile file(m_files.writeZip(QStringLiteral("x.zip"), {{QStringLiteral("flash.xml"), LocalFlashFiles::xml()}}));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        QVERIFY(!zip.isEmpty());
        m_server.repository().addFile(QStringLiteral("pellam-absp/m2/x.zip"), zip);
        AppSettings::LatestArtifactoryBranch.store(QStringLiteral("main"));
        answerLogin(user, USER, TYPED);
        // Initialisation through the window, answered by the scripted login.
        window.initArtifactoryTab();
        QTRY_COMPARE_WITH_TIMEOUT(child<QPushButton>(tab, "pushButton_login")->text(), QStringLiteral("Login"), WAIT_MS);
        child<QLineEdit>(tab, "lineEditUser")->setText(USER);
        child<QLineEdit>(tab, "lineEditPassword")->setText(TYPED);
        child<QPushButton>(tab, "pushButton_login")->click();
        auto* builds = child<QComboBox>(tab, "comboBuilds");
        QTRY_COMPARE_WITH_TIMEOUT(builds->count(), 3, WAIT_MS);
        builds->setCurrentIndex(builds->findText(QStringLiteral("main-beta ")));
        auto* variants = child<QComboBox>(tab, "comboBoxBuildVariant");
        QTRY_COMPARE_WITH_TIMEOUT(variants->count(), 2, WAIT_MS);
        variants->setCurrentIndex(variants->findText(QStringLiteral("userdebug")));
        auto* types = child<QComboBox>(tab, "comboBoxFlashFileType");
        QCOMPARE(types->count(), 2);
        types->setCurrentIndex(types->findText(QStringLiteral("fastboot")));
        // A flash file object exists but stays invalid until the download ends.
        QVERIFY(tab->getFlashFile()); // empty until the download ends
        QVERIFY(!tab->getFlashFile()->isValid());
        child<QPushButton>(tab, "pushButtonDownload")->click();
        QTRY_VERIFY_WITH_TIMEOUT(tab->getFlashFile() && tab->getFlashFile()->isValid(), WAIT_MS);
        // Once loaded, the window shows its flash panel and the loaded file's path.
        QCOMPARE(window.currentPanel(), FlashTab::of(tab));
        QTRY_VERIFY_WITH_TIMEOUT(window.form()->labelFlashFileLoaded->text().endsWith(QStringLiteral("/x/flash.xml")), WAIT_MS);
        QCOMPARE(tab->getFlashFile()->getDescription(),
                 QStringLiteral("main-beta \nboard1 - userdebug - fastboot"));
        // Every scripted answer was used.
        QCOMPARE(user.unanswered(), 0);
        QVERIFY(!saveScreenshot(&window, screenshotName(QStringLiteral("repository-tab"))).isEmpty());
        // The download window is shot only on a real display, after its rows or widgets exist.
        if (onRealDisplay()) {
            tab->downloadDialog()->show();
            QTRY_VERIFY_WITH_TIMEOUT(!tab->downloadDialog()->rowsOf(1).isEmpty()
                                         || tab->downloadDialog()->findChildren<QWidget*>().size() > 20,
                                     WAIT_MS);
            QVERIFY(!saveScreenshot(tab->downloadDialog(), QStringLiteral("repository-download-window")).isEmpty());
            tab->downloadDialog()->hide();
        }
        QVERIFY(window.close());
    }

    void progressAndDetailsLink()
    {
        initialise();
        auto* label = child<QLabel>(m_tab.get(), "labelDownload");
        auto* bar = child<QProgressBar>(m_tab.get(), "progressBarDownload");
        // 1 of 3 files done leaves "Downloading 2 files".
        m_tab->do_updateProgressBar(1, 4, 1, 3);
        QVERIFY(label->text().contains(QStringLiteral("<div id=\"status\">Downloading 2 files</div>")));
        QVERIFY(!bar->isHidden());
        // Byte counts beyond int range: the bar's maximum is the largest int and the value keeps
        // the ratio, 1 GiB of 4 GiB giving a quarter.
        m_tab->do_updateProgressBar(quint64(1) << 30, quint64(4) << 30, 1, 2);
        QCOMPARE(bar->maximum(), 2147483647);
        QCOMPARE(bar->value(), 2147483647 / 4);
        // All files done hides the bar.
        m_tab->do_updateProgressBar(4, 4, 3, 3);
        QVERIFY(bar->isHidden());
        // The details link opens the download window and turns into a hide link.
        QVERIFY(QMetaObject::invokeMethod(m_tab.get(), "onLinkActivated",
                                          Q_ARG(QString, QStringLiteral("show_download_details"))));
        QVERIFY(m_tab->downloadDialog()->isVisible());
        QVERIFY(label->text().contains(
            QStringLiteral("<div id=\"details\"><a href=\"hide_download_details\">Hide download details...</a></div>")));
        // An action with a trailing space is sent; the hide that follows must still close the
        // window and bring back the show link.
        QVERIFY(QMetaObject::invokeMethod(m_tab.get(), "onLinkActivated",
                                          Q_ARG(QString, QStringLiteral("show_download_details "))));
        QVERIFY(QMetaObject::invokeMethod(m_tab.get(), "onLinkActivated",
                                          Q_ARG(QString, QStringLiteral("hide_download_details"))));
        QVERIFY(!m_tab->downloadDialog()->isVisible());
        QVERIFY(label->text().contains(QStringLiteral("show_download_details\">Show download details...")));
    }
};

BNX_GUI_TEST_MAIN(TestArtifactoryWidget)
#include "tst_artifactorywidget.moc"
