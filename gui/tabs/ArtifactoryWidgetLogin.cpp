// The repository tab's road to a login: the remote configuration, the
// download servers, the login and logout, and the credentials questions.

#include "AppSettings.h"
#include "Artifactory.h"
#include "ArtifactoryWidget.h"
#include "DownloadDialog.h"
#include "MessageHandler.h"
#include "PlainToolTip.h"
#include "UserInteraction.h"
#include "Utils.h"
#include "ui_ArtifactoryWidget.h"
#include "ui_LoginDialog.h"

#include <QCoreApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>

// Three lower-case words, 22 characters: no one types it as a password.
const QString ArtifactoryWidget::KEPT_PASSWORD_MARKER = QStringLiteral("use the kept passwords");

namespace {

const QString INIT_FAILED_TEXT = QStringLiteral("Login (Artifactory client initialization failed)");
const QString INIT_FAILED_TIP = QStringLiteral("Restart Brannox to retry the Artifactory client initialization");

QString authenticationTitle()
{
    return QCoreApplication::applicationName() + QStringLiteral(" - Artifactory authentication");
}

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
    ui->widgetLogin->show();
    ui->widgetBrowser->hide();
    logLine(INFO, QStringLiteral("Loading Artifactory configuration ..."));
    ui->pushButton_login->setEnabled(false);
    ui->lineEditPassword->blockSignals(true);
    ui->lineEditUser->blockSignals(true);
    ui->comboBox_donwloadServers->setEnabled(false);
    ui->pushButton_login->setText(QStringLiteral("Login (Artifactory client not yet initialized)"));
    connect(client, &Artifactory::downloadServerSelected, this, &ArtifactoryWidget::do_downloadServerSelected,
            Qt::QueuedConnection);
    connect(client, &Artifactory::authentificationFailed, this, &ArtifactoryWidget::onAuthentificationFailed,
            Qt::BlockingQueuedConnection);
    if (loadArtifactoryConfig()) {
        m_pkDownloadDialog->setDownloadManager(client->downloads());
        connectDownloadManager();
    } else {
        // The selection answer that may still come must not enable the login.
        disconnect(client, &Artifactory::downloadServerSelected, this, &ArtifactoryWidget::do_downloadServerSelected);
        ui->pushButton_login->setText(INIT_FAILED_TEXT);
        ui->pushButton_login->setToolTip(INIT_FAILED_TIP);
        logLine(ERROR, QStringLiteral("Failed to initialize artifactory client, restart Brannox if you want to "
                                      "restart the initialization"));
        unsetCursor();
    }
    m_bInitialized = true;
    return true;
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
}

void ArtifactoryWidget::on_comboBox_donwloadServers_currentIndexChanged(int index)
{
    const QString name = ui->comboBox_donwloadServers->itemData(index).toMap().value(QStringLiteral("name")).toString();
    ui->pushButton_login->setToolTip(QStringLiteral("Server: ") + name);
}

void ArtifactoryWidget::setAuthenticationUI(bool showLogin)
{
    if (showLogin) {
        ui->lineEditPassword->clear();
        ui->lineEditUser->setText(Artifactory::instance()->getUserName());
    }
    ui->widgetLogin->setVisible(showLogin);
    ui->widgetBrowser->setVisible(!showLogin);
    ui->pushButton_login->setDefault(showLogin);
    ui->pushButtonDownload->setDefault(!showLogin);
}

QString ArtifactoryWidget::addressText(const QString& url)
{
    const QList<QHostAddress> addresses = Utils::resolveHost(QUrl(url).host());
    return addresses.isEmpty() ? QStringLiteral("unknown address") : addresses.first().toString();
}

QString ArtifactoryWidget::loginStateText(const QUrl& server, const QString& user)
{
    // Host and user name come from outside: escaped in the rich text.
    return QStringLiteral("<html><body><div id=\"state\"><img src=\":/icons/icons/") + server.scheme().toHtmlEscaped()
           + QStringLiteral(".png\" />&nbsp;") + server.host().toHtmlEscaped()
           + QStringLiteral("</div><div id=\"logout\"><a href=\"logout\">&nbsp;Logout&nbsp;(") + user.toHtmlEscaped()
           + QStringLiteral(")</a></div></body></html>");
}

void ArtifactoryWidget::on_pushButton_login_clicked()
{
    ui->pushButton_login->setEnabled(false);
    setCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();
    Artifactory* client = Artifactory::instance();
    const bool remember = ui->checkBoxRememberCredentials->isChecked();
    AppSettings::setArtifactoryRememberCredentials(remember);
    const QVariantMap server = ui->comboBox_donwloadServers->currentData().toMap();
    client->setDownloadServer(server.value(QStringLiteral("url")).toString());
    client->setRememberCredentials(remember);
    const QString user = ui->lineEditUser->text();
    const QString password = ui->lineEditPassword->text();
    if (user != client->getUserName()) {
        client->setUserName(user);
        client->clearCredentials();
    }
    DownloadManager::DownloadStatus status;
    if (password == KEPT_PASSWORD_MARKER) {
        client->setPlainPassword(QString());
        status = client->checkUserAuthentication(user, true);
    } else {
        client->setPlainPassword(password);
        status = client->checkPasswordAuthentication(user, password, true);
    }
    if (status == DownloadManager::Succeeded) {
        client->saveCredentials();
        unsetCursor();
        setAuthenticationUI(false);
        startSearchAfterLogin();
        QCoreApplication::processEvents();
        const QUrl url(client->getDownloadServerUrl());
        const QString shown = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery
                                           | QUrl::RemoveFragment)
                                  .toString();
        logLine(INFO, QStringLiteral("Artifactory login success (server ") + shown + QStringLiteral(" @ ")
                          + addressText(url.toString()) + QLatin1Char(')'));
        client->setServerDownloadLimit(quint8(server.value(QStringLiteral("limit"), 0).toUInt()));
        ui->labelLoginState->setText(loginStateText(url, client->getUserName()));
    } else {
        unsetCursor();
        setAuthenticationUI(true);
        QCoreApplication::processEvents();
        UserInteraction::critical(this, authenticationTitle(),
                                  status == DownloadManager::DownloadStatus(204)
                                      ? QStringLiteral("Invalid user/password")
                                      : QStringLiteral("Server connection failed"));
    }
    ui->pushButton_login->setEnabled(true);
}

void ArtifactoryWidget::onLogout()
{
    DownloadManager* downloads = Artifactory::instance()->downloads();
    if (downloads->getActiveDownloadCount() > 0) {
        const auto answer = UserInteraction::question(
            this, QCoreApplication::applicationName(),
            QStringLiteral("Downloads must be aborted before logout.\nLogout and cancel download anyway ?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        endDownloads();
    }
    downloads->releaseCompletedDownloads();
    m_pkDownloadDialog->hide();
    ui->lineEditPassword->clear();
    Artifactory::instance()->clearCredentials();
    ui->lineEditUser->setText(Artifactory::instance()->getUserName());
    QCoreApplication::processEvents();
    setAuthenticationUI(true);
    logLine(INFO, QStringLiteral("Artifactory disconnected"));
}

void ArtifactoryWidget::onAuthentificationFailed(DownloadItemPtr item, QString* p_sUserName, QString* p_sPassword,
                                                 bool* p_bFail)
{
    if (!item)
        return;
    if (m_bEndingDownloads) {
        *p_bFail = true;
        return;
    }
    QDialog dialog;
    Ui_LoginDialog form;
    form.setupUi(&dialog);
    dialog.setWindowTitle(QCoreApplication::applicationName());
    form.m_pkUser->setText(*p_sUserName);
    form.m_pkPassword->setText(*p_sPassword);
    form.m_pkMessage->setText(QStringLiteral("Authentication failed on ") + item->getSource().host());
    if (!p_sUserName->isEmpty())
        form.m_pkPassword->setFocus();
    else
        form.m_pkUser->setFocus();
    const bool accepted = UserInteraction::current().exec(dialog) == QDialog::Accepted;
    *p_bFail = !accepted;
    *p_sUserName = form.m_pkUser->text();
    *p_sPassword = form.m_pkPassword->text();
    if (accepted)
        Artifactory::instance()->setPlainPassword(form.m_pkPassword->text());
}

void ArtifactoryWidget::onAuthenticationError()
{
    QMessageBox box(QMessageBox::Critical, authenticationTitle(), QStringLiteral("Invalid user/password"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("Go to login"));
    box.setEscapeButton(QMessageBox::Cancel);
    UserInteraction::current().exec(box);
    if (box.clickedButton() != box.button(QMessageBox::Ok))
        return;
    setAuthenticationUI(true);
    ui->lineEditUser->setText(Artifactory::instance()->getUserName());
    ui->lineEditPassword->clear();
    ui->pushButton_login->setEnabled(true);
}
