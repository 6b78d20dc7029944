// The desktop session the test runners give a window program
// (tests/run-isolated.sh, tests/run-xvfb.sh): Qt's X11 platform asks the
// session bus for a global menu when a menu bar is made, and the program
// must not start a bus of its own for that. libdbus would fork a child to
// run dbus-launch, and in the sanitized build that child can hang before
// its exec (another thread held the allocator's lock at the fork), and the
// window's thread with it.

#include "GuiTestMain.h"
#include "TestFiles.h"

#include <QDir>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QtTest>

class TestTestSession : public QObject
{
    Q_OBJECT

private slots:
    void menuBarStartsNoSessionBus();
};

void TestTestSession::menuBarStartsNoSessionBus()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("only the X11 platform's menu bar asks for the session bus");
    // A dbus-launch found on PATH that records that it ran. (Debian's
    // dbus-launch, where installed, is tried first and would start a bus.)
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString marker = bin.filePath(QStringLiteral("launched"));
    writeTestScript(bin.filePath(QStringLiteral("dbus-launch")),
                    "#!/bin/sh\n: > '" + marker.toUtf8() + "'\nexit 1\n");
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);

    QMainWindow window;
    window.setMenuBar(new QMenuBar(&window));
    window.menuBar()->addMenu(QStringLiteral("&File"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    qputenv("PATH", path);
    QVERIFY2(!QFile::exists(marker), "the test program tried to start a session bus");
}

BNX_GUI_TEST_MAIN(TestTestSession)
#include "tst_testsession.moc"
