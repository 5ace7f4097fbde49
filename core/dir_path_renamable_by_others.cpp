#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core_internal.h"

namespace {

// Links followed before a path counts as one that cannot be judged (the kernel's own limit).
constexpr int kMaxLinks = 40;

struct Walk {
    char *szWhy;
    size_t cchWhy;
    int cLinks;
};

// The refusal names what on the way is at fault and why, in the trust family's words; a reason
// about no name of the path stands alone.
int32_t Refuse(Walk &w, const std::string &name, const std::string &reason)
{
    if (w.szWhy != nullptr && w.cchWhy > 0) {
        if (name.empty()) {
            std::snprintf(w.szWhy, w.cchWhy, "%s", reason.c_str());
        } else {
            std::snprintf(w.szWhy, w.cchWhy, "%s (%s)", name.c_str(), reason.c_str());
        }
    }
    return 1;
}

bool Ours(uid_t uid)
{
    return uid == 0 || uid == geteuid();
}

bool OthersMayWrite(const struct stat &st)
{
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A directory's own owner may rename anything in it; others may where they can write it, unless the
// sticky bit keeps them to their own names.
int32_t CheckDir(Walk &w, const std::string &dir, const struct stat &st)
{
    if (!Ours(st.st_uid)) {
        return Refuse(w, dir, vlibc::ReasonOwner(st.st_uid));
    }
    // The mode the reason shows tells the sticky bit's absence.
    if (OthersMayWrite(st) && (st.st_mode & S_ISVTX) == 0) {
        return Refuse(w, dir, vlibc::ReasonWriters(st.st_mode));
    }
    return 0;
}

int32_t RefuseUnread(Walk &w, const std::string &name)
{
    return Refuse(w, name, vlibc::ReasonStatusUnread(errno));
}

// Built by appending into one string: GCC 12's optimiser warns (-Wrestrict) about a false overlap
// in libstdc++'s "/" + std::string.
std::string Join(const std::string &dir, std::string_view name)
{
    std::string joined;
    joined.reserve(dir.size() + 1 + name.size());
    joined += dir;
    if (dir != "/") {
        joined += '/';
    }
    joined += name;
    return joined;
}

// Follows the path as the kernel resolves it, one name at a time, and judges every directory a name
// is looked up in, and every name that stands in a directory others may write. Link targets are
// walked the same way. A name that is not there ends the walk: whatever is made there later is made
// in a directory already judged.
int32_t CheckPath(Walk &w, const std::string &path)
{
    std::string cur = !path.empty() && path[0] == '/' ? "/" : ".";
    struct stat st {};
    if (stat(cur.c_str(), &st) != 0) {
        return RefuseUnread(w, cur);
    }
    if (CheckDir(w, cur, st) != 0) {
        return 1;
    }
    bool fShared = OthersMayWrite(st);
    std::string_view rest(path);
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (name.empty() || name == ".") {
            continue;
        }
        const std::string next = Join(cur, name);
        struct stat lst {};
        if (lstat(next.c_str(), &lst) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                return 0;
            }
            return RefuseUnread(w, next);
        }
        // In a sticky directory others may write, a name's owner may still rename it.
        if (fShared && !Ours(lst.st_uid)) {
            return Refuse(w, next, vlibc::ReasonOwner(lst.st_uid));
        }
        if (S_ISLNK(lst.st_mode)) {
            if (++w.cLinks > kMaxLinks) {
                return Refuse(w, next, "it leads through too many links");
            }
            char szTarget[PATH_MAX];
            const ssize_t cch = readlink(next.c_str(), szTarget, sizeof szTarget - 1);
            if (cch < 0) {
                return RefuseUnread(w, next);
            }
            szTarget[cch] = '\0';
            if (CheckPath(w, szTarget[0] == '/' ? std::string(szTarget) : Join(cur, szTarget)) != 0) {
                return 1;
            }
            if (stat(next.c_str(), &st) != 0) {
                return errno == ENOENT || errno == ENOTDIR ? 0 : RefuseUnread(w, next);
            }
        } else {
            st = lst;
        }
        // Nothing is found under a file: the use itself fails there.
        if (!S_ISDIR(st.st_mode)) {
            return 0;
        }
        if (CheckDir(w, next, st) != 0) {
            return 1;
        }
        fShared = OthersMayWrite(st);
        cur = next;
    }
    return 0;
}

} // namespace

int32_t VLIBCDirPathRenamableByOthers(const char *path, char *szWhy, size_t cchWhy)
{
    if (szWhy != nullptr && cchWhy > 0) {
        szWhy[0] = '\0';
    }
    Walk w{szWhy, cchWhy, 0};
    if (path == nullptr || path[0] == '\0') {
        return Refuse(w, "", "no directory named");
    }
    // A relative path is judged from the root, like the absolute name the current directory has:
    // what the run goes on to use is named from there. Judged from "." alone, the directories above
    // the current one (one others may rename, say) would pass unseen: a current directory that
    // cannot be named (deeper than a path may be long, or removed) is not judged at all.
    std::string whole(path);
    if (whole[0] != '/') {
        char szCwd[PATH_MAX];
        if (getcwd(szCwd, sizeof szCwd) == nullptr) {
            // A name longer than the buffer is one longer than any path the walk could look at.
            std::string reason = "the current directory cannot be named: ";
            reason += std::strerror(errno == ERANGE ? ENAMETOOLONG : errno);
            return Refuse(w, "", reason);
        }
        whole = Join(szCwd, whole);
    }
    return CheckPath(w, whole);
}
