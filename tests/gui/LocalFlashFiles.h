#pragma once

// Flash files on disk for the local flash-file tab's tests: flash.xml files
// with an image beside them, archives made by the real 7z, and a 7z that
// holds its unpacking until the test lets it go (or kills it).

#include "../flashfile/FlashFileTestHelpers.h"
#include "TestFiles.h"

#include <QFile>
#include <QString>
#include <QStringList>

class LocalFlashFiles
{
public:
    bool renew() { return m_folder.renew(); }
    bool rememberRealSevenZip() { return m_folder.rememberRealSevenZip(); }
    QString path(const QString& name) const { return m_folder.path(name); }

    // A flash.xml of that kind (its id text) naming system.img beside it,
    // with `fruCount` FRU configurations "CFG<n>" (value "V<n>",
    // description "Board <n>").
    static QByteArray xml(const QByteArray& id = "fastboot", int fruCount = 0)
    {
        QByteArray body = "<id>" + id + "</id><platform>p1</platform>"
                          "<file TYPE=\"SYSTEM\"><name>system.img</name></file>"
                          "<command><string>fastboot flash system $system_file</string></command>";
        for (int n = 1; n <= fruCount; ++n) {
            const QByteArray number = QByteArray::number(n);
            body += "<fru_config><name>CFG" + number + "</name><value>V" + number +
                    "</value><description>Board " + number + "</description></fru_config>";
        }
        return flashXml(body, "version=\"1.0\"");
    }

    // Writes `name` (with system.img beside it) below the test folder.
    QString writeXml(const QString& name, const QByteArray& content = xml())
    {
        const QString file = path(name);
        put(QFileInfo(file).absolutePath() + QStringLiteral("/system.img"), "system image");
        put(file, content);
        return file;
    }

    // An archive of the given xml files (name to content) and system.img,
    // made by the real 7z from a source folder of its own.
    QString writeZip(const QString& name, const QList<QPair<QString, QByteArray>>& xmlFiles)
    {
        const QString source = path(QStringLiteral("src-") + name);
        QStringList entries{QStringLiteral("system.img")};
        put(source + QStringLiteral("/system.img"), "system image");
        for (const auto& file : xmlFiles) {
            put(source + QLatin1Char('/') + file.first, file.second);
            entries << file.first;
        }
        const QString archive = path(name);
        return makeArchive(archive, source, entries) ? archive : QString();
    }

    // Puts in place of 7z a script that, asked to extract, writes its
    // process id to the file `started` and waits for the file `go` (at most
    // a minute) before it runs the real 7z.
    QString holdUnpacking(const QString& started, const QString& go)
    {
        const QByteArray script = "case \"$1\" in\n"
                                  "e|x) echo $$ > '" + started.toUtf8() + "'\n"
                                  "     n=0; while [ ! -e '" + go.toUtf8() + "' ] && [ $n -lt 1200 ]; do\n"
                                  "         sleep 0.05; n=$((n+1)); done;;\n"
                                  "esac\n"
                                  "exec '" + SevenZipRunner::program().toUtf8() + "' \"$@\"\n";
        const QString holder = writeFakeTool(path(QStringLiteral("held7z")), script);
        SevenZipRunner::setProgram(holder);
        return holder;
    }

private:
    static void put(const QString& file, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(file).absolutePath());
        writeTestFile(file, content);
    }

    SevenZipTestFolder m_folder;
};
