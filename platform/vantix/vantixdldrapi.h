#ifndef VANTIXDLDRAPI_H
#define VANTIXDLDRAPI_H

// Interface of the Vantix download library (libvantixdldrapi.so).
//
// The programs link against this interface only. The project builds a
// stand-in of the library; a vendor build exporting the same two functions
// and the same object layout replaces it at load time. The order of the
// virtual operations is part of the binary interface: never reorder them.
//
// Every text is a NUL-terminated 8-bit string; an absent path is "".

#include <stdint.h>

#define VANTIX_ERROR_TEXT_SIZE 128

// What the library reports after a failed download. The text is always
// NUL-terminated within the buffer.
struct VantixErrorInfo
{
    uint32_t code;
    char text[VANTIX_ERROR_TEXT_SIZE];
};

// Receives each status line of a download ("VANTIX-STATUS--...",
// "VANTIX-PROGRESS--...", "VANTIX-LOG--...", usually with "USBSN: <serial>").
// Called on the thread that runs the download.
typedef void (*VantixStatusCallback)(const char* line);

#ifdef __cplusplus

// The downloader object handed out by vantixdldrapi_alloc. It is freed with
// vantixdldrapi_dealloc only, never with delete.
class VantixDownloader
{
public:
    // Flashes the single attached SoC device. Blocks until done; true on success.
    virtual bool downloadSolo(const char* fwDnx, const char* ifwi, const char* osDnx, const char* kboot,
                              const char* gpFlag, const char* softfuse) = 0;
    // Flashes the SoC device with that serial. Blocks until done; true on success.
    virtual bool downloadMulti(const char* fwDnx, const char* ifwi, const char* osDnx, const char* kboot,
                               const char* gpFlag, const char* serial, const char* softfuse) = 0;
    // reserved: always 0.
    virtual void setStatusCallback(VantixStatusCallback callback, int reserved) = 0;
    virtual void setOptionA(int value) = 0;
    // Enables the extra (misc) DnX image with that path, or disables it.
    virtual void setMiscDnx(int enable, const char* path) = 0;
    // The library's version text; owned by the object.
    virtual const char* getVersion() = 0;
    // Fills info with the reason of the last failed download.
    virtual void getLastError(VantixErrorInfo* info) = 0;
    virtual void setOptionB(int value) = 0;
    // 1: also wipe the IFWI region before writing; 0: keep it.
    virtual void setWipeIfwi(int enable) = 0;

protected:
    ~VantixDownloader() = default;
};

extern "C" {
#else
typedef struct VantixDownloader VantixDownloader;
typedef struct VantixErrorInfo VantixErrorInfo;
#endif

// A new downloader object, or null when none can be made.
VantixDownloader* vantixdldrapi_alloc(void);
// Frees an object of vantixdldrapi_alloc; null is ignored.
void vantixdldrapi_dealloc(VantixDownloader* object);

#ifdef __cplusplus
}
#endif

#endif // VANTIXDLDRAPI_H
