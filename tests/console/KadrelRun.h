#pragma once

// kadrel run as a real process against a private simulated device world:
// the world's HOME holds an options file that points ADB and FASTBOOT at
// devsim, the USB scan reads the world's sysfs tree, and the firmware
// library stand-in downloads on the world's devices.

#include "DeviceLab.h"
#include "LabOptions.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QtTest>

class KadrelRun
{
public:
    // Longest run of one test case; the runs themselves end far sooner, also
    // on a busy machine.
    static constexpr int RUN_LIMIT_MS = 240000;
    // A reboot outlasts one pass of kadrel's scan (2500 ms), as a real one
    // does, so the scan sees the device leave and come back.
    static constexpr int REBOOT_MS = 5000;

    explicit KadrelRun(const QStringList& extraSettings = {}) { writeLabOptions(lab, extraSettings); }

    ~KadrelRun()
    {
        if (QTest::currentTestFailed())
            qWarning().noquote() << "kadrel output:\n" << text();
    }

    static QString kadrelPath() { return QStringLiteral(KADREL_PATH); }

    // A phone with a SoC serial, on bus 1 at the port.
    static QJsonObject phone(const QString& serial, int port, const QJsonObject& extra = {})
    {
        QJsonObject fields{{"serial", serial},
                           {"socSerial", "SOC" + serial},
                           {"usb", QJsonObject{{"bus", 1}, {"ports", QJsonArray{port}}}},
                           {"timing", QJsonObject{{"rebootMs", REBOOT_MS}, {"firmwareMs", 200}}}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            fields.insert(it.key(), it.value());
        return fields;
    }

    // A flash file of the type with its images, in folder/flash.xml (or the
    // given name), returning its path.
    static QString writeFlashFile(const QString& folder, const QString& type, const QStringList& commands,
                                  const QString& name = QStringLiteral("flash.xml"), int commandTimeoutMs = 20000)
    {
        QDir().mkpath(folder);
        const QList<QPair<QString, QString>> files = {{"FW_DNX", "fw_dnx.bin"},
                                                      {"IFWI", "ifwi.bin"},
                                                      {"OS_DNX", "os_dnx.bin"},
                                                      {"KBOOT", "kboot.img"},
                                                      {"SYSTEM", "system.img"}};
        QByteArray xml = "<flashfile version=\"1.0\"><id>" + type.toUtf8()
            + "</id><platform>simboard</platform><gpflag><value>0x80000045</value></gpflag>";
        for (const auto& file : files) {
            write(folder + QLatin1Char('/') + file.second, file.first.toUtf8());
            xml += "<file TYPE=\"" + file.first.toUtf8() + "\"><name>" + file.second.toUtf8() + "</name></file>";
        }
        for (const QString& command : commands)
            xml += "<command><string>" + command.toHtmlEscaped().toUtf8()
                + "</string><timeout>" + QByteArray::number(commandTimeoutMs) + "</timeout><retry>1</retry><description>step</description></command>";
        xml += "</flashfile>";
        write(folder + QLatin1Char('/') + name, xml);
        return folder + QLatin1Char('/') + name;
    }

    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BNXUSB_SYSFS_ROOT"), lab.usbRoot());
        // kadrel needs no display, nor a platform plug-in.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        for (auto it = environmentChanges.cbegin(); it != environmentChanges.cend(); ++it)
            env.insert(it.key(), it.value());
        return env;
    }

    // Variables set for kadrel on top of the test's own environment.
    QHash<QString, QString> environmentChanges;

    // Starts kadrel; finish() waits for it.
    void start(const QStringList& arguments)
    {
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(kadrelPath(), arguments);
        QVERIFY(process.waitForStarted());
    }

    // Waits until the output holds the text (or kadrel has ended). The
    // limit is that of a whole run: it catches a hang, and a start on a
    // busy machine under the sanitizers may take far longer than alone.
    bool waitForOutput(const QString& text, int timeoutMs = RUN_LIMIT_MS)
    {
        return QTest::qWaitFor(
            [&] {
                output += process.readAll();
                return output.contains(text.toUtf8()) || process.state() == QProcess::NotRunning;
            },
            timeoutMs)
            && output.contains(text.toUtf8());
    }

    int finish()
    {
        if (!process.waitForFinished(RUN_LIMIT_MS)) {
            process.kill();
            process.waitForFinished();
        }
        output += process.readAll();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    int run(const QStringList& arguments)
    {
        start(arguments);
        return finish();
    }

    QString text() const { return QString::fromUtf8(output); }

    QStringList commandsOf(const QString& tool) const
    {
        QStringList lines;
        for (const QStringList& argv : lab.argvs(tool))
            lines << argv.join(QLatin1Char(' '));
        return lines;
    }

    // Commands started, finished or not (a killed one has no end entry).
    QStringList startedCommandsOf(const QString& tool) const
    {
        QStringList lines;
        for (const QJsonObject& call : lab.calls(tool, false)) {
            if (call.value("phase").toString() != QLatin1String("start"))
                continue;
            QStringList words;
            for (const QJsonValue& word : call.value("argv").toArray())
                words << word.toString();
            lines << words.join(QLatin1Char(' '));
        }
        return lines;
    }

    DeviceLab lab;
    QProcess process;
    QByteArray output;
};
