#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "core_internal.h"
#include "keyvalue_internal.h"

int32_t VLIBCFileSetKeyValue(const char *path, const char *key, const char *value, const char *format)
{
    if (path == nullptr || key == nullptr || value == nullptr) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // A line break would add lines of the caller's choosing to a system file, and a '=' in the key
    // would move the key/value boundary when the file is read back. An empty key matches every blank
    // line, and its "=value" line reads back as a key.
    if (key[0] == '\0' || vlibc::HasLineBreak(key) || vlibc::HasLineBreak(value) ||
        std::strchr(key, '=') != nullptr) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (format == nullptr) {
        format = "%s=%s\n";
    }

    // Only a file that does not exist is created; any other failure to read it must not end in
    // replacing it by a file holding one line.
    std::unique_ptr<FILE, vlibc::FileCloser> old;
    struct stat st {};
    bool shared = false;
    vlibc::SharedRefusal refusal = vlibc::SharedRefusal::kNone;
    if (uint32_t code = vlibc::OpenOldRegularFile(path, old, st, shared, refusal); code != 0) {
        vlibc::LogSharedRefusal(__FILE_NAME__, __LINE__, path, refusal, st);
        VLIBC_ERR(code);
        return -1;
    }

    // A new file is made the same way as a rewrite, so a symlink planted at the path is replaced,
    // never followed.
    vlibc::TempFile tmp;
    if (!tmp.Create(path)) {
        VLIBC_ERR(VLIB_ERR_OPEN);
        return -1;
    }
    FILE *out = tmp.Stream();

    bool replaced = false;
    bool endsWithNewline = true; // an empty old file needs no line end before the appended line
    if (old) {
        vlibc::LineReader reader(old.get());
        while (reader.Next()) {
            std::string_view raw = reader.Raw();
            endsWithNewline = raw.back() == '\n';
            if (vlibc::LineHoldsKey(reader.Text(), key)) {
                // The first line holding the key gets the new line; later ones are dropped.
                if (!replaced && vlibc::WriteFormatted(out, format, key, value) < 0) {
                    VLIBC_ERR(VLIB_ERR_WRITE);
                    return -1;
                }
                replaced = true;
                continue;
            }
            if (std::fwrite(raw.data(), 1, raw.size(), out) != raw.size()) {
                VLIBC_ERR(VLIB_ERR_WRITE);
                return -1;
            }
        }
        if (reader.Failed()) {
            VLIBC_ERR(VLIB_ERR_WRITE);
            return -1;
        }
    }
    if (!replaced) {
        if ((!endsWithNewline && std::fputc('\n', out) == EOF) ||
            vlibc::WriteFormatted(out, format, key, value) < 0) {
            VLIBC_ERR(VLIB_ERR_WRITE);
            return -1;
        }
    }

    // A new file gets what opening it directly would have given it: 0666 less the umask, and the
    // process as owner (which the temporary file already has).
    bool setOwner = static_cast<bool>(old);
    mode_t mode = old ? st.st_mode : (0666 & ~vlibc::CurrentUmask());
    // Where others put names, a file they could write would be one no reader may believe, nor a
    // later rewrite take for the process's own.
    if (!old && shared) {
        mode &= ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
    }
    old.reset();
    if (!tmp.Finish(setOwner, st.st_uid, st.st_gid, mode)) {
        VLIBC_ERR(VLIB_ERR_WRITE);
        return -1;
    }
    if (!tmp.Commit(path)) {
        VLIBC_ERR(VLIB_ERR_RENAME);
        return -1;
    }
    return 1;
}
