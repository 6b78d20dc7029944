#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// Unbuffered writes to the standard channels, so that the order of stdout and
// stderr text survives merged channels and partial output reaches the reader
// before a simulated hang.
namespace Console {
void out(const QByteArray& text);
void err(const QByteArray& text);
}

// Output collected for printing after the state lock is released.
class ToolOutput
{
public:
    void out(const QByteArray& text) { chunks.append({1, text}); }
    void err(const QByteArray& text) { chunks.append({2, text}); }
    void print() const;
    void clear() { chunks.clear(); }
    QByteArray text(int channel) const;
    // Both channels in the order written.
    QByteArray all() const;

    int exitCode = 0;

private:
    QList<QPair<int, QByteArray>> chunks;
};
