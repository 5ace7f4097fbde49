/*
 * Checks that a service configuration file is readable JSON whose keys match a fixed table of
 * names, nesting and types. ServiceCfgValidate parses the file once and passes the root to
 * RowPasses for each row of kRows, in table order. The first failing row logs, sets the JSON error
 * and ends the check with -1. The result is 0 only when every row passes.
 */
#include <unistd.h>

#include <cerrno>

#include "platform_internal.h"

namespace {
// One expectation: a key, the object it must sit in, its JSON type, and whether it may be absent.
struct ValidateRow {
    const char *szKey;
    const char *szParentKey; // NULL: top level
    json_type type;
    bool optional;
};

// Only auto_start, init_job_map and upstart inside init_job_map must be present; every other row
// is checked only when its key exists.
constexpr ValidateRow kRows[] = {
    {"service_name", nullptr, json_type_string, true},
    {"user_controllable", nullptr, json_type_string, true},
    {"support_one_click_enable", nullptr, json_type_string, true},
    {"auto_start", nullptr, json_type_string, false},
    {"volume", "required_resource", json_type_array, true},
    {"share", "required_resource", json_type_array, true},
    {"custom", "required_resource", json_type_array, true},
    {"init_job_map", nullptr, json_type_object, false},
    {"upstart", "init_job_map", json_type_array, false},
    {"sysv", "init_job_map", json_type_array, true},
    {"required_vexaservice", nullptr, json_type_array, true},
    {"conflict_vexaservice", nullptr, json_type_array, true},
    {"firewall_section_map", nullptr, json_type_array, true},
    {"status_hook", nullptr, json_type_string, true},
    {"start_hook", nullptr, json_type_string, true},
    {"stop_hook", nullptr, json_type_string, true},
    {"restart_hook", nullptr, json_type_string, true},
    {"reload_hook", nullptr, json_type_string, true},
    {"display_name", nullptr, json_type_string, true},
    {"skip_bootup_check", nullptr, json_type_string, true},
    {"request_service", nullptr, json_type_array, true},
    {"set_start_on_bootup", nullptr, json_type_string, true},
    {"set_stop_on_bootup", nullptr, json_type_string, true},
};

bool RowPasses(json_object *pRoot, const ValidateRow &row)
{
    json_object *pParent = pRoot;
    // An absent parent passes an optional row, but a parent that is present with a non-object type
    // fails even an optional row.
    if (row.szParentKey != nullptr) {
        if (!json_object_object_get_ex(pRoot, row.szParentKey, &pParent)) {
            if (row.optional) {
                return true;
            }
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d required object [%s] is not exist", __FILE_NAME__, __LINE__,
                               row.szParentKey);
            return false;
        }
        if (!json_object_is_type(pParent, json_type_object)) {
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d [%s] is not a json type object", __FILE_NAME__, __LINE__,
                               row.szParentKey);
            return false;
        }
    }
    json_object *pValue = nullptr;
    // The key is looked up in the parent object, or in the root for top-level rows.
    if (!json_object_object_get_ex(pParent, row.szKey, &pValue)) {
        if (row.optional) {
            return true;
        }
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d required key [%s] not exist", __FILE_NAME__, __LINE__, row.szKey);
        return false;
    }
    if (!json_object_is_type(pValue, row.type)) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d [%s] json type is not correct", __FILE_NAME__, __LINE__,
                           row.szKey);
        return false;
    }
    // A present array must hold at least one element, whether or not the row is optional; for
    // example, "share": [] under required_resource fails.
    if (row.type == json_type_array && json_object_array_length(pValue) == 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d [%s] json array is empty", __FILE_NAME__, __LINE__, row.szKey);
        return false;
    }
    return true;
}
} // namespace

int32_t ServiceCfgValidate(const char *szPath)
{
    if (szPath == nullptr) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Bad Parameters.", __FILE_NAME__, __LINE__);
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // ENOENT is reported as no such file; any other access failure, such as a permission denial,
    // is reported as a system-call error.
    if (access(szPath, R_OK) != 0) {
        VEXA_ERR(errno == ENOENT ? VLIB_ERR_NO_SUCH_FILE : VLIB_ERR_SYSCALL);
        return -1;
    }
    // json_object_from_file gives a null root for a file that is not valid JSON.
    const vexa::JsonPtr pRoot(json_object_from_file(szPath));
    if (!pRoot) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d [%s] is not a json format file.", __FILE_NAME__, __LINE__, szPath);
        VEXA_ERR(VLIB_ERR_JSON);
        return -1;
    }
    for (const ValidateRow &row : kRows) {
        if (!RowPasses(pRoot.get(), row)) {
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d [%s] CheckFromat failed", __FILE_NAME__, __LINE__, szPath);
            VEXA_ERR(VLIB_ERR_JSON);
            return -1;
        }
    }
    return 0;
}
