#pragma once

#include <csignal>
#include <sys/resource.h>

// A disk that takes no more bytes, for the whole test program until the end
// of the object: the file size limit refuses a write past it (EFBIG) as a
// full disk refuses one (ENOSPC), cutting short the write that crosses it.
// The signal the kernel sends with the refusal is ignored, as a program
// would see only the failed write on a full disk.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes) : m_oldSignal(std::signal(SIGXFSZ, SIG_IGN))
    {
        m_saved = ::getrlimit(RLIMIT_FSIZE, &m_before) == 0;
        struct rlimit limited = m_before;
        limited.rlim_cur = bytes;
        m_valid = m_saved && ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        if (m_saved)
            ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_oldSignal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool isValid() const { return m_valid; }

    // What the system says of a write past the limit.
    static constexpr const char* REASON = "File too large";

private:
    void (*m_oldSignal)(int);
    struct rlimit m_before {};
    bool m_saved = false;
    bool m_valid = false;
};
