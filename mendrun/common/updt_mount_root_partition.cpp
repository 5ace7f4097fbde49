#include <syslog.h>

#include <cstring>

#include "core.h"
#include "execute.h"
#include "platform.h"

namespace {
constexpr const char *kRootMount = "/tmpRoot";

// The tool's exit status; a tool that could not be run or did not end normally counts as 255.
int32_t ToolStatus(int32_t ret)
{
    return ret < 0 ? 255 : ret;
}
} // namespace

int32_t UPDTMountRootPartition(const char *szDevPath)
{
    // The device path goes to the tools as one argument, never through a shell.
    int32_t status = ToolStatus(VLIBCExec("/bin/mkdir", "-p", "--", kRootMount, nullptr));
    if (status != 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d fail to make directory :%s", __FILE_NAME__, __LINE__, kRootMount);
        return status;
    }

    // A failed query is taken as "not mounted": mounting then tells whether the device can be.
    FS_INFO *pInfo = nullptr;
    (void)FSInfoGet(kRootMount, &pInfo);
    if (pInfo != nullptr && szDevPath != nullptr && std::strcmp(pInfo->szDevice, szDevPath) == 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d already mounted. dev=%s, path=%s", __FILE_NAME__, __LINE__,
                           szDevPath, kRootMount);
        FSInfoFree(pInfo);
        return 0;
    }

    status = szDevPath != nullptr ? ToolStatus(VLIBCExec("/bin/mount", "--", szDevPath, kRootMount, nullptr))
                                  : 255;
    if (status != 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d mount root partition failed. devPath=%s, path=%s", __FILE_NAME__,
                           __LINE__, szDevPath != nullptr ? szDevPath : "(null)", kRootMount);
    }
    FSInfoFree(pInfo);
    return status;
}
