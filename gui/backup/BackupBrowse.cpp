/*
 * Fills a backup or restore dialog's line edit with a chosen path and updates the caller's
 * remembered start folder. Both functions leave the edit and the folder untouched when the choice
 * is empty.
 */
#include "BackupBrowse.h"

#include "UserInteraction.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QWidget>

namespace BackupBrowse {

void takeChosenFile(const QString& file, QString& lastFolder, QLineEdit* edit)
{
    if (file.isEmpty())
        return;
    const QFileInfo info(file);
    lastFolder = info.absolutePath();
    edit->setText(info.absoluteFilePath());
}

void chooseFactoryFolder(QWidget* parent, QString& lastFolder, QLineEdit* edit)
{
    const QString folder =
        UserInteraction::current().getExistingDirectory(parent, QWidget::tr("Select a Directory"), QDir::currentPath());
    if (folder.isEmpty())
        return;
    const QFileInfo info(folder);
    // The chosen folder's parent becomes the next start folder, so the next choice opens one level
    // above the folder picked.
    lastFolder = QFileInfo(info.absolutePath()).absoluteFilePath();
    edit->setText(info.absoluteFilePath());
}

} // namespace BackupBrowse
