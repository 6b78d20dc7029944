#pragma once

#include <QByteArray>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Puts a descriptor in place of a standard one (STDIN_FILENO,
// STDOUT_FILENO, STDERR_FILENO) until restore() or the end of the object.
// C stdio buffers are flushed at both ends, so what the test program wrote
// before goes where it went before, and what it wrote meanwhile is in the
// replacement.
class StdRedirect
{
public:
    StdRedirect(int target, int replacement) : m_target(target), m_saved((flushAll(), ::dup(target)))
    {
        ::dup2(replacement, target);
    }
    ~StdRedirect() { restore(); }
    StdRedirect(const StdRedirect&) = delete;
    StdRedirect& operator=(const StdRedirect&) = delete;

    void restore()
    {
        if (m_saved < 0)
            return;
        flushAll();
        ::dup2(m_saved, m_target);
        ::close(m_saved);
        m_saved = -1;
    }

private:
    static int flushAll() { return std::fflush(nullptr); }

    int m_target;
    int m_saved;
};

// Everything a descriptor holds now, without waiting for more (the
// descriptor is made non-blocking).
inline QByteArray readAvailable(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    QByteArray data;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        data.append(buffer, int(n));
    return data;
}
