/*
 * Chooses files and folders through the toolkit's modal dialogs, or through an override installed
 * in their place; callers go through current(), which hands out the override while one is set and
 * otherwise a default object, so a test's answers can replace each dialog.
 */
#include "FileChooser.h"

#include <QFileDialog>

namespace {

FileChooser* installedOverride = nullptr;

} // namespace

QString FileChooser::openFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

QString FileChooser::saveFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, title, folder, filter);
}

QString FileChooser::existingDirectory(QWidget* parent, const QString& title, const QString& folder)
{
    return QFileDialog::getExistingDirectory(parent, title, folder, QFileDialog::ShowDirsOnly);
}

FileChooser& FileChooser::current()
{
    static FileChooser toolkitDialogs;
    // The default object is built on first call and lives until the program ends.
    return installedOverride ? *installedOverride : toolkitDialogs;
}

void FileChooser::setOverride(FileChooser* chooser)
{
    installedOverride = chooser;
}
