// The repository tab's login and logout, and the credentials questions.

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

// Title shared by the failed-login box and the invalid-credentials box below.
QString ArtifactoryWidget::authenticationTitle()
{
    return QCoreApplication::applicationName() + QStringLiteral(" - Artifactory authentication");
}

// Switches between the login panel and the browser. Only when the login panel is shown does it
// clear the password and refill the user name from the client. The default button follows the
// visible panel, so Enter logs in on one panel and downloads on the other.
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

// Resolves the URL's host and returns the first address as text, or "unknown address" when
// resolution yields nothing.
QString ArtifactoryWidget::addressText(const QString& url)
{
    const QList<QHostAddress> addresses = Utils::resolveHost(QUrl(url).host());
    return addresses.isEmpty() ? QStringLiteral("unknown address") : addresses.first().toString();
}

// The icon path is built from the scheme name: "https" gives ":/icons/icons/https.png". The host
// and user name follow, the user name inside a link whose href is "logout".
QString ArtifactoryWidget::loginStateText(const QUrl& server, const QString& user)
{
    // Host and user name come from outside: escaped in the rich text.
    return QStringLiteral("<html><body><div id=\"state\"><img src=\":/icons/icons/") + server.scheme().toHtmlEscaped()
           + QStringLiteral(".png\" />&nbsp;") + server.host().toHtmlEscaped()
           + QStringLiteral("</div><div id=\"logout\"><a href=\"logout\">&nbsp;Logout&nbsp;(") + user.toHtmlEscaped()
           + QStringLiteral(")</a></div></body></html>");
}

// What the login panel says, given to the client: the remember choice and
// the user name (another user's kept passwords are forgotten). Returns the
// password field's text.
QString ArtifactoryWidget::takeLoginFields()
{
    Artifactory* client = Artifactory::instance();
    const bool remember = ui->checkBoxRememberCredentials->isChecked();
    // The choice goes both to the settings and to the client.
    AppSettings::setArtifactoryRememberCredentials(remember);
    client->setRememberCredentials(remember);
    // The name is adopted before the password is read, so a changed user name has already cleared
    // the previous user's credentials.
    adoptUserName(ui->lineEditUser->text());
    return ui->lineEditPassword->text();
}

// Sets the client's user only when the name differs. A new name also clears the kept credentials,
// so one user's passwords are not tried for another. The same name changes nothing.
void ArtifactoryWidget::adoptUserName(const QString& user)
{
    Artifactory* client = Artifactory::instance();
    if (user == client->getUserName())
        return;
    client->setUserName(user);
    client->clearCredentials();
}

// Logs in with the panel's server, user and password. It takes the server from the combo's "url"
// entry and checks the credentials. On success it switches to the browser and starts a search; on
// failure it reopens the login panel with an error box.
void ArtifactoryWidget::on_pushButton_login_clicked()
{
    // When m_bConfigNeedsLogin is set, the button hands over to retryWithLogin and none of the
    // steps below run.
    if (m_bConfigNeedsLogin) {
        retryWithLogin();
        return;
    }
    // The button is disabled and the wait cursor set, and events are processed so both appear
    // before the blocking check. The button is re-enabled at the end after either outcome.
    ui->pushButton_login->setEnabled(false);
    setCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();
    Artifactory* client = Artifactory::instance();
    const QVariantMap server = ui->comboBox_donwloadServers->currentData().toMap();
    client->setDownloadServer(server.value(QStringLiteral("url")).toString());
    const QString user = ui->lineEditUser->text();
    // The user was read before this call; takeLoginFields does not change the field, only the
    // client's state.
    const QString password = takeLoginFields();
    DownloadManager::DownloadStatus status;
    // The marker in the password field means the kept credentials are checked. The plain password
    // is emptied so the marker text is never used as a password.
    if (password == KEPT_PASSWORD_MARKER) {
        client->setPlainPassword(QString());
        status = client->checkUserAuthentication(user, true);
    } else {
        client->setPlainPassword(password);
        status = client->checkPasswordAuthentication(user, password, true);
    }
    if (status == DownloadManager::Succeeded) {
        // Credentials are saved here only after a successful check.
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
        // A server entry without "limit" gives 0.
        client->setServerDownloadLimit(quint8(server.value(QStringLiteral("limit"), 0).toUInt()));
        ui->labelLoginState->setText(loginStateText(url, client->getUserName()));
    } else {
        unsetCursor();
        setAuthenticationUI(true);
        QCoreApplication::processEvents();
        // A status equal to 204 gets the credentials message; any other failure is reported as a
        // connection failure.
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
    // With downloads running, logout needs an explicit Yes; No is the default, and any other
    // answer returns with everything kept.
    if (downloads->getActiveDownloadCount() > 0) {
        const auto answer = UserInteraction::question(
            this, QCoreApplication::applicationName(),
            QStringLiteral("Downloads must be aborted before logout.\nLogout and cancel download anyway ?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        endDownloads();
    }
    // Completed downloads are released and the download dialog hidden before the credentials are
    // cleared.
    downloads->releaseCompletedDownloads();
    m_pkDownloadDialog->hide();
    ui->lineEditPassword->clear();
    Artifactory::instance()->clearCredentials();
    // Refilled after clearing, so the field shows whatever name the client still holds.
    ui->lineEditUser->setText(Artifactory::instance()->getUserName());
    QCoreApplication::processEvents();
    setAuthenticationUI(true);
    logLine(INFO, QStringLiteral("Artifactory disconnected"));
}

// Answers a refused download by asking for a user and password, returned through the pointers;
// p_bFail tells the caller to give up. A null item returns with every output untouched.
void ArtifactoryWidget::onAuthentificationFailed(DownloadItemPtr item, QString* p_sUserName, QString* p_sPassword,
                                                 bool* p_bFail)
{
    if (!item)
        return;
    // While m_bEndingDownloads is set, the request fails at once with no dialog.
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
    // A known user name puts the cursor in the password field, otherwise in the user field.
    if (!p_sUserName->isEmpty())
        form.m_pkPassword->setFocus();
    else
        form.m_pkUser->setFocus();
    // All three outputs are written even when the dialog is cancelled, so the caller gets the
    // edited texts either way.
    const bool accepted = UserInteraction::current().exec(dialog) == QDialog::Accepted;
    *p_bFail = !accepted;
    *p_sUserName = form.m_pkUser->text();
    *p_sPassword = form.m_pkPassword->text();
    // Only while m_bLoadingConfig is set, it records whether the dialog was accepted.
    if (m_bLoadingConfig)
        m_bCredentialsGiven = accepted;
    if (!accepted)
        return;
    // The answer is the client's login from now on: a later refusal asks
    // about this user, and the login panel shows it.
    adoptUserName(*p_sUserName);
    Artifactory::instance()->setPlainPassword(*p_sPassword);
    // The login panel's fields are filled only during configuration loading.
    if (m_bLoadingConfig) {
        ui->lineEditUser->setText(*p_sUserName);
        ui->lineEditPassword->setText(*p_sPassword);
    }
}

// Offers to return to login after invalid credentials. Only "Go to login" (the Ok button) switches
// to the login panel; Cancel or Escape leaves the current view as it is.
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
