#pragma once

#include <QEventLoop>
#include <QObject>

// Calls start(), then turns a local event loop until the sender's signal
// has come, also when it came already during start(). The window stays
// alive meanwhile; whoever emits the signal ends the wait.
template <typename Sender, typename Signal, typename Start>
void waitForSignal(Sender* sender, Signal signal, Start&& start)
{
    QEventLoop loop;
    bool came = false;
    const QMetaObject::Connection connection = QObject::connect(sender, signal, &loop, [&came, &loop] {
        came = true;
        loop.quit();
    });
    start();
    if (!came)
        loop.exec();
    QObject::disconnect(connection);
}
