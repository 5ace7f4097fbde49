/*
 * Copies one string setting of a service into the caller's buffer. Returns 1 when copied, 0 when
 * the key is absent (the buffer is untouched), and -1 on bad arguments, a null root or a
 * non-string value.
 */
#include <cstdio>

#include "platform_internal.h"

int32_t ServiceCfgStringValueGet(const char *szService, const char *szKey, char *szBuf, int32_t cbBuf)
{
    if (szService == nullptr || szKey == nullptr || szBuf == nullptr || cbBuf <= 0) {
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const vexa::JsonPtr pRoot(ServiceCfgRootObjectGet(szService));
    if (!pRoot) {
        return -1;
    }
    json_object *pValue = nullptr;
    if (!json_object_object_get_ex(pRoot.get(), szKey, &pValue)) {
        return 0;
    }
    if (!json_object_is_type(pValue, json_type_string)) {
        VEXA_ERR(VLIB_ERR_JSON);
        return -1;
    }
    // A value longer than cbBuf - 1 characters is cut, and the buffer stays terminated.
    std::snprintf(szBuf, static_cast<size_t>(cbBuf), "%s", json_object_get_string(pValue));
    return 1;
}
