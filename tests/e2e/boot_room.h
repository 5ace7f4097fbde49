// Boot partitions without the room to write an image beside the one it replaces: there the run
// overwrites the partition's files in place. The image is a 1 MiB ext4 file system with 1 KiB
// blocks, its files and a "filler" that leaves one block free beyond root's reserve, so that a
// copy beside its target does not fit while root still overwrites in place (from the reserve).
// Others leave a chosen number of blocks free, or blocks but a single inode.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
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

// An ext4 image of `sizeMiB` MiB with 1 KiB blocks holding `files` and a "filler" that leaves
// `freeBlocks` blocks free beyond root's reserve (give or take two).
inline std::string ImageWithFreeBlocks(sandbox::Device &dev, std::vector<sandbox::ImageFile> files,
                                       long freeBlocks, uint32_t sizeMiB = 1)
{
    const long avail = AvailableBlocks(dev.make_fs_image("ext4", sizeMiB, files, 1024));
    files.push_back({"filler", std::string(static_cast<size_t>(avail - freeBlocks) * 1024, 'f')});
    const std::string image = dev.make_fs_image("ext4", sizeMiB, files, 1024);
    if (const long left = AvailableBlocks(image); left > freeBlocks + 1 || left < freeBlocks - 2) {
        throw std::runtime_error("the filler left " + std::to_string(left) + " blocks in " + image);
    }
    return image;
}

inline std::string ImageWithoutRoom(sandbox::Device &dev, std::vector<sandbox::ImageFile> files)
{
    return ImageWithFreeBlocks(dev, std::move(files), 1);
}

// The free inodes of an ext image, as dumpe2fs counts them.
inline long FreeInodes(const std::string &image)
{
    const std::string cmd = "/usr/sbin/dumpe2fs -h '" + image + "' 2>/dev/null";
    FILE *pipe = popen(cmd.c_str(), "r");
    long freeInodes = -1;
    char line[256];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
        std::sscanf(line, "Free inodes: %ld", &freeInodes);
    }
    if (pipe != nullptr) {
        pclose(pipe);
    }
    if (freeInodes < 0) {
        throw std::runtime_error("cannot read the free inodes of " + image);
    }
    return freeInodes;
}

// A 4 MiB ext4 image holding `files`, with room for many blocks but one free inode: empty files
// in "filler.d" take all the others.
inline std::string ImageWithOneFreeInode(sandbox::Device &dev, std::vector<sandbox::ImageFile> files)
{
    const long free = FreeInodes(dev.make_fs_image("ext4", 4, files));
    for (long i = 0; i + 2 < free; ++i) {
        files.push_back({"filler.d/" + std::to_string(i), ""});
    }
    const std::string image = dev.make_fs_image("ext4", 4, files);
    if (FreeInodes(image) != 1) {
        throw std::runtime_error("not one free inode in " + image);
    }
    return image;
}

} // namespace e2e
