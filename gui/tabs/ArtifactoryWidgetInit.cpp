// The repository tab's start: the remote configuration, its lists and the
// download servers. A server that wants a login for the configuration asks
// for one through the credentials dialog; when it is refused or dismissed,
// the login button loads the configuration again with the typed login.

#include "AppSettings.h"
#include "Artifactory.h"
#include "ArtifactoryWidget.h"
#include "DownloadDialog.h"
#include "MessageHandler.h"
#include "PlainToolTip.h"
#include "UserInteraction.h"
#include "ui_ArtifactoryWidget.h"

#include <QCoreApplication>
#include <QScopedValueRollback>

namespace {

const QString INIT_FAILED_TEXT = QStringLiteral("Login (Artifactory client initialization failed)");
const QString INIT_FAILED_TIP = QStringLiteral("Restart Brannox to retry the Artifactory client initialization");
const QString LOGIN_RETRY_TEXT = QStringLiteral("Login (the Artifactory server requires a login)");
const QString LOGIN_RETRY_TIP =
    QStringLiteral("The Artifactory server gives its configuration to known users only: "
                   "log in to retry the Artifactory client initialization");

} // namespace

bool ArtifactoryWidget::init()
{
    setCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();
    Artifactory* client = Artifactory::instance();
    const QString user = client->getUserName();
    if (!user.isEmpty()) {
        ui->lineEditUser->setText(user);
        ui->lineEditPassword->setText(KEPT_PASSWORD_MARKER);
        ui->lineEditPassword->setFocus();
        ui->lineEditPassword->selectAll();
    } else {
        ui->lineEditUser->setFocus();
    }
    ui->checkBoxRememberCredentials->setChecked(AppSettings::ArtifactoryRememberCredentials);
    // A login asked for while the configuration loads is kept only as the
    // box says, as a login from the panel is.
    client->setRememberCredentials(ui->checkBoxRememberCredentials->isChecked());
    ui->widgetLogin->show();
    ui->widgetBrowser->hide();
    // Blocking-queued: the download thread waits for the answer while this
    // thread serves the dialog (the configuration's download waits in a
    // local event loop meanwhile).
    connect(client, &Artifactory::authentificationFailed, this, &ArtifactoryWidget::onAuthentificationFailed,
            Qt::ConnectionType(Qt::BlockingQueuedConnection | Qt::UniqueConnection));
    loadConfiguration();
    m_bInitialized = true;
    return true;
}

void ArtifactoryWidget::loadConfiguration()
{
    Artifactory* client = Artifactory::instance();
    logLine(INFO, QStringLiteral("Loading Artifactory configuration ..."));
    ui->pushButton_login->setEnabled(false);
    ui->lineEditPassword->blockSignals(true);
    ui->lineEditUser->blockSignals(true);
    ui->comboBox_donwloadServers->setEnabled(false);
    ui->pushButton_login->setText(QStringLiteral("Login (Artifactory client not yet initialized)"));
    connect(client, &Artifactory::downloadServerSelected, this, &ArtifactoryWidget::do_downloadServerSelected,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    m_bConfigNeedsLogin = false;
    m_bCredentialsGiven = false;
    bool loaded = false;
    {
        const QScopedValueRollback<bool> loading(m_bLoadingConfig, true);
        loaded = loadArtifactoryConfig();
    }
    if (loaded) {
        attachDownloads();
        return; // the wait cursor stays until the server is selected
    }
    // The selection answer that may still come must not enable the login.
    disconnect(client, &Artifactory::downloadServerSelected, this, &ArtifactoryWidget::do_downloadServerSelected);
    m_bLoginWhenReady = false;
    unsetCursor();
    if (client->getLastError() == Artifactory::AuthenticationRequired) {
        offerLoginRetry();
        return;
    }
    ui->pushButton_login->setText(INIT_FAILED_TEXT);
    ui->pushButton_login->setToolTip(INIT_FAILED_TIP);
    logLine(ERROR, QStringLiteral("Failed to initialize artifactory client, restart Brannox if you want to "
                                  "restart the initialization"));
}

void ArtifactoryWidget::attachDownloads()
{
    if (m_bDownloadsAttached)
        return;
    m_bDownloadsAttached = true;
    m_pkDownloadDialog->setDownloadManager(Artifactory::instance()->downloads());
    connectDownloadManager();
}

// The server refused the configuration without a valid login (none given,
// the question dismissed, or the answers refused): the login panel takes
// one and the login button loads the configuration again.
void ArtifactoryWidget::offerLoginRetry()
{
    m_bConfigNeedsLogin = true;
    setAuthenticationUI(true);
    ui->lineEditPassword->blockSignals(false);
    ui->lineEditUser->blockSignals(false);
    ui->pushButton_login->setText(LOGIN_RETRY_TEXT);
    ui->pushButton_login->setToolTip(LOGIN_RETRY_TIP);
    ui->pushButton_login->setEnabled(true);
    (ui->lineEditUser->text().isEmpty() ? ui->lineEditUser : ui->lineEditPassword)->setFocus();
    logLine(ERROR, QStringLiteral("Failed to initialize artifactory client, the server requires a valid login: "
                                  "log in to retry the initialization"));
    if (m_bCredentialsGiven)
        UserInteraction::critical(this, authenticationTitle(), QStringLiteral("Invalid user/password"));
}

// The login button while the configuration waits for a login: the typed
// login goes to the client, the configuration is loaded again, and the
// login itself follows once the download server is chosen.
void ArtifactoryWidget::retryWithLogin()
{
    ui->pushButton_login->setEnabled(false);
    setCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();
    const QString password = takeLoginFields();
    Artifactory::instance()->setPlainPassword(password == KEPT_PASSWORD_MARKER ? QString() : password);
    m_bLoginWhenReady = true;
    loadConfiguration();
}

bool ArtifactoryWidget::loadArtifactoryConfig()
{
    logLine(INFO, QStringLiteral("Loading artifactory configuration from %1").arg(AppSettings::remoteConfigAddress.load()));
    Artifactory* client = Artifactory::instance();
    const Artifactory::RemoteConfig config = client->loadRemoteConfiguration(true);
    if (config.flashInfoProperty.isEmpty()) {
        logLine(ERROR, QStringLiteral("Artifactory initialization failed, cannot load the remote config file"));
        return false;
    }
    {
        const QSignalBlocker blocker(ui->comboBox_donwloadServers);
        ui->comboBox_donwloadServers->clear();
        if (!config.downloadServers.isEmpty())
            client->setDownloadServer(config.downloadServers.first().url);
        for (const Artifactory::Server& server : config.downloadServers) {
            QVariantMap entry{{QStringLiteral("name"), server.name}, {QStringLiteral("url"), server.url}};
            if (server.limit != 0)
                entry.insert(QStringLiteral("limit"), int(server.limit));
            ui->comboBox_donwloadServers->addItem(server.name, entry);
        }
    }
    const QSignalBlocker branchBlocker(ui->comboBoxBranch);
    const QSignalBlocker typeBlocker(ui->comboBoxBuildType);
    const QSignalBlocker propBlocker(ui->lineEditCustomProp);
    auto fill = [](QComboBox* combo, const QMap<QString, QVariant>& entries, const QString& remembered) {
        combo->clear();
        for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
            combo->addItem(it.key(), it.value());
        const int index = combo->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (entries.contains(remembered) && index >= 0)
            combo->setCurrentIndex(index);
        return index;
    };
    fill(ui->comboBoxBranch, config.branches, AppSettings::LatestArtifactoryBranch.load());
    const int type = fill(ui->comboBoxBuildType, config.buildTypes, AppSettings::LatestArtifactoryBuildType.load());
    for (int i = 0; i < ui->comboBoxBuildType->count(); ++i) {
        // The description comes from the server.
        ui->comboBoxBuildType->setItemData(
            i, plainToolTip(ui->comboBoxBuildType->itemData(i).toMap().value(QStringLiteral("description")).toString()),
            Qt::ToolTipRole);
    }
    if (type >= 0 && config.buildTypes.contains(AppSettings::LatestArtifactoryBuildType.load()))
        ui->comboBoxBuildType->setToolTip(ui->comboBoxBuildType->itemData(type, Qt::ToolTipRole).toString());
    fill(ui->comboBoxCustomProp, config.customProperties, AppSettings::LatestArtifactoryCustomProp.load());
    if (!ui->lineEditCustomProp->text().isEmpty()) {
        ui->comboBoxBuildType->setEnabled(false);
        ui->comboBoxBranch->setEnabled(false);
    }
    QCoreApplication::processEvents();
    return true;
}

void ArtifactoryWidget::do_downloadServerSelected(QString url)
{
    const bool loginNow = m_bLoginWhenReady;
    m_bLoginWhenReady = false;
    if (!url.isEmpty()) {
        ui->pushButton_login->setEnabled(true);
        ui->pushButton_login->setText(QStringLiteral("Login"));
        for (int i = 0; i < ui->comboBox_donwloadServers->count(); ++i) {
            if (ui->comboBox_donwloadServers->itemData(i).toMap().value(QStringLiteral("url")).toString() == url) {
                ui->comboBox_donwloadServers->setCurrentIndex(i);
                break;
            }
        }
        ui->lineEditPassword->blockSignals(false);
        ui->lineEditUser->blockSignals(false);
        ui->comboBox_donwloadServers->setEnabled(true);
        logLine(INFO, QStringLiteral("Artifactory client initialized successfully"));
    } else {
        ui->pushButton_login->setText(INIT_FAILED_TEXT);
        ui->pushButton_login->setToolTip(INIT_FAILED_TIP);
        logLine(ERROR, QStringLiteral("Failed to initialize artifactory server connection, restart Brannox if you "
                                      "want to restart the initialization"));
    }
    unsetCursor();
    if (loginNow && !url.isEmpty())
        on_pushButton_login_clicked();
}

void ArtifactoryWidget::on_comboBox_donwloadServers_currentIndexChanged(int index)
{
    const QString name = ui->comboBox_donwloadServers->itemData(index).toMap().value(QStringLiteral("name")).toString();
    ui->pushButton_login->setToolTip(QStringLiteral("Server: ") + name);
}
