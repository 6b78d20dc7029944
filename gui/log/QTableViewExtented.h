#pragma once

#include <QModelIndexList>
#include <QString>
#include <QTableView>

class QAction;

// A table view for rows of log text. Its context menu copies the selected
// cells (Ctrl+C too) as TAB-separated lines, selects everything, copies the
// first web address found in the selection, and shows the selection in a
// text viewer (double-click too).
//
// A cell's text is the model's Qt::UserRole data, not what the cell shows:
// with TableLog a whole row reads time, level name and message.
class QTableViewExtented : public QTableView
{
    Q_OBJECT

public:
    explicit QTableViewExtented(QWidget* parent = nullptr);

    // The selected cells by row then column: TAB between cells of a row,
    // a line feed after each row. Empty when nothing is selected.
    QString selectedText() const;

    // The first "http://" or "https://" address in the texts, in order: up
    // to the first blank, "}" or ")" or the end of the text. Empty if none.
    static QString firstUrl(const QStringList& texts);

public slots:
    void copy();

private slots:
    void copyUrl();
    void displayFullSelectedText();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QModelIndexList sortedSelection() const;
    static QString cellText(const QModelIndex& index);
    QAction* addMenuAction(const QString& text);
};
