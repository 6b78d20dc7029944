/* Formats a failure text as "message (detail)" in fixed stack buffers and passes it to the
   caller's callback. Nothing is formatted without a callback. */
#define _POSIX_C_SOURCE 200809L
#include "bnxusb_report.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

enum { DETAIL_SIZE = 384, TEXT_SIZE = 512 };

/* This keeps the text printable ASCII, as the callback contract states. */
static void makePrintable(char *text)
{
    for (; *text; ++text) {
        unsigned char c = (unsigned char)*text;
        if (c < 0x20 || c > 0x7e)
            *text = '?';
    }
}

void bnxusb_report(USBLogCallback callback, const char *message, const char *detailFormat, ...)
{
    if (!callback)
        return;
    char detail[DETAIL_SIZE];
    va_list args;
    va_start(args, detailFormat);
    vsnprintf(detail, sizeof detail, detailFormat, args);
    va_end(args);
    char text[TEXT_SIZE];
    snprintf(text, sizeof text, "%s (%s)", message, detail);
    makePrintable(text);
    callback(text);
}

void bnxusb_reportError(USBLogCallback callback, const char *message, int err, const char *what)
{
    if (!callback)
        return;
    char system[128];
    /* When strerror_r fails, the text falls back to "error N". */
    if (strerror_r(err, system, sizeof system) != 0)
        snprintf(system, sizeof system, "error %d", err);
    bnxusb_report(callback, message, "%s: %s", system, what);
}
