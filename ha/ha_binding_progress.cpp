#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ha_internal.h"

namespace {

constexpr char kszStatus[] = "/tmp/.ha.status";

// The value of the first line of the open file that holds szKey, as VLIBCFileGetKeyValue reads the
// first match: 1 with the value (trimmed of blanks and one pair of quotes) in szValue, else 0 with
// the failure recorded (no value on that line, no such line, or a value too long for the buffer).
int32_t ReadFirstValue(FILE *fp, const char *szKey, char *szValue, size_t cbValue)
{
    char *pszLine = nullptr;
    size_t cbLine = 0;
    uint32_t code = VLIB_ERR_KEY_NOT_FOUND;
    while (getline(&pszLine, &cbLine, fp) >= 0) {
        // The matcher cuts the line where its key ends: that '=' is where the value starts.
        char *eq = std::strchr(pszLine + std::strspn(pszLine, "="), '=');
        if (VLIBCFileLineKeyMatch(pszLine, szKey) != 1) {
            continue;
        }
        char *value = eq != nullptr ? eq + 1 : nullptr;
        if (value != nullptr && value[0] != '\0' && std::strcmp(value, "\n") != 0) {
            const int32_t cch = VLIBCStrTrimSpace(value, nullptr);
            code = cch >= 0 && static_cast<size_t>(cch) < cbValue ? 0u : uint32_t{VLIB_ERR_BUFFER_TOO_SMALL};
            if (code == 0) {
                std::memcpy(szValue, value, static_cast<size_t>(cch) + 1);
            }
        }
        break;
    }
    std::free(pszLine);
    if (code != 0) {
        HA_ERR_SET(code);
        return 0;
    }
    return 1;
}

// Reads one progress key: 0, or -1 when it cannot be read. It logs nothing: each caller names the
// progress it asked for in its own message.
int32_t GetProgress(const char *szKey, int32_t *progress)
{
    // Anyone may put a file at this name in /tmp and would then decide whether a binding is under
    // way: only root's own file counts, anything else is read as no file at all. The file is judged
    // and read through one open, so no name put in its place meanwhile is read.
    const int fd = VLIBCFileOpenTrusted(kszStatus, VLIBC_TRUST_ROOT);
    std::unique_ptr<FILE, decltype(&fclose)> fp(fd < 0 ? nullptr : fdopen(fd, "r"), &fclose);
    if (!fp) {
        if (fd >= 0) {
            close(fd);
        }
        HA_ERR_SET(VLIB_ERR_OPEN);
        return -1;
    }
    char szValue[1024] = {};
    if (ReadFirstValue(fp.get(), szKey, szValue, sizeof(szValue)) != 1) {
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
