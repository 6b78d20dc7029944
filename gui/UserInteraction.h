#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QDialog;
class QUrl;
class QWidget;

// Every modal question the window programs ask, every file or folder
// chooser and every "open with the desktop's program" goes through this
// seam, so that tests can answer them without a person (see
// tests/gui/common/ScriptedInteraction.h). The programs use the standard
// implementation, which simply runs the dialogs.
//
//     if (UserInteraction::question(this, title, text) == QMessageBox::Yes) ...
//     const QString file = UserInteraction::current().getOpenFileName(this, caption, dir, filter);
//     UserInteraction::current().exec(dialog);   // a dialog of our own, modal
class UserInteraction
{
public:
    virtual ~UserInteraction() = default;

    // The installed implementation, else the standard one.
    static UserInteraction& current();
    // Installs a replacement (not owned); null restores the standard one.
    // GUI thread only.
    static void install(UserInteraction* replacement);

    // Runs a dialog modally (a QMessageBox or a dialog of ours) and returns
    // what QDialog::exec() returns.
    virtual int exec(QDialog& dialog) = 0;
    // File and folder choosers; an empty result means cancelled.
    virtual QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter) = 0;
    virtual QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                                         const QString& filter) = 0;
    virtual QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter) = 0;
    virtual QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) = 0;
    // Opens a file or web address with the desktop's program.
    virtual bool openUrl(const QUrl& url) = 0;

    // The toolkit's static message boxes, run through exec(). The box is
    // built as QMessageBox's own helpers build it.
    static QMessageBox::StandardButton messageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                  const QString& text, QMessageBox::StandardButtons buttons,
                                                  QMessageBox::StandardButton defaultButton);
    static QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                                   QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                   QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                               QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                               QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton question(
        QWidget* parent, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons = QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No),
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
};

// Runs the real dialogs.
class StandardInteraction : public UserInteraction
{
public:
    int exec(QDialog& dialog) override;
    QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter) override;
    QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter) override;
    QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter) override;
    QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) override;
    bool openUrl(const QUrl& url) override;
};
