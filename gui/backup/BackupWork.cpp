/*
 * Treats a dialog's transfer, short steps and status wait as one piece of work: it runs while any
 * part runs, and cancel stops each part in turn. A null transfer means no transfer is running.
 */
#include "BackupWork.h"

#include "AdbCall.h"
#include "BackupStatusWait.h"

namespace BackupWork {

bool running(const AdbCall* transfer, const AdbCall& steps, const BackupStatusWait& statusWait)
{
    return (transfer && transfer->isActive()) || statusWait.isActive() || steps.isActive();
}

void cancel(AdbCall* transfer, AdbCall& steps, BackupStatusWait& statusWait)
{
    steps.cancel();
    statusWait.cancel();
    if (transfer)
        transfer->cancel();
}

} // namespace BackupWork
