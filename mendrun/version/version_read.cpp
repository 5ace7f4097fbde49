#include "version_read.h"

#include <climits>
#include <cstdlib>

#include "core.h"

namespace updt {

std::string JoinPath(const char *szDir, const char *szName)
{
    std::string path(szDir);
    path += '/';
    path += szName;
    return path;
}

int ReadKey(const std::string &path, const char *szKey, std::span<char> buf)
{
    return VLIBCFileGetKeyValue(path.c_str(), szKey, buf.data(), static_cast<int>(buf.size()), 0);
}

int64_t ParseInt64(const char *szText)
{
    // long long is 64 bits on every target; out-of-range text saturates.
    return std::strtoll(szText, nullptr, 10);
}

int32_t ParseInt32(const char *szText)
{
    int64_t value = ParseInt64(szText);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

int32_t VersionNumber(int32_t major, int32_t minor)
{
    // The readers bound major to four characters; 64 bits keep any other input from overflowing.
    int64_t version = static_cast<int64_t>(major) * 100 + minor % 100;
    if (version > INT32_MAX) {
        return INT32_MAX;
    }
    if (version < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(version);
}

} // namespace updt
