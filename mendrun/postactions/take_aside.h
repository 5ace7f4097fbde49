// Taking what stands at a name (a tree, a file or a link) from it to a private name in its own
// folder, where the next run's clean-up finds it when a cut leaves it there.
#pragma once

#include <string>

// Gives what stands at `path` a private name in its own folder: the private prefix and six random
// characters, taken by one rename(2) that replaces nothing. No new inode is needed, so it works on
// a file system with none left. The new path, or "" when nothing was renamed (errno of the rename).
// The clean-up of private names recognises it by its name and its owner (UPDTPrivateNamesRemove).
std::string UpdtTakeAside(const std::string &path);
