// What the boot partition's backup, install and restore share: how a file is put into the
// partition, and the backup's own list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The backup's own list, in the backup directory: it names the patch the backup was made for and
// every name the backup handles, with the size and content hash of the file saved under it, or
// "-" where the partition held no such file. It is written, with the saved files, flushed before
// the install writes anything; a later run of the same patch believes the backup only while every
// file still matches it. It is removed only after a success or a restore that put every file back.
inline constexpr char kszVexaBootBackupList[] = "backup.list";

// A file to put into the partition: the source's size in bytes and the target's path there.
struct VexaBootCopy {
    uint64_t cbSource;
    std::string target;
};

// True when the partition's free room takes each copy, in order, under a private name beside its
// target while the file it replaces still stands: its blocks and a free inode. What the replaced
// file takes comes back after the rename only when it is a regular file with one name (another
// name keeps it; a link leads elsewhere); a new name keeps its inode. A file system that counts no
// inodes (vfat) has none to run out of. False when it does not fit, or the room cannot be measured.
bool VEXABootRoomForPrivateCopies(const std::vector<VexaBootCopy> &copies);

// Replaces the partition's file `target` by a whole copy of szSource: written under a private name
// beside it, flushed, renamed over it, the directory flushed. The copy keeps the owner and mode of
// the file it replaces (a new file gets those a copy would: the run's, and the source's mode under
// the umask). 0; -1 when it was not replaced that way: the target is not a regular file with one
// name (a link or another name leads to what the boot loader or another tool reads, so only a copy
// through it reaches that), or the copy beside it could not be made. The target is then as it was
// (or, when only its directory could not be flushed, already whole and new): the caller copies in
// place, as where there is no room.
int VEXABootReplaceFile(const char *szSource, const std::string &target);

// The private name a copy takes beside `target` until it is whole, as a mkostemp template: the
// run's own mark and the target's name (".mendrun.<name>.XXXXXX" in its directory), so that what a
// cut run left is told from the files other tools keep there ("zImage.backup").
std::string VEXABootPrivateTemplate(const std::string &target);

// Removes what a cut run left under a private name of szName (VEXABootPrivateTemplate) in szDir,
// and nothing else.
void VEXABootRemoveLeftCopies(const std::string &dir, const char *szName);

// Writes the backup's list for `names` (as the directory holds them now) and the patch
// `fingerprint`, then flushes the volume and gives the list its name: true when all of it is on
// disk, false (logged) otherwise.
bool VEXABootBackupListWrite(const std::string &dir, const std::vector<std::string> &names,
                             const std::string &fingerprint);

// True when the directory's list names the patch `fingerprint` and exactly `names`, and each of
// them is as the list says: the same size and contents, or absent.
bool VEXABootBackupListVerifies(const std::string &dir, const std::vector<std::string> &names,
                                const std::string &fingerprint);
