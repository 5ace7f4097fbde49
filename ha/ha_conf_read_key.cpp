/*
 * Reads the value of one key, either from a configuration file given by path or from a stream the
 * caller already has open. Both entry points share the template ReadKey and differ only in the
 * reader they pass. ReadKey builds a one-key list, lets the reader fill a hash from it, and copies
 * the hashed value into a buffer of HA_CONF_VALUE_SIZE bytes. Each returns 1 with the value
 * copied, otherwise 0.
 */
#include <cerrno>
#include <cstring>
#include <memory>

#include "conf_internal.h"

namespace {
// Deleters that let unique_ptr free the list and hash on every return path.
struct ListFree {
    void operator()(VLIBSzList *list) const { VLIBCSzListFree(list); }
};
struct HashFree {
    void operator()(VLIBSzHash *hash) const { VLIBCSzHashFree(hash); }
};

// One key through `getKeys`, the reader of the file or of an open stream: 1 with its value copied,
// else 0 (a missing file and an absent key are both just "not here").
template <typename GetKeys> int32_t ReadKey(const char *key, char *value, GetKeys getKeys)
{
    std::unique_ptr<VLIBSzList, ListFree> list(VLIBCSzListAlloc(1024));
    std::unique_ptr<VLIBSzHash, HashFree> hash(VLIBCSzHashAlloc(1024));
    if (!list || !hash) {
        HA_ERR("%s", std::strerror(ENOMEM));
        HA_ERR_SET(VLIB_ERR_OUT_OF_MEMORY);
        return 0;
    }
    // The append may replace the list, so ownership is handed over for the call and taken back
    // before the result is checked, keeping the list freed even when the append fails.
    VLIBSzList *pList = list.release();
    int32_t appended = VLIBCSzListAppend(&pList, key);
    list.reset(pList);
    if (appended < 0) {
        HA_ERR("Failed to push key into list");
        return 0;
    }
    // The reader may replace the hash, so it gets the same release-and-reset treatment as the
    // list.
    VLIBSzHash *pHash = hash.release();
    int32_t found = getKeys(list.get(), &pHash);
    hash.reset(pHash);
    if (found != 1) {
        return 0;
    }
    const char *szValue = VLIBCSzHashGetValue(hash.get(), key);
    if (szValue == nullptr) {
        HA_ERR("Failed to get value from hash");
        return 0;
    }
    // value must hold HA_CONF_VALUE_SIZE bytes; a negative result from HASnprintf is logged as
    // ENOBUFS and reported as not found.
    if (HASnprintf(value, HA_CONF_VALUE_SIZE, "%s", szValue) < 0) {
        HA_ERR("%s", std::strerror(ENOBUFS));
        return 0;
    }
    return 1;
}

} // namespace

int32_t HAConfReadKey(const char *path, const char *key, char *value)
{
    if (path == nullptr || key == nullptr || value == nullptr) {
        HA_LOG_BAD_ARG();
        return 0;
    }
    // Keys in the file are separated from their values by '='.
    return ReadKey(key, value, [path](const VLIBSzList *keys, VLIBSzHash **ppHash) {
        return VLIBCFileGetKeys(path, keys, ppHash, "=");
    });
}

namespace ha {

// Same lookup and '=' separator as HAConfReadKey, but reading from the open stream fp.
int32_t ConfReadKeyFrom(FILE *fp, const char *key, char *value)
{
    return ReadKey(key, value, [fp](const VLIBSzList *keys, VLIBSzHash **ppHash) {
        return VLIBCStreamGetKeys(fp, keys, ppHash, "=");
    });
}

} // namespace ha
