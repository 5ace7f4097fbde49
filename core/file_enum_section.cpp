#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "core_internal.h"
#include "keyvalue_internal.h"

int32_t VLIBCFileLineIsSection(const char *line, size_t length)
{
    if (line == nullptr || length == 0 || line[0] != '[') {
        return 0;
    }
    // Only whitespace (the newline included) may follow the closing bracket.
    size_t i = length;
    while (i > 1 && std::isspace(static_cast<unsigned char>(line[i - 1]))) {
        --i;
    }
    return i > 1 && line[i - 1] == ']' ? 1 : 0;
}

int32_t VLIBCFileEnumSection(const char *path, VLIBSzList **ppList)
{
    if (path == nullptr || ppList == nullptr || *ppList == nullptr) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    std::unique_ptr<FILE, vlibc::FileCloser> fp(std::fopen(path, "re"));
    if (!fp) {
        VLIBC_ERR(VLIB_ERR_OPEN);
        return -1;
    }
    vlibc::LineReader reader(fp.get());
    while (reader.Next()) {
        std::string_view raw = reader.Raw();
        if (VLIBCFileLineIsSection(raw.data(), raw.size()) == 0) {
            continue;
        }
        // Section headers are read into a 1024-byte buffer: a longer one ends the listing.
        if (raw.size() >= 1024) {
            return -1;
        }
        std::string_view line = vlibc::TrimSpace(reader.Text());
        size_t open = line.find('[');
        size_t close = line.rfind(']');
        if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
            continue; // a NUL byte inside the header hid its closing bracket
        }
        std::string name(line.substr(open + 1, close - open - 1));
        if (VLIBCSzListAppend(ppList, name.c_str()) < 0) {
            return -1;
        }
    }
    return (*ppList)->nItem;
}
