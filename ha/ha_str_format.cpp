/*
 * Formats printf-style text into `out` and returns it; text beyond 4095 bytes is cut by the fixed
 * buffer.
 */
#include <cstdarg>
#include <cstdio>
#include <string>

#include "ha_internal.h"

std::string &HAStrFormat(std::string &out, const char *format, ...)
{
    char szText[4096] = {};
    va_list ap;
    va_start(ap, format);
    (void)std::vsnprintf(szText, sizeof(szText), format, ap);
    va_end(ap);
    out.assign(szText);
    return out;
}
