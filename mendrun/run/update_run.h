// The update run: from the starting directory through the patch directory, the analysis, the
// flash and the post-actions to the exit code, with rollback and clean-up. Each phase is a
// function of its own; the run state passes between them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "patch_dir.h"
#include "platform.h"
#include "settings.h"
#include "stop_signal_hold.h"
#include "version.h"

inline constexpr char kszUpdtRebootMessage[] = "Please reboot the system and upgrade immediately.";

// Exit codes of the update run that the run itself gives.
enum : int32_t {
    kUpdtOk = 0,
    kUpdtErrOpenStartDir = 1,
    kUpdtErrReturnStartDir = 2,
    kUpdtErrEnterPatchDir = 3,
    kUpdtErrUnique = 12,
    kUpdtErrBackup = 15,
    kUpdtErrInstall = 16,
    kUpdtErrPartitionDir = 18,
    kUpdtErrInitPatch = 19,
    kUpdtErrWriteFlash = 20,
    kUpdtErrNoMemory = 21,
    kUpdtErrVerify = 21, // the embedded-disk images do not match their list
    kUpdtErrFlashBuffer = 23,
    kUpdtErrArchive = 26,
    kUpdtErrMigration = 61,
};

struct UPDT_RUN_STATE {
    int32_t code;             // 0 until a phase fails
    char stage;               // 'A', 'P', 'C', 'R' or 'S'
    int fdStartDir;           // the starting directory, -1 when not open
    PATCH_VERSION_INFO patch; // filled by the analysis
    int fSkipRollback;        // the patch holds "noflashupdate"
    FIS_DIR_ENTRY *pFisDir;   // the raw flash's directory as read before any write (malloc)
    int32_t cFisDir;
};

// The whole run; its exit code. argv0 is the path the command was started by. A stop signal that
// came between the first write of the boot images and the end of the post-actions (or of the
// rollback) ends the process once the run has reported what became of the update.
int UPDTUpdateRun(const UPDT_RUN_OPTIONS &opt, const char *szArgv0);

// The patch directory the command path points to: the whole path's part before its last '/'
// ("/" for a command in the root), or "<volume>/upd@te" for a path without '/'. 0, or -1 (szDir
// empty) when that directory does not fit the buffer's 255 characters.
int UpdtPatchDirFromCommand(const char *szArgv0, const char *szVolume, char (&szDir)[kcchUpdtPatchDir]);

// The small update's model-identity check: 0 when the patch's "unique" matches the system's.
int UpdtSmallUpdateCheck();

// The patch's own programs are root's code from a download: 1 when the file is a regular file
// owned by root that neither group nor others may write, and, in a directory others may write,
// one with a single name (VLIBCFileStatTrusted); else 0 (logged). The run also asks the patch's
// checksum list (UPDTPatchProgramTrusted) before it runs one.
int UpdtPatchProgramOwnedByRoot(const char *szPath);

// Runs the patch's "mendrun_manutil" when present, root's own and pinned by the patch's checksum
// list; a refusal and its failures are only logged.
void UpdtRunUtilityProgram();

// Runs the patch's "uboot_do_upd.sh" when present: 0, or 19 when it is refused or the shell
// cannot be started. The script runs under the hold (it and what it starts ignore the stop
// signals); a stop that came meanwhile ends the process as soon as the script has ended, before
// the run writes anything.
int32_t UpdtRunBootLoaderScript(UpdtStopSignalHold *pHold);

// Fills the flash back-ends' tables before the flash driver's buffer is reserved.
void UpdtRunFlashSetup();

// Mounts "/dev/sda4" at "/tmp/bootmnt": 0, or -1 when it is not mounted there.
int UpdtMountBootPartition();

// The embedded disk's boot partition ('P' 10 to 50): 0 or the code 15, 16, 19 or 21. A failed
// install or verify puts the backed-up images back first, unless a group update made no backup.
// The stop signals are held from the install's first copy on and stay held on every outcome
// (the caller's hold ends them); a stop that came before the images verified gives 16 after the
// old images are back, except in a group update, which goes on.
int32_t UpdtRunEmmcBootPhase(const UPDT_RUN_OPTIONS &opt, UpdtStopSignalHold *pHold);

// The raw flash ('P' up to 100): 0 or the code 15, 16, 18, 19, 20 or 21. Keeps the directory it
// read in the state for the rollback. Nothing is written to the raw flash before 20; 16 is a stop
// held since the boot partition got its new images, taken before the flash is read at all or,
// when it comes later, before the first write (outside a group update). The stop signals are held from the
// patching's first write and stay held on every outcome: through the post-actions after 0, through the
// rollback after 20. A stop that comes from the first write on lets the run go forward to its end.
int32_t UpdtRunRawFlashPhase(UPDT_RUN_STATE *pState, UpdtStopSignalHold *pHold);

// The post-actions on the volume ('C'): 0 or the code 26 or 61. A stop held meanwhile changes
// nothing: the run goes forward and reports, then obeys it.
int32_t UpdtRunPostActions(UPDT_RUN_STATE *pState, const UPDT_RUN_OPTIONS &opt);

// Puts the embedded disk's old boot images back from this run's backup, on the boot partition
// mounted again for the purpose and unmounted after; its outcome is only logged.
void UpdtRunRestoreEmmcBootImages();

// Puts the old boot images back (the embedded disk's, on a partition mounted again for the
// purpose, then the raw flash's) and removes what was placed on the volume: 0 when the raw flash
// holds the old images again, -1 when its rollback failed. The stop signals are held through all
// of it (still held since the flash write that led here) and let go once it is done.
int UpdtRunRollback(UPDT_RUN_STATE *pState, UpdtStopSignalHold *pHold);

// Called once after the post-actions; its result is ignored.
int UpdtRunFinish();

// Removes the patch directory's "b@ckup"; a failure is only logged.
void UpdtRemoveFlashBackups();

// Releases the flash driver's buffer, frees the directory and returns to the starting directory;
// may set the code to 23 or 2.
void UpdtRunCleanUp(UPDT_RUN_STATE *pState);

// On build 7135 removes "kxr-upgrade" from the custom list of every package service.
void UpdtResetUpgradeReason();

// Reports a failed run (7135 reset, logs, final progress line); returns the code.
int UpdtRunFailureTail(const UPDT_RUN_STATE &state);
