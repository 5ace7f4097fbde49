#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "core_internal.h"

namespace {

// The text's upper-cased form, in a buffer of its length + 1 or, for the few characters whose upper
// case is longer (German sharp s, ligatures), one as large as the result needs. Null on failure.
vlibc::UniqueText UpperCopy(const char *text, size_t length)
{
    vlibc::UniqueText buf(static_cast<char *>(std::malloc(length + 1)));
    if (!buf) {
        VLIBC_ERR(VLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    int32_t size = static_cast<int32_t>(length + 1);
    int32_t got = VLIBCUnicodeUtf8StrUpper(text, buf.get(), size);
    if (got >= size) {
        buf.reset(static_cast<char *>(std::malloc(static_cast<size_t>(got) + 1)));
        if (!buf) {
            VLIBC_ERR(VLIB_ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        got = VLIBCUnicodeUtf8StrUpper(text, buf.get(), got + 1);
    }
    if (got < 0) {
        return nullptr;
    }
    return buf;
}

vlibc::UniqueText PlainCopy(const char *text, size_t length)
{
    vlibc::UniqueText buf(static_cast<char *>(std::malloc(length + 1)));
    if (!buf) {
        VLIBC_ERR(VLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    std::memcpy(buf.get(), text, length + 1);
    return buf;
}

} // namespace

int32_t VLIBCFileLineMatch(const char *line, const char *pattern, int32_t flags)
{
    if (line == nullptr || pattern == nullptr || flags < 0) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return 0;
    }
    if (line[0] == '#' || line[0] == ';') {
        return 0;
    }
    // Lengths of up to 2 GiB are what the upper-casing takes.
    size_t lineLength = std::strlen(line);
    size_t patternLength = std::strlen(pattern);
    if (lineLength >= INT32_MAX || patternLength >= INT32_MAX) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return 0;
    }
    const bool upper = (flags & VLIBC_FILE_MATCH_CASE) != 0;
    vlibc::UniqueText lineCopy = upper ? UpperCopy(line, lineLength) : PlainCopy(line, lineLength);
    vlibc::UniqueText patternCopy =
        upper ? UpperCopy(pattern, patternLength) : PlainCopy(pattern, patternLength);
    if (!lineCopy || !patternCopy) {
        return 0;
    }
    std::string_view text(lineCopy.get());
    std::string_view want(patternCopy.get());

    if ((flags & VLIBC_FILE_MATCH_START) != 0) {
        return text.starts_with(want) ? 1 : 0;
    }
    if ((flags & VLIBC_FILE_MATCH_END) == 0) {
        return text.find(want) != std::string_view::npos ? 1 : 0;
    }
    // The end of the line is its last newline, or its end when it has none.
    size_t end = text.rfind('\n');
    if (end != std::string_view::npos) {
        text = text.substr(0, end);
    }
    return text.ends_with(want) ? 1 : 0;
}
