// The repository tab turns the cached or downloaded flash file into its
// flash file: an xml is loaded, an archive unpacked on the worker and the
// xml inside it chosen by build_info.json or by default.

#include "AppSettings.h"
#include "Artifactory.h"
#include "ArtifactoryWidget.h"
#include "FileManager.h"
#include "MessageHandler.h"
#include "UserInteraction.h"
#include "ui_ArtifactoryWidget.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

// The default xml in an archive when the build info names none.
const QString FLASH_XML = QStringLiteral("flash.xml");
const QString ZIP_SUFFIX = QStringLiteral(".zip");

// The unpacked folder sits beside the archive under its name without ".zip": "/c/b/flash.zip"
// gives "/c/b/flash". Other paths are returned as they are.
QString unpackFolderOf(const QString& archive)
{
    return archive.endsWith(ZIP_SUFFIX) ? archive.chopped(ZIP_SUFFIX.size()) : archive;
}

} // namespace

QSharedPointer<FileManager> ArtifactoryWidget::newFlashFile()
{
    // Each flash file gets its own FileManager on the worker thread; the replaced one is released
    // when its last shared pointer goes.
    return QSharedPointer<FileManager>(new FileManager(m_kThread.thread()));
}

void ArtifactoryWidget::loadFlashFile(const QString& path)
{
    // A new manager for every load, so no state of the previous file carries over.
    m_kFlashFile = newFlashFile();
    m_kFlashFile->loadFlashFile(path, AppSettings::ALWAYS_UNZIP_FLAG_ARTIFACTORY);
}

void ArtifactoryWidget::setFlashFileDescription()
{
    if (!m_kFlashFile)
        return;
    // Joined as "hardware - variant - type" below the build name. The xml name is added only while
    // its chooser is visible, and the FRU name only then as well, e.g. "hw - var - type -
    // flash.xml - cfg".
    QStringList parts{ui->comboBoxHardwares->currentText(), ui->comboBoxBuildVariant->currentText(),
                      ui->comboBoxFlashFileType->currentText()};
    if (ui->comboBoxXmlFlashFile->isVisible()) {
        parts << ui->comboBoxXmlFlashFile->currentText();
        if (ui->comboBoxFruCfgs->isVisible())
            parts << ui->comboBoxFruCfgs->currentText();
    }
    m_kFlashFile->setDescription(ui->comboBuilds->currentText() + QLatin1Char('\n') + parts.join(QStringLiteral(" - ")));
}

void ArtifactoryWidget::enableSearchAndBuild()
{
    ui->widgetSearch->setEnabled(true);
    ui->widgetBuild->setEnabled(true);
}

void ArtifactoryWidget::disconnectUnpacker()
{
    // Both connections are dropped before a new request and when an answer arrives. Each request
    // is answered once, and a late answer from an earlier request finds nothing connected.
    disconnect(m_unzipRequest);
    disconnect(m_unzipAnswer);
}

// 7z runs on the worker; do_flashArchiveUnzipped goes on, re-enables the
// controls and hides the busy panel.
void ArtifactoryWidget::requestUnpack(const QString& archive, bool alwaysUnzip)
{
    showBusyPanel(QStringLiteral("Unzipping flash archive"), false);
    disconnectUnpacker();
    // Queued to the archive manager. The answer connection uses Qt's automatic type, so it is
    // queued when the manager's thread differs from this one.
    m_unzipRequest = connect(this, &ArtifactoryWidget::unzipFlashArchive, m_kArchiveManager.data(),
                             &FileManager::unzipFlashArchiveWithSignal, Qt::QueuedConnection);
    m_unzipAnswer = connect(m_kArchiveManager.data(), &FileManager::flashArchiveUnzipped, this,
                            &ArtifactoryWidget::do_flashArchiveUnzipped);
    // Emitted only after both connections exist, so the answer cannot be missed.
    emit unzipFlashArchive(archive, alwaysUnzip);
}

void ArtifactoryWidget::unzipSelectedFlashFile()
{
    // For an archive, browsing stays off until do_flashArchiveUnzipped; the other branches
    // re-enable it below.
    setBrowsingEnabled(false);
    m_kArchiveManager->clear();
    fillFruConfigs();
    QList<FlashFileRef> list;
    getSelectedFlashFiles(list);
    if (list.isEmpty()) {
        logLine(DEBUG, QStringLiteral("Invalid build info, cannot find the flash file to download"));
        setBrowsingEnabled(true);
        enableSearchAndBuild();
        return;
    }
    QString localPath;
    const bool inCache = Artifactory::instance()->isInCache(list.first().url, &localPath);
    // A file not in the cache loads nothing, and the chooser stays hidden until a download.
    if (!inCache) {
        ui->widgetXmlFlashFile->hide();
    } else if (localPath.endsWith(ZIP_SUFFIX)) {
        requestUnpack(localPath, AppSettings::ALWAYS_UNZIP_FLAG_ARTIFACTORY);
        return;
    } else {
        ui->widgetXmlFlashFile->hide();
        loadFlashFile(localPath);
        emit flashFileChanged();
    }
    setBrowsingEnabled(true);
}

void ArtifactoryWidget::do_flashArchiveUnzipped(QString path)
{
    // Disconnected first so only this answer is handled.
    disconnectUnpacker();
    QList<FlashFileRef> list;
    getSelectedFlashFiles(list);
    if (list.isEmpty()) {
        logLine(ERROR, QStringLiteral("Invalid build info, cannot find the flash file in the item data"));
        setBrowsingEnabled(true);
        hideBusyPanel();
        ui->widgetXmlFlashFile->hide();
        enableSearchAndBuild();
        return;
    }
    // With the browser hidden, the archive stays unpacked but nothing is loaded.
    if (!ui->widgetBrowser->isVisible()) {
        logLine(WARNING, QStringLiteral("The flash file selected in the Artifactory client is not loaded because the "
                                        "window is not active"));
        hideBusyPanel();
        setBrowsingEnabled(true);
        enableSearchAndBuild();
        return;
    }
    if (m_kArchiveManager) {
        // Signals are blocked so that filling and selecting the xml combo does not load each file
        // through on_comboBoxXmlFlashFile_currentIndexChanged.
        const QSignalBlocker blocker(ui->comboBoxXmlFlashFile);
        const QStringList names = m_kArchiveManager->getXmlFilesInArchiveDir();
        const QString xml = list.first().xml;
        const QString folder = unpackFolderOf(path);
        ui->comboBoxXmlFlashFile->clear();
        for (const QString& name : names)
            ui->comboBoxXmlFlashFile->addItem(name, folder + QDir::separator() + name);
        QString chosen;
        // With no xml in the build info, flash.xml is taken if present, else the only xml. Several
        // xml files without flash.xml leave nothing chosen. A named xml must be among the unpacked
        // names.
        if (xml.isEmpty()) {
            if (names.contains(FLASH_XML))
                chosen = FLASH_XML;
            else if (names.size() == 1)
                chosen = names.first();
            else
                logLine(ERROR, QStringLiteral("Invalid build info, cannot find the xml flash file in archive, xml "
                                              "file is not specified in build_info"));
        } else if (names.contains(xml)) {
            chosen = xml;
        } else {
            logLine(ERROR, QStringLiteral("Invalid build info, cannot find the xml flash file in archive"));
        }
        if (chosen.isEmpty()) {
            ui->widgetXmlFlashFile->hide();
        } else {
            ui->comboBoxXmlFlashFile->setCurrentIndex(ui->comboBoxXmlFlashFile->findText(chosen, Qt::MatchExactly | Qt::MatchCaseSensitive));
            const bool named = !xml.isEmpty();
            // A named xml shows the chooser before the description is set, so the description
            // includes the xml name. A default one is shown only afterwards and is left out.
            if (named)
                ui->widgetXmlFlashFile->show();
            loadFlashFile(folder + QDir::separator() + chosen);
            // The FRU list of this file first: the text names its configuration.
            fillFruConfigs();
            setFlashFileDescription();
            if (!named)
                ui->widgetXmlFlashFile->show();
            emit flashFileChanged();
        }
    }
    hideBusyPanel();
    setBrowsingEnabled(true);
    enableSearchAndBuild();
}

// The item data holds the full path, built as folder plus separator plus name.
void ArtifactoryWidget::on_comboBoxXmlFlashFile_currentIndexChanged(int index)
{
    setBrowsingEnabled(false);
    loadFlashFile(ui->comboBoxXmlFlashFile->itemData(index).toString());
    fillFruConfigs();
    setFlashFileDescription();
    setBrowsingEnabled(true);
    emit flashFileChanged();
}

void ArtifactoryWidget::selectFruConfig(const QString& name)
{
    // Does nothing until a flash file exists.
    if (m_kFlashFile)
        m_kFlashFile->selectFruConfig(name);
}

void ArtifactoryWidget::on_toolButton_openFolder_clicked()
{
    if (!m_kFlashFile)
        return;
    // Opens the folder that holds the loaded flash file, not the file itself.
    const QString folder = QFileInfo(m_kFlashFile->getFlashFilePath()).absolutePath();
    UserInteraction::current().openUrl(QUrl::fromLocalFile(folder));
}
