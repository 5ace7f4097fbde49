// An owned file descriptor, closed when its holder ends: one holder for every library and the
// command, so a descriptor cannot leak from an early return. The same for a directory stream.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <utility>

// Holds one descriptor (a negative one holds nothing) and closes it when it ends or is replaced.
// Move-only: exactly one holder closes a descriptor.
class VLIBFd {
  public:
    explicit VLIBFd(int fd = -1) : fd_(fd) {}
    ~VLIBFd() { reset(); }
    VLIBFd(VLIBFd &&other) noexcept : fd_(other.release()) {}
    VLIBFd &operator=(VLIBFd &&other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    VLIBFd(const VLIBFd &) = delete;
    VLIBFd &operator=(const VLIBFd &) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it (to a stream that closes it itself): -1 then.
    int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor held, if any, and holds `fd` instead.
    void reset(int fd = -1)
    {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

// Closes a directory stream (opendir) when its holder ends: VLIBDir dir(opendir(path)).
struct VLIBDirCloser {
    void operator()(DIR *pDir) const { closedir(pDir); }
};
using VLIBDir = std::unique_ptr<DIR, VLIBDirCloser>;
