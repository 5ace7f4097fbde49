// Helpers shared by the two version-record readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace updt {

// "%s/%s" of a directory and a name, uncut. The caller refuses a result longer than its limit
// rather than reading a different, shortened path.
std::string JoinPath(const char *szDir, const char *szName);

// Reads one key with the first matching line winning. The buffer's size is the value's limit plus
// one, so a longer value is refused by the reader. Returns the reader's answer: the value's length
// plus one when read (1 for a present but empty value), 0 when absent, -1 on failure.
int ReadKey(const std::string &path, const char *szKey, std::span<char> buf);

// Decimal numbers as strtol/strtoll read them (leading number, else 0), parsed in 64 bits and
// clamped to the field's width, so that 32-bit ARM and x86_64 agree.
int32_t ParseInt32(const char *szText);
int64_t ParseInt64(const char *szText);

// major * 100 + the truncating remainder of minor by 100.
int32_t VersionNumber(int32_t major, int32_t minor);

} // namespace updt
