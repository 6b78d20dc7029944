// The options dialog's buttons that save nothing themselves: folder and file
// choosers, emptying the cache and download folders, and the checks of the
// flash-result log template.

#include "AppOptions.h"

#include "OptionsChecks.h"
#include "UserInteraction.h"
#include "ui_AppOptions.h"

#include "FileManager.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QMessageBox::StandardButton AppOptions::showBox(QMessageBox::Icon icon, const QString& text,
                                                QMessageBox::StandardButtons buttons)
{
    // A box takes its text as rich text when its first line looks like HTML:
    // our texts keep paths and typed values off the first line.
    const QMessageBox::StandardButton defaultButton =
        buttons.testFlag(QMessageBox::No) ? QMessageBox::No : QMessageBox::NoButton;
    return UserInteraction::messageBox(this, icon, QCoreApplication::applicationName(), text, buttons,
                                       defaultButton);
}

void AppOptions::refuseValue(QWidget* field, const QString& text)
{
    for (int page = 0; page < ui->tabOptions->count(); ++page) {
        if (ui->tabOptions->widget(page)->isAncestorOf(field))
            ui->tabOptions->setCurrentIndex(page);
    }
    field->setFocus();
    showBox(QMessageBox::Warning, text);
}

QString AppOptions::chooseDirectory(const QString& caption, const QString& current)
{
    const QString start = current.isEmpty() ? lastDirectory : current;
    const QString chosen = UserInteraction::current().getExistingDirectory(this, caption, start);
    if (chosen.isEmpty())
        return QString();
    lastDirectory = QDir(chosen).absolutePath();
    return lastDirectory;
}

void AppOptions::on_changeCacheDir_clicked(bool)
{
    const QString folder = chooseDirectory(tr("Select cache directory"), ui->cacheDir->text());
    if (!folder.isEmpty())
        ui->cacheDir->setText(folder);
}

void AppOptions::on_changeDownloadDir_clicked(bool)
{
    const QString folder = chooseDirectory(tr("Select download directory"), ui->downloadDir->text());
    if (!folder.isEmpty())
        ui->downloadDir->setText(folder);
}

void AppOptions::on_browseFlashLogDirectory_clicked(bool)
{
    const QString folder = chooseDirectory(tr("Select flash log directory"), ui->lineEditLogDirectory->text());
    if (!folder.isEmpty())
        ui->lineEditLogDirectory->setText(folder);
}

void AppOptions::on_pushButton_browse_usbmap_clicked(bool)
{
    const QString file = UserInteraction::current().getOpenFileName(this, tr("USB Port Map config file"),
                                                                    QDir::homePath(), tr("ini files (*.ini)"));
    if (!file.isEmpty())
        ui->lineEdit_usbmap->setText(file);
}

// A tool path is taken by the program at once; a refused one leaves the
// field as it was (the setter logs why and falls back to the default).
void AppOptions::on_browseAdb_clicked(bool)
{
    const QString file = UserInteraction::current().getOpenFileName(this, tr("Choose adb file"),
                                                                    Utils::getDefaultAdbPath(),
                                                                    QStringLiteral("adb (adb*);; all(*)"));
    if (!file.isEmpty() && Utils::setAdbPath(file))
        ui->adb->setText(file);
}

void AppOptions::on_browseFastboot_clicked(bool)
{
    const QString file = UserInteraction::current().getOpenFileName(this, tr("Choose fastboot file"),
                                                                    Utils::getDefaultFastbootPath(),
                                                                    QStringLiteral("fastboot (fastboot*);; all(*)"));
    if (!file.isEmpty() && Utils::setFastbootPath(file))
        ui->fastboot->setText(file);
}

void AppOptions::on_deleteCacheDir_clicked(bool)
{
    emptyDirectory(ui->cacheDir->text(), QStringLiteral("configuration"));
}

void AppOptions::on_deleteDownloadDir_clicked(bool)
{
    emptyDirectory(ui->downloadDir->text(), QStringLiteral("download"));
}

// Empties the folder after asking, keeping the folder itself. A folder that
// is, or holds, the home folder or the program's is never emptied.
void AppOptions::emptyDirectory(const QString& path, const QString& kind)
{
    const QString refusal = OptionsChecks::deletionRefusal(path, QCoreApplication::applicationDirPath());
    if (!refusal.isNull()) {
        showBox(QMessageBox::Warning,
                tr("The %1 directory is not emptied: %2.\n%3").arg(kind, refusal, QDir::toNativeSeparators(path)));
        return;
    }
    // A link configured as the folder (to another disk, say) empties the
    // folder it names, and the question names that folder.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QString folder = target.isEmpty() ? QDir::cleanPath(path) : target;
    const QString question = tr("Delete every file and folder inside the %1 directory?\n%2\n"
                                "The directory itself is kept.")
                                 .arg(kind, QDir::toNativeSeparators(folder));
    if (showBox(QMessageBox::Question, question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    if (FileManager::removeDirectory(folder, false))
        showBox(QMessageBox::Information, tr("Delete %1 directory succeed").arg(kind));
    else
        showBox(QMessageBox::Critical, tr("Delete %1 directory failed\nSome content may have been deleted").arg(kind));
}

void AppOptions::on_checkFlashLogXML_clicked(bool)
{
    const OptionsChecks::TemplateCheck check =
        OptionsChecks::checkXmlTemplate(ui->textEditFlashLogContent->toPlainText());
    showBox(check.valid ? QMessageBox::Information : QMessageBox::Critical, check.message);
}

void AppOptions::on_checkFlashLogJSon_clicked(bool)
{
    const OptionsChecks::TemplateCheck check =
        OptionsChecks::checkJsonTemplate(ui->textEditFlashLogContent->toPlainText());
    showBox(check.valid ? QMessageBox::Information : QMessageBox::Critical, check.message);
}
