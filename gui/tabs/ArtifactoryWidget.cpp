#include "ArtifactoryWidget.h"

#include "AppSettings.h"
#include "Artifactory.h"
#include "DialogXml.h"
#include "DownloadDialog.h"
#include "FileManager.h"
#include "MessageHandler.h"
#include "UserInteraction.h"
#include "ui_ArtifactoryWidget.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDebug>
#include <QGridLayout>
#include <QMessageBox>

namespace {

// Above this size of the download folder the tab offers to clean it.
constexpr double DOWNLOAD_FOLDER_LIMIT = 6442450944.0;

} // namespace

ArtifactoryWidget::ArtifactoryWidget(QWidget* parent)
    : QWidget(parent), ui(new Ui_ArtifactoryWidget)
{
    ui->setupUi(this);
    // Its unpack may still run on an abandoned worker when the tab goes.
    m_kArchiveManager =
        QSharedPointer<FileManager>(new FileManager(m_kThread.thread()), &TabWorker::deleteOnItsThread);
    m_pkBuildInfoDialog = new DialogXml();
    m_pkDownloadDialog = new DownloadDialog();
    // QComboBox's QString signals are gone; the item text is passed on.
    connect(ui->comboBoxFruCfgs, &QComboBox::currentIndexChanged, this,
            [this](int index) { on_comboBoxFruCfgs_currentIndexChanged(ui->comboBoxFruCfgs->itemText(index)); });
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
    if (downloads->hasActiveDownloads()) {
        const QString name = QCoreApplication::applicationName();
        const auto answer = UserInteraction::question(
            this, name + QStringLiteral(" - Download Manager"),
            QStringLiteral("Some files are currently downloading.\nCancel downloads and exit ") + name
                + QLatin1Char('?'),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return false;
        downloads->cancelAllDownloads();
    }
    if (AppSettings::REMOVE_HISTORY_FLAG
        && FileManager::logDownloadDirSize(AppSettings::StrOptDownloadDir.load()) > DOWNLOAD_FOLDER_LIMIT
        && !cleanDownloadFolder())
        return false;
    downloads->waitAllDownloadForFinish();
    return true;
}

// The cache cleaner: false when the user cancels the close.
bool ArtifactoryWidget::cleanDownloadFolder()
{
    bool clean = true;
    if (AppSettings::REMOVE_HISTORY_ASK) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Cache cleaner"),
                        QStringLiteral("Do you want to delete flash packages not used in the last %1 day(s)?")
                            .arg(AppSettings::REMOVE_HISTORY_AGE.load()),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
        auto* dontAsk = new QCheckBox(QStringLiteral("Don't ask again"), &box);
        if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
            grid->addWidget(dontAsk, 1, 1);
        box.setEscapeButton(QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Cancel);
        UserInteraction::current().exec(box);
        const QAbstractButton* clicked = box.clickedButton();
        const QMessageBox::StandardButton answer =
            clicked ? box.standardButton(const_cast<QAbstractButton*>(clicked)) : QMessageBox::Cancel;
        if (answer == QMessageBox::Cancel)
            return false;
        clean = answer == QMessageBox::Yes;
        if (dontAsk->isChecked()) {
            AppSettings::setRemoveHistoryAsk(false);
            AppSettings::setRemoveHistoryFlag(clean);
        }
    }
    if (clean) {
        logLine(INFO, QStringLiteral("Cleanning cache ..."));
        FileManager::purgeDownloadDir(AppSettings::StrOptDownloadDir.load(), AppSettings::REMOVE_HISTORY_AGE);
    }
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

// A running unpack is stopped (7z killed) and the worker waited for, within
// the worker's limit. The stop is renewed meanwhile, as an unpack that had
// not started yet forgets it.
void ArtifactoryWidget::stopWorker()
{
    disconnectUnpacker();
    const QSharedPointer<FileManager> unpacker = m_kArchiveManager;
    if (unpacker)
        unpacker->requestStopUnpacking();
    m_kThread.stop([unpacker] {
        if (unpacker)
            unpacker->requestStopUnpacking();
    });
}

void ArtifactoryWidget::onLinkActivated(QString action)
{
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
    ui->progressBarBusy->setRange(0, 0);
    ui->pushButtonStopSearch->setVisible(stoppable);
    ui->pushButtonStopSearch->setEnabled(true);
    ui->labelBusy->show();
    ui->progressBarBusy->show();
    ui->widgetBusy->show();
}

void ArtifactoryWidget::fillFruConfigs()
{
    if (!m_kFlashFile || m_kFlashFile->getFruConfigs().isEmpty()) {
        ui->widgetFruCfgs->hide();
        ui->comboBoxFruCfgs->clear();
        return;
    }
    ui->comboBoxFruCfgs->clear();
    for (const FruConfig& config : m_kFlashFile->getFruConfigs()) {
        ui->comboBoxFruCfgs->addItem(config.name);
        ui->comboBoxFruCfgs->setItemData(ui->comboBoxFruCfgs->count() - 1,
                                         QStringLiteral("%1 (value=%2)").arg(config.description, config.value),
                                         Qt::ToolTipRole);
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
    ui->checkBox_showBuildDetails->setChecked(false);
}
