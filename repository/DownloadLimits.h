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
// Share of the total between two progress lines of the log.
constexpr double DOWNLOAD_PROGRESS_LOG_STEP = 0.05;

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
