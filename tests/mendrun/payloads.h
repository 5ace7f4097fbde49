// A patch's payloads on their way between the patch directory and the volume: what a test puts in
// the patch, and whether each is whole under one of its two names afterwards, never half there.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sandbox.h"

namespace payloads {

// A file ("" -> contents) or a tree (relative path -> contents, "<dir>" for a directory).
using Tree = std::map<std::string, std::string>;

struct Payload {
    std::string source; // in the patch directory
    std::string target; // on the volume
    Tree tree;
};

// What stands at `path` now, nothing when nothing does.
inline std::optional<Tree> ReadTree(const sandbox::Device &dev, const std::string &path)
{
    if (!dev.exists(path)) {
        return std::nullopt;
    }
    if (!S_ISDIR(dev.mode(path))) {
        return Tree{{"", dev.read(path)}};
    }
    Tree tree;
    const std::filesystem::path root = dev.host_path(path);
    for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = e.path().lexically_relative(root).string();
        if (e.is_directory() && !e.is_symlink()) {
            tree[rel] = "<dir>";
            continue;
        }
        std::ifstream in(e.path(), std::ios::binary);
        tree[rel] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return tree;
}

// The moved archive and the other payloads, with contents of `cbLarge` bytes for the index and
// the firmware-tool image (so that a small volume runs out of room during them).
inline std::vector<Payload> Every(const std::string &archive, size_t cbLarge = 64)
{
    return {
        {"hda1.tgz", "VexaUpgrade.tar.gz", {{"", archive}}},
        {"packages",
         "VexaUpgradePackages",
         {{"a.spk", "package a"}, {"sub", "<dir>"}, {"sub/b.spk", "package b"}}},
        {"indexdb.txz", "VexaUpgradeIndexdb.txz", {{"", std::string(cbLarge, 'i')}}},
        {"vexahdpack_img.txz", "VexaUpgradeVexahdpackImg.txz", {{"", std::string(cbLarge, 'm')}}},
        {"sas_fw_upgrade_tool", "sas_fw_upgrade_tool", {{"", "#!/bin/sh\n# firmware tool\n"}}},
    };
}

inline void Put(sandbox::Device &dev, const std::string &patchDir, const std::vector<Payload> &every)
{
    for (const Payload &p : every) {
        for (const auto &[rel, contents] : p.tree) {
            const std::string path = patchDir + "/" + p.source + (rel.empty() ? "" : "/" + rel);
            if (contents != "<dir>") { // made with the files in it
                dev.file(path, contents, 0755);
            }
        }
    }
}

enum class Where { kAnywhere, kInPatch, kOnVolume };

// Empty when every payload is whole in the patch directory or at its name on the volume (as
// `where` asks) and nothing but a whole payload stands at either name; else what is wrong.
inline std::string Whole(const sandbox::Device &dev, const std::string &patchDir, const std::string &volume,
                         const std::vector<Payload> &every, Where where)
{
    std::string wrong;
    for (const Payload &p : every) {
        const std::optional<Tree> inPatch = ReadTree(dev, patchDir + "/" + p.source);
        const std::optional<Tree> onVolume = ReadTree(dev, volume + "/" + p.target);
        if (inPatch && *inPatch != p.tree) {
            wrong += p.source + " is not whole in the patch; ";
        }
        if (onVolume && *onVolume != p.tree) {
            wrong += p.target + " is not whole on the volume; ";
        }
        const bool inPatchWhole = inPatch && *inPatch == p.tree;
        const bool onVolumeWhole = onVolume && *onVolume == p.tree;
        if ((where == Where::kInPatch && !inPatchWhole) || (where == Where::kOnVolume && !onVolumeWhole) ||
            (!inPatchWhole && !onVolumeWhole)) {
            wrong += p.source +
                     (inPatchWhole    ? " in the patch"
                      : onVolumeWhole ? " on the volume"
                                      : " lost") +
                     "; ";
        }
    }
    return wrong;
}

// The names a run keeps for itself (".mendrun." and six characters) in `dir`.
inline std::vector<std::string> PrivateNames(const sandbox::Device &dev, const std::string &dir)
{
    std::vector<std::string> found;
    for (const std::string &name : dev.names(dir)) {
        if (name.rfind(".mendrun.", 0) == 0 && name.size() == 15) {
            found.push_back(name);
        }
    }
    return found;
}

} // namespace payloads
