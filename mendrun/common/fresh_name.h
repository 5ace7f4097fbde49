// Names of the run's own beside others in a folder: a stem and six random letters or digits, as
// mkstemp chooses them, taken by one call that refuses a name already in use, so that nothing
// standing there (a cut run's leftover, another user's plant) is ever replaced or adopted.
#pragma once

#include <functional>
#include <string>

// What to do where the kernel has no random bytes to give at once.
enum class UpdtFreshRandom {
    kKernelOnly, // wait for the kernel's bytes; without them no name is drawn
    kNeverWait,  // never wait: without them, pseudo-random bytes, other ones at each draw
};

// Draws "<stem>XXXXXX" and lets `take` make or move something at it (a rename that replaces
// nothing, a symlink(2)) until it succeeds, drawing another name while the one drawn is in use
// (errno EEXIST), at most 100 times. The name taken, or "" (errno of the last take, or of the
// random bytes).
std::string UPDTFreshNameTake(const std::string &stem, UpdtFreshRandom random,
                              const std::function<bool(const std::string &)> &take);

// Renames szFrom to szTo in one rename(2) that never replaces what stands at szTo. Where the kernel
// or the file system has no no-replace flag, the test and the rename as two steps: sound only in a
// folder where nobody else may put names. False with errno (EEXIST when something stands there).
bool UPDTRenameNoReplace(const char *szFrom, const char *szTo);
