/*
 * Runs one program as several fake tools. The tool is chosen by the name it was started as, such
 * as a symlink named "fastboot", or by the first argument when started as "devsim". dispatch sends
 * "ctl" to the control commands; every other persona first needs a state folder holding
 * config.json. A DevsimError thrown anywhere below becomes a stderr line and its exit code, and a
 * running Call is told about it. Lock statistics are written after dispatch on both the normal and
 * the error path.
 */
#include "Call.h"
#include "Console.h"
#include "DevsimError.h"
#include "DevsimState.h"
#include "Persona.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

namespace {
// The path the tool was started as, for "Installed as" lines.
QString invokedPath(const QString& argv0)
{
    // A name with a slash, relative or absolute, is made absolute. A bare name is looked up on
    // PATH; if it is not found, the name is kept as given.
    if (argv0.contains(QLatin1Char('/')))
        return QFileInfo(argv0).absoluteFilePath();
    const QString found = QStandardPaths::findExecutable(argv0);
    return found.isEmpty() ? argv0 : found;
}

int dispatch(const QString& persona, const QStringList& args, const QString& invokedAs)
{
    if (persona == QLatin1String("ctl"))
        return Persona::ctl(args);
    // Unknown personas exit with 2 and list the valid names, before the state folder is touched.
    if (!Persona::names().contains(persona)) {
        Console::err(QStringLiteral("devsim: unknown persona '%1' (ctl, %2)\n").arg(persona, Persona::names().join(QStringLiteral(", "))).toUtf8());
        return 2;
    }
    const DevsimState state(DevsimState::rootFromEnvironment());
    // Every persona except ctl needs an initialised state folder.
    if (!state.looksInitialised())
        throw DevsimError{DevsimExit::BadState, QStringLiteral("bad state folder %1: no config.json").arg(state.root())};
    if (persona == QLatin1String("adb"))
        return Persona::adb(state, args, invokedAs);
    if (persona == QLatin1String("fastboot"))
        return Persona::fastboot(state, args, invokedAs);
    if (persona == QLatin1String("heimdall"))
        return Persona::heimdall(state, args);
    if (persona == QLatin1String("vantixFlashTool"))
        return Persona::flashTool(state, args);
    // names() was checked above, so "ping" is the only persona that can reach here.
    return Persona::ping(state, args);
}
}

QString Persona::argv0;

QStringList Persona::names()
{
    return {QStringLiteral("adb"), QStringLiteral("fastboot"), QStringLiteral("heimdall"), QStringLiteral("vantixFlashTool"),
            QStringLiteral("ping")};
}

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const QString argv0 = QString::fromLocal8Bit(argv[0]);
    Persona::argv0 = argv0;
    // Only the basename counts, so "/tmp/x/adb" picks the adb persona.
    QString persona = QFileInfo(argv0).fileName();
    if (persona == QLatin1String("devsim")) {
        if (args.isEmpty()) {
            Console::err("usage: devsim ctl ... | devsim adb|fastboot|heimdall|vantixFlashTool|ping ARGS...\n");
            return 2;
        }
        persona = args.takeFirst();
    }
    int code = 0;
    try {
        code = dispatch(persona, args, invokedPath(argv0));
    } catch (const DevsimError& e) {
        // Call::current is set only while a call is being recorded; without one, only the message
        // and the code are produced.
        if (Call::current)
            Call::current->harnessFailure(e.code);
        Console::err("devsim: " + e.message.toUtf8() + '\n');
        code = e.code;
    }
    DevsimState::writeLockStats(persona);
    return code;
}
