// Internal helpers of the platform access library.
#pragma once

#include <json-c/json.h>
#include <syslog.h>

#include <memory>

#include "platform.h"

// Records a failure with the recording source's own file name and line, as callers print them.
#define VLIBC_ERR(code) VLIBCErrSet((code), __FILE_NAME__, __LINE__)

// Logs a failed parameter check with the text of the test, whose value is always 0 here.
#define VEXA_LOG_BAD_ARG(szTest) \
    syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", __FILE_NAME__, __LINE__, (szTest), 0)

namespace vexa {
// Owns one reference of a json-c object.
struct JsonPut {
    void operator()(json_object *pObj) const { json_object_put(pObj); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;
}  // namespace vexa

namespace vexa {
// Owns a string list; Addr() is for the functions that may replace the block.
class SzList {
  public:
    explicit SzList(int32_t cbSize) : pList_(VLIBCSzListAlloc(cbSize)) {}
    ~SzList() { VLIBCSzListFree(pList_); }
    SzList(const SzList &) = delete;
    SzList &operator=(const SzList &) = delete;
    VLIBSzList *Get() const { return pList_; }
    VLIBSzList **Addr() { return &pList_; }

  private:
    VLIBSzList *pList_;
};
}  // namespace vexa

namespace vexa {
// The item-table row of a type bit, or NULL when the bit names no item.
const ServiceCfgInfoTable *ServiceCfgInfoRow(uint32_t type);
}  // namespace vexa
