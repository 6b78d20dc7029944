/*
 * Feeds engine notifications into the status server. setFlashManager links a manager's signals to
 * the slots by signature text and stores the function that supplies device snapshots. Each slot
 * then turns one signal into a named Event, adds its parameters and broadcasts it to all clients.
 * Event names differ from signal names: for example, add_phone becomes phoneDetected.
 */
#include "StatusServer.h"

#include "MessageHandler.h"

// The engine's signals by signature, so any object that declares them (the
// flash manager, or a stand-in) can feed the server.
void StatusServer::setFlashManager(QObject* manager, DeviceListSource devices)
{
    // Dropping the old manager's connections first keeps its events from reaching the clients
    // alongside those of the new one.
    if (flashManager)
        disconnect(flashManager, nullptr, this, nullptr);
    // Both are stored even for a null manager, so passing nullptr stops the events and empties
    // later snapshots.
    flashManager = manager;
    deviceList = std::move(devices);
    if (!manager)
        return;
    struct Route
    {
        const char* signal;
        const char* slot;
    };
    // The table is built once. Its parameter types must match the manager's signatures in
    // normalized form, and QSharedPointer<FlashDevice> is the name the constructor registers for
    // queued delivery.
    static const Route routes[] = {
        {SIGNAL(flash_started(QSharedPointer<FlashDevice>)), SLOT(flashStarted(QSharedPointer<FlashDevice>))},
        {SIGNAL(ifwi_flash_started(QSharedPointer<FlashDevice>)),
         SLOT(ifwiFlashStarted(QSharedPointer<FlashDevice>))},
        {SIGNAL(ifwi_flash_finished(QSharedPointer<FlashDevice>,bool)),
         SLOT(ifwiFlashFinished(QSharedPointer<FlashDevice>,bool))},
        {SIGNAL(flash_progress(QSharedPointer<FlashDevice>,int,int,QString)),
         SLOT(flashProgress(QSharedPointer<FlashDevice>,int,int,QString))},
        {SIGNAL(flash_finished(QSharedPointer<FlashDevice>,QString,int)),
         SLOT(flashFinished(QSharedPointer<FlashDevice>,QString,int))},
        {SIGNAL(add_phone(QSharedPointer<FlashDevice>)), SLOT(addPhone(QSharedPointer<FlashDevice>))},
        {SIGNAL(remove_phone(QSharedPointer<FlashDevice>)), SLOT(removePhone(QSharedPointer<FlashDevice>))},
        {SIGNAL(update_phone(QSharedPointer<FlashDevice>)), SLOT(updatePhone(QSharedPointer<FlashDevice>))},
        {SIGNAL(reset_phone(QSharedPointer<FlashDevice>)), SLOT(resetPhone(QSharedPointer<FlashDevice>))},
        {SIGNAL(new_android_device_ready_to_flash(QSharedPointer<FlashDevice>)),
         SLOT(newAndroidDeviceReadyToFlash(QSharedPointer<FlashDevice>))},
        {SIGNAL(new_soc_device_ready_to_flash(QSharedPointer<FlashDevice>)),
         SLOT(newSocDeviceReadyToFlash(QSharedPointer<FlashDevice>))},
        {SIGNAL(flash_stopped()), SLOT(flashStopped())},
        {SIGNAL(battery_too_low(QSharedPointer<FlashDevice>)), SLOT(batteryTooLow(QSharedPointer<FlashDevice>))},
    };
    // A missing signal would silently starve the clients of its events.
    const QString managerClass = QString::fromLatin1(manager->metaObject()->className());
    for (const Route& route : routes) {
        // connect fails when the manager lacks the signal or its arguments differ; the remaining
        // routes are still tried.
        if (connect(manager, route.signal, this, route.slot))
            continue;
        // SIGNAL() texts start with a code digit.
        const QString signature = QString::fromLatin1(route.signal + 1);
        MessageHandler::instance()->logMessage(
            WARNING, QStringLiteral("Status server cannot follow %1 of %2").arg(signature, managerClass));
    }
}

void StatusServer::flashStarted(QSharedPointer<FlashDevice> device)
{
    // Without a flash file there is nothing to describe, so no event is sent.
    if (!device || !device->getFlashFile())
        return;
    Event event(QStringLiteral("flashStarted"), device);
    const QVariantMap parameters = flashFileParameters(device);
    // Each field passes through setParameter, so an invalid value leaves its key out.
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        event.setParameter(it.key(), it.value());
    sendEvent(event);
}

void StatusServer::ifwiFlashStarted(QSharedPointer<FlashDevice> device)
{
    // A null device gives an event without the device key, because document only adds that key for
    // a set pointer.
    sendEvent(Event(QStringLiteral("ifwiFlashStarted"), device));
}

void StatusServer::ifwiFlashFinished(QSharedPointer<FlashDevice> device, bool success)
{
    // setParameter returns a reference into the temporary Event, which lives until the end of this
    // statement, so sendEvent receives it whole.
    sendEvent(Event(QStringLiteral("ifwiFlashFinished"), device).setParameter(QStringLiteral("success"), success));
}

void StatusServer::flashProgress(QSharedPointer<FlashDevice> device, int done, int total, QString deviceStatus)
{
    Event event(QStringLiteral("flashProgress"), device);
    event.setParameter(QStringLiteral("done"), done)
        .setParameter(QStringLiteral("total"), total)
        .setParameter(QStringLiteral("deviceStatus"), deviceStatus);
    sendEvent(event);
}

void StatusServer::flashFinished(QSharedPointer<FlashDevice> device, QString message, int error)
{
    Event event(QStringLiteral("flashFinished"), device);
    // The engine's error code and message go out unchanged as error and message.
    event.setParameter(QStringLiteral("error"), error).setParameter(QStringLiteral("message"), message);
    sendEvent(event);
}

void StatusServer::addPhone(QSharedPointer<FlashDevice> device)
{
    sendEvent(Event(QStringLiteral("phoneDetected"), device));
}

void StatusServer::removePhone(QSharedPointer<FlashDevice> device)
{
    sendEvent(Event(QStringLiteral("phoneRemoved"), device));
}

void StatusServer::updatePhone(QSharedPointer<FlashDevice> device)
{
    sendEvent(Event(QStringLiteral("phoneUpdated"), device));
}

void StatusServer::resetPhone(QSharedPointer<FlashDevice> device)
{
    sendEvent(Event(QStringLiteral("phoneReset"), device));
}

void StatusServer::newAndroidDeviceReadyToFlash(QSharedPointer<FlashDevice> device)
{
    sendEvent(Event(QStringLiteral("newAndroidDeviceReady"), device));
}

void StatusServer::newSocDeviceReadyToFlash(QSharedPointer<FlashDevice> device)
{
    sendEvent(Event(QStringLiteral("newSocDeviceReady"), device));
}

void StatusServer::flashStopped()
{
    // There is no device here, so the event has no device key but still carries the snapshot.
    sendEvent(Event(QStringLiteral("flashStopped")));
}

void StatusServer::batteryTooLow(QSharedPointer<FlashDevice> device)
{
    sendEvent(Event(QStringLiteral("batteryTooLow"), device));
}
