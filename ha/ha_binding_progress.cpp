#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "ha_internal.h"

namespace {

constexpr char kszStatus[] = "/tmp/.ha.status";

// Reads one progress key: 0, or -1 when it cannot be read. It logs nothing: each caller names the
// progress it asked for in its own message.
int32_t GetProgress(const char *szKey, int32_t *progress)
{
    // Anyone may put a file at this name in /tmp and would then decide whether a binding is under
    // way: only root's own file counts, anything else is read as no file at all. Root's file keeps
    // its name in sticky /tmp until root itself replaces it.
    if (VLIBCFileIsTrusted(kszStatus, VLIBC_TRUST_ROOT) != 1) {
        struct stat st;
        if (lstat(kszStatus, &st) == 0) {
            HA_ERR_SET(VLIB_ERR_OPEN);
            return -1;
        }
        // Nothing there: the reader below records the missing file as it always has.
    }
    char szValue[1024] = {};
    if (VLIBCFileGetKeyValue(kszStatus, szKey, szValue, sizeof(szValue), 0) < 1) {
        return -1;
    }
    *progress = static_cast<int32_t>(std::strtol(szValue, nullptr, 10));
    return 0;
}

int32_t SetProgress(const char *szKey, int32_t progress)
{
    char szValue[16];
    std::snprintf(szValue, sizeof(szValue), "%d", progress);
    return VLIBCFileSetKeyValue(kszStatus, szKey, szValue, ha::kszConfLineFormat) == 1 ? 0 : -1;
}

} // namespace

int32_t HAGetBindingProgress(int32_t *progress)
{
    if (!progress) {
        HA_LOG_BAD_ARG();
        return -1;
    }
    *progress = 0;
    if (GetProgress("BINDING", progress) != 0) {
        HA_ERR("Failed to get binding progress [0x%04X %s:%d]", VLIBCErrGet(), VLIBCErrGetFile(),
               VLIBCErrGetLine());
        return -1;
    }
    return 0;
}

int32_t HAGetUnbindingProgress(int32_t *progress)
{
    if (!progress) {
        HA_LOG_BAD_ARG();
        return -1;
    }
    *progress = 0;
    if (GetProgress("UNBINDING", progress) != 0) {
        HA_ERR("Failed to get unbinding progress [0x%04X %s:%d]", VLIBCErrGet(), VLIBCErrGetFile(),
               VLIBCErrGetLine());
        return -1;
    }
    return 0;
}

int32_t HASetBindingProgress(int32_t progress)
{
    if (SetProgress("BINDING", progress) != 0) {
        HA_ERR("Failed to set binding progress [0x%04X %s:%d]", VLIBCErrGet(), VLIBCErrGetFile(),
               VLIBCErrGetLine());
        return -1;
    }
    return 0;
}

int32_t HASetUnbindingProgress(int32_t progress)
{
    if (SetProgress("UNBINDING", progress) != 0) {
        HA_ERR("Failed to set unbinding progress [0x%04X %s:%d]", VLIBCErrGet(), VLIBCErrGetFile(),
               VLIBCErrGetLine());
        return -1;
    }
    return 0;
}
