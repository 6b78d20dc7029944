#pragma once

#include <QtGlobal>

#include <atomic>

// A download's time-out timer runs for its limit divided by this value; the
// "No data retrieved in N minutes" message always names the limit itself.
// 1 in the programs; a test raises it to end a two-minute limit in a few
// milliseconds.
extern std::atomic<quint32> DOWNLOAD_TIMEOUT_DIVISOR;

// Milliseconds of one minute, for the minutes of that message.
constexpr quint64 DOWNLOAD_MINUTE_MS = 60000;
// How often a running download reports its progress to listeners.
constexpr int DOWNLOAD_PROGRESS_INTERVAL_MS = 500;
// Parts of the total between two progress lines of the log (every 5 %); a
// download also reports its progress to listeners at each of them.
constexpr quint64 DOWNLOAD_PROGRESS_LOG_PARTS = 20;
// The most a reply holds of what it received and the download has not yet
// written: the network is read no faster than the file is written, so a
// download's memory stays the same whatever the file's size.
constexpr qint64 DOWNLOAD_READ_BUFFER_BYTES = 256 * 1024;

// The longest a cache check waits for the digests of the cached file: a file
// whose hashing never ends (too big, or always being rewritten) leaves its
// freshness unknown. 10 minutes in the programs; a test lowers it.
extern std::atomic<quint64> CACHE_HASH_WAIT_MS;
// The longest a small request of the repository client (a storage answer,
// an issued password, the remote configuration) waits for its end before it
// is aborted. 10 minutes in the programs; a test lowers it.
extern std::atomic<quint64> REQUEST_WAIT_MS;
// A synchronous download ends its wait on its job's end; it also looks at
// the job this often, should that end not reach it. 500 ms in the programs;
// a test raises it so that only the job's end can end the wait.
extern std::atomic<int> SYNC_DOWNLOAD_POLL_MS;
