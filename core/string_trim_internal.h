// The trimming shared by VLIBCStrTrimSpace and VLIBCStrTrim.
#pragma once

#include <cstdint>
#include <cstring>

namespace vlibc {

// Default set: blank, tab, line feed, carriage return (not vertical tab or form feed).
constexpr const char *kTrimSpaceSet = " \t\n\r";

// True when out starts inside text (after its first byte, up to its NUL): writing the result
// there would overwrite text before it is read.
inline bool TrimOutputOverlaps(const char *text, const char *out)
{
    return out != nullptr && out > text && out <= text + std::strlen(text);
}

// Trims text into out (text itself when out is NULL): the length. With dropQuotes one pair of
// enclosing double quotes goes too. The output may overlap the text, hence memmove.
inline int32_t TrimInto(char *text, char *out, const char *set, bool dropQuotes)
{
    if (out == nullptr) {
        out = text;
    }
    const char *begin = text + std::strspn(text, set);
    const char *end = begin + std::strlen(begin);
    while (end > begin && std::strchr(set, end[-1]) != nullptr) {
        --end;
    }
    if (dropQuotes && end - begin >= 2 && begin[0] == '"' && end[-1] == '"') {
        ++begin;
        --end;
    }
    auto length = static_cast<size_t>(end - begin);
    std::memmove(out, begin, length);
    out[length] = '\0';
    return static_cast<int32_t>(length);
}

} // namespace vlibc
