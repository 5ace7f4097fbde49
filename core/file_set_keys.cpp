#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core_internal.h"
#include "keyvalue_internal.h"

namespace {

// Whether every pair to be written keeps to one line and its key reads back as written (an empty key
// never does: no line holds it, so the caller's value would be lost without a word).
bool PairsAreSafe(const VLIBSzHash *set, const VLIBSzList *keys)
{
    for (int32_t i = 0; i < keys->nItem; ++i) {
        const char *key = VLIBCSzListGet(keys, i);
        const char *value = VLIBCSzHashGetValue(set, key);
        if (key[0] == '\0' || vlibc::HasLineBreak(key) || std::strchr(key, '=') != nullptr ||
            (value != nullptr && vlibc::HasLineBreak(value))) {
            return false;
        }
    }
    return true;
}

// The key of a trimmed line: its first non-empty field before '=', trimmed.
std::string_view TrimmedLineKey(std::string_view trimmed)
{
    return vlibc::TrimSpace(vlibc::LineKeyText(trimmed));
}

} // namespace

int32_t VLIBCFileSetKeys(const char *path, VLIBSzHash *set, VLIBSzHash *remove, const char *format)
{
    if (path == nullptr || set == nullptr) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (format == nullptr) {
        format = "%s=%s\n";
    }

    // A line break in a key or value would add lines of the caller's choosing to a system file, and
    // a '=' in a key would move the key/value boundary when the file is read back.
    VLIBSzList *keys = VLIBCSzListAlloc(1024);
    if (keys == nullptr) {
        VLIBC_ERR(VLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    vlibc::ListGuard keysGuard(keys);
    if (VLIBCSzHashEnumKey(set, &keys) < 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d VLIBCSzHashEnumKey() failed!", __FILE_NAME__, __LINE__);
        return -1;
    }
    if (!PairsAreSafe(set, keys)) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }

    // Only a file that does not exist is created; any other failure to read it must not end in
    // replacing it by a file holding only the new keys.
    std::unique_ptr<FILE, vlibc::FileCloser> old;
    struct stat st {};
    bool shared = false;
    vlibc::SharedRefusal refusal = vlibc::SharedRefusal::kNone;
    if (uint32_t code = vlibc::OpenOldRegularFile(path, old, st, shared, refusal); code != 0) {
        vlibc::LogSharedRefusal(__FILE_NAME__, __LINE__, path, refusal, st);
        VLIBC_ERR(code);
        return -1;
    }
    if (!old) {
        st.st_mode = 0644;
        st.st_uid = getuid();
        st.st_gid = getgid();
    }

    vlibc::TempFile tmp;
    if (!tmp.Create(path)) {
        VLIBC_ERR(VLIB_ERR_OPEN);
        return -1;
    }
    FILE *out = tmp.Stream();

    int32_t count = 0;
    bool endsWithNewline = true;
    if (old) {
        vlibc::LineReader reader(old.get());
        while (reader.Next()) {
            std::string_view raw = reader.Raw();
            endsWithNewline = raw.back() == '\n';
            std::string_view trimmed = vlibc::TrimSpace(reader.Text());
            std::string key(TrimmedLineKey(trimmed));
            bool copy = trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';' || key.empty();
            bool written = true;
            if (!copy && remove != nullptr && VLIBCSzHashGetValue(remove, key.c_str()) != nullptr) {
                if (VLIBCSzHashRemoveKey(remove, key.c_str()) == nullptr) {
                    VLIBCSyslogEscaped(LOG_ERR, "%s:%d VLIBCSzHashRemoveKey() szKey=%s", __FILE_NAME__,
                                       __LINE__, key.c_str());
                    written = false;
                }
                ++count;
            } else if (const char *value = copy ? nullptr : VLIBCSzHashGetValue(set, key.c_str());
                       value != nullptr) {
                written = vlibc::WriteFormatted(out, format, key.c_str(), value) >= 0;
                if (written && VLIBCSzHashRemoveKey(set, key.c_str()) == nullptr) {
                    VLIBCSyslogEscaped(LOG_ERR, "%s:%d VLIBCSzHashRemoveKey() szKey=%s", __FILE_NAME__,
                                       __LINE__, key.c_str());
                    written = false;
                }
                ++count;
            } else {
                written = std::fwrite(raw.data(), 1, raw.size(), out) == raw.size();
            }
            if (!written) {
                VLIBCSyslogEscaped(LOG_ERR, "%s:%d VLIBILineKeyMoveHash2File() failed! szBuf=%s, szFormat=%s",
                                   __FILE_NAME__, __LINE__, reader.Data(), format);
                VLIBC_ERR(VLIB_ERR_WRITE);
                return -1;
            }
        }
        if (reader.Failed()) {
            VLIBC_ERR(VLIB_ERR_WRITE);
            return -1;
        }
    }

    // The keys not met in the file are appended, in the order of the hash's buckets.
    VLIBCSzListReset(keys);
    if (VLIBCSzHashEnumKey(set, &keys) < 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d VLIBCSzHashEnumKey() failed!", __FILE_NAME__, __LINE__);
        return -1;
    }
    for (int32_t i = 0; i < keys->nItem; ++i) {
        const char *key = VLIBCSzListGet(keys, i);
        if (key[0] == '\0') {
            continue;
        }
        // A last line without its line end must not run into the first appended line.
        if (!endsWithNewline) {
            if (std::fputc('\n', out) == EOF) {
                VLIBC_ERR(VLIB_ERR_WRITE);
                return -1;
            }
            endsWithNewline = true;
        }
        if (vlibc::WriteFormatted(out, format, key, VLIBCSzHashGetValue(set, key)) < 0) {
            VLIBC_ERR(VLIB_ERR_WRITE);
            return -1;
        }
        ++count;
    }

    old.reset();
    if (!tmp.Finish(true, st.st_uid, st.st_gid, st.st_mode)) {
        VLIBC_ERR(VLIB_ERR_WRITE);
        return -1;
    }
    if (!tmp.Commit(path)) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d file set keys rename fail %d [%m]", __FILE_NAME__, __LINE__,
                           errno);
        VLIBC_ERR(VLIB_ERR_RENAME);
        return -1;
    }
    return count;
}
