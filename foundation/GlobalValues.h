#pragma once

// Process-wide values that the settings, the application shell and the
// command line write (main thread) and that the scan and the flashing engine
// read from their own threads. Numbers and switches are atomics, texts are
// replaced as a whole; a change is seen at the next read.

#include "AtomicText.h"

#include <atomic>

class FlashManager;

// Governed by setting keys of the same name.
extern std::atomic<bool> OVERRIDE_GP_FLAG;
extern AtomicText GP_FLAG;
extern std::atomic<bool> FORCE_FASTBOOT_SPARSING;
extern std::atomic<int> FASTBOOT_SPARSING_SIZE;
extern std::atomic<int> MANAGER_THREAD_KILL_WAIT;
extern std::atomic<int> THREAD_PARALLEL;
extern std::atomic<int> USB_THREAD_KILL_WAIT;
extern std::atomic<int> OS_FLASH_STUCK;
extern std::atomic<int> IFW_FLASH_STUCK;
extern std::atomic<int> OS_NO_ENUM;
extern std::atomic<int> DEVICE_SCAN_PERIOD;
extern std::atomic<bool> ALWAYS_UNZIP_FLAG;
extern std::atomic<bool> ALWAYS_UNZIP_FLAG_ARTIFACTORY;
extern std::atomic<bool> REMOVE_UNZIPPED_DIR_FLAG;
extern std::atomic<bool> REMOVE_HISTORY_FLAG;
extern std::atomic<bool> REMOVE_HISTORY_ASK;
extern std::atomic<int> REMOVE_HISTORY_AGE;
extern std::atomic<bool> SCAN_ETHERNET_DEVICES;
extern std::atomic<bool> SCAN_USB_DEVICES_ON_PLUG;
extern AtomicText USB_MAP_FILE;
extern std::atomic<bool> USB_MAP_ENABLED;
// Only the production flasher's settings set these.
extern AtomicText LOGDIR;
extern std::atomic<bool> LOGDIR_ENABLED;
extern std::atomic<bool> SOC_DEVICE_MODE;

// Switches that no setting governs.
extern std::atomic<FlashManager*> globalFlashManager;
extern std::atomic<bool> ifwiToolMode;
extern std::atomic<bool> singleSocDeviceMode;
extern std::atomic<bool> cleanEmmcOnly;
extern std::atomic<bool> ifwiWipeOption;
extern std::atomic<bool> popupsEnabled;
