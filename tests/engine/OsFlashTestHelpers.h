/*
 * Builds the inputs for the OS flash worker tests. makeFlashFile writes a 1024-byte kernel image
 * and a flash.xml with one <command> element per TestCommand into a folder, then loads that file
 * through a FileManager. makeDevice turns a TestDevice description into a FlashDevice that holds
 * the loaded file. The file has to exist first, because makeDevice takes its FileManager. Any
 * failure to write or load ends the whole test process through qFatal rather than failing a single
 * test.
 */
#pragma once

// Flash files and devices for the OS flash worker tests.

#include "FileManager.h"
#include "FlashDevice.h"

#include <QDir>
#include <QFile>
#include <QSharedPointer>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

// One <command> element of the flash file. The defaults give a 10 s timeout, a single try and a
// mandatory step.
struct TestCommand
{
    QString string;
    int timeout = 10000;
    int retry = 1;
    int mandatory = 1;
    QString description = QStringLiteral("step");
};

// toHtmlEscaped replaces &, <, > and " with entities, so command text such as "a<b" is written as
// "a&lt;b" and the XML stays well formed.
inline QString xmlEscaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// A flash file of the given commands in `folder`, with a kernel image
// ("$kernel_file") whose file name has a blank in it.
inline QSharedPointer<FileManager> makeFlashFile(const QString& folder, const QList<TestCommand>& commands)
{
    // mkpath creates both the folder and its subfolder when they are missing. The blank in "img
    // dir" and in "kernel 1.img" makes every consumer of $kernel_file deal with blanks in the
    // path.
    QDir().mkpath(folder + QStringLiteral("/img dir"));
    QFile image(folder + QStringLiteral("/img dir/kernel 1.img"));
    if (!image.open(QIODevice::WriteOnly))
        qFatal("cannot write the kernel image");
    image.write(QByteArray(1024, 'k'));
    image.close();

    QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<flashfile>\n<id>fastboot</id>\n<platform>tolvex-m1</platform>\n"
                                 "<file TYPE=\"KERNEL\"><name>img dir/kernel 1.img</name></file>\n");
    for (const TestCommand& command : commands) {
        // The five fields fill %1 to %5 in order. Both text fields are escaped, and the three
        // numbers are written as plain integers.
        xml += QStringLiteral("<command><string>%1</string><timeout>%2</timeout><description>%3</description>"
                              "<retry>%4</retry><mandatory>%5</mandatory></command>\n")
                   .arg(xmlEscaped(command.string))
                   .arg(command.timeout)
                   .arg(xmlEscaped(command.description))
                   .arg(command.retry)
                   .arg(command.mandatory);
    }
    xml += QStringLiteral("</flashfile>\n");
    const QString path = folder + QStringLiteral("/flash.xml");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write flash.xml");
    file.write(xml.toUtf8());
    file.close();

    // The manager is shared, so every device made from it holds the same loaded file.
    auto manager = QSharedPointer<FileManager>::create();
    if (!manager->loadFlashFile(path, false))
        qFatal("flash.xml did not load");
    return manager;
}

// Defaults describe a USB device with serial ABC123 in POS status.
struct TestDevice
{
    QString serial = QStringLiteral("ABC123");
    int connectionKind = FlashDevice::PortNumber::USB_PATH;
    int downloadToolFlag = 0;
    int status = FlashDevice::POS_STATUS;
};

inline FlashDevicePtr makeDevice(const TestDevice& wanted, const QSharedPointer<FileManager>& file)
{
    FlashDevice::DeviceProp prop;
    prop.serial = wanted.serial;
    // Only the IPV4_ADDRESS kind gets the address-style port. Every other connectionKind, USB_PATH
    // included, gets the three-part USB-style PortNumber.
    prop.port = wanted.connectionKind == FlashDevice::PortNumber::IPV4_ADDRESS
                    ? FlashDevice::PortNumber(127, 0, 0, 2)
                    : FlashDevice::PortNumber(0x1012u, 0x02000000u, 2);
    prop.status = FlashDevice::DeviceStatus(wanted.status);
    prop.downloadToolFlag = wanted.downloadToolFlag;
    auto device = FlashDevicePtr(new FlashDevice(prop, 0));
    device->setOsSerial(wanted.serial);
    device->setConnectionKind(wanted.connectionKind);
    device->setType(FlashDevice::Android);
    // The status is set both in prop and through setStatus, and the serial is set both in prop and
    // through setOsSerial, so each view of the device agrees.
    device->setStatus(wanted.status);
    device->setFlashFile(file);
    return device;
}
