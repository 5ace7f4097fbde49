#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform_internal.h"

namespace {

struct FileCloser {
    void operator()(FILE *fp) const { std::fclose(fp); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

constexpr char kszTrailerWord[] = "Vexacksum";

FilePtr OpenList(const char *szDir)
{
    char szList[512];
    const int cch = std::snprintf(szList, sizeof szList, "%s/%s", szDir, kszVexaChecksumList);
    if (cch < 0 || static_cast<size_t>(cch) >= sizeof szList) {
        return nullptr;
    }
    return FilePtr(std::fopen(szList, "re"));
}

// A trailer field as a 32-bit sum. The sums wrap at 32 bits, so the field is taken the same way:
// a list whose sizes add up past 2^31 carries its sum as a writer printed it (as unsigned, or
// wrapped into a negative number) and both name the same 32 bits.
uint32_t TrailerSum(const char *szField)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(std::strtoll(szField, nullptr, 10)));
}

// The trailer "#[blanks]Vexacksum <sizes> <position+sizes> <byte sums>" against the sums of the
// lines verified before it.
bool TrailerMatches(const char *szLine, const vexa::ChecksumSums &sums)
{
    char szField[16];
    const char *p = vexa::ChecksumField(szLine + 1, szField, 15);
    if (p == nullptr || std::strcmp(szField, kszTrailerWord) != 0) {
        return false;
    }
    const uint32_t expected[3] = {sums.size, sums.posSize, sums.byteSum};
    for (uint32_t want : expected) {
        if ((p = vexa::ChecksumField(p, szField, 15)) == nullptr || TrailerSum(szField) != want) {
            return false;
        }
    }
    return true;
}

} // namespace

uint32_t VEXAPatchChecksumVerify(const char *szDir)
{
    if (szDir == nullptr || szDir[0] == '\0') {
        return VLIB_ERR_CHECKSUM_NO_DIR;
    }
    FilePtr list = OpenList(szDir);
    if (!list) {
        return VLIB_ERR_OPEN;
    }
    vexa::ChecksumSums sums;
    bool verified = false;
    char szLine[512];
    while (std::fgets(szLine, sizeof szLine, list.get()) != nullptr) {
        if (szLine[0] == '\n') {
            return VLIB_ERR_CHECKSUM_MISMATCH;
        }
        if (szLine[0] == '#') {
            return TrailerMatches(szLine, sums) && verified ? 0u : uint32_t{VLIB_ERR_CHECKSUM_MISMATCH};
        }
        vexa::ChecksumLine line{};
        if (!vexa::ChecksumLineSplit(szLine, &line)) {
            return VLIB_ERR_CHECKSUM_MISMATCH;
        }
        const uint32_t code = vexa::ChecksumLineVerify(szDir, line, &sums);
        if (code != 0) {
            return code;
        }
        verified = true;
    }
    // A list that could not be read to its end has not been verified.
    if (std::ferror(list.get())) {
        return VLIB_ERR_READ;
    }
    return verified ? 0u : uint32_t{VLIB_ERR_CHECKSUM_MISMATCH};
}

uint32_t VEXAPatchChecksumVerifyFile(const char *szDir, const char *szName)
{
    if (szDir == nullptr || szDir[0] == '\0') {
        return VLIB_ERR_CHECKSUM_NO_DIR;
    }
    if (szName == nullptr || szName[0] == '\0') {
        return VLIB_ERR_CHECKSUM_MISMATCH;
    }
    FilePtr list = OpenList(szDir);
    if (!list) {
        return VLIB_ERR_OPEN;
    }
    char szLine[512];
    while (std::fgets(szLine, sizeof szLine, list.get()) != nullptr) {
        if (szLine[0] == '#') {
            break;
        }
        vexa::ChecksumLine line{};
        if (vexa::ChecksumLineSplit(szLine, &line) && std::strcmp(line.szName, szName) == 0) {
            vexa::ChecksumSums sums;
            return vexa::ChecksumLineVerify(szDir, line, &sums);
        }
    }
    if (std::ferror(list.get())) {
        return VLIB_ERR_READ;
    }
    return VLIB_ERR_CHECKSUM_MISMATCH;
}
