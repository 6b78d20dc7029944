/* Parses and builds sysfs names for USB devices, root hubs, hub interfaces and hub port folders,
   with BnxUsbName (bus, ports, count) as the common form. The parsers accept only decimal numbers
   from 0 to 255 without leading zeros, so each accepted text maps to a single name. The formatters
   write the first count levels of a name and return 0 when the buffer is too small. */
#define _POSIX_C_SOURCE 200809L
#include "bnxusb_name.h"

#include <stdio.h>
#include <string.h>

/* Reads 1 to 3 digits without a leading zero (a lone "0" is fine). */
static const char *parseNumber(const char *text, unsigned *value)
{
    if (*text < '0' || *text > '9')
        return NULL;
    /* A leading zero such as "02" is refused, so each accepted number has only one spelling. */
    if (text[0] == '0' && text[1] >= '0' && text[1] <= '9')
        return NULL;
    unsigned v = 0;
    int digits = 0;
    while (*text >= '0' && *text <= '9') {
        /* Stopping at three digits keeps v at 999 or less before the 255 check. */
        if (++digits > 3)
            return NULL;
        v = v * 10 + (unsigned)(*text++ - '0');
    }
    if (v > 255)
        return NULL;
    *value = v;
    return text;
}

static int parseDeviceSpan(const char *text, const char *end, BnxUsbName *name)
{
    memset(name, 0, sizeof *name);
    const char *p = parseNumber(text, &name->bus);
    /* The bus must be followed by '-' inside the span. Bus 0 is refused, so the later bus - 1
       never wraps. */
    if (!p || p >= end || *p != '-' || name->bus == 0)
        return 0;
    do {
        /* This stops before a 32nd port would be written past ports[]. */
        if (name->count == BNXUSB_NAME_MAX_PORTS)
            return 0;
        p = parseNumber(p + 1, &name->ports[name->count++]);
        if (!p || p > end)
            return 0;
    } while (p < end && *p == '.');
    /* The span must be used up exactly. "1-2.3" gives bus 1 and ports {2, 3}, while "1-2." fails
       on the empty number. Port 0 passes here. */
    return p == end;
}

int bnxusb_parseDeviceName(const char *text, BnxUsbName *name)
{
    return text && parseDeviceSpan(text, text + strlen(text), name);
}

int bnxusb_parsePortFolder(const char *text, BnxUsbName *hub, unsigned *port)
{
    const char *marker = strstr(text, "-port");
    if (!marker)
        return 0;
    const char *next;
    /* The last "-port" marker is used, and only a bare number may follow it. */
    while ((next = strstr(marker + 1, "-port")))
        marker = next;
    const char *end = parseNumber(marker + 5, port);
    if (!end || *end != '\0')
        return 0;
    /* For a root hub, the bus digits must end right at the marker: "usb1-port2" gives bus 1, count
       0, port 2. Otherwise the span before the marker is a device, so "1-2-port3" gives hub 1-2,
       port 3. */
    if (strncmp(text, "usb", 3) == 0) {
        memset(hub, 0, sizeof *hub);
        end = parseNumber(text + 3, &hub->bus);
        return end == marker && hub->bus != 0;
    }
    return parseDeviceSpan(text, marker, hub);
}

static int appendPorts(const BnxUsbName *name, int count, char *out, size_t size)
{
    int used = snprintf(out, size, "%u-", name->bus);
    /* snprintf returns the length it wanted to write. The loop stops as soon as that reaches size,
       so out + used never points past the buffer, and truncation returns 0. */
    for (int i = 0; i < count && used >= 0 && (size_t)used < size; ++i)
        used += snprintf(out + used, size - (size_t)used, i ? ".%u" : "%u", name->ports[i]);
    return used >= 0 && (size_t)used < size;
}

int bnxusb_formatDevice(const BnxUsbName *name, int count, char *out, size_t size)
{
    if (count == 0) {
        int used = snprintf(out, size, "usb%u", name->bus);
        return used >= 0 && (size_t)used < size;
    }
    return appendPorts(name, count, out, size);
}

static int appendSuffix(char *out, size_t size, const char *suffix)
{
    size_t used = strlen(out);
    /* Appends at the current end of out, which must already hold a terminated name. */
    int added = snprintf(out + used, size - used, "%s", suffix);
    return added >= 0 && used + (size_t)added < size;
}

int bnxusb_formatHubInterface(const BnxUsbName *name, int count, char *out, size_t size)
{
    if (count == 0) {
        /* A root hub's interface uses port 0, as in "1-0:1.0". A hub device gets ":1.0" after its
           name. */
        int used = snprintf(out, size, "%u-0:1.0", name->bus);
        return used >= 0 && (size_t)used < size;
    }
    return appendPorts(name, count, out, size) && appendSuffix(out, size, ":1.0");
}

int bnxusb_formatPortFolder(const BnxUsbName *name, int count, unsigned port, char *out,
                            size_t size)
{
    /* Sixteen bytes hold "-port", up to ten digits of an unsigned, and the terminator. */
    char suffix[16];
    snprintf(suffix, sizeof suffix, "-port%u", port);
    return bnxusb_formatDevice(name, count, out, size) && appendSuffix(out, size, suffix);
}
