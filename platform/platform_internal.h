// Internal helpers of the platform access library.
#pragma once

#include <json-c/json.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>

#include "platform.h"

// Records a failure with the recording source's own file name and line, as callers print them.
#define VEXA_ERR(code) VLIBCErrSet((code), __FILE_NAME__, __LINE__)

// Logs a failed parameter check with the text of the test, whose value is always 0 here.
#define VEXA_LOG_BAD_ARG(szTest)                                                                             \
    VLIBCSyslogEscaped(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", __FILE_NAME__, __LINE__, (szTest), 0)

namespace vexa {

// Opens a raw flash device read-write and reads its information, logging a failure under the
// calling operation's name; the descriptor, or an invalid one.
int MtdOpenWithInfo(const char *szFunc, const char *szDevice, struct mtd_info_user *pInfo);

// Owns one reference of a json-c object.
struct JsonPut {
    void operator()(json_object *pObj) const { json_object_put(pObj); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;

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

// The item-table row of a type bit, or NULL when the bit names no item.
const ServiceCfgInfoTable *ServiceCfgInfoRow(uint32_t type);

// One file line of a checksum list, split into its fields (each cut at its limit).
struct ChecksumLine {
    char szCrc[16];
    char szSize[16];
    char szName[256];
    char szPosSize[16];
    char szByteSum[16];
};

// The three running sums a list's trailer carries (32-bit, wrapping).
struct ChecksumSums {
    uint32_t size = 0;
    uint32_t posSize = 0;
    uint32_t byteSum = 0;
};

// Reads one field of a list line after optional blanks (spaces, tabs) into szOut, at most
// cchLimit characters (the rest of a longer field is the next one): where reading stops, or NULL
// when the line has no further field.
const char *ChecksumField(const char *szLine, char *szOut, size_t cchLimit);

// A field as a number (strtol; a field that is not a number reads as 0): false when it lies
// outside the 32-bit range of the list format.
bool ChecksumNumber(const char *szField, int32_t *pValue);

// Splits a list line into its five fields: false when one is missing.
bool ChecksumLineSplit(const char *szLine, ChecksumLine *pLine);

// Checks one split line against the file it names in szDir and adds it to the sums: 0 or the
// verifier's code.
uint32_t ChecksumLineVerify(const char *szDir, const ChecksumLine &line, ChecksumSums *pSums);

// Compares the first line of a reference text with the CRC and size texts: 0 or 0x3800.
uint32_t ChecksumRefCompare(const char *szRef, const char *szCrc, const char *szSize);

} // namespace vexa
