/*
 * Holds the repository tab's frame: construction and teardown, the close sequence, the wait for
 * downloads, the cache cleaner and the switches that show or enable parts of the form. canClose
 * runs first. It asks about active downloads and cancels them, may offer to clean the download
 * folder, then waits for the downloads to end. onClose then stops the unpack worker and may remove
 * unzipped folders. The destructor forgets searches and stops the worker before releasing the file
 * managers and deleting the two dialogs, which are created without a parent.
 */
#include "ArtifactoryWidget.h"

#include "AppSettings.h"
#include "DeleteInOwnThread.h"
#include "Artifactory.h"
#include "DialogXml.h"
#include "DownloadDialog.h"
#include "FileManager.h"
#include "MessageHandler.h"
#include "PlainToolTip.h"
#include "UserInteraction.h"
#include "ui_ArtifactoryWidget.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QScopedValueRollback>
#include <QTimer>
#include <QDebug>
#include <QGridLayout>
#include <QMessageBox>

namespace {

// Period at which the wait for the downloads' end checks them.
constexpr int DOWNLOAD_CHECK_MS = 100;
// Above this size of the download folder the tab offers to clean it.
constexpr double DOWNLOAD_FOLDER_LIMIT = 6442450944.0;

} // namespace

ArtifactoryWidget::ArtifactoryWidget(QWidget* parent)
    : QWidget(parent), ui(new Ui_ArtifactoryWidget)
{
    ui->setupUi(this);
    // Its unpack may still run on an abandoned worker when the tab goes.
    m_kArchiveManager =
        QSharedPointer<FileManager>(new FileManager(m_kThread.thread()), &deleteInOwnThread);
    // These dialogs have no parent, so the destructor closes and deletes them itself.
    m_pkBuildInfoDialog = new DialogXml();
    m_pkDownloadDialog = new DownloadDialog();
    // QComboBox's QString signals are gone; the item text is passed on.
    connect(ui->comboBoxFruCfgs, &QComboBox::currentIndexChanged, this,
            [this](int index) { selectFruConfig(ui->comboBoxFruCfgs->itemText(index)); });
    // Both labels send their link clicks to onLinkActivated, which dispatches on the link's text.
    connect(ui->labelLoginState, &QLabel::linkActivated, this, &ArtifactoryWidget::onLinkActivated);
    connect(ui->labelDownload, &QLabel::linkActivated, this, &ArtifactoryWidget::onLinkActivated);
    connect(m_pkBuildInfoDialog, &DialogXml::closed, this, &ArtifactoryWidget::setBuildInfoDialogHided);
    connectSearchAndDownload();
    ui->widgetBrowser->hide();
    ui->widgetBusy->hide();
    ui->widgetFruCfgs->hide();
    ui->widgetXmlFlashFile->hide();
    ui->widgetBuildSelection->hide();
    ui->progressBarDownload->hide();
}

ArtifactoryWidget::~ArtifactoryWidget()
{
    qDebug() << "destructor artifactory widget";
    forgetSearches();
    stopWorker();
    m_kArchiveManager.reset();
    m_kFlashFile.reset();
    if (m_pkBuildInfoDialog) {
        m_pkBuildInfoDialog->close();
        delete m_pkBuildInfoDialog;
    }
    if (m_pkDownloadDialog) {
        m_pkDownloadDialog->close();
        delete m_pkDownloadDialog;
    }
    delete ui;
}

QSharedPointer<FileManager> ArtifactoryWidget::getFlashFile()
{
    return m_kFlashFile;
}

QString ArtifactoryWidget::getFlashFileName()
{
    return m_kFlashFile ? m_kFlashFile->getFlashFilePath() : QString();
}

bool ArtifactoryWidget::canClose()
{
    DownloadManager* downloads = Artifactory::instance()->downloads();
    // Answering No, or dismissing the question, returns false; the close is refused and the
    // downloads carry on.
    if (downloads->hasActiveDownloads()) {
        const QString name = QCoreApplication::applicationName();
        const auto answer = UserInteraction::question(
            this, name + QStringLiteral(" - Download Manager"),
            QStringLiteral("Some files are currently downloading.\nCancel downloads and exit ") + name
                + QLatin1Char('?'),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return false;
        endDownloads();
    }
    // The folder size is checked only when the remove-history flag is set. The limit is 6 × 1024³,
    // and canClose fails only when the user cancels the cleaner.
    if (AppSettings::REMOVE_HISTORY_FLAG
        && FileManager::logDownloadDirSize(AppSettings::StrOptDownloadDir.load()) > DOWNLOAD_FOLDER_LIMIT
        && !cleanDownloadFolder())
        return false;
    // If endDownloads has already waited, this second wait returns at once when every download has
    // ended.
    waitForDownloadsToEnd();
    return true;
}

// Cancels every download and waits for them to end. A download may be
// waiting for an answer of this thread meanwhile: its question is answered
// "cancel" at once.
void ArtifactoryWidget::endDownloads()
{
    // The flag is restored when the function returns, so the downloads' questions are answered
    // "cancel" only during this cancel and wait.
    const QScopedValueRollback<bool> ending(m_bEndingDownloads, true);
    Artifactory::instance()->downloads()->cancelAllDownloads();
    waitForDownloadsToEnd();
}

// Waits, with the window's events served (the downloads' questions come to
// this thread), until every download has ended, at most
// DOWNLOAD_END_LIMIT_MS.
void ArtifactoryWidget::waitForDownloadsToEnd()
{
    DownloadManager* downloads = Artifactory::instance()->downloads();
    // Null entries are skipped, and an empty list counts as all ended.
    const auto allEnded = [downloads] {
        for (const DownloadItemPtr& item : downloads->getDownloads()) {
            if (item && !item->isFinished())
                return false;
        }
        return true;
    };
    // When everything has ended already, no local event loop is run.
    if (allEnded())
        return;
    QEventLoop loop;
    QTimer check;
    check.setInterval(DOWNLOAD_CHECK_MS);
    const auto endIfDone = [&] {
        if (allEnded())
            loop.quit();
    };
    // The timer poll and each downloadFinished signal both recheck. The signal is queued, so its
    // check runs from this thread's event loop after the emitter returns.
    connect(&check, &QTimer::timeout, &loop, endIfDone);
    connect(downloads, &DownloadManager::downloadFinished, &loop, endIfDone, Qt::QueuedConnection);
    // This is the hard limit: after 30000 ms the loop quits anyway, and the warning reports 30 s.
    QTimer::singleShot(DOWNLOAD_END_LIMIT_MS, &loop, &QEventLoop::quit);
    check.start();
    // Other slots of this widget can run during this nested loop.
    loop.exec();
    if (!allEnded())
        logLine(WARNING, QStringLiteral("Some downloads have not ended within %1 s; not waiting for them any longer")
                             .arg(DOWNLOAD_END_LIMIT_MS / 1000));
}

// The cache cleaner: false when the user cancels the close.
bool ArtifactoryWidget::cleanDownloadFolder()
{
    // When asking is turned off, the folder is purged without a question.
    bool clean = true;
    if (AppSettings::REMOVE_HISTORY_ASK) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Cache cleaner"),
                        QStringLiteral("Do you want to delete flash packages not used in the last %1 day(s)?")
                            .arg(AppSettings::REMOVE_HISTORY_AGE.load()),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
        auto* dontAsk = new QCheckBox(QStringLiteral("Don't ask again"), &box);
        // If the box's layout is not a QGridLayout, the check box is not placed in it, yet it is
        // still read below.
        if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
            grid->addWidget(dontAsk, 1, 1);
        box.setEscapeButton(QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Cancel);
        UserInteraction::current().exec(box);
        const QAbstractButton* clicked = box.clickedButton();
        // A box closed without any button counts as Cancel, as Escape does.
        const QMessageBox::StandardButton answer =
            clicked ? box.standardButton(const_cast<QAbstractButton*>(clicked)) : QMessageBox::Cancel;
        if (answer == QMessageBox::Cancel)
            return false;
        clean = answer == QMessageBox::Yes;
        // With "Don't ask again" checked, asking is switched off and the Yes or No answer is
        // stored through setRemoveHistoryFlag.
        if (dontAsk->isChecked()) {
            AppSettings::setRemoveHistoryAsk(false);
            AppSettings::setRemoveHistoryFlag(clean);
        }
    }
    if (clean) {
        logLine(INFO, QStringLiteral("Cleanning cache ..."));
        FileManager::purgeDownloadDir(AppSettings::StrOptDownloadDir.load(), AppSettings::REMOVE_HISTORY_AGE);
    }
    // Only Cancel returns false; declining the clean still lets the close go on.
    return true;
}

void ArtifactoryWidget::onClose()
{
    stopWorker();
    if (AppSettings::REMOVE_UNZIPPED_DIR_FLAG) {
        logLine(INFO, QStringLiteral("Removing unzipped directories ..."));
        FileManager::removeUnzippedDirectories(AppSettings::StrOptDownloadDir.load());
    }
    m_pkDownloadDialog->close();
}

// A running unpack is stopped (7z killed; one that has not started 7z yet
// keeps the stop and fails) and the worker waited for, within the worker's
// limit.
void ArtifactoryWidget::stopWorker()
{
    disconnectUnpacker();
    // This is still called after the archive manager has been released, so it guards against a
    // null pointer.
    if (m_kArchiveManager)
        m_kArchiveManager->requestStopUnpacking();
    m_kThread.stop();
}

void ArtifactoryWidget::onLinkActivated(QString action)
{
    // Link names are compared in lower case, so any letter case matches.
    const QString lower = action.toLower();
    if (lower == QLatin1String("show_download_details"))
        m_pkDownloadDialog->show();
    else if (lower == QLatin1String("hide_download_details"))
        m_pkDownloadDialog->hide();
    else if (lower == QLatin1String("logout"))
        onLogout();
}

void ArtifactoryWidget::setFlashFileSelectionEnabled(bool enabled)
{
    ui->comboBoxHardwares->setEnabled(enabled);
    ui->comboBoxBuildVariant->setEnabled(enabled);
    ui->comboBoxFlashFileType->setEnabled(enabled);
    ui->comboBoxXmlFlashFile->setEnabled(enabled);
}

void ArtifactoryWidget::setBuildSelectionEnabled(bool enabled)
{
    ui->comboBuilds->setEnabled(enabled);
    // Turning build selection on or off also switches the four flash-file lists.
    setFlashFileSelectionEnabled(enabled);
}

void ArtifactoryWidget::setBrowsingEnabled(bool enabled)
{
    ui->labelLoginState->setEnabled(enabled);
    ui->widgetSearch->setEnabled(enabled);
    ui->widgetBuild->setEnabled(enabled);
    ui->pushButtonDownload->setEnabled(enabled);
}

void ArtifactoryWidget::hideBusyPanel()
{
    ui->widgetBusy->hide();
}

void ArtifactoryWidget::showBusyPanel(const QString& text, bool stoppable)
{
    ui->labelBusy->setText(text);
    // A range of 0 to 0 makes the progress bar show a busy indicator instead of a percentage.
    ui->progressBarBusy->setRange(0, 0);
    ui->pushButtonStopSearch->setVisible(stoppable);
    ui->pushButtonStopSearch->setEnabled(true);
    ui->labelBusy->show();
    ui->progressBarBusy->show();
    ui->widgetBusy->show();
}

void ArtifactoryWidget::fillFruConfigs()
{
    // A null flash file, or one without FRU configurations, hides and empties the list.
    if (!m_kFlashFile || m_kFlashFile->getFruConfigs().isEmpty()) {
        ui->widgetFruCfgs->hide();
        ui->comboBoxFruCfgs->clear();
        return;
    }
    // clear() and the first addItem may each emit currentIndexChanged. The constructor's lambda
    // then calls selectFruConfig with an empty name, and then with the first configuration's name.
    // The final setCurrentIndex(0) then changes nothing.
    ui->comboBoxFruCfgs->clear();
    for (const FruConfig& config : m_kFlashFile->getFruConfigs()) {
        ui->comboBoxFruCfgs->addItem(config.name);
        // The tooltip goes to the item just added, the last one in the list.
        ui->comboBoxFruCfgs->setItemData(ui->comboBoxFruCfgs->count() - 1, fruToolTip(config), Qt::ToolTipRole);
    }
    ui->comboBoxFruCfgs->setCurrentIndex(0);
    ui->widgetFruCfgs->show();
}

void ArtifactoryWidget::on_checkBox_showBuildDetails_clicked(bool checked)
{
    m_pkBuildInfoDialog->setVisible(checked);
}

void ArtifactoryWidget::setBuildInfoDialogHided()
{
    // This keeps the check box in step when the dialog closes by itself. setChecked does not emit
    // clicked(), so the dialog is not told to hide again.
    ui->checkBox_showBuildDetails->setChecked(false);
}
