#pragma once

#include <QString>

class QLineEdit;
class QWidget;

// The browse buttons of the device backup and restore dialogs: a chosen path
// fills its line edit and becomes the folder the next choice starts in.
namespace BackupBrowse {

// Shows the chosen file (absolute) in the edit; nothing happens for an empty
// choice (the user cancelled).
void takeChosenFile(const QString& file, QString& lastFolder, QLineEdit* edit);

// Asks for the folder the device's /factory goes to or comes from.
void chooseFactoryFolder(QWidget* parent, QString& lastFolder, QLineEdit* edit);

} // namespace BackupBrowse
