// Settings of the command, set by its entry from the options and read by the update run and the
// modes for the whole life of the process.
#pragma once

#include <cstddef>

inline constexpr size_t kcchUpdtVolume = 32;        // volume path, at most 31 characters
inline constexpr size_t kcchUpdtLanguage = 8;       // language, at most 7 characters
inline constexpr size_t kcchUpdtProgramPath = 1024; // path the command was started by
inline constexpr size_t kcchUpdtRootMount = 32;     // root mount point of -a, at most 31

extern char gszUpdtVolume[kcchUpdtVolume];           // -v, -r, -d; -g on embedded-disk models
extern char gszUpdtLanguage[kcchUpdtLanguage];       // -l
extern char gszUpdtProgramPath[kcchUpdtProgramPath]; // -p
extern int gfUpdtGroupUpdate;                        // -g
extern int gfUpdtNetInstall;                         // 1 when "/initrd" does not exist
extern int gfUpdtEmmcBoot;                           // the model boots from an embedded disk

// Options of one run, handed by the entry to the update run or to a mode.
struct UPDT_RUN_OPTIONS {
    int fAlwaysDecompress;               // -x
    int fFinalStageS;                    // -s
    int fForceMigration;                 // -i
    int fSmallUpdate;                    // -r
    int fCompatibility;                  // -p
    int fDiskCheck;                      // -d
    int fRecoverCheck;                   // -a
    int fPreHooks;                       // -k pre
    int fPostHooks;                      // -k post
    char szRootMount[kcchUpdtRootMount]; // -a
};
