#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "conf_internal.h"

namespace {
struct ListFree {
    void operator()(VLIBSzList *list) const { VLIBCSzListFree(list); }
};
struct HashFree {
    void operator()(VLIBSzHash *hash) const { VLIBCSzHashFree(hash); }
};

// Keeps every key of the configuration file and empties its value.
int32_t EmptyEveryValue()
{
    std::unique_ptr<VLIBSzHash, HashFree> hash(VLIBCSzHashAlloc(1024));
    std::unique_ptr<VLIBSzList, ListFree> list(VLIBCSzListAlloc(1024));
    if (!hash || !list) {
        HA_ERR("Failed to alloc.");
        return -1;
    }
    VLIBSzHash *pHash = hash.release();
    int32_t ret = VLIBCFileGetPair(HA_CONF_PATH, &pHash);
    hash.reset(pHash);
    if (ret < 0) {
        HA_ERR("Failed to get pair.");
        return -1;
    }
    VLIBSzList *pList = list.release();
    ret = VLIBCSzHashEnumKey(hash.get(), &pList);
    list.reset(pList);
    if (ret < 0) {
        HA_ERR("Failed to enum key.");
        return -1;
    }
    for (int32_t i = 0; i < static_cast<int32_t>(list->nItem); ++i) {
        const char *szKey = VLIBCSzListGet(list.get(), i);
        pHash = hash.release();
        ret = VLIBCSzHashSetValue(&pHash, szKey, "");
        hash.reset(pHash);
        if (ret < 0) {
            HA_ERR("Failed to set hash key(%s) for empty string value.", szKey);
        }
    }
    if (VLIBCFileSetKeys(HA_CONF_PATH, hash.get(), nullptr, ha::kszConfLineFormat) <= 0) {
        HA_ERR("Failed to set keys to ha.conf");
        return -1;
    }
    return 0;
}
} // namespace

int32_t HAConfReset(void)
{
    if (VLIBCFileIsRegular(HA_CONF_PACKAGE_PATH) == 1) {
        // The package's copy takes the configuration's place whole, or not at all: it is written
        // under a private name beside it, flushed and renamed over it, so no reader (nor a cut, nor
        // a full file system) ever meets a half or empty configuration. A configuration that exists
        // keeps its owner and mode; a new one holds the cluster's key and is root's alone, like
        // every other creation of it, whatever mode the package's copy has.
        struct stat attr {};
        if (stat(HA_CONF_PATH, &attr) == 0) {
            if (!S_ISREG(attr.st_mode)) {
                HA_ERR("Failed to copy ha.conf.");
                return -1;
            }
        } else if (errno == ENOENT) {
            attr.st_mode = S_IFREG | 0600;
            attr.st_uid = geteuid();
            attr.st_gid = getegid();
        } else {
            HA_ERR("Failed to copy ha.conf.");
            return -1;
        }
        if (VLIBCFileCopyReplace(HA_CONF_PACKAGE_PATH, HA_CONF_PATH, &attr) != 0) {
            HA_ERR("Failed to copy ha.conf.");
            return -1;
        }
        return 0;
    }
    return EmptyEveryValue();
}
