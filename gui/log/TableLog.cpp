#include "TableLog.h"

#include "BrannoxVersion.h"
#include "Utils.h"

#include <QDateTime>
#include <QEvent>
#include <QFont>
#include <QHeaderView>
#include <QPixmap>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTextStream>

namespace {

const char* const ICON_FILES[] = {":/icons/icons/fatal.png", ":/icons/icons/error.png", ":/icons/icons/alert.png",
                                  ":/icons/icons/info.png",  ":/icons/icons/debug.png", ":/icons/icons/trace.png"};
constexpr int ICON_SIZE = 16;
constexpr int ROW_HEIGHT = 16;
constexpr int COLUMNS = 3;

// One per cent of the limit goes at a time, so a full table does not move
// all its rows for every new message.
int dropBlock(int limit)
{
    return qMax(1, limit / 100);
}

} // namespace

TableLog::TableLog(QObject* parent)
    : QStandardItemModel(0, COLUMNS, parent), proxy(new QSortFilterProxyModel(this))
{
    proxy->setSourceModel(this);
    proxy->setFilterKeyColumn(0);
    proxy->setFilterRole(LEVEL_ROLE);

    for (const char* file : ICON_FILES) {
        const QPixmap picture = QPixmap(QString::fromLatin1(file))
                                    .scaled(ICON_SIZE, ICON_SIZE, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        icons.append(QIcon(picture));
    }

    MessageHandler* hub = MessageHandler::instance();
    connect(hub, &MessageHandler::scrolledToBottom, this, &TableLog::scrollToBottom);
    connect(hub, &MessageHandler::newLog, this, &TableLog::logMessage, Qt::QueuedConnection);
    connect(&scrollTimer, &QTimer::timeout, this, &TableLog::p_slot_scrollToBottom);
    scrollTimer.start(SCROLL_PERIOD_MS);
    replayTimer.setSingleShot(true);
    replayTimer.setInterval(0);
    connect(&replayTimer, &QTimer::timeout, this, &TableLog::replayStep);
    connect(this, &QAbstractItemModel::rowsAboutToBeRemoved, this, &TableLog::forgetReplayedRows);
}

TableLog::~TableLog() = default;

QIcon TableLog::levelIcon(int level) const
{
    return MessageHandler::isDefinedLevel(level) ? icons.at(level) : icons.at(INFO);
}

void TableLog::styleRow(int level, QStandardItem* timeItem, QStandardItem* textItem) const
{
    QColor foreground;
    QColor background;
    bool bold = false;
    switch (level) {
    case FATAL: foreground = QColor(255, 255, 255); background = QColor(171, 0, 97); bold = true; break;
    case ERROR: foreground = QColor(255, 255, 255); background = QColor(190, 0, 0); bold = true; break;
    case WARNING: foreground = QColor(255, 140, 0); break;
    case DEBUG: foreground = QColor(Qt::darkGreen); break;
    case TRACE: foreground = QColor(Qt::gray); break;
    default: break; // INFO and unknown levels keep the view's colours
    }
    for (QStandardItem* item : {timeItem, textItem}) {
        if (foreground.isValid())
            item->setData(foreground, Qt::ForegroundRole);
        if (background.isValid())
            item->setData(background, Qt::BackgroundRole);
    }
    if (bold) {
        QFont font = textItem->font();
        font.setWeight(QFont::Bold);
        textItem->setData(font, Qt::FontRole);
    }
}

bool TableLog::viewAtBottom() const
{
    const QScrollBar* bar = view ? view->verticalScrollBar() : nullptr;
    return bar && bar->value() == bar->maximum();
}

void TableLog::logMessage(LOGLEVEL level, const QString& time, const QString& text)
{
    if (viewAtBottom())
        scrollPending = true;

    auto* iconItem = new QStandardItem;
    auto* timeItem = new QStandardItem(time);
    auto* textItem = new QStandardItem(text);
    iconItem->setData(levelIcon(level), Qt::DecorationRole);
    styleRow(level, timeItem, textItem);
    iconItem->setData(time, Qt::UserRole);
    iconItem->setData(int(level), LEVEL_ROLE);
    timeItem->setData(MessageHandler::levelToString(level), Qt::UserRole);
    textItem->setData(text, Qt::UserRole);

    if (rowCount() >= rowLimit)
        dropOldestRows();
    appendRow({iconItem, timeItem, textItem});
}

void TableLog::dropOldestRows()
{
    const int excess = rowCount() - rowLimit + 1; // room for one more row
    removeRows(0, qMin(rowCount(), qMax(excess, dropBlock(rowLimit))));
    if (droppingAnnounced)
        return;
    droppingAnnounced = true;
    // Reaches this table as a row of its own, like every other message.
    MessageHandler::instance()->logMessage(
        INFO, QStringLiteral("The log table keeps the last %1 messages: older ones are dropped from now on")
                  .arg(rowLimit));
}

void TableLog::setMaxRows(int rows)
{
    rowLimit = qMax(1, rows);
    if (rowCount() > rowLimit)
        removeRows(0, rowCount() - rowLimit);
}

void TableLog::setLogFilter(int level)
{
    proxy->setFilterRegularExpression(QRegularExpression(QStringLiteral("[0-%1]").arg(level)));
    MessageHandler::instance()->clear();
    replayNext = 0;
    replayEnd = rowCount();
    replayStep();
}

// One step of the rebuild: the hub shows the lines of a step together, and
// the window's events are served before the next step.
void TableLog::replayStep()
{
    MessageHandler* hub = MessageHandler::instance();
    // The rows the view's filter lets through, no others.
    const QRegularExpression filter = proxy->filterRegularExpression();
    const int stepEnd = qMin(replayEnd, replayNext + REPLAY_STEP_ROWS);
    for (int row = replayNext; row < stepEnd; ++row) {
        const QStandardItem* first = item(row, 0);
        const QVariant level = first->data(LEVEL_ROLE);
        if (!filter.match(level.toString()).hasMatch())
            continue;
        hub->logMessageWithDate(LOGLEVEL(level.toInt()), first->data(Qt::UserRole).toString(),
                                item(row, 2)->data(Qt::UserRole).toString());
    }
    replayNext = stepEnd;
    if (isReplaying())
        replayTimer.start();
}

// Rows dropped from the top (the limit, clear) while the rebuild runs are
// not shown any more; the rest keep their place in it.
void TableLog::forgetReplayedRows(const QModelIndex& parent, int first, int last)
{
    if (parent.isValid() || !isReplaying())
        return;
    const int count = last - first + 1;
    const auto shift = [first, count](int row) { return row <= first ? row : qMax(first, row - count); };
    replayNext = shift(replayNext);
    replayEnd = shift(replayEnd);
}

QString TableLog::versionHeaderLine()
{
    return QStringLiteral("# Brannox V %1-%2 %3 (build on %4)")
        .arg(BrannoxVersion::VERSION, BrannoxVersion::BUILD_NUMBER, BrannoxVersion::PLATFORM,
             BrannoxVersion::BUILD_DATE);
}

// Written whole or not at all: a failed save leaves any earlier file as it was.
void TableLog::save(QString filename)
{
    QSaveFile file(filename);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        MessageHandler::instance()->logMessage(ERROR, QStringLiteral("Failed to open log file"));
        return;
    }
    QTextStream out(&file);
    out << "# Brannox - Logs generated on " << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) << "\n";
    out << versionHeaderLine() << "\n";
    out << "# OS: " << Utils::getOsName() << "\n";
    for (int row = 0; row < rowCount(); ++row) {
        for (int column = 0; column < COLUMNS; ++column) {
            out << index(row, column).data(Qt::UserRole).toString();
            out << (column + 1 < COLUMNS ? "\t" : "\n");
        }
    }
    out.flush();
    if (out.status() != QTextStream::Ok || !file.commit())
        MessageHandler::instance()->logMessage(
            ERROR, QStringLiteral("Failed to write log file %1: %2").arg(filename, file.errorString()));
}

void TableLog::clear()
{
    removeRows(0, rowCount());
    droppingAnnounced = false;
}

// A hidden view is not kept at its newest row: scrolling lays out its rows,
// which costs more the longer the log grows, for nothing seen. It goes to
// the bottom at the next tick after it is shown.
void TableLog::scrollToBottom()
{
    if (!view)
        return;
    if (view->isVisible())
        view->scrollToBottom();
    else
        scrollPending = true;
}

void TableLog::p_slot_scrollToBottom()
{
    if (!view || !view->isVisible() || !(viewAtBottom() || scrollPending))
        return;
    view->scrollToBottom();
    scrollPending = false;
}

void TableLog::setView(QTableView* newView)
{
    if (view)
        view->removeEventFilter(this);
    view = newView;
    if (!view)
        return;
    view->setShowGrid(false);
    view->horizontalHeader()->hide();
    view->verticalHeader()->hide();
    view->setFont(QFont(QStringLiteral("MS Shell Dlg 2"), 8, QFont::Normal));
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setModel(proxy);
    view->horizontalHeader()->setStretchLastSection(true);
    view->verticalHeader()->setMinimumSectionSize(ROW_HEIGHT);
    view->verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
    fitToContents(view->isVisible());
    view->installEventFilter(this);
}

// Rows and columns follow their contents while the view is shown. Measuring
// them lays out every row again as the log grows, so a hidden view (the
// window keeps one) keeps fixed sizes until it is shown.
void TableLog::fitToContents(bool shown)
{
    const QHeaderView::ResizeMode mode = shown ? QHeaderView::ResizeToContents : QHeaderView::Fixed;
    view->horizontalHeader()->setSectionResizeMode(mode);
    view->verticalHeader()->setSectionResizeMode(mode);
}

bool TableLog::eventFilter(QObject* watched, QEvent* event)
{
    // A view being destroyed is no longer a table view: it is left alone.
    const bool showOrHide = event->type() == QEvent::Show || event->type() == QEvent::Hide;
    if (showOrHide && qobject_cast<QTableView*>(watched) && watched == view)
        fitToContents(event->type() == QEvent::Show);
    return QStandardItemModel::eventFilter(watched, event);
}
