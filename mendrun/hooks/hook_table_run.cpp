#include <charconv>
#include <cstring>

#include "core.h"
#include "hook.h"
#include "progress.h"

namespace {
constexpr char kszVersionFile[] = "/etc.defaults/VERSION";

// The leading decimal digits; anything else, an empty text or a number beyond 32 bits gives 0.
uint32_t BuildNumber(const char *szText)
{
    uint32_t value = 0;
    const char *szEnd = szText + std::strlen(szText);
    if (std::from_chars(szText, szEnd, value).ec != std::errc()) {
        return 0;
    }
    return value;
}
} // namespace

int UPDTHookTableRun(int fPre)
{
    // An unreadable build number reads as 0, so every row runs.
    char szBuild[16] = {};
    if (VLIBCFileGetKeyValue(kszVersionFile, "buildnumber", szBuild, sizeof szBuild, 0) < 0) {
        UPDT_LOG("Failed to get buildnum from %s", kszVersionFile);
        szBuild[0] = '\0'; // a value too long for the buffer is no build number
    }
    const uint32_t buildNumber = BuildNumber(szBuild);
    if (fPre == 1) {
        return UPDTHookRowsRun(gUpdtPreHookTable, 1, buildNumber);
    }
    return UPDTHookRowsRun(gUpdtPostHookTable, 0, buildNumber);
}
