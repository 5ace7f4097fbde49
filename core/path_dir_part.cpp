#include <string>
#include <string_view>

#include "core.h"

std::string VLIBCPathDirPart(std::string_view path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return ".";
    }
    // A name in the root directory: its directory is "/", not an empty path.
    return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}
