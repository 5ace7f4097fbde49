// Releases a system must pass through before it may take a current patch. The version gate tells
// the user which one to install; the compatibility report names it in its reason.
#pragma once

#include <cstdint>

// Systems with this build number or later take a current patch directly.
inline constexpr int32_t kUPDTDirectUpgradeBuild = 7321;

// The release ("2.1", "4.3", "5.0", "5.2-5565" or "6.0-7321") a system of this version
// (major * 100 + minor) and build number must be brought to first; nullptr when it needs none.
const char *SzUPDTGetIntermediateRelease(int32_t version, int32_t buildnumber);
