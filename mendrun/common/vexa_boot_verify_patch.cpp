/*
 * Answers 0 when szDir's patch checksum verifies, else logs the failure and answers -1.
 */
#include <syslog.h>

#include "boot_verify.h"
#include "platform.h"

int VEXABootVerifyPatch(const char *szDir)
{
    if (VEXAPatchChecksumVerify(szDir) != 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): fail to copy checksum file.", __func__, __LINE__);
        return -1;
    }
    return 0;
}
