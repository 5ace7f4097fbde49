#include <json-c/json_object_iterator.h>

#include "platform_internal.h"

void ServiceCfgObjectMerge(json_object *pUpper, json_object *pLower)
{
    if (!json_object_is_type(pUpper, json_type_object) || !json_object_is_type(pLower, json_type_object)) {
        return;
    }
    // Top-level members of the upper layer replace the lower ones whole; removing first moves
    // the member to the end of the member order.
    json_object_iterator it = json_object_iter_begin(pUpper);
    const json_object_iterator end = json_object_iter_end(pUpper);
    for (; !json_object_iter_equal(&it, &end); json_object_iter_next(&it)) {
        const char *szName = json_object_iter_peek_name(&it);
        json_object *pValue = json_object_iter_peek_value(&it);
        json_object_object_del(pLower, szName);
        if (json_object_object_add(pLower, szName, json_object_get(pValue)) != 0) {
            json_object_put(pValue);
        }
    }
}
