#pragma once

#include <QString>
#include <QWidget>

// Style sheets shared by the window programs' widgets.
namespace GuiStyles {

// The program-wide push-button look: white text on blue, lighter border,
// translucent on hover, light blue when pressed, grey when disabled. Callers
// append it to the button's own style sheet.
inline const QString pushButtonStyle = QStringLiteral(
    "QPushButton { color: white; background-color: rgb(0, 113, 197); padding:6px ; border-width: 2pt; "
    "border-style: outset; border-color: rgb(0, 174, 239); }"
    "QPushButton:hover { color: white; background-color: rgba(0, 113, 197,200); padding:6px ; border-width: 2pt; "
    "border-color: rgb(0, 174, 239); }"
    "QPushButton:focus:pressed { color: white; background-color: rgb(0, 174, 239); padding:6px ; "
    "border-width: 2pt; border-color: rgb(0, 174, 239); }"
    "QPushButton:disabled { color: white; background-color: rgb(147, 149, 152); padding:6px ; border-width: 2pt; "
    "border-style: outset; border-color: rgb(147, 149, 152); } ");

// Flash progress bars: a white bar with a thin grey border and a chunk in
// the colour of the flash's state ("deepskyblue" running, "lime" success,
// "red" failure, "orange" stopped).
inline QString progressBarStyle(const QString& chunkColour)
{
    return QStringLiteral("QProgressBar::horizontal {text-align: center; border: 1px solid gray;border-radius: 3px;"
                          "background: white;padding: 1px;} QProgressBar::chunk:horizontal {background-color: %1;}")
        .arg(chunkColour);
}

inline const QString RUNNING_COLOUR = QStringLiteral("deepskyblue");
inline const QString SUCCESS_COLOUR = QStringLiteral("lime");
inline const QString FAILURE_COLOUR = QStringLiteral("red");
inline const QString STOPPED_COLOUR = QStringLiteral("orange");

// Gives a widget a style sheet unless it has that sheet already: setting a
// sheet polishes the widget and its children again, which rows updated on
// every flash report cannot afford.
inline void applyStyleSheet(QWidget* widget, const QString& sheet)
{
    if (widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

} // namespace GuiStyles
