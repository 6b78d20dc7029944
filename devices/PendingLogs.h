#ifndef BNX_DEVICES_PENDINGLOGS_H
#define BNX_DEVICES_PENDINGLOGS_H

#include <QString>

// Reading the answers of the crash-event tool (faultrec) that decide whether
// a device still holds crash logs that were not uploaded. Plain functions
// over the tool's text, kept apart from running it.
namespace PendingLogs {

enum Result {
    NOT_APPLICABLE = 0, // no serial, or the device is not in the main OS
    TOOL_FAILED = 1,    // adb failed or timed out, root refused, no faultrec
    UNSUPPORTED = 2,    // faultrec rejected the request
    MALFORMED = 3,      // an answer line is not the expected JSON
    ALL_UPLOADED = 4,
    NOT_UPLOADED = 5,
};

// True when the answer of "adb root" reports an error (any letter case).
bool rootFailed(const QString& output);

// Evaluates the output of "faultrec getevent --full -j": one JSON object per
// line with "uploaded", "logsuploaded" and "crashdir". Stops at the first
// line that decides.
Result evaluateEvents(const QString& output);

} // namespace PendingLogs

#endif
