/*
 * Sends text to file descriptors 1 and 2 with raw write() calls, either at once through Console or
 * later from a ToolOutput, which keeps each chunk tagged with its channel in the order it was
 * added.
 */
#include "Console.h"

#include <cerrno>
#include <unistd.h>

namespace {
void writeAll(int fd, const QByteArray& text)
{
    const char* p = text.constData();
    qsizetype left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            // An interrupted write is retried; any other error drops the rest of the text
            // silently.
            if (errno == EINTR)
                continue;
            return;
        }
        p += n;
        left -= n;
    }
}
}

void Console::out(const QByteArray& text) { writeAll(1, text); }
void Console::err(const QByteArray& text) { writeAll(2, text); }

void ToolOutput::print() const
{
    for (const auto& c : chunks)
        writeAll(c.first, c.second);
}

QByteArray ToolOutput::text(int channel) const
{
    QByteArray all;
    for (const auto& c : chunks)
        if (c.first == channel)
            all += c.second;
    return all;
}

QByteArray ToolOutput::all() const
{
    QByteArray text;
    for (const auto& c : chunks)
        text += c.second;
    return text;
}
