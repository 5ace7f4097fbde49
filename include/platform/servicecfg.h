// Service configuration: the JSON layers of each service, their merged view, validation, the
// string-list items that can be edited, run states and the enumeration of services.
#pragma once

#include <cstdint>

#include "core/list.h"

struct json_object;

// The layer files of a service's configuration, lowest first.
enum ServiceCfgLayer : int32_t {
    SERVICE_CFG_LAYER_BASE = 0,     // "/usr/vexa/etc/vexaservice.d/%s.cfg"
    SERVICE_CFG_LAYER_OVERRIDE = 1, // "/usr/vexa/etc/vexaservice.override/%s.cfg"
    SERVICE_CFG_LAYER_RUNTIME = 2,  // "/run/vexaservice/service/%s.cfg"
};

// Type bits of the configuration items whose string lists can be read and replaced.
enum : uint32_t {
    SERVICE_CFG_TYPE_VOLUME = 0x1,
    SERVICE_CFG_TYPE_SHARE = 0x2,
    SERVICE_CFG_TYPE_UPSTART = 0x4,
    SERVICE_CFG_TYPE_SYSV = 0x8,
    SERVICE_CFG_TYPE_REQUIRED_SERVICE = 0x10,
    SERVICE_CFG_TYPE_CONFLICT_SERVICE = 0x20,
    SERVICE_CFG_TYPE_FIREWALL_SECTION = 0x40,
    SERVICE_CFG_TYPE_CUSTOM = 0x80,
    SERVICE_CFG_TYPE_REQUEST_SERVICE = 0x100,
};

// One row of the item table; the table ends with a row whose key is NULL.
struct ServiceCfgInfoTable {
    uint32_t type;           // the item's type bit
    const char *szKey;       // its array's key
    const char *szParentKey; // the object holding the key, NULL for the top level
    ServiceCfgLayer layer;   // the layer its edits are written to
};

// Run states of ServiceCfgServiceRunkeyGet.
enum : int32_t {
    SERVICE_RUN_AUTO_START = 1,
    SERVICE_RUN_DISABLED = 2,
    SERVICE_RUN_PAUSED = 3,
};

int32_t ServiceCfgConfigPathGet(ServiceCfgLayer layer, const char *szServ, char *szPath, int32_t cbPath);

// json-c objects handed out belong to the caller (json_object_put). Where others can write a layer
// file's directory, a file that VLIBCFileOpenTrusted refuses is as missing.
json_object *ServiceCfgLayerObjectGet(const char *szService, ServiceCfgLayer layer);
json_object *ServiceCfgRootObjectGet(const char *szService);
void ServiceCfgObjectMerge(json_object *pUpper, json_object *pLower);

// Writes the object under a temporary name beside szPath, flushes it, renames it into place (mode
// 0644) and flushes the directory, so a success is on disk.
// Where others can write the directory, a file there that is not root's regular file that only root
// may write, with one name (a link included), is not replaced: -1 with 0x0900, logged.
int32_t ServiceCfgObjectWrite(const char *szPath, json_object *pObj);
int32_t ServiceCfgRootObjectSet(const char *szService, json_object *pObj, ServiceCfgLayer layer);

int32_t ServiceCfgValidate(const char *szPath);

// Append full paths of the valid base files, or service names, to *ppList.
int32_t ServiceCfgEnum(VLIBSzList **ppList);
int32_t ServiceEnum(VLIBSzList **ppList);

const ServiceCfgInfoTable *ServiceCfgInfoTableGet();
int32_t ServiceCfgListGetFromArray(json_object *pObj, const char *szKey, VLIBSzList **ppList);
int32_t ServiceCfgConfigInfoGet(const char *szService, uint32_t type, VLIBSzList **ppList);
int32_t ServiceCfgConfigInfoSet(const char *szService, uint32_t type, VLIBSzList *pList);

// 1 found (copied into the buffer), 0 absent, -1 failure.
int32_t ServiceCfgStringValueGet(const char *szService, const char *szKey, char *szBuf, int32_t cbBuf);
int32_t ServiceCfgServiceRunkeyGet(const char *szService, int32_t *pRunState);
int32_t ServiceIsEnabled(const char *szService);
int32_t ServiceIsPackage(const char *szService);
