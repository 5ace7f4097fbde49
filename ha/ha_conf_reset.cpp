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
        // cp gives a file it creates the package copy's mode, which others may read; a file it
        // copies into keeps its own. So a missing configuration is made private first, like every
        // other creation of it, before the cluster's key is copied in.
        ha::PrivateFile conf(HA_CONF_PATH);
        if (VLIBCExec("/bin/cp", "-f", "--", HA_CONF_PACKAGE_PATH, HA_CONF_PATH) != 0) {
            HA_ERR("Failed to copy ha.conf.");
            return -1;
        }
        conf.Keep();
        return 0;
    }
    return EmptyEveryValue();
}
