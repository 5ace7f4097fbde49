/*
 * Compares a config key's value case-insensitively with an expected text, giving 1 on a match and
 * 0 otherwise.
 */
#include <strings.h>
#include <syslog.h>

#include "core_internal.h"

int32_t VLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected, uint32_t defaultValue)
{
    if (path == nullptr || key == nullptr || expected == nullptr) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return 0;
    }
    char value[512] = {};
    int32_t got = VLIBCFileGetKeyValue(path, key, value, sizeof value, 0);
    // A failed read counts as no match and is logged at debug level with the reader's recorded
    // error.
    if (got < 0) {
        VLIBCSyslogEscaped(LOG_DEBUG, "%s:%d VLIBCFileGetKeyValue(%s) failed [0x%04X %s:%d]", __FILE_NAME__,
                           __LINE__, key, VLIBCErrGet(), VLIBCErrGetFile(), VLIBCErrGetLine());
        return 0;
    }
    // A result of 0 from the reader lets the caller's default decide.
    if (got == 0) {
        return static_cast<int32_t>(defaultValue);
    }
    return strcasecmp(value, expected) == 0 ? 1 : 0;
}
