#include <unistd.h>

#include "ha_internal.h"

int HAProcExePathGet(int pid, char *buffer, int32_t size)
{
    // readlink would take a negative size as a huge one.
    if (buffer == nullptr || size <= 0) {
        HA_LOG_BAD_ARG();
        return -1;
    }
    char szPath[1024];
    if (HASnprintf(szPath, sizeof(szPath), "/proc/%d/exe", pid) < 0) {
        HA_ERR("Failed to prepare exe path");
        return -1;
    }
    // Like readlink itself, the text is not terminated.
    if (readlink(szPath, buffer, static_cast<size_t>(size)) < 0) {
        HA_ERR("Failed to get file name: %m");
        return -1;
    }
    return 0;
}
