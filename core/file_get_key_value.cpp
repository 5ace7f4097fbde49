/*
 * Reads one key's value from a key=value text: from a named file, from a file opened through
 * VLIBCFileStreamToBelieve with a trust level, or from a stream the caller already holds. Both
 * file variants check the same parameters, open the file and hand the stream to
 * VLIBCStreamGetKeyValue, and the closer frees it on return. The stream reader returns the value's
 * length plus one, 0 when the key is absent, or -1 on error, and each failing case sets the
 * library error code.
 */
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "core_internal.h"
#include "keyvalue_internal.h"

int32_t VLIBCFileGetKeyValue(const char *path, const char *key, char *buffer, int32_t size, int32_t flags)
{
    if (path == nullptr || key == nullptr || flags < 0 || (buffer == nullptr && size != 0)) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // The "e" in the mode opens the file close-on-exec.
    std::unique_ptr<FILE, vlibc::FileCloser> fp(std::fopen(path, "re"));
    if (!fp) {
        VLIBC_ERR(VLIB_ERR_OPEN);
        return -1;
    }
    return VLIBCStreamGetKeyValue(fp.get(), key, buffer, size, flags);
}

int32_t VLIBCFileGetKeyValueToBelieve(const char *path, int32_t trust, const char *key, char *buffer,
                                      int32_t size, int32_t flags)
{
    if (path == nullptr || key == nullptr || flags < 0 || (buffer == nullptr && size != 0)) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    std::unique_ptr<FILE, vlibc::FileCloser> fp(VLIBCFileStreamToBelieve(path, trust));
    if (!fp) {
        VLIBC_ERR(VLIB_ERR_OPEN);
        return -1;
    }
    return VLIBCStreamGetKeyValue(fp.get(), key, buffer, size, flags);
}

int32_t VLIBCStreamGetKeyValue(FILE *fp, const char *key, char *buffer, int32_t size, int32_t flags)
{
    if (fp == nullptr || key == nullptr || flags < 0 || (buffer == nullptr && size != 0)) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // Without the flag the scan stops at the first line holding the key, even one with no value,
    // and the key is then reported as not found.
    const bool lastWins = (flags & VLIBC_KEYVALUE_LAST_MATCH) != 0;
    int64_t taken = 0; // length + 1 of the value taken so far; 0 while none
    vlibc::LineReader reader(fp);
    while (reader.Next()) {
        std::string_view line = reader.Text();
        if (!vlibc::LineHoldsKey(line, key)) {
            continue;
        }
        // "k=" and a bare "k" give no value and leave an earlier one in place.
        std::string_view raw;
        if (vlibc::LineValueText(line, raw) && !raw.empty()) {
            std::string_view value = vlibc::TrimSpace(raw);
            taken = static_cast<int64_t>(value.size()) + 1;
            // For example, value "abc" gives taken 4: a size of 4 receives "abc" and its
            // terminator, a size of 3 ends in the too-small error, and a null buffer with size 0
            // just gets 4 back.
            if (buffer != nullptr && taken <= size) {
                value.copy(buffer, value.size());
                buffer[value.size()] = '\0';
            }
        }
        if (!lastWins) {
            break;
        }
    }

    // With the last-match flag, an earlier value may already sit in the buffer when a later,
    // longer one makes this fail.
    if (buffer != nullptr && taken > size) {
        VLIBC_ERR(VLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    if (taken == 0) {
        VLIBC_ERR(VLIB_ERR_KEY_NOT_FOUND);
        return 0;
    }
    if (taken > INT32_MAX) {
        // A value of 2 GiB cannot be reported by its length; only a length query gets here.
        VLIBC_ERR(VLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return static_cast<int32_t>(taken);
}
