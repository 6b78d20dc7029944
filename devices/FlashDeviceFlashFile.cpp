#include "FlashDevice.h"

#include <QReadLocker>
#include <QWriteLocker>

namespace {

// What a device copies out of a flash file when it is attached.
struct FlashFileData
{
    FlashDevice::FirmwareFiles firmware;
    QString gpFlag;
    QList<FlashCommand> commands;
    FruConfig fruConfig;
};

FlashFileData readFlashFileData(FileManager& file)
{
    FlashFileData data;
    data.firmware.fwDnx = file.getFwDnxFile();
    data.firmware.ifwi = file.getIfwiFile();
    data.firmware.osDnx = file.getOsDnxFile();
    data.firmware.xxrDnx = file.getXxrDnxFile();
    data.firmware.kboot = file.getKbootFile();
    data.firmware.softfuse = file.getSoftfuseFile();
    data.gpFlag = file.getGpFlag();
    data.commands = file.getCommandsForFlash();
    data.fruConfig = file.getFruConfig();
    return data;
}

} // namespace

// A file cannot be changed under a running flash. A null or invalid file
// detaches the current one but keeps the data copied from it. The file is
// read before the lock is taken (reading may copy images and log), then the
// "not flashing" test and the store happen under one write lock, so a flash
// starting in another thread never sees half a file.
void FlashDevice::setFlashFile(const QSharedPointer<FileManager>& file)
{
    if (isFlashing())
        return;
    if (file.isNull() || !file->isValid()) {
        QWriteLocker locker(&m_lock);
        if (!isFlashingState(m_flashState))
            m_flashFile.clear();
        return;
    }
    FlashFileData data = readFlashFileData(*file);
    QWriteLocker locker(&m_lock);
    if (isFlashingState(m_flashState))
        return;
    m_flashFile = file;
    m_firmwareFiles = std::move(data.firmware);
    m_gpFlag = std::move(data.gpFlag);
    m_commands = std::move(data.commands);
    m_fruConfig = std::move(data.fruConfig);
}

QSharedPointer<FileManager> FlashDevice::getFlashFile() const
{
    QReadLocker locker(&m_lock);
    return m_flashFile;
}

QString FlashDevice::getGpFlag() const
{
    QReadLocker locker(&m_lock);
    return m_gpFlag;
}

void FlashDevice::setGpFlag(const QString& flag)
{
    QWriteLocker locker(&m_lock);
    m_gpFlag = flag;
}

FlashDevice::FirmwareFiles FlashDevice::getFirmwareFiles() const
{
    QReadLocker locker(&m_lock);
    return m_firmwareFiles;
}

QList<FlashCommand> FlashDevice::getCommands() const
{
    QReadLocker locker(&m_lock);
    return m_commands;
}

FruConfig FlashDevice::getFruConfig() const
{
    QReadLocker locker(&m_lock);
    return m_fruConfig;
}

FlashDevice::DeviceProp FlashDevice::getDescription() const
{
    QReadLocker locker(&m_lock);
    return m_description;
}
