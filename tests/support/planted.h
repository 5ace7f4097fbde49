// Names another user made beforehand in a directory others may write ("/tmp"): a directory, a
// FIFO, another user's file. A name only the run itself uses is private, so what stands at a
// fixed one must neither stop the run nor be touched by it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sandbox.h"

namespace sandbox {

enum class Planted { kDirectory, kFifo, kOtherUsersFile };

inline constexpr Planted kPlantedKinds[] = {Planted::kDirectory, Planted::kFifo, Planted::kOtherUsersFile};

inline const char *planted_name(Planted kind)
{
    switch (kind) {
    case Planted::kDirectory:
        return "a directory";
    case Planted::kFifo:
        return "a FIFO";
    case Planted::kOtherUsersFile:
        return "another user's file";
    }
    return "?";
}

inline constexpr uid_t kPlanterUid = 1000;
inline constexpr char kPlantedText[] = "theirs\n";

// Makes `kind` at device path `path` (its parent exists), owned by another user, as they would.
inline bool plant(Device &dev, const std::string &path, Planted kind)
{
    const std::string host = dev.host_path(path);
    switch (kind) {
    case Planted::kDirectory:
        dev.dir(path, 0777);
        break;
    case Planted::kFifo:
        if (::mkfifo(host.c_str(), 0666) != 0)
            return false;
        break;
    case Planted::kOtherUsersFile:
        dev.file(path, kPlantedText, 0644);
        break;
    }
    return ::lchown(host.c_str(), kPlanterUid, kPlanterUid) == 0;
}

// Empty when `path` is still what plant() made there (kind, owner, contents), else what differs.
inline std::string planted_changes(const Device &dev, const std::string &path, Planted kind)
{
    struct stat st {};
    if (::lstat(dev.host_path(path).c_str(), &st) != 0)
        return path + " is gone";
    const bool sameKind = kind == Planted::kDirectory ? S_ISDIR(st.st_mode)
                          : kind == Planted::kFifo    ? S_ISFIFO(st.st_mode)
                                                      : S_ISREG(st.st_mode);
    if (!sameKind)
        return path + " is of another kind now";
    if (st.st_uid != kPlanterUid)
        return path + " belongs to uid " + std::to_string(st.st_uid) + " now";
    if (kind == Planted::kOtherUsersFile && dev.read(path) != kPlantedText)
        return path + " was written";
    if (kind == Planted::kDirectory && !dev.names(path).empty())
        return path + " holds names now";
    return "";
}

} // namespace sandbox
