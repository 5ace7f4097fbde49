#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ha_internal.h"

namespace {

constexpr char kszStatus[] = "/tmp/.ha.status";

// Reads one progress key: 0, or -1 when it cannot be read. It logs nothing: each caller names the
// progress it asked for in its own message, with the failure record the reader left.
int32_t GetProgress(const char *szKey, int32_t *progress)
{
    // Anyone may put a file at this name in /tmp and would then decide whether a binding is under
    // way: only root's own file counts, anything else is read as no file at all. The file is judged
    // and read through one open, so no name put in its place meanwhile is read.
    char szValue[1024] = {};
    if (VLIBCFileGetKeyValueToBelieve(kszStatus, VLIBC_TRUST_ROOT, szKey, szValue, sizeof(szValue), 0) < 1) {
        return -1;
    }
    *progress = static_cast<int32_t>(std::strtol(szValue, nullptr, 10));
    return 0;
}

int32_t SetProgress(const char *szKey, int32_t progress)
{
    char szValue[16];
    std::snprintf(szValue, sizeof(szValue), "%d", progress);
    // The status file is this library's own in /tmp: what another user put at its name (a FIFO, a
    // directory, a file of his) must not stop the progress, so the name is taken for a file of our
    // own first, as the update's own files are. When it cannot, the writer's own rule refuses
    // what stands there, and its failure record is the one reported.
    (void)VLIBCFileClaimOwn(kszStatus, 0666);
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
