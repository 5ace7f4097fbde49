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
// target while the file it replaces still stands (the replaced file's room comes back after each
// rename). False when it does not, or the room cannot be measured.
bool VEXABootRoomForPrivateCopies(const std::vector<VexaBootCopy> &copies);

// Replaces szTarget by a whole copy of szSource: written under a private name beside it, flushed,
// renamed over it, the directory flushed. The copy keeps the owner and mode of the file it replaces
// (a new file gets those a copy would: the run's, and the source's mode under the umask). 0, or -1
// with errno set; before the rename szTarget is left as it was.
int VEXABootReplaceFile(const char *szSource, const std::string &target);

// Removes what a cut run left under a private name of szName ("<szName>.XXXXXX") in szDir.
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
