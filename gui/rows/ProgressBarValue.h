#pragma once

#include <QProgressBar>

// QProgressBar::setValue paints the bar at once whenever its text changes,
// and painting at once flushes every pending change of the whole window with
// it. Rows that follow many flashes together set their values with the bar's
// updates held: it is painted with the rest of the window on the next pass.
namespace ProgressBarValue {

inline void set(QProgressBar* bar, int value)
{
    if (!bar->updatesEnabled()) {
        bar->setValue(value);
        return;
    }
    bar->setUpdatesEnabled(false);
    bar->setValue(value);
    bar->setUpdatesEnabled(true);
}

} // namespace ProgressBarValue
