/*
 * Runs one adb shell command line against a device's JSON record and writes what a phone would
 * answer. Canned answers from the device's "shell" table win first. Otherwise the line is split
 * into words and sent to a small set of built-in commands: getprop, setprop, dumpsys battery, cat,
 * rm, mount, am and pm install. These commands read or change the device record and report through
 * Shell. Shell chooses between stderr with an exit code and stdout-only output, based on the
 * device's "legacyShell" flag.
 */
#include "AdbShell.h"

#include "Console.h"
#include "SimDevice.h"
#include "World.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {
// Where a command's output goes: on Android 7 and later errors go to stderr
// with the command's exit code; an older phone's shell puts everything on
// stdout (sometimes in other words) and adb ends with 0.
struct Shell
{
    ToolOutput& out;
    bool legacy;

    void print(const QByteArray& text) { out.out(text); }
    // The modern text goes to stderr and sets the exit code. The old text goes to stdout and
    // leaves the exit code untouched, so adb still ends with 0.
    void error(const QString& modern, const QString& old, int code)
    {
        if (legacy) {
            out.out(old.toUtf8());
        } else {
            out.err(modern.toUtf8());
            out.exitCode = code;
        }
    }
    void error(const QString& text, int code) { error(text, text, code); }
    void notFound(const QString& command)
    {
        // 127 is the shell's exit code for a command that cannot be found.
        error(QStringLiteral("/system/bin/sh: %1: inaccessible or not found\n").arg(command),
              QStringLiteral("/system/bin/sh: %1: not found\n").arg(command), 127);
    }
};

// Files that adbd's user may not touch ("denied": ["/path", ...]).
bool denied(const QJsonObject& dev, const QString& path)
{
    // Matching works on whole path components: a denied "/data" blocks "/data" and "/data/x" but
    // not "/database".
    for (const auto& v : dev.value(QLatin1String("denied")).toArray())
        if (path == v.toString() || path.startsWith(v.toString() + QLatin1Char('/')))
            return true;
    return false;
}

bool canned(const QJsonObject& dev, const QString& line, Shell& sh)
{
    // An exact key match on the raw, unsplit line wins. Keys starting with "re:" are tried only
    // after that, in the object's key order, and the first full match is used. A pattern that does
    // not compile is skipped.
    const QJsonObject shell = dev.value(QLatin1String("shell")).toObject();
    QJsonValue answer = shell.value(line);
    if (answer.isUndefined()) {
        for (auto it = shell.begin(); it != shell.end(); ++it) {
            if (!it.key().startsWith(QLatin1String("re:")))
                continue;
            // \A and \z anchor the pattern to the whole line, so "re:ls.*" matches "ls -l" but not
            // "echo; ls".
            const QRegularExpression re(QStringLiteral("\\A(?:%1)\\z").arg(it.key().mid(3)));
            if (re.isValid() && re.match(line).hasMatch()) {
                answer = it.value();
                break;
            }
        }
    }
    if (answer.isUndefined())
        return false;
    if (answer.isString()) {
        sh.print(answer.toString().toUtf8());
    } else {
        const QJsonObject a = answer.toObject();
        sh.print(a.value(QLatin1String("stdout")).toString().toUtf8());
        // An object answer prints "stdout" and then reports "stderr" with "exit". A missing "exit"
        // reads as 0, and a legacy device gets the stderr text on stdout.
        sh.error(a.value(QLatin1String("stderr")).toString(), a.value(QLatin1String("exit")).toInt());
    }
    return true;
}

QString batteryText(int level)
{
    return QStringLiteral("Current Battery Service state:\n"
                          "  AC powered: false\n"
                          "  USB powered: true\n"
                          "  Wireless powered: false\n"
                          "  Max charging current: 500000\n"
                          "  Max charging voltage: 5000000\n"
                          "  Charge counter: 2441000\n"
                          "  status: 2\n"
                          "  health: 2\n"
                          "  present: true\n"
                          "  level: %1\n"
                          "  scale: 100\n"
                          "  voltage: 4012\n"
                          "  temperature: 285\n"
                          "  technology: Li-ion\n")
        .arg(level);
}

void getprop(const QJsonObject& dev, const QStringList& words, Shell& sh)
{
    if (words.size() > 1) {
        // With a name, only that one property is printed; any extra words are ignored.
        sh.print(SimDevice::prop(dev, words.at(1)).toUtf8() + '\n');
        return;
    }
    const QJsonObject props = dev.value(QLatin1String("props")).toObject();
    // Without a name, every entry of "props" is listed in the JSON object's key order. A value
    // that is not a string prints as empty brackets.
    for (auto it = props.begin(); it != props.end(); ++it)
        sh.print(QStringLiteral("[%1]: [%2]\n").arg(it.key(), it.value().toString()).toUtf8());
}

void rm(QJsonObject& dev, const QStringList& words, Shell& sh)
{
    // The command edits a copy of "files" and stores it back at the end, so files removed before a
    // failing path stay removed.
    QJsonObject files = dev.value(QLatin1String("files")).toObject();
    bool force = false;
    for (const QString& w : words.mid(1)) {
        // Any dash word containing 'f' (such as "-rf") turns on force, but only for later words:
        // in "rm x -f", x is checked before force is set.
        if (w.startsWith(QLatin1Char('-'))) {
            force = force || w.contains(QLatin1Char('f'));
            continue;
        }
        // The denied check comes first, so force never hides a permission error.
        if (denied(dev, w)) {
            sh.error(QStringLiteral("rm: %1: Permission denied\n").arg(w), QStringLiteral("rm failed for %1, Permission denied\n").arg(w), 1);
        } else if (files.contains(w)) {
            files.remove(w);
        } else if (!force) {
            sh.error(QStringLiteral("rm: %1: No such file or directory\n").arg(w),
                     QStringLiteral("rm failed for %1, No such file or directory\n").arg(w), 1);
        }
    }
    dev.insert(QStringLiteral("files"), files);
}

void am(World& w, QJsonObject& dev, const QStringList& words, const QString& line, Shell& sh)
{
    const int a = words.indexOf(QStringLiteral("-a"));
    const QString action = a >= 0 ? words.value(a + 1) : QString();
    // Only "am start ... -a ACTION" is understood. Anything else is reported as not found, with
    // the whole line as the command name.
    if (words.value(1) != QLatin1String("start") || action.isEmpty()) {
        sh.notFound(line);
        return;
    }
    sh.print(QStringLiteral("Starting: Intent { act=%1 }\n").arg(action).toUtf8());
    // The shutdown intent powers the simulated device off after the "Starting" line has already
    // been printed.
    if (action == QLatin1String("android.intent.action.ACTION_REQUEST_SHUTDOWN"))
        w.reboot(dev, BootTarget{QStringLiteral("off"), false, {}, {}}, QStringLiteral("shutdown request"), false);
}
}

bool AdbShell::readDeviceFile(World& w, const QJsonObject& dev, const QString& path, QByteArray* content)
{
    // A missing path and a value that is not a string both read as "no such file".
    const QJsonValue v = dev.value(QLatin1String("files")).toObject().value(path);
    if (!v.isString())
        return false;
    const QString text = v.toString();
    if (!text.startsWith(QLatin1String("@files/"))) {
        *content = text.toUtf8();
        return true;
    }
    const QString base = QDir::cleanPath(w.state.path(QStringLiteral("files")));
    // mid(1) drops the "@", so "@files/a.bin" resolves to "files/a.bin" under the state folder.
    const QString file = QDir::cleanPath(w.state.path(text.mid(1)));
    // After cleanPath, a reference such as "@files/../x" lands outside the files folder and is
    // refused.
    if (!file.startsWith(base + QLatin1Char('/')))
        return false;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    *content = f.readAll();
    return true;
}

void AdbShell::run(World& w, QJsonObject& dev, const QString& line, ToolOutput& out)
{
    Shell sh{out, legacy(dev)};
    if (canned(dev, line, sh))
        return;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Splitting on whitespace comes before quote handling. A quoted word with spaces such as 'a b'
    // becomes "'a" and "b'", and neither piece is unquoted.
    QStringList words = line.split(blanks, Qt::SkipEmptyParts);
    for (QString& word : words)
        if (word.size() >= 2 && (word.startsWith(QLatin1Char('\'')) || word.startsWith(QLatin1Char('"')))
            && word.endsWith(word.at(0)))
            word = word.mid(1, word.size() - 2);
    const QString cmd = words.value(0);
    if (cmd.isEmpty())
        return;
    if (cmd == QLatin1String("getprop")) {
        getprop(dev, words, sh);
    } else if (cmd == QLatin1String("setprop") && words.size() >= 2) {
        // The value is the remaining words rejoined with single spaces. "setprop" with no name
        // falls through to not found.
        SimDevice::setProp(dev, words.at(1), words.mid(2).join(QLatin1Char(' ')));
    } else if (cmd == QLatin1String("dumpsys") && words.value(1) == QLatin1String("battery")) {
        sh.print(batteryText(SimDevice::battery(dev)).toUtf8());
    } else if (cmd == QLatin1String("cat")) {
        for (const QString& p : words.mid(1)) {
            QByteArray content;
            if (denied(dev, p))
                sh.error(QStringLiteral("cat: %1: Permission denied\n").arg(p), 1);
            else if (readDeviceFile(w, dev, p, &content))
                sh.print(content);
            else
                sh.error(QStringLiteral("cat: %1: No such file or directory\n").arg(p), 1);
        }
    } else if (cmd == QLatin1String("rm")) {
        rm(dev, words, sh);
    } else if (cmd == QLatin1String("mount")) {
        // Remounts succeed silently.
    } else if (cmd == QLatin1String("am")) {
        am(w, dev, words, line, sh);
    } else if (cmd == QLatin1String("pm") && words.value(1) == QLatin1String("install")) {
        sh.print("Success\n");
    } else {
        // Unknown commands, and known ones with unsupported arguments, report only the first word
        // as not found.
        sh.notFound(cmd);
    }
}

bool AdbShell::legacy(const QJsonObject& dev)
{
    return dev.value(QLatin1String("legacyShell")).toBool();
}
