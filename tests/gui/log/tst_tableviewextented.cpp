/*
 * Exercises QTableViewExtented, a table view whose context menu holds four actions that the tests
 * reach by index: copy, select all, copy first URL and view as plain text. One model and one view
 * are shared by all tests. Before each test they are reset to a 3x3 grid whose cells display
 * "shown" but carry "r<row>c<column>" as UserRole data, so results show that text is read from
 * UserRole and not from the display. The clipboard is seeded with "before", so a clipboard left
 * untouched can be told from one that was written. LogCapture collects log lines and
 * ScriptedInteraction answers dialogs. One test ties the copied format to the line TableLog saves.
 */
#include "DialogXml.h"
#include "GuiTestMain.h"
#include "QTableViewExtented.h"
#include "ScriptedInteraction.h"
#include "TableLog.h"

#include "LogCapture.h"

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QStandardItemModel>
#include <QSyntaxHighlighter>
#include <QTemporaryDir>
#include <QTextEdit>

namespace {

using Cells = QList<QPair<int, int>>;

// A 3 x 3 model whose cells show "shown" and carry "r<row>c<column>".
void fill(QStandardItemModel& model)
{
    model.setRowCount(3);
    model.setColumnCount(3);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            auto* item = new QStandardItem(QStringLiteral("shown"));
            item->setData(QStringLiteral("r%1c%2").arg(row).arg(column), Qt::UserRole);
            model.setItem(row, column, item);
        }
    }
}

void select(QTableView& view, const Cells& cells)
{
    // Cells are selected one by one in list order, which need not be row order, so tests can show
    // that the output is sorted anyway.
    view.clearSelection();
    for (const auto& [row, column] : cells)
        view.selectionModel()->select(view.model()->index(row, column), QItemSelectionModel::Select);
}

QString clipboardText()
{
    return QApplication::clipboard()->text(QClipboard::Clipboard);
}

} // namespace

class TestTableViewExtented : public QObject
{
    Q_OBJECT

private:
    // The model and view outlive each test; init clears the model and sets it on the view again.
    QStandardItemModel model;
    QTableViewExtented view;

    // The given texts as the UserRole data of column 0, one row each.
    void setTexts(const QStringList& texts)
    {
        // clear also drops the columns, so a single column is restored. Display text stays
        // "shown", so only the UserRole texts can reach the outputs.
        model.clear();
        model.setColumnCount(1);
        for (const QString& text : texts) {
            auto* item = new QStandardItem(QStringLiteral("shown"));
            item->setData(text, Qt::UserRole);
            model.appendRow(item);
        }
    }

private slots:
    void init()
    {
        model.clear();
        fill(model);
        view.setModel(&model);
        // Writing a known value first lets tests tell "left untouched" from "copied".
        QApplication::clipboard()->setText(QStringLiteral("before"));
    }

    void contextMenuActionsInOrder()
    {
        // A view with no model: the order of its actions is the one every test relies on when
        // indexing them. None has a shortcut and each is parented to the view. Select All, index
        // 1, then selects all 9 cells.
        QTableViewExtented fresh;
        QCOMPARE(fresh.contextMenuPolicy(), Qt::ActionsContextMenu);
        QStringList texts;
        for (QAction* action : fresh.actions()) {
            texts << action->text();
            QVERIFY(action->shortcut().isEmpty());
            QCOMPARE(action->parent(), &fresh);
        }
        QCOMPARE(texts, QStringList({"Copy", "Select All", "Copy Url (first occurrence)", "View plain text"}));
        fresh.setModel(&model);
        fresh.actions().at(1)->trigger();
        QCOMPARE(fresh.selectionModel()->selectedIndexes().size(), 9);
    }

    void copyOfSelectedCells_data()
    {
        QTest::addColumn<Cells>("cells");
        QTest::addColumn<QString>("expected");
        // Rows come top to bottom, and a row's selected cells come left to right joined by tabs,
        // with a newline after each row. Unselected cells are left out, not padded: "any order"
        // gives r0c0 then r0c2 with no gap for column 1.
        QTest::newRow("one cell") << Cells{{1, 1}} << "r1c1\n";
        QTest::newRow("any order") << Cells{{1, 1}, {0, 2}, {0, 0}} << "r0c0\tr0c2\nr1c1\n";
        QTest::newRow("whole rows") << Cells{{2, 0}, {2, 1}, {2, 2}, {0, 1}} << "r0c1\nr2c0\tr2c1\tr2c2\n";
    }

    void copyOfSelectedCells()
    {
        QFETCH(Cells, cells);
        QFETCH(QString, expected);
        select(view, cells);
        QCOMPARE(view.selectedText(), expected);
        view.actions().at(0)->trigger();
        QCOMPARE(clipboardText(), expected);
    }

    void ctrlCCopiesAndWithoutSelectionLeavesTheClipboard()
    {
        view.clearSelection();
        // Ctrl+C with nothing selected leaves the clipboard as it was.
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(clipboardText(), QStringLiteral("before"));
        select(view, {{2, 2}});
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(clipboardText(), QStringLiteral("r2c2\n"));
        // Other keys still move the current cell.
        view.setCurrentIndex(model.index(0, 0));
        QTest::keyClick(&view, Qt::Key_Down);
        QCOMPARE(view.currentIndex(), model.index(1, 0));
    }

    // A copied log row reads as the row's line in a saved log.
    void copiedLogRowIsItsSavedLine()
    {
        TableLog table;
        QTableViewExtented logView;
        table.setView(&logView);
        // Column 0's UserRole holds the time, column 1's the level name and column 2's the text,
        // so a copied row has the same fields as a saved line.
        table.logMessage(WARNING, QStringLiteral("03/05/14 14:03:07.250"), QStringLiteral("Port 0/2/3: low battery"));
        logView.selectRow(0);
        logView.copy();
        QTemporaryDir dir;
        table.save(dir.filePath(QStringLiteral("x.log")));
        QFile saved(dir.filePath(QStringLiteral("x.log")));
        QVERIFY(saved.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(saved.readAll()).split(QLatin1Char('\n'));
        QCOMPARE(clipboardText(), lines.at(3) + QLatin1Char('\n'));
        QCOMPARE(clipboardText(), QStringLiteral("03/05/14 14:03:07.250\tWARNING\tPort 0/2/3: low battery\n"));
    }

    void copyUrl_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("url");
        QTest::newRow("ends before a parenthesis")
            << QStringList{"see (https://host.example/a/b?c=1) for more"} << "https://host.example/a/b?c=1";
        QTest::newRow("ends before a blank or brace")
            << QStringList{"{url: http://h.example/x} y"} << "http://h.example/x";
        QTest::newRow("capital scheme is no address") << QStringList{"HTTPS://host.example/a"} << "";
        QTest::newRow("runs on past a line break")
            << QStringList{"at http://h.example/a\nnext line"} << "http://h.example/a\nnext";
        QTest::newRow("earlier row wins")
            << QStringList{"nothing here", "first http://one.example/", "second http://two.example/"}
            << "http://one.example/";
        QTest::newRow("inside markup") << QStringList{"<a href=http://h.example/p>link</a>"}
                                       << "http://h.example/p>link</a>";
    }

    void copyUrl()
    {
        QFETCH(QStringList, texts);
        QFETCH(QString, url);
        setTexts(texts);
        view.selectAll();
        LogCapture log;
        view.actions().at(2)->trigger();
        // An empty url means none should be found: one INFO line says so and the clipboard keeps
        // "before".
        if (url.isEmpty()) {
            QVERIFY(log.has(INFO, QStringLiteral("No Url found in selected text")));
            QCOMPARE(clipboardText(), QStringLiteral("before"));
        } else {
            QVERIFY2(log.has(INFO, QStringLiteral("Url %1 copied to clipboard").arg(url)), qPrintable(log.dump()));
            QCOMPARE(clipboardText(), url);
        }
    }

    void copyUrlInTheSameRowTakesTheEarlierColumn()
    {
        setTexts({});
        model.setColumnCount(2);
        auto* left = new QStandardItem;
        left->setData(QStringLiteral("http://left.example/"), Qt::UserRole);
        auto* right = new QStandardItem;
        right->setData(QStringLiteral("http://right.example/"), Qt::UserRole);
        model.appendRow({left, right});
        // The cells are selected right to left, yet the left one wins, so the search follows
        // column order, not selection order.
        select(view, {{0, 1}, {0, 0}});
        view.actions().at(2)->trigger();
        QCOMPARE(clipboardText(), QStringLiteral("http://left.example/"));
    }

    void copyUrlWithoutSelectionSaysNothing()
    {
        view.clearSelection();
        LogCapture log;
        view.actions().at(2)->trigger();
        // With no selection nothing is logged at all, unlike the "No Url found" case.
        QVERIFY(log.lines().isEmpty());
        QCOMPARE(clipboardText(), QStringLiteral("before"));
    }

    // The selection opens in the viewer as text, markup included.
    void viewPlainTextShowsTheSelectionAsText()
    {
        // Markup and an XML declaration must reach the viewer as literal text. Rows are joined
        // with a newline after each one, and the viewer's document gets a syntax highlighter.
        setTexts({QStringLiteral("<b>not bold</b> <?xml version=\"1.0\"?>"), QStringLiteral("second")});
        view.selectAll();
        ScriptedInteraction user;
        QString shown;
        bool highlighted = false;
        user.answer([&](QDialog& dialog) {
            auto* viewer = qobject_cast<DialogXml*>(&dialog);
            if (!viewer)
                return -1;
            auto* text = viewer->findChild<QTextEdit*>(QStringLiteral("textEditFlashFile"));
            shown = text->toPlainText();
            highlighted = text->document()->findChild<QSyntaxHighlighter*>() != nullptr;
            return 0;
        });
        view.actions().at(3)->trigger();
        // No answer left unused means the viewer dialog really opened.
        QCOMPARE(user.unanswered(), 0);
        QCOMPARE(shown, QStringLiteral("<b>not bold</b> <?xml version=\"1.0\"?>\nsecond\n"));
        QVERIFY(highlighted);
    }

    void doubleClickOpensTheViewerAndNothingWithoutSelection()
    {
        ScriptedInteraction user;
        view.clearSelection();
        // With nothing selected the action opens no dialog; a double-click on a selected cell
        // opens exactly one, a DialogXml.
        view.actions().at(3)->trigger();
        QCOMPARE(user.questions().size(), 0);
        select(view, {{0, 0}});
        user.answer([](QDialog&) { return 0; });
        emit view.doubleClicked(model.index(0, 0));
        QCOMPARE(user.questions().size(), 1);
        QCOMPARE(user.questions().at(0).kind, QStringLiteral("DialogXml"));
    }
};

BNX_GUI_TEST_MAIN(TestTableViewExtented)
#include "tst_tableviewextented.moc"
