#pragma once

class AdbCall;
class BackupStatusWait;

// What a backup or restore dialog may have running on its device, one at a
// time: the transfer (adb backup, restore or pull; none between runs), the
// short steps, and the wait for the device's side of a transfer.
namespace BackupWork {

bool running(const AdbCall* transfer, const AdbCall& steps, const BackupStatusWait& statusWait);

// Ends whichever of them runs; each reports its end at once, as cancelled.
void cancel(AdbCall* transfer, AdbCall& steps, BackupStatusWait& statusWait);

} // namespace BackupWork
