/*
 * Allocates the scratch buffer that getpwuid_r and getpwnam_r fill, sized by sysconf, and logs an
 * allocation failure to the auth log.
 */
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core_internal.h"

vlibc::UniqueText vlibc::PasswdBuffer(long &cbBuf)
{
    cbBuf = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no size, so the fixed size applies.
    if (cbBuf == -1) {
        cbBuf = 16384;
    }
    UniqueText buf(static_cast<char *>(std::malloc(static_cast<size_t>(cbBuf))));
    if (!buf) {
        char szErr[8192];
        VLIBCSyslogEscaped(LOG_AUTH | LOG_ERR, "ERROR: malloc(%ld) [%s]", cbBuf,
                           strerror_r(errno, szErr, sizeof szErr));
    }
    return buf;
}
