#pragma once

#include "UserInteraction.h"

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

// The test side of UserInteraction: answers the modal questions, file
// choosers and URL openings of the code under test from a script, without
// a nested event loop and without a person. While it lives it is the
// installed implementation; when it ends, the latest script still alive
// answers again (scripts nest: a test may hold one inside a fixture's).
//
//     ScriptedInteraction user;
//     user.clickButton(QMessageBox::Yes);          // the next message box
//     user.chooseFiles({"/tmp/x/flash.xml"});      // the next file chooser
//     ... run the code under test ...
//     QCOMPARE(user.questions().at(0).text, "Are you sure ?");
//     QCOMPARE(user.unanswered(), 0);
//
// A dialog without a scripted answer is answered with QDialog::Rejected (a
// chooser with nothing) and counted in unanswered(); nothing ever blocks.
class ScriptedInteraction : public UserInteraction
{
public:
    // Gets the dialog (not shown); returns what exec() would.
    using Answer = std::function<int(QDialog&)>;

    struct Question
    {
        QString kind;  // class name of the dialog, or "open", "openMany", "save", "directory"
        QString title; // window title or chooser caption
        QString text;  // a message box's text; a chooser's start folder
        QStringList buttons; // a message box's button texts
    };

    ScriptedInteraction();
    ~ScriptedInteraction() override;
    ScriptedInteraction(const ScriptedInteraction&) = delete;
    ScriptedInteraction& operator=(const ScriptedInteraction&) = delete;

    // Scripts the next dialog.
    void answer(const Answer& answer);
    // Scripts the next message box: click the button (by role or by text).
    void clickButton(QMessageBox::StandardButton button);
    void clickButtonText(const QString& text);
    // Scripts the next file or folder chooser; no files means cancelled.
    void chooseFiles(const QStringList& files);
    // What openUrl reports from now on (true at first).
    void setOpenUrlResult(bool result) { openUrlResult = result; }

    QList<Question> questions() const { return asked; }
    QList<QUrl> openedUrls() const { return urls; }
    int unanswered() const { return unansweredCount; }
    int pendingAnswers() const { return int(answers.size() + choices.size()); }

    int exec(QDialog& dialog) override;
    QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter) override;
    QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter) override;
    QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter) override;
    QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) override;
    bool openUrl(const QUrl& url) override;

    // Clicks a message box's button as a person would; returns exec()'s value.
    static int click(QMessageBox& box, QAbstractButton* button);

private:
    QStringList nextChoice(const QString& kind, const QString& caption, const QString& dir);

    QList<Answer> answers;
    QList<QStringList> choices;
    QList<Question> asked;
    QList<QUrl> urls;
    int unansweredCount = 0;
    bool openUrlResult = true;
};
