/*
 * A key's value, or null when the key is absent.
 */
#include "text_internal.h"

const char *VLIBCSzHashGetValue(const VLIBSzHash *hash, const char *key)
{
    int32_t at = VLIBCSzHashFind(hash, key);
    return at < 0 ? nullptr : vlibc::HashBuckets(hash)[at].pszValue;
}
