#include "Screenshots.h"

#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QSaveFile>
#include <QScreen>
#include <QWidget>
#include <QtTest>

bool onRealDisplay()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

QString screenshotName(const QString& name)
{
    return onRealDisplay() ? name : name + QStringLiteral("-offscreen");
}

QString screenshotPath(const QString& name)
{
    const QString folder = qEnvironmentVariableIsSet("BNX_SCREENSHOT_DIR")
                               ? qEnvironmentVariable("BNX_SCREENSHOT_DIR")
                               : QStringLiteral(BNX_SCREENSHOT_DIR);
    if (!QDir().mkpath(folder))
        return QString();
    return QDir(folder).filePath(name + QStringLiteral(".png"));
}

QString saveScreenshot(QWidget* window, const QString& name)
{
    const QString path = screenshotPath(name);
    if (path.isEmpty())
        return QString();
    window->show();
    if (!QTest::qWaitForWindowExposed(window, 30000))
        return QString();
    // Paints and flushes now; the grab below is read after it on the same
    // connection to the display.
    window->repaint();
    const QPixmap picture = onRealDisplay() ? window->screen()->grabWindow(window->winId()) : window->grab();
    // Written whole or not at all: a reader never sees half a picture.
    QSaveFile file(path);
    if (picture.isNull() || !file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG") || !file.commit())
        return QString();
    qInfo().noquote() << "Screenshot saved:" << path;
    return path;
}
