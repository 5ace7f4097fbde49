// Post-actions on the volume: once the boot images are written, the update run places the rest of
// the new system where the operating system picks it up at its next start.
#pragma once

#include <cstdint>
#include <functional>

#include "settings.h"
#include "version.h"

// Exit codes of the phase.
inline constexpr int32_t kUPDTErrArchive = 26;   // system archive or its checksum line failed
inline constexpr int32_t kUPDTErrMigration = 61; // system-migration copy failed on a dual-head model

// Names on the volume ("%s/<name>" with the volume path).
inline constexpr char kszUpdtVolTar[] = "VexaUpgrade.tar";
inline constexpr char kszUpdtVolTarGz[] = "VexaUpgrade.tar.gz";
inline constexpr char kszUpdtVolPackages[] = "VexaUpgradePackages";
inline constexpr char kszUpdtVolIndexdb[] = "VexaUpgradeIndexdb.txz";
inline constexpr char kszUpdtVolHdpackImg[] = "VexaUpgradeVexahdpackImg.txz";
inline constexpr char kszUpdtSasFwTool[] = "sas_fw_upgrade_tool";

// The phase, run from the patch directory szPatchDir (the current directory, absolute) onto the
// volume gszUpdtVolume with the patch record's extraction sizes: the system-migration copy (unless
// a small update without force-migration, or a compact model), then unless a small update the
// system archive with its checksum line, progress 'C' 70, the payload moves and a sync of the
// volume (a failed sync removes the upgrade files and gives 26). Before the moves, the private
// names a cut run left in the patch directory and on the volume go; when the patch no longer holds
// "hda1.tgz" because a cut run of it moved the archive (UPDTPatchMoveRecorded), that archive's
// line is written. The record of moves stays after success (UPDTPatchMoveRecord).
// 0, 61 or 26; the caller writes 'C' 0 before and 'C' 100 after, and rolls back on 61 and 26.
int32_t UPDTPostActions(const char *szPatchDir, const PATCH_VERSION_INFO *pPatchInfo,
                        const UPDT_RUN_OPTIONS *pOpt);

// Copies the patch files of the current directory, with their lines of its "checksum.vexa", to
// "/.vexa/patch" of the system partition, mounted at "/tmpRoot" for the purpose: 0 or -1.
int32_t UPDTSystemMigrationCopy();

// 1 when the system archive is to be decompressed onto szVolume (always with fAlways; else when
// the volume has 10240 KB beyond the four extraction sizes), 0 when it is to be moved.
int32_t UPDTArchiveDecompressWanted(const PATCH_VERSION_INFO *pPatchInfo, const char *szVolume,
                                    int32_t fAlways);

// The decompression's progress value for a target of cbTarget bytes out of extractsize KB:
// 0 to 70 (0 when the size is not known).
int32_t UPDTDecompressProgress(int64_t cbTarget, int64_t extractsizeKB);

// Places the patch's "hda1.tgz" on szVolume, decompressed or moved, with its checksum line:
// 0, or 26 after removing what was placed (a moved archive is moved back to the patch).
int32_t UPDTPlaceSystemArchive(const char *szPatchDir, const char *szVolume,
                               const PATCH_VERSION_INFO *pPatchInfo, int32_t fAlways);

// Decompresses szPatchDir's "hda1.tgz" into szVolume's "VexaUpgrade.tar" in a child, writing the
// progress 'C' while it runs: 0 or -1. The archive is made under a private directory beside its
// name and takes the name only once whole and written out.
int32_t UPDTArchiveDecompress(const char *szPatchDir, const char *szVolume, int64_t extractsizeKB);

// Writes the one-line "checksum.vexa" beside szTarget (a file on szVolume): 0 or -1.
int32_t UPDTArchiveChecksumWrite(const char *szTarget, const char *szVolume);

// Moves the package, index and firmware-tool payloads of szPatchDir next to the archive on
// szVolume (UPDTPatchMoveOut). An earlier "VexaUpgradePackages" or firmware tool there is
// replaced, never entered, and its name is never free meanwhile: it stays whole at its name until
// the payload takes it (a copy from another file system whole first); a payload that already stands at
// its name (the patch unpacked into the volume's root) stays as it is. A failed move is only
// logged (0). -1 when others may put names on the volume, another user's name stands at a
// product's name and the move cannot replace it (a directory there, or the payload a directory),
// also one planted while the move was made: the caller undoes the update. Where only root may put
// names on the volume, what stands there is an earlier product whatever its owner.
int32_t UPDTMovePayloads(const char *szPatchDir, const char *szVolume);

// Private names: what the run keeps under a name of its own beside a target, in the patch
// directory or on the volume, is ".mendrun." and six characters (a directory of mkdtemp, a file of
// mkostemp, or a tree or file taken aside from its name); a cut run's leftovers are removed by the
// next run.
inline constexpr char kszUpdtPrivatePrefix[] = ".mendrun.";
// The archive's checksum line is written as ".mendrun.checksum.vexa." and six characters (mkostemp)
// beside its name, then renamed to it: the run's own mark, so that a file another tool keeps beside
// the list (".checksum.vexa.backup") is never taken for a cut run's leftover.
inline constexpr char kszUpdtChecksumTempPrefix[] = ".mendrun.checksum.vexa.";

// What goes from the patch directory to which name on the volume ("hda1.tgz" only when it is moved
// rather than decompressed).
struct UPDT_PAYLOAD {
    const char *szSource; // in the patch directory
    const char *szTarget; // on the volume
};
inline constexpr UPDT_PAYLOAD kUpdtPayloads[] = {
    {"hda1.tgz", kszUpdtVolTarGz},
    {"packages", kszUpdtVolPackages},
    {"indexdb.txz", kszUpdtVolIndexdb},
    {"vexahdpack_img.txz", kszUpdtVolHdpackImg},
    {"sas_fw_upgrade_tool", kszUpdtSasFwTool},
};

// What must happen just before a move or a copy gives its target its name (an earlier product
// making way), once, after a copy from another file system is whole; nothing when empty.
using UpdtBeforeNaming = std::function<void()>;

// Moves szFrom to szTo (between the patch directory and the volume, either way) so that the payload
// is whole under one of the two names at every instant: on one file system by one rename(2); across
// file systems copied under a private directory beside szTo, written out, renamed into place, its
// name written out, and only then the source removed (a directory first renamed aside under a
// private name). A directory never enters what stands at szTo, and replaces only an empty directory
// of the run's own there; a file replaces a file or link there. 0 moved; 1 copied but the copy's
// name could not be written out (whole at both names, only the source's surely on the disk); 2
// copied and its name written out, but the source not removed (whole at both names); -1 not moved:
// the source whole at its name, nothing new at szTo. Nothing is moved into a directory where others
// may rename names on the way.
int32_t UPDTVolumeMove(const char *szFrom, const char *szTo, const UpdtBeforeNaming &beforeNaming = {});

// The copy of UPDTVolumeMove across file systems with the source kept: 2 copied and its name
// written out, 1 copied but its name not written out (whole at both names either way), or -1 not
// copied (nothing new at szTo), also where szFrom and szTo's folder share a file system, where the
// move is one rename(2) and nothing is copied.
int32_t UPDTVolumeCopy(const char *szFrom, const char *szTo, const UpdtBeforeNaming &beforeNaming = {});

// Removes the private names (kszUpdtPrivatePrefix, kszUpdtChecksumTempPrefix) a cut run left in
// szDir: only the run's own (a tree or file taken aside keeps its own mode, so the owner tells),
// never what another user put there.
void UPDTPrivateNamesRemove(const char *szDir);

// Removes what stands at szPath, a tree, a file or a link, after taking it from its name to a
// private name in its own folder (no new inode needed), so that a cut never leaves a part of a tree
// under the name: 0 once it is gone from its name (what could not be removed stays under the
// private name, logged, for the next run), or -1 (errno of the rename when it could not be taken
// from its name).
int32_t UPDTTreeOrFileRemove(const char *szPath);

// The patch directory's record of what runs of this patch moved out of it: the run notes each
// payload before it moves it, so that a later run of the same patch (after a cut, or after the
// update completed) can tell what a run placed on the volume from an earlier or later update's
// file or another user's. Entries of another patch do not count and go when this patch writes its
// first; this patch's own stay after success, since a later run of it that fails must put its
// payloads back.
// Record: notes szSource of szPatchDir, on its way to szTarget on the volume, with what identifies
// it (its kind, a file's size and its modification time, which a rename and a copy with "cp -a"
// both keep), its bytes and its name on the disk: 0, or -1 (logged) when the entry could not be
// written and flushed, when the record directory is not root's own that only root may write (then
// nothing in it is touched), when the payload is neither a regular file nor a real directory, or
// when others may put names beside szTarget and the payload is not root's own that only root may
// write (a second name does not count), so that no later run could vouch for it there.
// Recorded: 1 when this patch's record notes szSource and szTarget on the volume is that payload:
// a regular file or real directory with the identity its entry keeps, and where others may put
// names beside it root's own that only root may write, as above; else 0 (a refusal of what stands
// there is logged). Where only root may put names, the identity alone tells: the owner and modes
// are whatever the patch's unpacking gave the payload.
int32_t UPDTPatchMoveRecord(const char *szPatchDir, const char *szSource, const char *szTarget);
int32_t UPDTPatchMoveRecorded(const char *szPatchDir, const char *szSource, const char *szTarget);

// Moves szFrom, a file of the patch directory, to szTo on the volume (UPDTVolumeMove, with
// beforeNaming) after recording it, and notes it: 0 placed, or -1 when it was not moved. Where its
// record could not be made, the payload stays whole in the patch: across file systems it is copied
// and kept there (UPDTVolumeCopy, 0 once copied), on one file system it is not moved (-1). The patch
// directory holds the only copy of what it moves.
int32_t UPDTPatchMoveOut(const char *szFrom, const char *szTo, const UpdtBeforeNaming &beforeNaming = {});

// Moves back into the patch directory everything this run moved out of it (UPDTPatchMoveOut), and
// what an earlier cut run of the same patch moved out and the patch no longer holds (as its record
// vouches: UPDTPatchMoveRecorded), so that an undone update leaves the patch whole for the next
// run. What cannot go back, or was copied back without the patch's name on the disk, stays noted
// where it is (said once, in the system log and the update log).
void UPDTPatchMovesUndo();

// Forgets what an earlier post-actions run of this process moved: each run starts with an empty list.
void UPDTPatchMovesForget();

// 1 when szTo holds a file this run moved out of the patch directory and could not move back (or
// copied back without the patch's name written out).
int32_t UPDTPatchMovedOut(const char *szTo);

// Undoes the placing of the upgrade files on the volume gszUpdtVolume: what was moved out of
// the patch directory gszUpdtPatchDir goes back there first (UPDTPatchMovesUndo), then the rest is
// removed; its "checksum.vexa" stays, and so does a file that could not go back, the only copy of it.
void UPDTRemoveUpgradeFiles();

// 1 when the patch's own program szName in szPatchDir matches its line in the patch's
// "checksum.vexa" (CRC, size and quick check), else 0 (logged). The update run asks this before it
// runs a program that came with the patch.
int32_t UPDTPatchProgramTrusted(const char *szPatchDir, const char *szName);
