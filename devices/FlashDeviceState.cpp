/*
 * Keeps a flash device's state and the start and end times of its IFWI and OS flashes under one
 * read-write lock, and watches for flashes that run too long. Public getters and setters take
 * m_lock themselves, while the helpers ending in Locked expect the caller to hold it, so a setter
 * can change the state and stamp a time in one locked step. A periodic call to detectIfwiStuck
 * warns about a long firmware download and moves a device that waits too long after it to
 * ENUM_FAILURE. MessageHandler logs and the critical_error signal go out only after the lock is
 * released.
 */
#include "FlashDevice.h"

#include "GlobalValues.h"
#include "MessageHandler.h"

#include <QDebug>
#include <QReadLocker>
#include <QWriteLocker>

// The caller holds m_lock for writing; the debug line shows both states as text, so a number
// missing from the table prints as "Unknown state".
void FlashDevice::changeStateLocked(int state)
{
    qDebug() << "############# Flash state changed:" << flashStateText(m_flashState) << "->"
             << flashStateText(state);
    m_flashState = state;
}

// The caller holds m_lock; both the state and the start time it measures from are read in one
// locked step.
int FlashDevice::elapsedSecondsLocked() const
{
    const QDateTime now = QDateTime::currentDateTime();
    // The clock follows the phase: the IFWI states count from the IFWI start, and the OS waiting
    // states count from the OS start; any other state reports 0. Example: an IFWI start at
    // 10:00:00 read at 10:01:30 gives 90.
    switch (m_flashState) {
    case IFWI_FLASHING:
    case IFWI_FLASHED:
        return int(m_ifwiStartTime.secsTo(now));
    case WAITING_OS_FLASH:
    case OS_FLASHED:
        return int(m_osStartTime.secsTo(now));
    default:
        return 0;
    }
}

int FlashDevice::getFlashState() const
{
    QReadLocker locker(&m_lock);
    return m_flashState;
}

bool FlashDevice::isFlashing() const
{
    QReadLocker locker(&m_lock);
    return isFlashingState(m_flashState);
}

int FlashDevice::getElapsedSeconds() const
{
    QReadLocker locker(&m_lock);
    return elapsedSecondsLocked();
}

QString FlashDevice::getFlashStateText() const
{
    QReadLocker locker(&m_lock);
    return flashStateText(m_flashState);
}

void FlashDevice::setFlashState(int state)
{
    QWriteLocker locker(&m_lock);
    changeStateLocked(state);
}

void FlashDevice::setIfwiFlashStarted()
{
    QString serial;
    QDateTime started;
    {
        QWriteLocker locker(&m_lock);
        changeStateLocked(IFWI_FLASHING);
        m_ifwiStartTime = QDateTime::currentDateTime();
        // The serial and start time are copied under the lock so that the log call below runs
        // unlocked.
        serial = m_socSerial;
        started = m_ifwiStartTime;
    }
    MessageHandler::instance()->logMessage(
        LOGLEVEL::DEBUG,
        QStringLiteral("IFWI flash started for device %1 (%2)").arg(serial, started.toString()));
}

void FlashDevice::setIfwiFlashFinished(bool failed)
{
    QWriteLocker locker(&m_lock);
    changeStateLocked(failed ? IFWI_FLASH_FAILURE : IFWI_FLASHED);
    m_ifwiEndTime = QDateTime::currentDateTime();
}

void FlashDevice::setOsFlashStarted()
{
    QWriteLocker locker(&m_lock);
    changeStateLocked(OS_FLASHING);
    m_osStartTime = QDateTime::currentDateTime();
}

void FlashDevice::setOsFlashFinished(bool failed)
{
    QWriteLocker locker(&m_lock);
    changeStateLocked(failed ? OS_FLASH_FAILURE : BOARD_FLASHED);
    // A finished OS flash ends the whole board flash, so its end time is also the final time.
    m_osEndTime = QDateTime::currentDateTime();
    m_finalTime = m_osEndTime;
}

void FlashDevice::warnIfFirmwareDownloadIsLong()
{
    const int limit = IFW_FLASH_STUCK;
    QString portText;
    {
        QReadLocker locker(&m_lock);
        // NEW_DEVICE_DETECTED counts as downloading too, but elapsedSecondsLocked gives 0 for it,
        // so only IFWI_FLASHING can exceed the limit.
        const bool downloading = m_flashState == NEW_DEVICE_DETECTED || m_flashState == IFWI_FLASHING;
        if (!downloading || elapsedSecondsLocked() <= limit)
            return;
        portText = m_portText;
    }
    MessageHandler::instance()->logMessage(
        LOGLEVEL::WARNING,
        QStringLiteral("Port %1: Timeout flashing IFW (TIMEOUT = %2 sec), waiting for vantix process")
            .arg(portText)
            .arg(limit));
}

// Called every few seconds by the FlashManager. A long firmware download only
// warns; a device that does not come back after its firmware download fails.
void FlashDevice::detectIfwiStuck()
{
    const int state = getFlashState();
    if (state == NEW_DEVICE_DETECTED || state == IFWI_FLASHING) {
        warnIfFirmwareDownloadIsLong();
        return;
    }
    // This relies on the numeric order of the state constants: only states from IFWI_FLASHED to
    // WAITING_OS_FLASH, inclusive, are watched for a missing return.
    if (state < IFWI_FLASHED || state > WAITING_OS_FLASH)
        return;

    const int limit = OS_NO_ENUM;
    QString portText;
    {
        // Check and change in one step: another thread may have moved the
        // device on (an OS flash starting) since the state was read.
        QWriteLocker locker(&m_lock);
        const bool waiting = m_flashState >= IFWI_FLASHED && m_flashState <= WAITING_OS_FLASH;
        if (!waiting || elapsedSecondsLocked() <= limit)
            return;
        // The state changes before the signal, so a receiver reading the state already sees
        // ENUM_FAILURE.
        changeStateLocked(ENUM_FAILURE);
        portText = m_portText;
    }
    emit critical_error(QStringLiteral("Device on port %1 timeout to enum adb (TIMEOUT = %2)").arg(portText).arg(limit));
}
