/*
 * Maps each service-config type bit to its JSON key, an optional parent member and the layer its
 * edits go to. The last row has a null key and ends the table.
 */
#include "platform_internal.h"

namespace {
// Volume and share items sit under "required_resource", and upstart and sysv items under
// "init_job_map"; only custom items are kept in the run-time layer.
constexpr ServiceCfgInfoTable kInfoTable[] = {
    {SERVICE_CFG_TYPE_VOLUME, "volume", "required_resource", SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_TYPE_SHARE, "share", "required_resource", SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_TYPE_CUSTOM, "custom", nullptr, SERVICE_CFG_LAYER_RUNTIME},
    {SERVICE_CFG_TYPE_UPSTART, "upstart", "init_job_map", SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_TYPE_SYSV, "sysv", "init_job_map", SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_TYPE_REQUIRED_SERVICE, "required_vexaservice", nullptr, SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_TYPE_CONFLICT_SERVICE, "conflict_vexaservice", nullptr, SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_TYPE_FIREWALL_SECTION, "firewall_section_map", nullptr, SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_TYPE_REQUEST_SERVICE, "request_service", nullptr, SERVICE_CFG_LAYER_OVERRIDE},
    {0, nullptr, nullptr, SERVICE_CFG_LAYER_BASE},
};
} // namespace

const ServiceCfgInfoTable *ServiceCfgInfoTableGet()
{
    return kInfoTable;
}

namespace vexa {
const ServiceCfgInfoTable *ServiceCfgInfoRow(uint32_t type)
{
    // The walk stops at the null-key row, so type 0 never matches it, and an unknown bit returns
    // NULL.
    for (const ServiceCfgInfoTable *pRow = ServiceCfgInfoTableGet(); pRow->szKey != nullptr; ++pRow) {
        if (pRow->type == type) {
            return pRow;
        }
    }
    return nullptr;
}
} // namespace vexa
