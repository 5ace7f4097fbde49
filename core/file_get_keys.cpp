#include <syslog.h>

#include <cstdio>
#include <memory>

#include "core_internal.h"
#include "keyvalue_internal.h"

int32_t VLIBCFileGetKeys(const char *path, const VLIBSzList *keys, VLIBSzHash **ppHash,
                         const char *separators)
{
    if (path == nullptr || ppHash == nullptr || separators == nullptr) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    std::unique_ptr<FILE, vlibc::FileCloser> fp(std::fopen(path, "re"));
    if (!fp) {
        VLIBC_ERR(VLIB_ERR_OPEN);
        return -1;
    }
    return VLIBCStreamGetKeys(fp.get(), keys, ppHash, separators);
}

int32_t VLIBCStreamGetKeys(FILE *fp, const VLIBSzList *keys, VLIBSzHash **ppHash, const char *separators)
{
    if (fp == nullptr || ppHash == nullptr || separators == nullptr) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // The keys still wanted; each is dropped once found, so the first occurrence wins.
    VLIBSzList *wanted = VLIBCSzListAlloc(512);
    if (wanted == nullptr) {
        VLIBC_ERR(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    vlibc::ListGuard wantedGuard(wanted);

    if (keys != nullptr) {
        if (VLIBCSzListOr(&wanted, keys, 0) == nullptr) {
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d VLIBCSzListOr() failed!! vexaerr=[0x%04X]", __FILE_NAME__,
                               __LINE__, VLIBCErrGet());
            return -1;
        }
    }
    const bool filtered = wanted->nItem > 0;

    vlibc::LineReader reader(fp);
    while (reader.Next()) {
        char *cursor = reader.Data();
        if (cursor[0] == '#' || cursor[0] == ';') {
            continue;
        }
        char *key = VLIBCStrTokNext(&cursor, separators);
        if (key == nullptr || cursor == nullptr) {
            continue; // no separator after the key
        }
        char *value = cursor;
        VLIBCStrTrimSpace(key, nullptr);
        VLIBCStrTrimSpace(value, nullptr);
        int32_t index = -1;
        if (filtered) {
            index = VLIBCSzListFind(wanted, key);
            if (index < 0) {
                continue;
            }
        }
        // A key that cannot be stored would be reported as absent: the whole read fails instead.
        if (VLIBCSzHashSetValue(ppHash, key, value) < 0) {
            return -1;
        }
        if (filtered) {
            VLIBCSzListRemove(wanted, index);
            if (wanted->nItem == 0) {
                break;
            }
        }
    }
    // A hash that was never made holds no item; it stays unmade when the file gave nothing to set.
    return *ppHash != nullptr ? static_cast<int32_t>((*ppHash)->nItem) : 0;
}
