/*
 * Drives TableLog, the three-column log model, through Qt Test. Rows come in two ways: through the
 * process-wide MessageHandler hub, which delivers them asynchronously, or by direct logMessage
 * calls, which land at once. The tests check what each cell role holds and how setLogFilter
 * narrows the filterModel proxy and replays the passing rows into the hub's attached QTextEdit.
 * They also cover how save writes a header plus tab-separated lines, how setMaxRows bounds the
 * table, and how an attached QTableViewExtented is styled and scrolled. The hub's level and text
 * view are shared by all tests, so init resets them before each one. Every asynchronous result is
 * awaited with a QTRY macro for up to 30 seconds.
 */
#include "GuiTestMain.h"
#include "QTableViewExtented.h"
#include "Screenshots.h"
#include "TableLog.h"

#include "LogCapture.h"
#include "MessageHandler.h"
#include "TestFiles.h"
#include "Utils.h"

#include <QFile>
#include <QFont>
#include <QHeaderView>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>

namespace {

// Fixed timestamp handed straight to logMessage, so expected cells, view lines and saved lines can
// be compared as exact strings; it has the same shape that rowsCollectFromTheHubSignal checks for
// generated times.
const QString DATE = QStringLiteral("03/05/14 14:03:07.250");

// Every call returns the same shared handler, so a level or text view set in one test stays in
// effect for the next unless init resets it.
MessageHandler* hub()
{
    return MessageHandler::instance();
}

// Renders a DecorationRole icon at 16x16 so icons are compared by their pixels, not by QIcon
// identity.
QImage iconImage(const QVariant& decoration)
{
    return decoration.value<QIcon>().pixmap(16, 16).toImage();
}

// Builds the expected icon from a file under the icons resource path: it is scaled to 16x16
// keeping the aspect ratio, then rendered at 16x16 the same way iconImage renders the cell's icon.
QImage resourceIcon(const QString& name)
{
    return QIcon(QPixmap(QStringLiteral(":/icons/icons/") + name)
                     .scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation))
        .pixmap(16, 16)
        .toImage();
}

// The view's lines, one per shown log line.
QStringList viewLines(const QTextEdit& view)
{
    const QString text = view.toPlainText();
    // Splitting an empty string would give one empty entry, so an empty view counts as zero lines
    // instead of one.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

} // namespace

class TestTableLog : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object; every test that saves a log writes its file here.
    QTemporaryDir dir;

    // One message of every level, "message <level>", through the hub.
    void logEveryLevel(TableLog& table)
    {
        // Counting from the current size lets the helper be used on a table that already has rows.
        const int before = table.rowCount();
        // The wait for six new rows assumes FATAL to TRACE are the six consecutive values 0 to 5,
        // the numbers rowStyle_data gives them.
        for (int level = FATAL; level <= TRACE; ++level)
            hub()->logMessage(LOGLEVEL(level), QStringLiteral("message %1").arg(level));
        // Hub messages reach the table asynchronously, so the count is polled rather than checked
        // at once.
        QTRY_COMPARE_WITH_TIMEOUT(table.rowCount(), before + 6, 30000);
    }

private slots:
    // Runs before every test. TRACE lets each level through the hub. Detaching the view means
    // nothing reaches a view from an earlier test that stopped at a failed check before it could
    // detach.
    void init()
    {
        hub()->setLevel(TRACE);
        hub()->setTextEdit(nullptr);
    }

    void emptyAtStartWithThreeColumns()
    {
        TableLog table;
        QCOMPARE(table.rowCount(), 0);
        QCOMPARE(table.columnCount(), 3);
        // The proxy filters column 0 on role UserRole+1, which holds the level number (see
        // rowStyle). The limit checked below is 100000 rows.
        QCOMPARE(table.filterModel()->sourceModel(), &table);
        QCOMPARE(table.filterModel()->filterKeyColumn(), 0);
        QCOMPARE(table.filterModel()->filterRole(), int(Qt::UserRole) + 1);
        QCOMPARE(table.maxRows(), 100000);
    }

    // Messages from any thread reach the table in the order the hub sent them.
    void rowsCollectFromTheHubSignal()
    {
        TableLog table;
        // The worker sends 50 DEBUG lines and is joined before the window line is sent, so the
        // expected order is worker lines in rows 0 to 49 and the window line in row 50.
        QThread* worker = QThread::create([] {
            for (int i = 0; i < 50; ++i)
                hub()->logMessage(DEBUG, QStringLiteral("from a worker %1").arg(i));
        });
        worker->start();
        QVERIFY(worker->wait(30000));
        delete worker;
        hub()->logMessage(INFO, QStringLiteral("Port 0/2/3: from the window"));
        QTRY_COMPARE_WITH_TIMEOUT(table.rowCount(), 51, 30000);
        for (int i = 0; i < 50; ++i)
            QCOMPARE(table.index(i, 2).data(Qt::UserRole).toString(), QStringLiteral("from a worker %1").arg(i));
        QCOMPARE(table.index(50, 2).data().toString(), QStringLiteral("Port 0/2/3: from the window"));
        // The hub stamps its own time; it is checked only for the dd/dd/dd hh:mm:ss.mmm shape, and
        // column 0's UserRole must repeat the same string.
        const QString time = table.index(50, 1).data().toString();
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"))
                     .match(time)
                     .hasMatch(),
                 qPrintable(time));
        QCOMPARE(table.index(50, 0).data(Qt::UserRole).toString(), time);
    }

    void rowStyle_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("levelName");
        QTest::addColumn<QColor>("foreground");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<bool>("bold");
        // A default QColor stands for "no colour set": data returns an invalid variant, which
        // converts to an invalid QColor.
        const QColor none;
        QTest::newRow("fatal") << 0 << "fatal.png" << "FATAL" << QColor(255, 255, 255) << QColor(171, 0, 97) << true;
        QTest::newRow("error") << 1 << "error.png" << "ERROR" << QColor(255, 255, 255) << QColor(190, 0, 0) << true;
        QTest::newRow("warning") << 2 << "alert.png" << "WARNING" << QColor(255, 140, 0) << none << false;
        QTest::newRow("info") << 3 << "info.png" << "INFO" << none << none << false;
        QTest::newRow("debug") << 4 << "debug.png" << "DEBUG" << QColor(Qt::darkGreen) << none << false;
        QTest::newRow("trace") << 5 << "trace.png" << "TRACE" << QColor(Qt::gray) << none << false;
        // Level 9 has no name: it gets the info icon, an empty level name and no colours.
        QTest::newRow("unknown") << 9 << "info.png" << "" << none << none << false;
    }

    void rowStyle()
    {
        QFETCH(int, level);
        QFETCH(QString, icon);
        QFETCH(QString, levelName);
        QFETCH(QColor, foreground);
        QFETCH(QColor, background);
        QFETCH(bool, bold);
        TableLog table;
        table.logMessage(LOGLEVEL(level), DATE, QStringLiteral("the text"));
        QCOMPARE(table.rowCount(), 1);
        const QModelIndex iconCell = table.index(0, 0);
        const QModelIndex timeCell = table.index(0, 1);
        const QModelIndex textCell = table.index(0, 2);
        // The icon cell shows only an icon, with no text; its UserRole carries the time and
        // UserRole+1 the level number the proxy filters on.
        QCOMPARE(iconImage(iconCell.data(Qt::DecorationRole)), resourceIcon(icon));
        QVERIFY(iconCell.data(Qt::DisplayRole).isNull());
        QCOMPARE(iconCell.data(Qt::UserRole).toString(), DATE);
        QCOMPARE(iconCell.data(Qt::UserRole + 1).toInt(), level);
        QCOMPARE(timeCell.data(Qt::DisplayRole).toString(), DATE);
        // The time cell's UserRole holds the level name, which save and copy use for the second
        // field.
        QCOMPARE(timeCell.data(Qt::UserRole).toString(), levelName);
        QCOMPARE(textCell.data(Qt::DisplayRole).toString(), QStringLiteral("the text"));
        QCOMPARE(textCell.data(Qt::UserRole).toString(), QStringLiteral("the text"));
        // The time and text cells share the level's colours, while the icon cell has none; only
        // the text cell gets a font, bold, and only for fatal and error.
        for (const QModelIndex& cell : {timeCell, textCell}) {
            QCOMPARE(cell.data(Qt::ForegroundRole).value<QColor>(), foreground);
            QCOMPARE(cell.data(Qt::BackgroundRole).value<QColor>(), background);
        }
        QVERIFY(iconCell.data(Qt::ForegroundRole).isNull());
        QVERIFY(timeCell.data(Qt::FontRole).isNull());
        QCOMPARE(textCell.data(Qt::FontRole).isValid(), bold);
        if (bold)
            QCOMPARE(textCell.data(Qt::FontRole).value<QFont>().weight(), QFont::Bold);
    }

    void filterReplaysPassingRowsThroughTheHub_data()
    {
        // filter is the highest level number still shown. For example, filter 2 passes levels 0, 1
        // and 2, which is 3 of the six rows.
        QTest::addColumn<int>("filter");
        QTest::addColumn<int>("shown");
        QTest::newRow("fatal only") << 0 << 1;
        QTest::newRow("up to warning") << 2 << 3;
        QTest::newRow("everything") << 5 << 6;
    }

    // The text view is emptied and refilled with the rows of the level and
    // above, each with the time it was first logged.
    void filterReplaysPassingRowsThroughTheHub()
    {
        QFETCH(int, filter);
        QFETCH(int, shown);
        QTextEdit view;
        hub()->setTextEdit(&view);
        TableLog table;
        logEveryLevel(table);
        QTRY_COMPARE_WITH_TIMEOUT(viewLines(view).size(), 6, 30000);
        // A stray line proves the view is emptied before the replay; otherwise it would stay there
        // along with the six original lines.
        view.append(QStringLiteral("not a log line"));

        table.setLogFilter(filter);
        QCOMPARE(table.filterModel()->rowCount(), shown);
        QTRY_COMPARE_WITH_TIMEOUT(viewLines(view).size(), shown, 30000);
        const QStringList lines = viewLines(view);
        // Row index equals level because logEveryLevel adds one row per level in order. Each
        // expected line reuses the row's stored time from column 1, so a freshly stamped time
        // would not match.
        for (int level = 0; level < shown; ++level) {
            const QString expected = MessageHandler::formatLine(
                LOGLEVEL(level), table.index(level, 1).data().toString(), QStringLiteral("message %1").arg(level));
            QCOMPARE(lines.at(level), expected);
        }
        hub()->setTextEdit(nullptr);
    }

    // A full table rebuilds the view a step at a time, the window's events
    // served in between; the lines come complete and in order. Rows dropped
    // from the top meanwhile are left out, the others keep their place.
    void filterRebuildsTheViewInSteps()
    {
        QTextEdit view;
        hub()->setTextEdit(&view);
        TableLog table;
        // Two full steps plus 10 rows, so the rebuild needs at least three steps. Rows alternate
        // INFO (even i) and DEBUG (odd i), so under the INFO filter exactly rows/2 pass.
        const int rows = 2 * TableLog::REPLAY_STEP_ROWS + 10;
        for (int i = 0; i < rows; ++i)
            table.logMessage(i % 2 ? DEBUG : INFO, DATE, QStringLiteral("row %1").arg(i));
        // Each updateTextEdit emission is one line sent to the view.
        QSignalSpy lines(hub(), &MessageHandler::updateTextEdit);
        table.setLogFilter(INFO);
        // Right after setLogFilter returns, fewer than half the lines are out, so the rest must
        // come from later turns of the event loop.
        QVERIFY2(lines.size() < rows / 2, "the whole table was replayed before the window got its events back");
        QTRY_VERIFY_WITH_TIMEOUT(!table.isReplaying(), 30000);
        QCOMPARE(lines.size(), rows / 2);
        QTRY_COMPARE_WITH_TIMEOUT(viewLines(view).size(), rows / 2, 30000);
        // The first line is row 0 and the last is row rows-2, the last even, INFO row.
        QCOMPARE(viewLines(view).constFirst(), MessageHandler::formatLine(INFO, DATE, QStringLiteral("row 0")));
        QCOMPARE(viewLines(view).constLast(),
                 MessageHandler::formatLine(INFO, DATE, QStringLiteral("row %1").arg(rows - 2)));

        lines.clear();
        table.setLogFilter(INFO);
        // Lines emitted by the synchronous first step of a second rebuild, before any rows are
        // dropped.
        const int firstStep = int(lines.size());
        // rows - 2*step + 2 is 12 for any step size, so the top rows the rebuild has not reached
        // are dropped mid-replay.
        table.setMaxRows(rows - 2 * TableLog::REPLAY_STEP_ROWS + 2); // drops rows the rebuild has not reached
        QTRY_VERIFY_WITH_TIMEOUT(!table.isReplaying(), 30000);
        // Argument 1 of the signal is the line's message; its last word is the row number, so the
        // rebuild still ends at row rows-2.
        const QStringList last = lines.constLast().at(1).toString().split(QLatin1Char(' '));
        QCOMPARE(last.constLast(), QString::number(rows - 2));
        // The first step's lines plus one line per INFO row left in the table: dropped rows are
        // not replayed, and no row is sent twice.
        QCOMPARE(int(lines.size()), firstStep + table.rowCount() / 2);
        hub()->setTextEdit(nullptr);
    }

    // Markup in a message is text: in the table and in the rebuilt view.
    void htmlInALogLineShowsAsText()
    {
        QTextEdit view;
        hub()->setTextEdit(&view);
        TableLog table;
        // Tags, a link and an entity; the table cell must keep the string unchanged.
        const QString html = QStringLiteral("<b>not bold</b> <a href=\"x\">x</a> &amp;");
        hub()->logMessage(WARNING, html);
        QTRY_COMPARE_WITH_TIMEOUT(table.rowCount(), 1, 30000);
        QCOMPARE(table.index(0, 2).data().toString(), html);
        table.setLogFilter(5);
        QTRY_COMPARE_WITH_TIMEOUT(viewLines(view).size(), 1, 30000);
        // The replayed line ends with two spaces, the level name and a colon before the message,
        // and the tags stay visible in the plain text.
        QVERIFY2(viewLines(view).at(0).endsWith(QStringLiteral("  WARNING: ") + html), qPrintable(view.toPlainText()));
        hub()->setTextEdit(nullptr);
    }

    void saveWritesHeaderAndTabLines()
    {
        TableLog table;
        // A newline inside a message, and level 7, which has no name.
        table.logMessage(ERROR, DATE, QStringLiteral("failed\nsecond line of it"));
        table.logMessage(LOGLEVEL(7), DATE, QStringLiteral("odd level"));
        table.logMessage(TRACE, DATE, QStringLiteral("Port 1/2: traced"));
        table.logMessage(INFO, DATE, QStringLiteral("last"));
        table.setLogFilter(0); // filtering does not change what is saved
        const QString path = dir.filePath(QStringLiteral("saved.log"));
        table.save(path);

        const QStringList lines = readTestLines(path);
        // Three header lines, then one line per row, with the two-line message taking two: 3 + 5.
        QCOMPARE(lines.size(), 3 + 5);
        // The first header line has the save time in ISO form without milliseconds; the second is
        // a fixed application and build line; the third has the OS name from Utils.
        QVERIFY2(QRegularExpression(QStringLiteral("^# Brannox - Logs generated on "
                                                   "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"))
                     .match(lines.at(0))
                     .hasMatch(),
                 qPrintable(lines.at(0)));
        QCOMPARE(lines.at(1), QStringLiteral("# Brannox V 4.4.4-0 Linux (build on Wed Apr 23 12:39:53 UTC 2014)"));
        QCOMPARE(lines.at(2), QStringLiteral("# OS: ") + Utils::getOsName());
        // Each row is saved as time, tab, level name, tab, text. The rest of a multi-line message
        // follows on its own line with no prefix.
        QCOMPARE(lines.at(3), DATE + QStringLiteral("\tERROR\tfailed"));
        QCOMPARE(lines.at(4), QStringLiteral("second line of it"));
        // An unnamed level leaves an empty field between the two tabs.
        QCOMPARE(lines.at(5), DATE + QStringLiteral("\t\todd level"));
        QCOMPARE(lines.at(6), DATE + QStringLiteral("\tTRACE\tPort 1/2: traced"));
        QCOMPARE(lines.at(7), DATE + QStringLiteral("\tINFO\tlast"));
    }

    void saveOfAnEmptyTableWritesTheHeaderOnly()
    {
        TableLog table;
        const QString path = dir.filePath(QStringLiteral("empty.log"));
        table.save(path);
        // An empty table still gets its three header lines.
        QCOMPARE(readTestLines(path).size(), 3);
    }

    void saveToAPathThatCannotBeCreated()
    {
        TableLog table;
        table.logMessage(INFO, DATE, QStringLiteral("kept"));
        LogCapture log;
        const QString path = dir.filePath(QStringLiteral("missing/folder/x.log"));
        table.save(path);
        // A failed open is reported as an ERROR log line; no file is created and the table keeps
        // its row.
        QVERIFY(log.has(ERROR, QStringLiteral("Failed to open log file")));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(table.rowCount(), 1);
    }

    void clearEmptiesButKeepsColumnsAndFilter()
    {
        TableLog table;
        table.logMessage(ERROR, DATE, QStringLiteral("old"));
        // Filter 1 shows only FATAL and ERROR.
        table.setLogFilter(1);
        table.clear();
        QCOMPARE(table.rowCount(), 0);
        QCOMPARE(table.columnCount(), 3);
        table.logMessage(DEBUG, DATE, QStringLiteral("hidden by the filter"));
        table.logMessage(FATAL, DATE, QStringLiteral("new"));
        // After clear, the DEBUG row is row 0 of the source, but the filter still holds, so the
        // proxy shows only the FATAL row.
        QCOMPARE(table.index(0, 2).data().toString(), QStringLiteral("hidden by the filter"));
        QCOMPARE(table.filterModel()->rowCount(), 1);
        QCOMPARE(table.filterModel()->index(0, 2).data().toString(), QStringLiteral("new"));
    }

    // Past the limit the oldest rows go; one INFO line says so, once.
    void rowsAreBounded()
    {
        TableLog table;
        table.setMaxRows(10);
        LogCapture log;
        for (int i = 0; i < 25; ++i)
            table.logMessage(DEBUG, DATE, QStringLiteral("row %1").arg(i));
        // Only an upper bound is required, but the newest row must stay and the kept rows must be
        // consecutive. With 10 rows, first is 15, so rows 15 to 24 remain.
        QVERIFY(table.rowCount() <= 10);
        QCOMPARE(table.index(table.rowCount() - 1, 2).data().toString(), QStringLiteral("row 24"));
        const int first = 25 - table.rowCount();
        for (int row = 0; row < table.rowCount(); ++row)
            QCOMPARE(table.index(row, 2).data().toString(), QStringLiteral("row %1").arg(first + row));
        const QString notice =
            QStringLiteral("The log table keeps the last 10 messages: older ones are dropped from now on");
        // At least 15 rows overflowed, yet the notice is logged once.
        QCOMPARE(log.countExactly(INFO, notice), 1);
        // The notice arrives as a row of its own.
        QTRY_COMPARE_WITH_TIMEOUT(table.index(table.rowCount() - 1, 2).data().toString(), notice, 30000);
        QVERIFY(table.rowCount() <= 10);

        const QString path = dir.filePath(QStringLiteral("bounded.log"));
        table.save(path);
        // Dropped rows are not saved: the file has the header plus one line per row still in the
        // table.
        QCOMPARE(readTestLines(path).size(), 3 + table.rowCount());

        table.clear(); // a full table again says so again
        for (int i = 0; i < 11; ++i)
            table.logMessage(DEBUG, DATE, QStringLiteral("again %1").arg(i));
        QCOMPARE(log.countExactly(INFO, notice), 2);
    }

    void attachedViewIsStyledAndFollowsTheNewestRow()
    {
        TableLog table;
        QTableViewExtented view;
        table.setView(&view);
        // The view shows the proxy, not the table, so the log filter applies to it. The checks
        // below cover the styling setView applies: no grid, both headers hidden, whole-row
        // selection, no editing, a fixed font family and 16-pixel rows.
        QCOMPARE(view.model(), table.filterModel());
        QVERIFY(!view.showGrid());
        QVERIFY(view.horizontalHeader()->isHidden());
        QVERIFY(view.verticalHeader()->isHidden());
        QCOMPARE(view.selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(view.editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(view.font().family(), QStringLiteral("MS Shell Dlg 2"));
        QCOMPARE(view.verticalHeader()->defaultSectionSize(), 16);

        view.resize(400, 120);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view, 30000));
        for (int i = 0; i < 100; ++i)
            table.logMessage(INFO, DATE, QStringLiteral("line %1").arg(i));
        QScrollBar* bar = view.verticalScrollBar();
        // A hundred 16-pixel rows exceed a 120-pixel view, so the bar has a range, and the view
        // must follow new rows to its end.
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0 && bar->value() == bar->maximum(), 30000);

        // The hub's own scrolling brings the view to its last row at once.
        bar->setValue(0);
        emit hub()->scrolledToBottom();
        QCOMPARE(bar->value(), bar->maximum());
        // The view is destroyed before the table, in reverse order of declaration, so it is
        // detached first.
        table.setView(nullptr);
    }

    // A hidden view (the window keeps one) is neither measured nor scrolled
    // as rows come; shown, it fits its contents and goes to its newest row.
    void hiddenViewIsNotLaidOutUntilShown()
    {
        TableLog table;
        QTableViewExtented view;
        view.resize(400, 120);
        table.setView(&view);
        // While hidden, both headers are Fixed, so nothing is measured, and scrolledToBottom
        // leaves the bar at 0.
        QCOMPARE(view.horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
        QCOMPARE(view.verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
        for (int i = 0; i < 100; ++i)
            table.logMessage(INFO, DATE, QStringLiteral("line %1").arg(i));
        emit hub()->scrolledToBottom();
        QCOMPARE(view.verticalScrollBar()->value(), 0);

        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view, 30000));
        // Shown, the headers switch to ResizeToContents and the view moves to its newest row;
        // hidden again, they go back to Fixed.
        QCOMPARE(view.horizontalHeader()->sectionResizeMode(0), QHeaderView::ResizeToContents);
        QCOMPARE(view.verticalHeader()->sectionResizeMode(0), QHeaderView::ResizeToContents);
        QScrollBar* bar = view.verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0 && bar->value() == bar->maximum(), 30000);

        view.hide();
        QCOMPARE(view.verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
        table.setView(nullptr);
    }

    // Rows of every level in a view, for the eye.
    void screenshotOfTheLogTable()
    {
        TableLog table;
        QTableViewExtented view;
        table.setView(&view);
        view.resize(640, 180);
        table.logMessage(INFO, DATE, QStringLiteral("Brannox V 4.4.4-0 Linux External (build on Wed Apr 23 "
                                                    "12:39:53 UTC 2014)"));
        table.logMessage(DEBUG, DATE, QStringLiteral("Port 0/2/3: adb -s RHB7N18 reboot bootloader"));
        table.logMessage(TRACE, DATE, QStringLiteral("Port 0/2/3: fastboot getvar product"));
        table.logMessage(WARNING, DATE, QStringLiteral("Port 0/2/4: battery level 12%"));
        table.logMessage(ERROR, DATE, QStringLiteral("Port 0/2/4: flash of system failed (see https://example.org/x)"));
        table.logMessage(FATAL, DATE, QStringLiteral("<b>markup</b> stays text"));
        // A selected row puts the selection colours in the image too; an empty path from
        // saveScreenshot means no image was written.
        view.selectRow(1);
        QVERIFY(!saveScreenshot(&view, screenshotName(QStringLiteral("log-table"))).isEmpty());
    }
};

BNX_GUI_TEST_MAIN(TestTableLog)
#include "tst_tablelog.moc"
