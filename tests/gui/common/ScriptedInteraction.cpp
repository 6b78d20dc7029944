/*
 * Keeps a stack of live scripts in an anonymous list and installs the newest one as the
 * UserInteraction implementation. Each dialog or chooser request is first logged in asked, then
 * served in order from the queued answers or file choices. Message box answers are closures that
 * run on the unshown dialog and click one of its buttons through click(), so the box's own result
 * becomes the return value. When the matching queue is empty, the request is counted as unanswered
 * and gets Rejected or an empty list, so nothing waits for input.
 */
#include "ScriptedInteraction.h"

#include <QAbstractButton>
#include <QDebug>
#include <QDialog>

namespace {

// The living scripts, latest last; the latest one answers.
QList<ScriptedInteraction*> living;

} // namespace

ScriptedInteraction::ScriptedInteraction()
{
    // Appended before installing, so the destructor can hand control back to the script beneath
    // this one when scripts nest.
    living.append(this);
    UserInteraction::install(this);
}

ScriptedInteraction::~ScriptedInteraction()
{
    // Removing by pointer rather than popping lets a script that is not the latest end first. The
    // latest one left is then reinstalled, or nullptr when none remain.
    living.removeOne(this);
    UserInteraction::install(living.isEmpty() ? nullptr : living.last());
}

void ScriptedInteraction::answer(const Answer& answer)
{
    answers.append(answer);
}

int ScriptedInteraction::click(QMessageBox& box, QAbstractButton* button)
{
    // A null button comes from clickButton or clickButtonText when the box has no matching button.
    // The dialog is then rejected with a warning rather than stopping the test.
    if (!button) {
        qWarning() << "ScriptedInteraction: the message box has no such button:" << box.text();
        return QDialog::Rejected;
    }
    // The box handles the click as during exec(): it records the button and
    // finishes with that button's result.
    button->click();
    return box.result();
}

void ScriptedInteraction::clickButton(QMessageBox::StandardButton button)
{
    // The role is captured by value because the closure runs later, when the dialog arrives. A
    // dialog that is not a QMessageBox is rejected.
    answer([button](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        return box ? click(*box, box->button(button)) : int(QDialog::Rejected);
    });
}

void ScriptedInteraction::clickButtonText(const QString& text)
{
    answer([text](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        if (!box)
            return int(QDialog::Rejected);
        // Texts are compared exactly, so case must match, and the first equal button wins. With no
        // match the loop falls through to click() with null, which warns and rejects.
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == text)
                return click(*box, button);
        }
        return click(*box, nullptr);
    });
}

void ScriptedInteraction::chooseFiles(const QStringList& files)
{
    choices.append(files);
}

int ScriptedInteraction::exec(QDialog& dialog)
{
    // The question is recorded before any answer is taken, so questions() also lists unanswered
    // dialogs. kind is the runtime class name from the meta-object, for example "QMessageBox" for
    // a plain box.
    Question question{QString::fromLatin1(dialog.metaObject()->className()), dialog.windowTitle(), {}, {}};
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
        question.text = box->text();
        for (QAbstractButton* button : box->buttons())
            question.buttons << button->text();
    }
    asked.append(question);
    if (answers.isEmpty()) {
        ++unansweredCount;
        qWarning() << "ScriptedInteraction: no answer for" << question.kind << question.title << question.text;
        return QDialog::Rejected;
    }
    // Each answer is used once, in the order it was scripted: one answer per dialog.
    return answers.takeFirst()(dialog);
}

QStringList ScriptedInteraction::nextChoice(const QString& kind, const QString& caption, const QString& dir)
{
    // Chooser questions keep the start folder in text and have no buttons.
    asked.append({kind, caption, dir, {}});
    if (choices.isEmpty()) {
        ++unansweredCount;
        qWarning() << "ScriptedInteraction: no choice for" << kind << caption;
        return {};
    }
    // The single-file wrappers take value(0), so an empty choice becomes an empty string
    // (cancelled) and any names after the first are dropped.
    return choices.takeFirst();
}

QString ScriptedInteraction::getOpenFileName(QWidget*, const QString& caption, const QString& dir, const QString&)
{
    return nextChoice(QStringLiteral("open"), caption, dir).value(0);
}

QStringList ScriptedInteraction::getOpenFileNames(QWidget*, const QString& caption, const QString& dir,
                                                  const QString&)
{
    return nextChoice(QStringLiteral("openMany"), caption, dir);
}

QString ScriptedInteraction::getSaveFileName(QWidget*, const QString& caption, const QString& dir, const QString&)
{
    return nextChoice(QStringLiteral("save"), caption, dir).value(0);
}

QString ScriptedInteraction::getExistingDirectory(QWidget*, const QString& caption, const QString& dir)
{
    return nextChoice(QStringLiteral("directory"), caption, dir).value(0);
}

bool ScriptedInteraction::openUrl(const QUrl& url)
{
    // Every URL is recorded, whatever result is reported.
    urls.append(url);
    return openUrlResult;
}
