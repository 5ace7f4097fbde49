// The writers of the update's own files in /tmp, for the tests that plant names at those files: the
// progress file, the message file (written in place by UPDTMessageSet and as a key=value file by the
// run) and the compatibility report.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <functional>

#include "analyze.h"
#include "compat_report.h"
#include "progress.h"
#include "sandbox.h"

namespace ownfiles {

// One writer of the run and the file it leaves when it makes the file anew.
struct Writer {
    const char *name;
    const char *path;
    std::function<int()> write; // 0 when the writer reports success
    const char *fresh;
    bool inPlace; // writes into the file at the name (else rewrites it through a temporary file)
};

inline const Writer kWriters[] = {
    {"progress line", kszUpdtProgressFile, [] { return UPDTProgressSet('A', -3); }, "A:-3:      ", // 6 blanks
     true},
    {"message in place", kszUpdtMessageFile, [] { return UPDTMessageSet("extramsg", "text"); },
     "extramsg=\"text\"", true},
    {"message key", kszUpdtMessageFile,
     [] {
         UpdtUserMessageSet("text");
         return 0;
     },
     "extramsg=\"text\"\n", false},
    {"compatibility report", kszUpdtReportFile,
     [] {
         UPDTCompatReportWrite("no", "why");
         return 0;
     },
     "can_continue=no\nreason=why\n", false},
};

// Runs the writer in the device with the umask 022; its result is the run's output.
inline sandbox::Result RunWriter(sandbox::Device &dev, const Writer &w)
{
    const std::function<int()> write = w.write;
    return dev.run([write] {
        umask(022);
        std::printf("%d", write());
        return 0;
    });
}

} // namespace ownfiles
