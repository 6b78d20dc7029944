/*
 * Routes every modal dialog and chooser through one replaceable implementation. current() returns
 * the installed replacement if there is one, else a function-local StandardInteraction. The static
 * message-box helpers build the QMessageBox themselves and hand it to current().exec(), so a
 * replacement sees and answers every box. StandardInteraction passes each call on unchanged to
 * QDialog, QFileDialog or QDesktopServices. The installed pointer is a plain global with no
 * locking, which fits the GUI-thread-only rule.
 */
#include "UserInteraction.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QUrl>

namespace {

// Starts null, so current() returns the standard implementation until install() is given
// something.
UserInteraction* installed = nullptr;

} // namespace

UserInteraction& UserInteraction::current()
{
    // Built on the first call and kept for the rest of the process, whether or not a replacement
    // is ever installed.
    static StandardInteraction standard;
    return installed ? *installed : standard;
}

void UserInteraction::install(UserInteraction* replacement)
{
    installed = replacement;
}

QMessageBox::StandardButton UserInteraction::messageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                        const QString& text, QMessageBox::StandardButtons buttons,
                                                        QMessageBox::StandardButton defaultButton)
{
    // The buttons are set after construction, and a default button only when one was given; with
    // NoButton, QMessageBox picks its own default.
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    box.setStandardButtons(buttons);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // This goes through current(), so a replacement's exec() decides the answer and may give it
    // without the box ever being shown.
    const int result = current().exec(box);
    // As QMessageBox's helpers: the clicked button (closing the box counts
    // as its escape button); else what the run returned (0, NoButton, when
    // nothing was chosen).
    if (QAbstractButton* clicked = box.clickedButton())
        return box.standardButton(clicked);
    // Example: a scripted exec() returns QMessageBox::Yes without clicking anything.
    // clickedButton() is then null, and Yes is returned as it is.
    return QMessageBox::StandardButton(result);
}

QMessageBox::StandardButton UserInteraction::information(QWidget* parent, const QString& title, const QString& text,
                                                         QMessageBox::StandardButtons buttons,
                                                         QMessageBox::StandardButton defaultButton)
{
    // The four helpers differ only in the icon; their default buttons come from the header's
    // default arguments.
    return messageBox(parent, QMessageBox::Information, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton UserInteraction::warning(QWidget* parent, const QString& title, const QString& text,
                                                     QMessageBox::StandardButtons buttons,
                                                     QMessageBox::StandardButton defaultButton)
{
    return messageBox(parent, QMessageBox::Warning, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton UserInteraction::critical(QWidget* parent, const QString& title, const QString& text,
                                                      QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton defaultButton)
{
    return messageBox(parent, QMessageBox::Critical, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton UserInteraction::question(QWidget* parent, const QString& title, const QString& text,
                                                      QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton defaultButton)
{
    return messageBox(parent, QMessageBox::Question, title, text, buttons, defaultButton);
}

int StandardInteraction::exec(QDialog& dialog)
{
    // Blocks in a nested event loop until the dialog closes, then returns its result code.
    return dialog.exec();
}

QString StandardInteraction::getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                             const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QStringList StandardInteraction::getOpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                                                  const QString& filter)
{
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString StandardInteraction::getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                             const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString StandardInteraction::getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

bool StandardInteraction::openUrl(const QUrl& url)
{
    // Returns false when the desktop has no program that can open the address.
    return QDesktopServices::openUrl(url);
}
