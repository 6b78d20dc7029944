#ifndef BNX_DEVICES_SCANPAUSE_H
#define BNX_DEVICES_SCANPAUSE_H

#include <atomic>

// Holds the device scan back while a tool that cannot share the USB bus
// with it runs (heimdall). It counts: two such runs at once keep the scan
// paused until both have ended.
class ScanPause
{
public:
    void pause() { m_count.fetch_add(1); }
    // Ends one pause; more resumes than pauses are ignored.
    void resume();
    bool isPaused() const { return m_count.load() > 0; }
    int count() const { return m_count.load(); }

private:
    std::atomic<int> m_count{0};
};

// The process-wide pause that the OS flash worker sets around heimdall runs
// and that the scan thread reads before each pass.
extern ScanPause deviceScanPaused;

// Pauses the scan for its lifetime.
class ScanPauseGuard
{
public:
    ScanPauseGuard() { deviceScanPaused.pause(); }
    ~ScanPauseGuard() { deviceScanPaused.resume(); }
    ScanPauseGuard(const ScanPauseGuard&) = delete;
    ScanPauseGuard& operator=(const ScanPauseGuard&) = delete;
};

#endif
