/*
 * Reads one key's text from a texts file into a caller's buffer, and leaves the buffer empty when
 * the key cannot be read.
 */
#include <limits>

#include "compat_report.h"
#include "progress.h"

void UPDTCompatTextGet(const char *szTextsPath, const char *szKey, char *szBuf, size_t cbBuf)
{
    if (szBuf == nullptr || cbBuf == 0) {
        return;
    }
    szBuf[0] = '\0';
    // The library takes an int32_t length, so a larger buffer is capped at its maximum.
    const int32_t cb = cbBuf > static_cast<size_t>(std::numeric_limits<int32_t>::max())
                           ? std::numeric_limits<int32_t>::max()
                           : static_cast<int32_t>(cbBuf);
    if (VLIBCFileGetKeyValue(szTextsPath, szKey, szBuf, cb, 0) <= 0) {
        UPDT_LOG("Failed to find key [0x%04X %s:%d]", VLIBCErrGet(), UPDTCompatErrFile(), VLIBCErrGetLine());
        szBuf[0] = '\0';
    }
}
