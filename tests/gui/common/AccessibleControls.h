#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// What a screen reader meets in a window, as the toolkit's accessibility
// interfaces tell it.
//
// A control is a widget a person operates or reads a value from: buttons
// (push, tool, check and radio buttons, a checkable group box), line and
// text edits, combo and spin boxes, sliders, list, table and tree views and
// progress bars. The parts the toolkit builds inside another control (the
// line edit of a spin box, a view's headers and corner button, the scroll
// buttons of a tab bar) belong to that control and are not counted.
//
// A control's name is what QAccessibleInterface::text(QAccessible::Name)
// gives: its accessible name, else the text of the label whose buddy it is
// (or the title of the group box it sits in), a button's own text. A combo
// box is the exception: on Linux the toolkit gives its current text as its
// name, accessible name or not, and a screen reader names it by the labels
// it is related to (QAccessible::Label: the label whose buddy it is, the
// group box it sits in).
//
// Names must tell the shown controls of a window apart. A container with an
// accessible name of its own (a device row: "Device on port 1/2") is read
// with its name before its controls, so its controls need to differ only
// from each other: rows repeat the same controls.
namespace AccessibleControls {

QString name(QWidget* widget);
QString description(QWidget* widget);
bool isControl(const QWidget* widget);

// What a screen reader would trip on in the window as it is shown now: a
// shown control without a name, two shown controls with one name, a
// description (a tool tip) of any widget of the window, shown or not, that
// would reach it as markup. One line per fault, naming the widgets by
// object name; empty when there is none.
QStringList faults(QWidget* window);

// faults() with each page of each tab widget of the window shown in turn
// (the pages current before are current again after).
QStringList faultsOnEveryPage(QWidget* window);

} // namespace AccessibleControls
