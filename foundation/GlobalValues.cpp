/*
 * Defines the storage for the process-wide values that the header declares. Each is initialized
 * once, at static initialization, from its DEFAULT_ constant in Constants.h, so readers see that
 * default until a writer stores a new value.
 */
#include "GlobalValues.h"

#include "Constants.h"

std::atomic<bool> OVERRIDE_GP_FLAG{DEFAULT_OVERRIDE_GP_FLAG};
// Starts from a literal text rather than a Constants.h default, so its starting value is changed
// here and not in Constants.h.
AtomicText GP_FLAG{"0x80000045"};
std::atomic<bool> FORCE_FASTBOOT_SPARSING{DEFAULT_FORCE_FASTBOOT_SPARSING};
std::atomic<int> FASTBOOT_SPARSING_SIZE{DEFAULT_FASTBOOT_SPARSING_SIZE};
std::atomic<int> MANAGER_THREAD_KILL_WAIT{DEFAULT_MANAGER_THREAD_KILL_WAIT};
std::atomic<int> THREAD_PARALLEL{DEFAULT_THREAD_PARALLEL};
std::atomic<int> USB_THREAD_KILL_WAIT{DEFAULT_USB_THREAD_KILL_WAIT};
std::atomic<int> OS_FLASH_STUCK{DEFAULT_OS_FLASH_STUCK};
std::atomic<int> IFW_FLASH_STUCK{DEFAULT_IFW_FLASH_STUCK};
std::atomic<int> OS_NO_ENUM{DEFAULT_OS_NO_ENUM};
std::atomic<int> DEVICE_SCAN_PERIOD{DEFAULT_DEVICE_SCAN_PERIOD};
std::atomic<bool> ALWAYS_UNZIP_FLAG{DEFAULT_ALWAYS_UNZIP_FLAG};
std::atomic<bool> ALWAYS_UNZIP_FLAG_ARTIFACTORY{DEFAULT_ALWAYS_UNZIP_FLAG_ARTIFACTORY};
std::atomic<bool> REMOVE_UNZIPPED_DIR_FLAG{DEFAULT_REMOVE_UNZIPPED_DIR_FLAG};
std::atomic<bool> REMOVE_HISTORY_FLAG{DEFAULT_REMOVE_HISTORY_FLAG};
std::atomic<bool> REMOVE_HISTORY_ASK{DEFAULT_REMOVE_HISTORY_ASK};
std::atomic<int> REMOVE_HISTORY_AGE{DEFAULT_REMOVE_HISTORY_AGE};
std::atomic<bool> SCAN_ETHERNET_DEVICES{DEFAULT_SCAN_ETHERNET_DEVICES};
std::atomic<bool> SCAN_USB_DEVICES_ON_PLUG{DEFAULT_SCAN_USB_DEVICES_ON_PLUG};
AtomicText USB_MAP_FILE{""};
std::atomic<bool> USB_MAP_ENABLED{DEFAULT_USB_MAP_ENABLED};
AtomicText LOGDIR{""};
std::atomic<bool> LOGDIR_ENABLED{DEFAULT_LOGDIR_ENABLED};
std::atomic<bool> SOC_DEVICE_MODE{DEFAULT_SOC_DEVICE_MODE};

// These switches start from fixed values rather than constants. The manager pointer stays null
// until something stores one, so a reader must check it before use.
std::atomic<FlashManager*> globalFlashManager{nullptr};
std::atomic<bool> ifwiToolMode{false};
std::atomic<bool> singleSocDeviceMode{false};
std::atomic<bool> cleanEmmcOnly{false};
std::atomic<bool> ifwiWipeOption{false};
std::atomic<bool> popupsEnabled{true};
