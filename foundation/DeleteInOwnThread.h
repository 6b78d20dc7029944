#pragma once

#include <QObject>
#include <QThread>

// Deletes an object in the thread it lives in: at once when that is the
// calling thread or a thread that no longer runs, else through deleteLater
// there, after whatever queued call or slot it may still be in (a thread
// that ends deletes what it was asked to). The deleter for objects shared
// across threads: QSharedPointer<T>(object, &deleteInOwnThread).
inline void deleteInOwnThread(QObject* object)
{
    QThread* own = object->thread();
    if (!own || own == QThread::currentThread() || !own->isRunning())
        delete object;
    else
        object->deleteLater();
}
