/*
 * Adds copy, select-all, copy-URL and plain-text viewer actions as the view's context menu. Every
 * action reads the selection through sortedSelection and takes each cell's UserRole text.
 * selectedText joins the cells into TAB-separated lines for copying and for the viewer, while
 * copyUrl scans each cell separately. The platform copy key is routed to copy() instead of the
 * base view.
 */
#include "QTableViewExtented.h"

#include "DialogXml.h"
#include "MessageHandler.h"
#include "UserInteraction.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QRegularExpression>

#include <algorithm>

QTableViewExtented::QTableViewExtented(QWidget* parent)
    : QTableView(parent)
{
    // With this policy, right-clicking shows the actions added by addAction, in the order they
    // were added.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(this, &QTableView::doubleClicked, this, &QTableViewExtented::displayFullSelectedText);
    connect(addMenuAction(tr("Copy")), &QAction::triggered, this, &QTableViewExtented::copy);
    connect(addMenuAction(tr("Select All")), &QAction::triggered, this, &QTableView::selectAll);
    connect(addMenuAction(tr("Copy Url (first occurrence)")), &QAction::triggered, this,
            &QTableViewExtented::copyUrl);
    connect(addMenuAction(tr("View plain text")), &QAction::triggered, this,
            &QTableViewExtented::displayFullSelectedText);
}

QAction* QTableViewExtented::addMenuAction(const QString& text)
{
    // Parented to the view, so the view owns and deletes it.
    auto* action = new QAction(text, this);
    addAction(action);
    return action;
}

QString QTableViewExtented::cellText(const QModelIndex& index)
{
    // A cell with no UserRole data gives empty text.
    return index.data(Qt::UserRole).toString();
}

QModelIndexList QTableViewExtented::sortedSelection() const
{
    // Without a model there is no selection model, and the result is empty.
    QModelIndexList indexes = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
    // QModelIndex compares by row first and then by column, so sorting puts the cells in reading
    // order whatever order they were selected in.
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

QString QTableViewExtented::selectedText() const
{
    const QModelIndexList indexes = sortedSelection();
    QString text;
    for (int i = 0; i < indexes.size(); ++i) {
        text += cellText(indexes.at(i));
        // Cells "a" and "b" in one row and "c" in the next give "a\tb\nc\n".
        const bool sameRowNext = i + 1 < indexes.size() && indexes.at(i + 1).row() == indexes.at(i).row();
        text += sameRowNext ? QLatin1Char('\t') : QLatin1Char('\n');
    }
    return text;
}

void QTableViewExtented::copy()
{
    const QString text = selectedText();
    // With nothing selected the clipboard is left as it was; a selection of cells whose texts are
    // all empty still copies line feeds.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

QString QTableViewExtented::firstUrl(const QStringList& texts)
{
    // The look-ahead never refuses a match that starts with the scheme; it
    // is kept as the log pane has always searched.
    static const QRegularExpression url(QStringLiteral("(?!<[a-z])(http|https)://[^ })]+"));
    // Each cell is searched on its own, so an address never runs across two cells, and the first
    // cell in reading order that holds one wins.
    for (const QString& text : texts) {
        const QString found = url.match(text).captured(0);
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

void QTableViewExtented::copyUrl()
{
    const QModelIndexList indexes = sortedSelection();
    // An empty selection returns silently, whereas a selection that holds no address logs a
    // message.
    if (indexes.isEmpty())
        return;
    QStringList texts;
    for (const QModelIndex& index : indexes)
        texts << cellText(index);
    const QString found = firstUrl(texts);
    if (found.isEmpty()) {
        MessageHandler::instance()->logMessage(INFO, QStringLiteral("No Url found in selected text"));
        return;
    }
    MessageHandler::instance()->logMessage(INFO, QStringLiteral("Url %1 copied to clipboard").arg(found));
    QApplication::clipboard()->setText(found, QClipboard::Clipboard);
}

void QTableViewExtented::displayFullSelectedText()
{
    const QString text = selectedText();
    if (text.isEmpty())
        return;
    // Built with highlighting on, so any XML in the selected text is coloured.
    DialogXml viewer(this, true);
    viewer.setText(text);
    UserInteraction::current().exec(viewer);
}

void QTableViewExtented::keyPressEvent(QKeyEvent* event)
{
    // Handled here so the copy uses the TAB-separated format, and the base class never sees the
    // key.
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    QTableView::keyPressEvent(event);
}
