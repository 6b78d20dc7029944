#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QTextEdit>

#include <memory>

class Ui_DialogXml;
class XmlSyntaxHighlighter;

// A read-only text viewer in a window of its own, titled with the
// application's name: flash files, log lines and other text, optionally
// coloured as XML. The find line marks every match (case-insensitive) in
// yellow and selects the first; "Next (F3)" and F3 step through them,
// wrapping after the last. Escape does not close it; closing it from the
// title bar emits closed() and hides it.
//
// Text is shown as plain text unless the caller passes rich text on purpose
// (setRichText).
class DialogXml : public QDialog
{
    Q_OBJECT

public:
    explicit DialogXml(QWidget* parent = nullptr, bool highlight = false);
    ~DialogXml() override;

    // The matches of the find text, in document order, and the one selected
    // last (-1 when none).
    QList<QTextEdit::ExtraSelection> matches() const { return matchList; }
    int currentMatch() const;

signals:
    void closed();

public slots:
    void setText(QString text);
    void setRichText(QString text);
    void selectNextMatch();

private slots:
    void findText();
    void on_lineEdit_textChanged(QString text);
    void on_lineEdit_returnPressed();
    void on_pushButton_find_clicked(bool checked = false);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void resetMatches();
    void showContent();

    std::unique_ptr<Ui_DialogXml> ui;
    std::unique_ptr<XmlSyntaxHighlighter> highlighter;
    QList<QTextEdit::ExtraSelection> matchList;
    int nextMatch = 0;     // index in matchList; == size() at the end
    int selectedMatch = 0; // index in matchList; == size() when none
};
