#include <cstdarg>
#include <cstdio>

#include "ha_internal.h"

int HASnprintf(char *buffer, int32_t size, const char *format, ...)
{
    // A negative size would turn into a huge one for vsnprintf.
    if (size < 0) {
        return -1;
    }
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buffer, static_cast<size_t>(size), format, ap);
    va_end(ap);
    // A cut text is as useless to the callers as none: paths, queries and commands.
    if (n < 0 || n >= size) {
        return -1;
    }
    return n;
}
