#pragma once

#include "MessageHandler.h"

#include <QIcon>
#include <QPointer>
#include <QStandardItemModel>
#include <QTimer>
#include <QVector>

class QSortFilterProxyModel;
class QTableView;

// The log of this session as a table: one row per message of the logging
// hub (time, level, text). The window's log pane saves it, empties it and,
// when the user picks another log level, rebuilds the hub's text view from
// the rows of that level and above. It can also feed a table view through a
// level filter, keeping that view at its newest row while the user has not
// scrolled away.
//
// Columns, and what each item holds:
//   0  level icon;  UserRole: time text;  UserRole + 1: level (int)
//   1  time text;   UserRole: level name ("" for an unknown level)
//   2  message;     UserRole: message text
// A saved log line is the three UserRole texts joined by TABs.
//
// The table keeps at most maxRows() rows: past that the oldest go, a block
// at a time, and one INFO line says so when it first happens, so a long
// session at TRACE cannot fill the memory.
class TableLog : public QStandardItemModel
{
    Q_OBJECT

public:
    static constexpr int DEFAULT_MAX_ROWS = 100000;
    static constexpr int SCROLL_PERIOD_MS = 200;
    static constexpr int LEVEL_ROLE = Qt::UserRole + 1;
    // Rows looked at per step of the text view's rebuild (see setLogFilter).
    static constexpr int REPLAY_STEP_ROWS = 2000;

    explicit TableLog(QObject* parent = nullptr);
    ~TableLog() override;

    // Attaches a view (null only detaches): it shows the filtered rows.
    void setView(QTableView* view);
    QSortFilterProxyModel* filterModel() const { return proxy; }

    // At least 1; rows beyond it are dropped at once, oldest first.
    void setMaxRows(int rows);
    int maxRows() const { return rowLimit; }

    // "# Brannox V 4.4.4-0 Linux (build on ...)", the second header line of
    // a saved log.
    static QString versionHeaderLine();

public slots:
    void logMessage(LOGLEVEL level, const QString& time, const QString& text);
    // Filters the view's rows and rebuilds the hub's text view from the rows
    // of that level and above. The text view is refilled a step at a time
    // (REPLAY_STEP_ROWS rows, then the window's events), so a full table does
    // not hold the window; messages logged meanwhile show as they come.
    void setLogFilter(int level);
    bool isReplaying() const { return replayNext < replayEnd; }
    void save(QString filename);
    void clear();
    void scrollToBottom();

private slots:
    void p_slot_scrollToBottom();
    void replayStep();
    void forgetReplayedRows(const QModelIndex& parent, int first, int last);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitToContents(bool shown);
    QIcon levelIcon(int level) const;
    void styleRow(int level, QStandardItem* timeItem, QStandardItem* textItem) const;
    void dropOldestRows();
    bool viewAtBottom() const;

    QPointer<QTableView> view;
    QSortFilterProxyModel* proxy = nullptr; // child
    QVector<QIcon> icons;                   // by level, FATAL to TRACE
    QTimer scrollTimer;
    bool scrollPending = true;
    int rowLimit = DEFAULT_MAX_ROWS;
    bool droppingAnnounced = false;
    // Rebuild of the text view: rows [replayNext, replayEnd) are still to go.
    QTimer replayTimer;
    int replayNext = 0;
    int replayEnd = 0;
};
