#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// A control's name says what the control shows. A person who sees a check
// box "Log file" and asks a screen reader, or says "click Log file" to a
// voice control, must reach that control: its accessible name holds the
// text it shows, as whole words. The name may say more, to tell apart
// controls that show the same text ("Browse for the log file directory",
// "SOC/DnX device VID" beside the label "VID").
//
// What a control shows: a button's text (push, tool, check and radio
// buttons), a checkable group box's title, else the text of the label
// whose buddy it is. Mnemonic marks, blanks, case, a label's closing colon
// and a closing ellipsis ("Browse...") aside; a text of dots alone says
// nothing. A combo box is named by its labels anyway (see
// AccessibleControls.h) and is not checked.
namespace LabelInName {

// The text the control shows, as the name must hold it; empty when it
// shows none (an icon button, a field without label).
QString visibleText(QWidget* control);

// Every control of the window, shown or not (a hidden page's controls are
// read once the page is shown), whose name leaves out what it shows. One
// line per control, naming it by object name; empty when there is none.
QStringList faults(QWidget* window);

} // namespace LabelInName
