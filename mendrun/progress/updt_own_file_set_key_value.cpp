#include "core.h"
#include "progress.h"

int32_t UpdtOwnFileSetKeyValue(const char *szPath, const char *szKey, const char *szValue,
                               const char *szFormat)
{
    // A file another user planted at the name is not rewritten by the key=value writer; the name is
    // the update's, so it takes a file of its own first. When it cannot, the value is lost (the
    // claim said why), never written beside what another user put there.
    if (VLIBCFileClaimOwn(szPath, 0666) != 0) {
        return -1;
    }
    return VLIBCFileSetKeyValue(szPath, szKey, szValue, szFormat);
}
