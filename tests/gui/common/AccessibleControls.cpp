#include "AccessibleControls.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QTextEdit>

namespace AccessibleControls {

namespace {

QString accessibleText(QWidget* widget, QAccessible::Text kind)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(kind) : QString();
}

// Built by the toolkit inside another control, and read as part of it.
bool partOfAnotherControl(const QWidget* widget)
{
    if (widget->objectName().startsWith(QLatin1String("qt_")) || qobject_cast<const QHeaderView*>(widget))
        return true;
    const QWidget* parent = widget->parentWidget();
    if (!parent)
        return false;
    // A view's own children (headers, corner button) are its parts; the
    // widgets it shows in its cells are children of its viewport.
    return qobject_cast<const QAbstractSpinBox*>(parent) || qobject_cast<const QComboBox*>(parent)
           || qobject_cast<const QLineEdit*>(parent) || qobject_cast<const QTabBar*>(parent)
           || qobject_cast<const QAbstractItemView*>(parent);
}

// The widget as a fault line names it: class and object name, or the
// nearest named ancestor's.
QString describe(const QWidget* widget)
{
    QString text = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        return text + QLatin1Char(' ') + widget->objectName();
    for (const QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        if (!parent->objectName().isEmpty())
            return text + QStringLiteral(" in ") + parent->objectName();
    }
    return text;
}

// The container a control's name must be unique in (see the header).
const QWidget* scopeOf(const QWidget* widget, const QWidget* window)
{
    for (const QWidget* parent = widget->parentWidget(); parent && parent != window; parent = parent->parentWidget()) {
        if (!isControl(parent) && !parent->accessibleName().isEmpty())
            return parent;
    }
    return window;
}

bool shownIn(const QWidget* widget, const QWidget* window)
{
    return widget->window() == window && widget->isVisibleTo(window);
}

} // namespace

QString name(QWidget* widget)
{
    if (!qobject_cast<QComboBox*>(widget))
        return accessibleText(widget, QAccessible::Name);
    // On Linux a combo box's accessible name is its current text (whatever
    // name it is given): a screen reader names it by its labels.
    QStringList labels;
    if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget)) {
        const auto relations = face->relations(QAccessible::Label);
        for (const auto& relation : relations)
            labels << relation.first->text(QAccessible::Name);
    }
    return labels.join(QLatin1Char(' '));
}

QString description(QWidget* widget)
{
    return accessibleText(widget, QAccessible::Description);
}

bool isControl(const QWidget* widget)
{
    if (partOfAnotherControl(widget))
        return false;
    if (const auto* box = qobject_cast<const QGroupBox*>(widget))
        return box->isCheckable();
    if (qobject_cast<const QAbstractSlider*>(widget))
        return !qobject_cast<const QScrollBar*>(widget);
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget)
           || qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)
           || qobject_cast<const QAbstractItemView*>(widget) || qobject_cast<const QTextEdit*>(widget)
           || qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QProgressBar*>(widget);
}

QStringList faults(QWidget* window)
{
    QStringList found;
    // Names as a screen reader tells them apart: blanks and case aside.
    QHash<QPair<const QWidget*, QString>, QStringList> named;
    QList<QPair<const QWidget*, QString>> order;
    const QList<QWidget*> widgets = window->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        if (widget->window() != window)
            continue;
        // A hidden widget's tool tip is read once the widget is shown.
        const QString told = description(widget);
        if (Qt::mightBeRichText(told))
            found << QStringLiteral("%1: description in markup: %2").arg(describe(widget), told.left(60));
        if (!widget->isVisibleTo(window) || !isControl(widget))
            continue;
        const QString heard = name(widget).simplified();
        if (heard.isEmpty()) {
            found << QStringLiteral("%1: no name").arg(describe(widget));
            continue;
        }
        const QPair<const QWidget*, QString> key(scopeOf(widget, window), heard.toCaseFolded());
        if (!named.contains(key))
            order << key;
        named[key] << describe(widget);
    }
    for (const auto& key : std::as_const(order)) {
        const QStringList& holders = named.value(key);
        if (holders.size() > 1)
            found << QStringLiteral("\"%1\" names %2").arg(key.second, holders.join(QStringLiteral(", ")));
    }
    return found;
}

QStringList faultsOnEveryPage(QWidget* window)
{
    QStringList found = faults(window);
    QSet<QString> seen(found.cbegin(), found.cend());
    const QList<QTabWidget*> tabWidgets = window->findChildren<QTabWidget*>();
    for (QTabWidget* tabs : tabWidgets) {
        if (!shownIn(tabs, window))
            continue;
        const int current = tabs->currentIndex();
        for (int page = 0; page < tabs->count(); ++page) {
            if (page == current || !tabs->isTabVisible(page))
                continue;
            tabs->setCurrentIndex(page);
            for (const QString& fault : faults(window)) {
                if (!seen.contains(fault)) {
                    seen.insert(fault);
                    found << QStringLiteral("%1 (page \"%2\")").arg(fault, tabs->tabText(page));
                }
            }
        }
        tabs->setCurrentIndex(current);
    }
    return found;
}

} // namespace AccessibleControls
