#pragma once

#include <QString>

class QWidget;

// Saves a picture of a shown window as <name>.png in the build folder's
// screenshots/ (or $BNX_SCREENSHOT_DIR), where the test run keeps it.
// Under a real X server (tests registered with bnx_add_xvfb_test) the
// picture is taken from the screen, as a person would see the window;
// offscreen it is the window's own rendering. Returns the file's path, or
// an empty text when the window could not be shown or saved.
QString saveScreenshot(QWidget* window, const QString& name);

// The path of the picture <name>.png in that folder, made if needed; empty
// when the folder cannot be made.
QString screenshotPath(const QString& name);

// Whether the test runs against a real display (xcb) rather than offscreen.
bool onRealDisplay();

// The picture's name for this run: the name under a real display, with
// "-offscreen" appended offscreen, so the two runs of one test keep apart.
QString screenshotName(const QString& name);
