#include <syslog.h>

#include <cstdarg>

#include "core.h"
#include "ha_internal.h"

void HALog(int priority, const char *format, ...)
{
    // Opened on every call so a caller that closed or re-opened the log with its own identity
    // still gets these messages under the program's name; never closed here.
    openlog(nullptr, LOG_PID | LOG_CONS, LOG_USER);
    va_list ap;
    va_start(ap, format);
    VLIBCVSyslogEscaped(priority, format, ap);
    va_end(ap);
}
