// Messages to the system log.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

// syslog(3), with every control byte of the formatted message (below 0x20, and 0x7F) shown escaped
// ("\n", "\r", "\t", else "\x1b" and the like): a name others chose that a message prints (a
// directory, a file, a host) can then neither start a line of its own in the log nor drive the
// terminal that shows it. A line end that closes the message stays as it is; a message without
// control bytes is logged exactly as formatted. errno is as it was, for a "%m" of the format.
void VLIBCSyslogEscaped(int32_t priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
void VLIBCVSyslogEscaped(int32_t priority, const char *format, va_list args)
    __attribute__((format(printf, 2, 0)));

// The paths, each with what was refused there, that one logging site has already said. A refused
// or planted name is met again at every call (a switch asked often, a progress line at every step of
// a flash): one line a path and reason says enough, and a new reason for the same path is said when
// it comes. The reason is what kind of refusal it is (which of the site's lines, the kinds of
// VLIBCFileStatRefusal, an errno), never its words: those carry the mode, owner and link count of
// what another user planted, which he may change at every planting, and a key of words would say
// the line again each time and grow with each.
class VLIBCPathsLogged {
  public:
    // True the first time `path` is asked about with this reason in the process.
    bool First(const char *path, std::initializer_list<int32_t> reason)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return said_.emplace(std::string(path), std::vector<int32_t>(reason)).second;
    }

  private:
    std::mutex mutex_;
    std::set<std::pair<std::string, std::vector<int32_t>>> said_;
};
