/*
 * Records what the firmware flash relay emits and builds a blank-phone firmware flash file and a
 * SoC device for the firmware flash tests. RelayLines connects to the object returned by
 * ifwiRelay() with direct connections, so each line is added on the emitting thread under a mutex,
 * and tests read a copy through all(). firmwareFlashFile writes the image files and the XML into a
 * folder and loads the XML with FileManager, ending the process if it does not load. socDevice
 * then attaches that file to a SoC-status device with the given serial.
 */
#pragma once

// Helpers of the firmware flash tests: thread-safe recorders of relayed
// status lines and manager calls, and a firmware flash file (log lines are
// recorded with LogCapture).

#include "FileManager.h"
#include "FlashDevice.h"
#include "LogCapture.h"
#include "MessageHandler.h"
#include "QIFWIFlashThread.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

// Records what the process-wide relay emits, in order, as text:
// "log <level> <serial> <kind> <text>" and "battery <serial> <text>".
class RelayLines
{
public:
    // A null serial is written as "<null>", so it can be told apart from an empty one in the
    // recorded text.
    RelayLines()
    {
        QIFWIFlashThread* relay = ifwiRelay();
        connections.append(QObject::connect(
            relay, &QIFWIFlashThread::ifwi_log_vantix, relay,
            [this](LOGLEVEL level, const QString& serial, const QString& kind, const QString& text) {
                add(QStringLiteral("log %1 %2 %3 %4")
                        .arg(QString::number(level), serial.isNull() ? QStringLiteral("<null>") : serial, kind, text));
            },
            Qt::DirectConnection));
        connections.append(QObject::connect(
            relay, &QIFWIFlashThread::batteryTooLow, relay,
            [this](const QString& serial, const QString& text) {
                add(QStringLiteral("battery %1 %2").arg(serial, text));
            },
            Qt::DirectConnection));
    }
    // Disconnecting first keeps the relay from calling the lambdas, which capture this, after the
    // recorder is gone.
    ~RelayLines()
    {
        for (const auto& connection : connections)
            QObject::disconnect(connection);
    }

    // Returns a copy taken under the lock, so the caller can read it while relay threads keep
    // adding.
    QStringList all() const
    {
        QMutexLocker locker(&lock);
        return lines;
    }

private:
    void add(const QString& line)
    {
        QMutexLocker locker(&lock);
        lines.append(line);
    }

    mutable QMutex lock;
    QStringList lines;
    QList<QMetaObject::Connection> connections;
};

// Options of firmwareFlashFile: xxrDnx adds an XXR_DNX image, softfuse a SOFTFUSE image, and
// gpFlag is written as the file's gpflag value.
struct FirmwareImages
{
    bool xxrDnx = false;
    bool softfuse = false;
    QString gpFlag = QStringLiteral("0x80000045");
};

// A loaded blank-phone flash file with the firmware images in folder.
inline QSharedPointer<FileManager> firmwareFlashFile(const QString& folder, const FirmwareImages& images)
{
    QDir().mkpath(folder);
    QList<QPair<QString, QString>> files = {{"FW_DNX", "fw_dnx.bin"},
                                            {"IFWI", "ifwi.bin"},
                                            {"OS_DNX", "os_dnx.bin"},
                                            {"KBOOT", "kboot.img"}};
    if (images.xxrDnx)
        files.append(qMakePair(QStringLiteral("XXR_DNX"), QStringLiteral("xxr_dnx.bin")));
    if (images.softfuse)
        files.append(qMakePair(QStringLiteral("SOFTFUSE"), QStringLiteral("softfuse.bin")));
    // The XML is built by plain concatenation; the id is blankphone and the gpflag comes from
    // images.
    QByteArray xml = "<flashfile version=\"1.0\"><id>blankphone</id><platform>simboard</platform>"
                     "<gpflag><value>" + images.gpFlag.toUtf8() + "</value></gpflag>";
    for (const auto& file : files) {
        // Each image holds only its TYPE name as bytes, e.g. ifwi.bin contains "IFWI".
        writeTestFile(folder + QLatin1Char('/') + file.second, file.first.toUtf8());
        xml += "<file TYPE=\"" + file.first.toUtf8() + "\"><name>" + file.second.toUtf8() + "</name></file>";
    }
    // The file carries a single OS command with a 60000 ms time-out.
    xml += "<command><string>fastboot flash system $system_file</string><timeout>60000</timeout>"
           "<description>Flash system</description></command></flashfile>";
    writeTestFile(folder + QStringLiteral("/flash.xml"), xml);
    auto flashFile = QSharedPointer<FileManager>::create();
    // qFatal ends the whole test process, so callers always get a loaded file.
    if (!flashFile->loadFlashFile(folder + QStringLiteral("/flash.xml"), false))
        qFatal("firmware flash file does not load");
    return flashFile;
}

// A SoC device with that serial and the flash file attached.
inline FlashDevicePtr socDevice(const QString& socSerial, const QSharedPointer<FileManager>& flashFile)
{
    FlashDevice::DeviceProp prop;
    prop.serial = socSerial;
    prop.status = FlashDevice::SOC_STATUS;
    prop.port = FlashDevice::PortNumber(1, 2, 3, 4);
    // The serial is set both in the properties and as the SoC serial, and the type is set to SOC.
    auto device = FlashDevicePtr::create(prop, 0);
    device->setSocSerial(socSerial);
    device->setType(FlashDevice::SOC);
    device->setFlashFile(flashFile);
    return device;
}
