#include "core_internal.h"

namespace vlibc {
VLIBErrState &ErrState()
{
    // A new thread starts with code 0, no file and line 0; a forked child inherits a copy.
    thread_local VLIBErrState state{0, nullptr, 0};
    return state;
}
}  // namespace vlibc

void VLIBCErrSet(uint32_t code, const char *file, int32_t line)
{
    VLIBErrState &state = vlibc::ErrState();
    state.code = code;
    state.file = file;
    state.line = line;
}
