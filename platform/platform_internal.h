// Internal helpers of the platform access library.
#pragma once

#include "platform.h"

#include <unistd.h>

// Records a failure with the recording source's own file name and line, as callers print them.
#define VEXA_ERR(code) VLIBCErrSet((code), __FILE_NAME__, __LINE__)

namespace vexa {

// A descriptor closed when it leaves scope.
class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

// Opens a raw flash device read-write and reads its information, logging a failure under the
// calling operation's name; the descriptor, or an invalid one.
int MtdOpenWithInfo(const char *szFunc, const char *szDevice, struct mtd_info_user *pInfo);

} // namespace vexa
