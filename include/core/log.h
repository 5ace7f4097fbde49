// Messages to the system log.
#pragma once

#include <cstdarg>
#include <cstdint>

// syslog(3), with every control byte of the formatted message (below 0x20, and 0x7F) shown escaped
// ("\n", "\r", "\t", else "\x1b" and the like): a name others chose that a message prints (a
// directory, a file, a host) can then neither start a line of its own in the log nor drive the
// terminal that shows it. A line end that closes the message stays as it is; a message without
// control bytes is logged exactly as formatted. errno is as it was, for a "%m" of the format.
void VLIBCSyslogEscaped(int32_t priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
void VLIBCVSyslogEscaped(int32_t priority, const char *format, va_list args)
    __attribute__((format(printf, 2, 0)));
