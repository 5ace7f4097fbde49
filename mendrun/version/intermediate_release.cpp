#include "intermediate_release.h"

#include <cstdint>

namespace {

struct IntermediateRelease {
    int32_t maxVersion; // the row holds systems up to this version ...
    int32_t maxBuild;   // ... and up to this build number
    const char *szRelease;
};

// The first matching row wins. Old major versions had their own stepping stones whatever their
// build; from 5.0 on the build number tells which step is still missing.
constexpr IntermediateRelease kRows[] = {
    {200, INT32_MAX, "2.1"},
    {402, INT32_MAX, "4.3"},
    {499, INT32_MAX, "5.0"},
    {INT32_MAX, 5564, "5.2-5565"},
    {INT32_MAX, kUPDTDirectUpgradeBuild - 1, "6.0-7321"},
};

} // namespace

const char *SzUPDTGetIntermediateRelease(int32_t version, int32_t buildnumber)
{
    if (buildnumber >= kUPDTDirectUpgradeBuild) {
        return nullptr;
    }
    for (const IntermediateRelease &row : kRows) {
        if (version <= row.maxVersion && buildnumber <= row.maxBuild) {
            return row.szRelease;
        }
    }
    return nullptr; // not reached: the last row holds every build below the direct-upgrade build
}
