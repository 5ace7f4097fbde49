/*
 * Puts into words why a file or directory fails the ownership and permission checks.
 * VLIBCFileStatRefusal turns a stat record into refusal bits, and the reason functions turn those
 * bits, or a directory's stat, into a sentence copied into the caller's buffer. An empty sentence
 * means nothing was refused.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core_internal.h"

namespace {

// The parts of a refusal that hold, in a fixed order, joined by "; ".
void Add(std::string &why, const char *szPart)
{
    if (!why.empty()) {
        why += "; ";
    }
    why += szPart;
}

// Whose it is, and whether others may write it: what the file and directory rules share.
void OwnerAndWriters(std::string &why, const struct stat &st, bool ownerRefused)
{
    if (ownerRefused) {
        // For example "it is owned by uid 1000".
        Add(why, vlibc::ReasonOwner(st.st_uid).c_str());
    }
    // Either the group or the other write bit is enough to refuse.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        Add(why, vlibc::ReasonWriters(st.st_mode).c_str());
    }
}

const char *Copy(const std::string &why, char *szBuf, size_t cbBuf)
{
    // snprintf cuts the text to cbBuf - 1 bytes and always terminates it; a NULL or zero-sized
    // buffer is returned as it is, with nothing written.
    if (szBuf != nullptr && cbBuf > 0) {
        std::snprintf(szBuf, cbBuf, "%s", why.c_str());
    }
    return szBuf;
}

} // namespace

std::string vlibc::ReasonOwner(uid_t uid)
{
    std::string why = "it is owned by uid ";
    why += std::to_string(static_cast<unsigned>(uid));
    return why;
}

std::string vlibc::ReasonWriters(mode_t mode)
{
    char szPart[48];
    // Only the permission bits are shown: a regular file with mode 0100664 gives "others can write
    // it, mode 0664".
    std::snprintf(szPart, sizeof szPart, "others can write it, mode %04o",
                  static_cast<unsigned>(mode & 07777));
    return szPart;
}

std::string vlibc::ReasonStatusUnread(int err)
{
    std::string why = "its status cannot be read: ";
    why += std::strerror(err);
    return why;
}

int32_t VLIBCFileStatRefusal(const struct stat *st, int32_t flags)
{
    if (st == nullptr) {
        return VLIBC_REFUSED_UNREAD;
    }
    // The unread, link and non-regular kinds are each returned alone, so the ownership, writer and
    // link checks below apply only to regular files.
    if (S_ISLNK(st->st_mode)) {
        return VLIBC_REFUSED_LINK;
    }
    if (!S_ISREG(st->st_mode)) {
        return VLIBC_REFUSED_NOT_REGULAR;
    }
    int32_t kinds = 0;
    // A file owned by root passes; with VLIBC_TRUST_EFFECTIVE_USER one owned by the effective user
    // passes too.
    if (st->st_uid != 0 && ((flags & VLIBC_TRUST_EFFECTIVE_USER) == 0 || st->st_uid != geteuid())) {
        kinds |= VLIBC_REFUSED_OWNER;
    }
    if ((st->st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        kinds |= VLIBC_REFUSED_WRITERS;
    }
    // Exactly one link is required: zero means the file has been unlinked, and two or more mean
    // another name reaches it.
    if (st->st_nlink != 1) {
        kinds |= VLIBC_REFUSED_NAMES;
    }
    return kinds;
}

const char *VLIBCFileStatReason(const struct stat *st, int32_t flags, char *szBuf, size_t cbBuf)
{
    const int32_t kinds = VLIBCFileStatRefusal(st, flags);
    std::string why;
    // Since the first three kinds come alone, the first match here is the whole reason.
    if ((kinds & VLIBC_REFUSED_UNREAD) != 0) {
        why = "its status cannot be read";
    } else if ((kinds & VLIBC_REFUSED_LINK) != 0) {
        why = "it is a symbolic link";
    } else if ((kinds & VLIBC_REFUSED_NOT_REGULAR) != 0) {
        why = "it is not a regular file";
    } else if (kinds != 0) {
        OwnerAndWriters(why, *st, (kinds & VLIBC_REFUSED_OWNER) != 0);
        if ((kinds & VLIBC_REFUSED_NAMES) != 0) {
            char szPart[64];
            // For example "it has a second name, 2 links", joined after any owner and writer
            // parts.
            std::snprintf(szPart, sizeof szPart, "it has %s, %lu links",
                          st->st_nlink == 0 ? "no name left" : "a second name",
                          static_cast<unsigned long>(st->st_nlink));
            Add(why, szPart);
        }
    }
    return Copy(why, szBuf, cbBuf);
}

const char *VLIBCDirStatReason(const struct stat *st, char *szBuf, size_t cbBuf)
{
    std::string why;
    if (st == nullptr) {
        why = "its status cannot be read";
    } else if (S_ISLNK(st->st_mode)) {
        why = "it is a symbolic link";
    } else if (!S_ISDIR(st->st_mode)) {
        why = "it is not a directory";
    } else {
        // A directory must belong to root, with no effective-user allowance and no link count
        // check.
        OwnerAndWriters(why, *st, st->st_uid != 0);
    }
    return Copy(why, szBuf, cbBuf);
}

const char *VLIBCDirPathReason(const char *path, char *szBuf, size_t cbBuf)
{
    struct stat st {};
    // lstat reports a link to a directory as a link instead of following it; a NULL path is
    // described with EINVAL's message.
    if (path == nullptr || lstat(path, &st) != 0) {
        return Copy(vlibc::ReasonStatusUnread(path == nullptr ? EINVAL : errno), szBuf, cbBuf);
    }
    return VLIBCDirStatReason(&st, szBuf, cbBuf);
}
