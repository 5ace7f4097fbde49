// A directory of the run's own beside a name (mkdtemp, mode 0700: nobody else can put a name into
// it) under the private prefix, where a copy or a decompression stays until it is whole. Removed
// with what is left in it when the owner goes; a cut leaves it for the next run to remove
// (UPDTPrivateNamesRemove).
#pragma once

#include <string>
#include <string_view>

class UpdtPrivateDir {
  public:
    explicit UpdtPrivateDir(std::string_view dir);
    ~UpdtPrivateDir();
    UpdtPrivateDir(const UpdtPrivateDir &) = delete;
    UpdtPrivateDir &operator=(const UpdtPrivateDir &) = delete;

    bool Made() const { return !path_.empty(); }
    const std::string &Path() const { return path_; }

  private:
    std::string path_;
};
