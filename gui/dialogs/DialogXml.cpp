/*
 * Shows text in an editor with a find line. findText gathers every occurrence of the find text as
 * yellow extra selections, and selectNextMatch walks through them, wrapping after the last.
 * matchList, nextMatch and selectedMatch are shared by both, and loading new text resets them
 * before the search runs again. An optional highlighter colours the editor's document.
 */
#include "DialogXml.h"

#include "XmlSyntaxHighlighter.h"
#include "ui_DialogXml.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>

DialogXml::DialogXml(QWidget* parent, bool highlight)
    : QDialog(parent), ui(std::make_unique<Ui_DialogXml>())
{
    ui->setupUi(this);
    // The highlighter is attached to the editor's document and recolours it whenever the text
    // changes.
    if (highlight)
        highlighter = std::make_unique<XmlSyntaxHighlighter>(ui->textEditFlashFile->document());
    // After the form's own connection: Return first gives the text the focus,
    // then searches again from the start.
    connect(ui->lineEdit, &QLineEdit::returnPressed, this, &DialogXml::findText);
    // Makes the dialog a top-level window with a frame of its own even though it has a parent.
    setWindowFlags(Qt::Window);
    setWindowTitle(QCoreApplication::applicationName());
    hide();
}

DialogXml::~DialogXml()
{
    highlighter.reset(); // before the document it colours goes with the form
    ui.reset();
}

int DialogXml::currentMatch() const
{
    // selectedMatch equals size() when nothing is selected: with 3 matches and selectedMatch 3
    // this gives -1.
    return selectedMatch < matchList.size() ? selectedMatch : -1;
}

void DialogXml::resetMatches()
{
    // Run before new text is loaded, because the stored cursors belong to the old text.
    matchList.clear();
    nextMatch = 0;
    selectedMatch = 0;
}

void DialogXml::setText(QString text)
{
    resetMatches();
    ui->textEditFlashFile->setPlainText(text);
    showContent();
}

void DialogXml::setRichText(QString text)
{
    resetMatches();
    ui->textEditFlashFile->setHtml(text);
    showContent();
}

void DialogXml::showContent()
{
    repaint();
    // Searches the new content again with whatever is in the find line.
    findText();
}

void DialogXml::findText()
{
    QTextEdit* view = ui->textEditFlashFile;
    matchList.clear();
    // Each search starts from the top. Every find() moves the cursor past the match it found, so
    // the loop ends once no later occurrence is left; an empty find text skips the loop and only
    // clears the marks.
    view->moveCursor(QTextCursor::Start);
    const QString wanted = ui->lineEdit->text();
    QTextCharFormat marked;
    marked.setBackground(QBrush(Qt::yellow, Qt::SolidPattern));
    while (!wanted.isEmpty() && view->find(wanted)) {
        QTextEdit::ExtraSelection match;
        match.cursor = view->textCursor();
        match.format = marked;
        matchList.append(match);
    }
    nextMatch = 0;
    // No match counts as selected until selectNextMatch picks index 0.
    selectedMatch = int(matchList.size());
    if (!matchList.isEmpty())
        selectNextMatch();
    // Applied even when the list is empty, which clears the marks of the previous search.
    view->setExtraSelections(matchList);
}

void DialogXml::selectNextMatch()
{
    // Wraps around: with 3 matches, nextMatch 3 becomes 0 and the first match is selected again.
    if (nextMatch >= matchList.size()) {
        nextMatch = 0;
        selectedMatch = int(matchList.size());
    }
    if (matchList.isEmpty())
        return;
    selectedMatch = nextMatch++;
    const QTextCursor match = matchList.at(selectedMatch).cursor;
    // Two lines below and two above the match come into view; the match
    // stays selected.
    QTextEdit* view = ui->textEditFlashFile;
    view->setTextCursor(match);
    view->moveCursor(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    view->moveCursor(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    view->setTextCursor(match);
    view->moveCursor(QTextCursor::PreviousBlock, QTextCursor::KeepAnchor);
    view->moveCursor(QTextCursor::PreviousBlock, QTextCursor::KeepAnchor);
    view->setTextCursor(match);
}

void DialogXml::on_lineEdit_textChanged(QString)
{
    findText();
}

void DialogXml::on_lineEdit_returnPressed()
{
    ui->textEditFlashFile->setFocus();
}

void DialogXml::on_pushButton_find_clicked(bool)
{
    ui->textEditFlashFile->setFocus();
    selectNextMatch();
}

void DialogXml::keyPressEvent(QKeyEvent* event)
{
    // F3 does the same as the Next button.
    if (event->key() == Qt::Key_F3) {
        ui->textEditFlashFile->setFocus();
        selectNextMatch();
        return;
    }
    event->ignore(); // Escape does not close the viewer, Return does not act on it
}

void DialogXml::closeEvent(QCloseEvent* event)
{
    // Emitted before the close is accepted, so listeners see the dialog still open.
    emit closed();
    event->accept();
}
