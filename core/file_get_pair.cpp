/*
 * Loads the key=value lines of a file into a hash the caller already made, using one scratch list
 * to hold each line's split key and value. Lines starting with '#' or ';' are skipped.
 */
#include <cstdio>
#include <memory>

#include "core_internal.h"
#include "keyvalue_internal.h"

int32_t VLIBCFileGetPair(const char *path, VLIBSzHash **ppHash)
{
    if (path == nullptr || ppHash == nullptr || *ppHash == nullptr) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    std::unique_ptr<FILE, vlibc::FileCloser> fp(std::fopen(path, "re"));
    if (!fp) {
        VLIBC_ERR(VLIB_ERR_OPEN);
        return -1;
    }
    VLIBSzList *pair = VLIBCSzListAlloc(512);
    if (pair == nullptr) {
        return -1;
    }
    vlibc::ListGuard pairGuard(pair);
    vlibc::LineReader reader(fp.get());
    while (reader.Next()) {
        const char *line = reader.Data();
        if (line[0] == '#' || line[0] == ';') {
            continue;
        }
        // Emptied first so that items 0 and 1 are this line's key and value.
        VLIBCSzListReset(pair);
        if (VLIBCStrSepPair(line, &pair) < 0) {
            // No '=' or an empty key: not a pair. Anything else (no memory) is a real failure.
            if (VLIBCErrGet() == VLIB_ERR_BAD_PARAMETER) {
                continue;
            }
            return -1;
        }
        if (VLIBCSzHashSetValue(ppHash, VLIBCSzListGet(pair, 0), VLIBCSzListGet(pair, 1)) < 0) {
            return -1;
        }
    }
    // The count includes any items the hash held before the call.
    return static_cast<int32_t>((*ppHash)->nItem);
}
