// What this system may believe or use in a directory where others can put names (/tmp, /run, a
// directory of another user's). One rule for every library and the command, so that a file or a
// directory another user planted is never taken for root's own.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Flags of the file checks.
inline constexpr int32_t VLIBC_TRUST_ROOT = 0x0;           // only root's own files
inline constexpr int32_t VLIBC_TRUST_EFFECTIVE_USER = 0x1; // root's, or a file the running user keeps
                                                           // for itself (its own cache)

// 1 when someone besides this process may put names into the directory that holds `path`: it is
// group- or world-writable (the sticky /tmp), owned by a user other than the effective one, or its
// status cannot be read. 0 for a directory only the running user may write.
int32_t VLIBCFileDirWritableByOthers(const char *path);

// 1 when `st` (from lstat or fstat) describes a file this system may believe: a regular file owned
// by root (or by the effective user with VLIBC_TRUST_EFFECTIVE_USER), with no group or other write
// bit and one name. A hard link to one of root's files has two names, and whoever made it can
// remove or replace that name at will. Else 0.
int32_t VLIBCFileStatTrusted(const struct stat *st, int32_t flags);

// VLIBCFileStatTrusted for the path itself, a symbolic link not followed: 1 or 0, and 0 when nothing
// is there. The first refusal of a present file in a process is logged once, naming the path, the
// rule asked for ("root's" with VLIBC_TRUST_ROOT, "root's or the running user's" with
// VLIBC_TRUST_EFFECTIVE_USER) and why (VLIBCFileStatReason).
int32_t VLIBCFileIsTrusted(const char *path, int32_t flags);

// Opens `path` for reading (O_NOFOLLOW, O_NONBLOCK, close-on-exec) and answers the descriptor only
// when the open file passes VLIBCFileStatTrusted, so no name swapped in after a check is read. -1
// otherwise: errno ENOENT when nothing is there, EPERM when the file is not one to believe (logged
// once per path in a process, as VLIBCFileIsTrusted does), or the open's own errno.
int VLIBCFileOpenTrusted(const char *path, int32_t flags);

// Opens `path` for reading (close-on-exec) as a file to believe wherever it lies: a plain open where
// only this user may put names beside it, VLIBCFileOpenTrusted(path, flags) where others can. The
// descriptor, or -1 with errno as those give it.
int VLIBCFileOpenToBelieve(const char *path, int32_t flags);

// Takes `path` for a file the process writes as its own (its progress, its report, a status file it
// keeps), where others may put names beside it; where only this user may, nothing is looked at and
// the answer is 0. A free name gets an empty file of the process's own at once, made by one exclusive
// create that follows no link, so nothing planted after a look is ever the one written. What stands
// at the name and is no file the process may believe (VLIBCFileStatTrusted with
// VLIBC_TRUST_EFFECTIVE_USER: another user's, one others can write or with a second name, a link, a
// FIFO) is replaced by such a file in one rename(2), nothing of it kept and no link followed; when
// no replacement can be made (no inode left for it), it is removed all the same, a directory
// excepted, and the name made free for the process's own file. The new file has `mode` less the
// umask and the group and other write bits. Every replacement is logged with the path and why; a
// removal or a refusal once per path and reason in a process (another user may put his file back at
// the name as often as it is removed), and one with a new reason when it comes. 0 when the name holds a file
// of the process's own; -1 with 0x0900 when it holds none (a directory stands there, or nothing could be
// made: the writer's line is lost, never written into what another user put there).
int32_t VLIBCFileClaimOwn(const char *path, mode_t mode);

// VLIBCFileOpenTrusted and VLIBCFileOpenToBelieve as read streams, for a reader that goes on with
// stdio: the file judged is the one read. NULL with errno as those give it (the descriptor is closed
// when no stream can be made). The caller closes the stream with fclose.
FILE *VLIBCFileStreamTrusted(const char *path, int32_t flags);
FILE *VLIBCFileStreamToBelieve(const char *path, int32_t flags);

// 1 when `st` describes a directory this system may use in a place others can write: a real
// directory of root's that only root may write (no group or other write bit). Else 0.
int32_t VLIBCDirStatTrusted(const struct stat *st);

// VLIBCDirStatTrusted for the path itself, a symbolic link not followed; 0 when nothing is there.
// The directory forms log nothing: the refusing site logs the line (see VLIBCDirPathReason).
int32_t VLIBCDirIsTrusted(const char *path);

// Opens the directory without following a link (O_DIRECTORY, O_NOFOLLOW, close-on-exec) and answers
// the descriptor only when it passes VLIBCDirStatTrusted; -1 otherwise (errno EPERM when it is not
// one to use, else the open's own).
int VLIBCDirOpenTrusted(const char *path);

// 1 when someone besides root and the running user may rename names on the way to the directory
// `path`, so that what the system checks there by name is not what it uses afterwards: a directory
// the path is resolved through (the root, every parent, the directory itself, the directories of
// the links followed) belongs to another user, or others may write it and it has no sticky bit; or
// a name on the way, a link included, stands in a directory others may write and belongs to another
// user. Sticky "/tmp" and root's own directories pass. A name that is not there ends the walk. szWhy
// (cchWhy bytes) then names the directory or name and says why in the words of VLIBCDirStatReason,
// e.g. "/share (others can write it, mode 0777)", "/tmp/x (it is owned by uid 1000)", "/a/loop (it
// leads through too many links)", "/a (its status cannot be read: Permission denied)". 0 otherwise.
// A relative path is judged with the current directory's absolute name before it; where the current
// directory cannot be named (deeper than PATH_MAX, or removed) the answer is 1, with "the current
// directory cannot be named: <the error's text>".
int32_t VLIBCDirPathRenamableByOthers(const char *path, char *szWhy, size_t cchWhy);

// Why a file or directory is refused, for the one line the refusing site logs: it names the path and
// this reason. VLIBCFileIsTrusted and VLIBCFileOpenTrusted log their own line; a site that checks a
// status itself (VLIBCFileStatTrusted, VLIBCDirStatTrusted), or that was refused a directory by
// VLIBCDirIsTrusted or VLIBCDirOpenTrusted, logs one with its own source and line, e.g.
//     char szWhy[VLIBC_TRUST_REASON_SIZE];
//     UPDT_LOG("%s is not a directory of root's that only root may write (%s)", szDir,
//              VLIBCDirPathReason(szDir, szWhy, sizeof szWhy));
// saying "root's or the running user's" only for a check with VLIBC_TRUST_EFFECTIVE_USER.
// Room for every reason these give, the terminator included (a smaller buffer gets it cut).
inline constexpr size_t VLIBC_TRUST_REASON_SIZE = 160;

// Why `st` (from lstat or fstat) fails VLIBCFileStatTrusted(st, flags), into szBuf (at most cbBuf - 1
// characters), which is returned: "it is a symbolic link", "it is not a regular file", or those of
// "it is owned by uid N", "others can write it, mode 0664" and "it has a second name, N links" that
// hold, joined by "; ". "its status cannot be read" for a null `st`; empty when the file passes.
const char *VLIBCFileStatReason(const struct stat *st, int32_t flags, char *szBuf, size_t cbBuf);

// The kinds of refusal those words say, one bit each (a file may fail the rule in several ways).
inline constexpr int32_t VLIBC_REFUSED_UNREAD = 0x01;      // its status cannot be read
inline constexpr int32_t VLIBC_REFUSED_LINK = 0x02;        // a symbolic link
inline constexpr int32_t VLIBC_REFUSED_NOT_REGULAR = 0x04; // a directory, FIFO, device, socket
inline constexpr int32_t VLIBC_REFUSED_OWNER = 0x08;       // not the rule's owner
inline constexpr int32_t VLIBC_REFUSED_WRITERS = 0x10;     // others may write it
inline constexpr int32_t VLIBC_REFUSED_NAMES = 0x20;       // a second name, or none left

// The kinds of refusal of VLIBCFileStatReason(st, flags), as those bits; 0 when the file passes.
// What a site that says a refusal once per path keys it by: the words also carry the owner's uid,
// the mode and the link count, which whoever plants the file chooses anew at every planting.
int32_t VLIBCFileStatRefusal(const struct stat *st, int32_t flags);

// Why `st` fails VLIBCDirStatTrusted, likewise: "it is a symbolic link", "it is not a directory", or
// those of "it is owned by uid N" and "others can write it, mode 1777" that hold.
const char *VLIBCDirStatReason(const struct stat *st, char *szBuf, size_t cbBuf);

// VLIBCDirStatReason for what stands at `path` now, a link not followed, for a site that holds only
// the path; "its status cannot be read: <the error's text>" when it cannot be looked at (nothing
// there).
const char *VLIBCDirPathReason(const char *path, char *szBuf, size_t cbBuf);
