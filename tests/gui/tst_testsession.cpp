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
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Where libdbus looks for the program that starts a session bus before it
// looks on PATH.
const QString INSTALLED_DBUS_LAUNCH = QStringLiteral("/usr/bin/dbus-launch");

} // namespace

class TestTestSession : public QObject
{
    Q_OBJECT

private slots:
    void sessionBusAddressNamesNoBus();
    void menuBarStartsNoSessionBus();
};

// The runner gives every test a session bus address of its own, where no bus
// listens: a program that asks for the bus gets no answer and starts none.
void TestTestSession::sessionBusAddressNamesNoBus()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    const QString prefix = QStringLiteral("unix:path=");
    QVERIFY2(address.startsWith(prefix), qPrintable(QStringLiteral("address: \"%1\"").arg(address)));
    const QString socket = address.mid(prefix.size());
    QVERIFY2(!socket.isEmpty() && !QFileInfo::exists(socket), qPrintable(address));
}

void TestTestSession::menuBarStartsNoSessionBus()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("only the X11 platform's menu bar asks for the session bus");
    // The installed dbus-launch is tried before the stand-in below: with it
    // the stand-in cannot see a launch, and a real bus would start.
    if (QFileInfo::exists(INSTALLED_DBUS_LAUNCH))
        QSKIP("/usr/bin/dbus-launch is installed: the stand-in dbus-launch cannot be reached");
    // A dbus-launch found on PATH that records that it ran.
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
