// What a cut and a power cut leave of the files the command and its libraries replace, seen from
// inside the test executable by link-time stand-ins for write, fsync, fdatasync, syncfs, rename,
// link and symlink:
// - a cut: the Nth write to a chosen file writes half its bytes (flushed, so the test reads them
//   whenever it looks), then the process is killed (SIGKILL), as a shutdown or a power cut would
//   stop it in the middle of a copy;
// - a power cut: what reaches the disk is what was flushed, so each flush and each new name is
//   noted, in order, for the test to check that every name is given to flushed bytes and that the
//   names themselves are flushed before the answer;
// - a disk that cannot be written: the flushes of one named path fail.
// Only code of the executable (the libraries and the command) meets the stand-ins; the tools it
// runs do not. Set the controls inside a run (sandbox::Device::run), or in the test itself where it
// calls the code directly.
#pragma once

#include <string>
#include <vector>

namespace cut {

struct Controls {
    // Writes to a file whose path (as the process sees it, "/sbin" resolved to "/usr/sbin") begins
    // with this text count; the killAtWrite-th of them (from 1) is cut. Empty or 0: no cut.
    std::string killPath;
    int killAtWrite = 0;
    // Note flushes and names in events().
    bool record = false;
    // A flush (fsync, fdatasync, syncfs) of a descriptor that names exactly this path fails with
    // EIO, as a disk that cannot be written answers; noted all the same. Empty: none fails.
    std::string failFlushOf;
};

Controls &controls();

// "fsync <path>", "fdatasync <path>", "syncfs <directory>: <its names, sorted>",
// "rename <from> <to>", "link <from> <to>", "symlink <path>", oldest first; paths as the descriptor names
// them, or as given with their directory's links resolved ("/sbin/reboot" is "/usr/sbin/reboot" on Debian).
std::vector<std::string> &events();

// The events as lines, for a run to print and the test to read back.
std::string EventLines();

// Read back: the lines of a run's output after its first (the result line).
std::vector<std::string> EventsAfterFirstLine(const std::string &out);

// What a power cut right after the answer could lose of `target` (a real path), replaced by a
// rename from a private name: empty when that private file was flushed before it took the name and
// the directory after it; else what is not on disk.
std::string LostByAPowerCut(const std::vector<std::string> &events, const std::string &target);

} // namespace cut
