// Boot partitions without the room to write an image beside the one it replaces: there the run
// overwrites the partition's files in place. The image is a 1 MiB ext4 file system with 1 KiB
// blocks, its files and a "filler" that leaves one block free beyond root's reserve, so that a
// copy beside its target does not fit while root still overwrites in place (from the reserve).
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "sandbox.h"

namespace e2e {

// The free blocks of an ext image beyond root's reserve, as dumpe2fs counts them.
inline long AvailableBlocks(const std::string &image)
{
    const std::string cmd = "/usr/sbin/dumpe2fs -h '" + image + "' 2>/dev/null";
    FILE *pipe = popen(cmd.c_str(), "r");
    long freeBlocks = -1;
    long reserved = -1;
    char line[256];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
        std::sscanf(line, "Free blocks: %ld", &freeBlocks);
        std::sscanf(line, "Reserved block count: %ld", &reserved);
    }
    if (pipe != nullptr) {
        pclose(pipe);
    }
    if (freeBlocks < 0 || reserved < 0) {
        throw std::runtime_error("cannot read the free blocks of " + image);
    }
    return freeBlocks - reserved;
}

inline std::string ImageWithoutRoom(sandbox::Device &dev, std::vector<sandbox::ImageFile> files)
{
    const long avail = AvailableBlocks(dev.make_fs_image("ext4", 1, files, 1024));
    files.push_back({"filler", std::string(static_cast<size_t>(avail - 1) * 1024, 'f')});
    const std::string image = dev.make_fs_image("ext4", 1, files, 1024);
    if (AvailableBlocks(image) > 2) {
        throw std::runtime_error("the filler left room in " + image);
    }
    return image;
}

} // namespace e2e
