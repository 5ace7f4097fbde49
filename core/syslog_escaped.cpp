/*
 * Formats a printf-style message, writes every control byte out as an escape except one final line
 * feed, and hands it to syslog as a "%s" argument, so percent signs inside the message are not
 * read as format a second time. errno is the same on return as on entry.
 */
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core_internal.h"

namespace {

// The message with its control bytes written out; one final line end is kept as it is.
std::string Escaped(const char *szMessage)
{
    std::string out;
    for (const char *p = szMessage; *p != '\0'; ++p) {
        const auto ch = static_cast<unsigned char>(*p);
        // Bytes below 0x20 and 0x7F are control bytes; bytes from 0x80 up pass unchanged, so UTF-8
        // text is kept.
        if (ch >= 0x20 && ch != 0x7F) {
            out += *p;
        } else if (ch == '\n' && p[1] == '\0') {
            out += '\n';
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\t') {
            out += "\\t";
        } else {
            // Any other control byte is written as four characters, for example byte 0x07 as \x07.
            char szHex[8];
            std::snprintf(szHex, sizeof szHex, "\\x%02x", ch);
            out += szHex;
        }
    }
    return out;
}

} // namespace

void VLIBCVSyslogEscaped(int32_t priority, const char *format, va_list args)
{
    if (format == nullptr) {
        return;
    }
    const int errSaved = errno;
    va_list copy;
    // The first vsnprintf consumes its va_list, and a long message needs a second pass over args,
    // so the first pass works on a copy.
    va_copy(copy, args);
    char szShort[1024];
    const int cch = std::vsnprintf(szShort, sizeof szShort, format, copy);
    va_end(copy);
    if (cch < 0) {
        errno = errSaved;
        return;
    }
    std::string message;
    // Messages of up to 1023 bytes come from the stack buffer. With cch 1500, message grows to
    // 1501 bytes for the terminator and is then cut back to 1500.
    if (static_cast<size_t>(cch) < sizeof szShort) {
        message = szShort;
    } else {
        message.resize(static_cast<size_t>(cch) + 1);
        errno = errSaved;
        std::vsnprintf(message.data(), message.size(), format, args);
        message.resize(static_cast<size_t>(cch));
    }
    syslog(priority, "%s", Escaped(message.c_str()).c_str());
    errno = errSaved;
}

void VLIBCSyslogEscaped(int32_t priority, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    VLIBCVSyslogEscaped(priority, format, args);
    va_end(args);
}
