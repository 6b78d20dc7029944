// The local flash-file tab: construction, what it offers the window, and
// loading a flash.xml or an archive (reloads, the watcher and closing are in
// FlashBasicWidgetReload.cpp).

#include "FlashBasicWidget.h"

#include "GuiStyles.h"
#include "LabelIcon.h"
#include "PlainToolTip.h"
#include "ui_FlashBasicWidget.h"

#include "AppSettings.h"
#include "DeleteInOwnThread.h"
#include "FileManager.h"
#include "FlashFileTypes.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMutex>

namespace {

// Compared with QFileInfo::suffix(), which has no dot and is case-sensitive, so "img.ZIP" is not
// taken as an archive.
const QString ZIP_SUFFIX = QStringLiteral("zip");
const QString XML_SUFFIX = QStringLiteral("xml");
// Offered first by orderXmlFiles when the remembered xml is not in the archive.
const QString FLASH_XML = QStringLiteral("flash.xml");

} // namespace

// The options file is written with its lock file and both are synced: once
// a big archive was unpacked over an earlier one, the disk takes half a
// second for it, so the write runs on the worker, the latest values only.
// Two locks: the GUI thread only ever takes the short one.
class FlashBasicWidget::LatestFiles
{
public:
    // Overwrites any pair not yet written, so several queued writes store only the newest pair.
    void set(const QString& archive, const QString& xml)
    {
        const QMutexLocker locker(&valuesLock);
        pendingArchive = archive;
        pendingXml = xml;
        pending = true;
    }

    // writeLock keeps writers in turn, so an older pair can never land after a newer one. The
    // values are copied under valuesLock and the slow write runs outside it. Example: set(A),
    // post, set(B), post; the first write stores B, and the second finds pending false and
    // returns.
    void write()
    {
        const QMutexLocker writing(&writeLock);
        QString archive;
        QString xml;
        {
            const QMutexLocker locker(&valuesLock);
            if (!pending)
                return;
            pending = false;
            archive = pendingArchive;
            xml = pendingXml;
        }
        AppSettings::writeLatestLocalFiles(archive, xml);
    }

private:
    QMutex writeLock;
    QMutex valuesLock;
    bool pending = false;
    QString pendingArchive;
    QString pendingXml;
};

FlashBasicWidget::FlashBasicWidget(QWidget* parent)
    : QWidget(parent),
      ui(new Ui_FlashBasicWidget),
      reloadQuestion(QMessageBox::Warning, QCoreApplication::applicationName(),
                     tr("Flash file in local tab has changed on disk since it was loaded.\n"
                        "Do you want to reload it?"),
                     QMessageBox::Yes | QMessageBox::No, this)
{
    ui->setupUi(this);
    // QComboBox's QString signals are gone; the item text is passed on.
    connect(ui->comboXmlFlashFile, &QComboBox::activated, this,
            [this](int index) { on_comboXmlFlashFile_activated(ui->comboXmlFlashFile->itemText(index)); });
    connect(ui->comboBoxFruCfgs, &QComboBox::currentIndexChanged, this,
            [this](int index) { on_comboBoxFruCfgs_currentIndexChanged(ui->comboBoxFruCfgs->itemText(index)); });

    ui->widgetFruCfg->hide();
    ui->comboBoxFruCfgs->clear();
    // lastDir starts from the download-directory option.
    lastDir = AppSettings::StrOptDownloadDir;
    ui->widgetProgressBar->hide();

    ui->txtArchive->setAcceptDrops(true);
    // Events of the path field reach this widget's eventFilter before the field handles them.
    ui->txtArchive->installEventFilter(this);

    ui->browseArchive->setStyleSheet(ui->browseArchive->styleSheet() + GuiStyles::pushButtonStyle);

    reloadQuestion.setDefaultButton(QMessageBox::Yes);
    reloadQuestion.setEscapeButton(QMessageBox::No);
    // A shared_ptr, so each posted write task holds its own reference to the pending values.
    latestFiles = std::make_shared<LatestFiles>();
}

void FlashBasicWidget::rememberLatestFiles(const QString& archive, const QString& xml)
{
    AppSettings::keepLatestLocalFiles(archive, xml);
    latestFiles->set(archive, xml);
    // The task captures the pointer by value; it writes whatever pair is pending when it runs, not
    // necessarily this one.
    worker.post([files = latestFiles] { files->write(); });
}

// A stopped worker drops what it had not run: the caller writes it.
void FlashBasicWidget::writeLatestFilesLeft()
{
    latestFiles->write();
}

void FlashBasicWidget::log(LOGLEVEL level, const QString& text)
{
    MessageHandler::instance()->logMessage(level, text);
}

QSharedPointer<FileManager> FlashBasicWidget::getFlashFile()
{
    return flashFile;
}

QString FlashBasicWidget::getFlashFileName()
{
    // The file being unpacked has no path yet (and is written by the worker).
    if (!flashFile || flashFile == unpacker)
        return QString();
    return flashFile->getFlashFilePath();
}

// Refused while a load runs. The check is case-sensitive and needs the dot: "img.ZIP" is refused.
bool FlashBasicWidget::acceptDroppedFile(const QString& path)
{
    if (loading)
        return false;
    return path.endsWith(QStringLiteral(".zip")) || path.endsWith(QStringLiteral(".xml"));
}

void FlashBasicWidget::openDroppedFile(const QString& path)
{
    if (!loading)
        loadLocalFile(path);
}

// Every label ends in a newline, so describe() puts the name on its own line; an OTA file named
// "a.xml" becomes "OTA flash\na.xml".
QString FlashBasicWidget::describeType(int flashType, const QString& unknown)
{
    switch (flashType) {
    case FlashFileType::system:
    case FlashFileType::blankphone: return QStringLiteral("Blankphone flash\n");
    case FlashFileType::ota: return QStringLiteral("OTA flash\n");
    case FlashFileType::fastboot: return QStringLiteral("Fastboot flash\n");
    case FlashFileType::fastboot_dnx: return QStringLiteral("Fastboot DnX flash\n");
    case FlashFileType::adb: return QStringLiteral("ADB flash\n");
    default: return unknown;
    }
}

// Example: listed {a.xml, flash.xml, b.xml} with latest "b.xml" gives {b.xml, a.xml, flash.xml};
// with latest "c.xml" it gives {flash.xml, a.xml, b.xml}; with neither present the list comes back
// unchanged. Every copy of the chosen first name is dropped from the rest.
QStringList FlashBasicWidget::orderXmlFiles(const QStringList& listed, const QString& latest)
{
    QString first;
    if (listed.contains(latest))
        first = latest;
    else if (listed.contains(FLASH_XML))
        first = FLASH_XML;
    else
        return listed;
    QStringList ordered{first};
    for (const QString& name : listed) {
        if (name != first)
            ordered << name;
    }
    return ordered;
}

void FlashBasicWidget::describe(FileManager& file, const QString& name, const QString& unknown)
{
    file.setDescription(describeType(file.getFlashType(), unknown) + name);
}

bool FlashBasicWidget::isArchive(const QString& path)
{
    return QFileInfo(path).suffix() == ZIP_SUFFIX;
}

// NAME.zip was unpacked into the folder NAME beside it.
QString FlashBasicWidget::xmlInArchiveFolder(const QString& archive, const QString& xmlName)
{
    // chopped(4) removes ".zip", so the path must end in it: "/d/img.zip" with "a.xml" gives
    // "/d/img", the separator, then "a.xml".
    return archive.chopped(4) + QDir::separator() + xmlName;
}

QString FlashBasicWidget::archiveFileName() const
{
    return QFileInfo(ui->txtArchive->text()).fileName();
}

bool FlashBasicWidget::flashFileValid() const
{
    return flashFile && flashFile->isValid();
}

// Each FileManager is given the worker's thread.
QSharedPointer<FileManager> FlashBasicWidget::newFileManager()
{
    return QSharedPointer<FileManager>(new FileManager(worker.thread()));
}

// An archive returns early with loading still set; do_flashArchiveUnzipped finishes it. An xml is
// loaded right here and watched. Any other suffix reaches finishXmlLoad with a FileManager that
// was never given a file and an empty xml list.
void FlashBasicWidget::loadLocalFile(QString file)
{
    if (loading) {
        log(WARNING, QStringLiteral("Another file is already loading. Ignore this new load"));
        return;
    }
    // Set before processEvents below, so a drop or queued load delivered in that call is refused.
    loading = true;
    const QFileInfo info(file);
    const QString path = info.absoluteFilePath();
    const QString name = info.fileName();
    ui->txtArchive->setText(path);

    emit statusText(QStringLiteral("Loading ") + name + QStringLiteral(", please wait ..."));
    ui->widgetProgressBar->show();
    // The busy bar is painted before the load blocks the window.
    QCoreApplication::processEvents();

    if (info.suffix() == ZIP_SUFFIX) {
        startUnpacking(path);
        setInputsEnabled(false);
        emit flashFileChanged();
        return; // goes on in do_flashArchiveUnzipped
    }

    QSharedPointer<FileManager> loaded = newFileManager();
    ui->comboXmlFlashFile->clear();
    if (info.suffix() == XML_SUFFIX) {
        loaded->loadFlashFile(ui->txtArchive->text(), ALWAYS_UNZIP_FLAG);
        ui->comboXmlFlashFile->addItem(name);
        watchFile(path);
    }
    // Only a valid file is remembered and described; flashFile is replaced even on failure.
    if (loaded->isValid()) {
        rememberLatestFiles(ui->txtArchive->text(), ui->comboXmlFlashFile->currentText());
        describe(*loaded, name, QStringLiteral("Unknown flash\n"));
    }
    flashFile = loaded;
    emit flashFileChanged();
    finishXmlLoad(name);
}

// The FRU list is filled and loading cleared before flashFileReady, so its receivers see the final
// state and may start another load.
void FlashBasicWidget::finishXmlLoad(const QString& name)
{
    const bool valid = flashFileValid();
    fillFruConfigurations();
    setStatusIcon(ui->checkArchive, valid);
    ui->widgetProgressBar->hide();
    ui->groupFlashFile->show();
    emit statusText(valid ? QStringLiteral("Flash file ") + name + QStringLiteral(" loaded")
                          : QStringLiteral("Failed to load ") + name);
    loading = false;
    emit flashFileReady(valid);
}

// Both connections are queued: the request runs in the unpacker's thread and the answer comes back
// to the GUI thread. They are kept so endUnpacking can cut them. Setting flashFile lets the window
// read the validity and kind of the file still unpacking.
void FlashBasicWidget::startUnpacking(const QString& archive)
{
    // A worker ended by onClose comes back for a load after it.
    unpacker = QSharedPointer<FileManager>(new FileManager(worker.running()), &deleteInOwnThread);
    unpackRequest = connect(this, &FlashBasicWidget::unzipFlashArchive, unpacker.data(),
                            &FileManager::unzipFlashArchiveWithSignal, Qt::QueuedConnection);
    unpackAnswer = connect(unpacker.data(), &FileManager::flashArchiveUnzipped, this,
                           &FlashBasicWidget::do_flashArchiveUnzipped, Qt::QueuedConnection);
    flashFile = unpacker;
    emit unzipFlashArchive(archive, ALWAYS_UNZIP_FLAG);
}

// No later answer from this unpacker can arrive. flashFile still holds it until
// on_comboXmlFlashFile_activated replaces it.
void FlashBasicWidget::endUnpacking()
{
    disconnect(unpackRequest);
    disconnect(unpackAnswer);
    unpacker.reset();
}

void FlashBasicWidget::do_flashArchiveUnzipped(QString archivePath)
{
    Q_UNUSED(archivePath);
    qDebug() << "do_flashArchiveUnzipped";
    // An answer posted before its unpack was abandoned (closing) is late.
    if (sender() && (!unpacker || sender() != unpacker.data()))
        return;
    // The xml names are read from the finished unpacker; if flashFile was cleared, the list keeps
    // its previous items.
    if (flashFile) {
        endUnpacking();
        ui->comboXmlFlashFile->clear();
        ui->comboXmlFlashFile->addItems(
            orderXmlFiles(flashFile->getXmlFilesInArchiveDir(), AppSettings::LatestXmlFileInLocal));
    }
    const QString archiveName = archiveFileName();
    if (ui->comboXmlFlashFile->count() == 0) {
        failArchiveWithoutXml(archiveName);
        return;
    }
    ui->comboXmlFlashFile->setEnabled(true);
    // This loads the chosen xml into a new FileManager in flashFile. On a hidden tab it returns
    // early, and the validity below is still the unpacker's.
    on_comboXmlFlashFile_activated(ui->comboXmlFlashFile->currentText());
    const bool valid = flashFileValid();
    setStatusIcon(ui->checkArchive, valid);
    ui->widgetProgressBar->hide();
    if (valid)
        rememberLatestFiles(ui->txtArchive->text(), ui->comboXmlFlashFile->currentText());
    setInputsEnabled(true);
    ui->groupFlashFile->show();
    emit statusText(valid ? QStringLiteral("Flash file ") + archiveName + QStringLiteral(" loaded")
                          : QStringLiteral("Failed to load ") + archiveName);
    loading = false;
    emit flashFileReady(valid);
}

void FlashBasicWidget::failArchiveWithoutXml(const QString& archiveName)
{
    setInputsEnabled(true);
    log(ERROR, QStringLiteral("There is no xml file in the archive"));
    ui->comboXmlFlashFile->setEnabled(false);
    ui->widgetProgressBar->hide();
    ui->groupFlashFile->show();
    setStatusIcon(ui->checkArchive, false);
    emit statusText(QStringLiteral("Failed to load ") + archiveName);
    loading = false;
    emit flashFileReady(false);
}

// Example: path "/d/img.zip" and xml "a.xml" load "/d/img/a.xml" under the description name
// "img.zip/a.xml". The watcher follows the archive or xml the user chose, not the unpacked xml.
// Unlike loadLocalFile, the description is set whether or not the file is valid.
void FlashBasicWidget::on_comboXmlFlashFile_activated(QString xmlName)
{
    if (xmlName.isEmpty()) {
        qDebug() << "on_comboXmlFlashFile_activated is empty";
        return;
    }
    if (!isVisible()) {
        log(DEBUG, QStringLiteral("The flash file has not been automatically loaded because the Local tab is not "
                                  "activated"));
        return;
    }
    const QString path = ui->txtArchive->text();
    QString name = QFileInfo(path).fileName();
    QString xmlPath = path;
    if (isArchive(path)) {
        xmlPath = xmlInArchiveFolder(path, xmlName);
        name += QLatin1Char('/') + xmlName;
    }
    watchFile(path);

    flashFile = newFileManager();
    flashFile->loadFlashFile(xmlPath, ALWAYS_UNZIP_FLAG);
    describe(*flashFile, name, QStringLiteral("Unknown type flash\n"));
    fillFruConfigurations();
    emit flashFileChanged();
    const bool valid = flashFile->isValid();
    setStatusIcon(ui->checkArchive, valid);
    if (valid)
        rememberLatestFiles(path, ui->comboXmlFlashFile->currentText());
}

void FlashBasicWidget::on_comboBoxFruCfgs_currentIndexChanged(QString name)
{
    // The list still shows the previous file while an archive unpacks.
    if (flashFile && flashFile != unpacker)
        flashFile->selectFruConfig(name);
}

// With no file, or while unpacking, the list is hidden and emptied.
void FlashBasicWidget::fillFruConfigurations()
{
    const QList<FruConfig> configs =
        flashFile && flashFile != unpacker ? flashFile->getFruConfigs() : QList<FruConfig>();
    if (configs.isEmpty()) {
        ui->widgetFruCfg->hide();
        ui->comboBoxFruCfgs->clear();
        return;
    }
    // Every change of the current entry reaches the FileManager: the clear
    // clears its selection, the first entry added selects it.
    ui->comboBoxFruCfgs->clear();
    for (const FruConfig& config : configs) {
        ui->comboBoxFruCfgs->addItem(config.name);
        // count() - 1 is the item just added, so each entry carries its own configuration's
        // tooltip.
        ui->comboBoxFruCfgs->setItemData(ui->comboBoxFruCfgs->count() - 1, fruToolTip(config), Qt::ToolTipRole);
    }
    ui->comboBoxFruCfgs->setCurrentIndex(0);
    ui->widgetFruCfg->show();
}

void FlashBasicWidget::setStatusIcon(QLabel* label, bool valid)
{
    LabelIcon::show(label, valid ? VALID_ICON : INVALID_ICON);
    // The accessible name states in words what the icon shows.
    label->setAccessibleName(valid ? tr("Flash file valid") : tr("Flash file not valid"));
}

void FlashBasicWidget::setInputsEnabled(bool enabled)
{
    ui->browseArchive->setEnabled(enabled);
    ui->comboXmlFlashFile->setEnabled(enabled);
    ui->toolButtonReload->setEnabled(enabled);
    // An empty xml list stays disabled whatever `enabled` asks.
    if (ui->comboXmlFlashFile->count() == 0)
        ui->comboXmlFlashFile->setEnabled(false);
}
