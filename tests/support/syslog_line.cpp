// Parsing of what glibc's syslog() sends to /dev/log.
#include <syslog.h>

#include <cctype>
#include <string>

#include "sandbox.h"

namespace sandbox {

// Early returns leave unreached fields at LogLine's defaults and the whole stripped text as
// message.
LogLine parse_syslog_line(const std::string& datagram)
{
    LogLine line;
    // Trailing NULs and line feeds are stripped before any index is taken.
    line.raw = datagram;
    while (!line.raw.empty() && (line.raw.back() == '\0' || line.raw.back() == '\n')) line.raw.pop_back();
    line.message = line.raw;
    const std::string& s = line.raw;

    // "<PRI>"
    if (s.size() < 3 || s[0] != '<') return line;
    size_t close = s.find('>');
    // "<>" and more than three digits, such as "<12345>", stay plain text.
    if (close == std::string::npos || close == 1 || close > 4) return line;
    int pri = 0;
    for (size_t i = 1; i < close; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return line;
        pri = pri * 10 + (s[i] - '0');
    }
    line.priority = pri;
    // 131 gives facility 128 (LOG_LOCAL0, still shifted like the constants) and severity 3
    // (LOG_ERR).
    line.facility = pri & LOG_FACMASK;
    line.severity = LOG_PRI(pri);

    // "Mmm dd hh:mm:ss " (the day is space-padded), then "TAG[PID]: " or "TAG: ".
    size_t p = close + 1;
    // The timestamp is matched only by its separators at fixed offsets.
    if (s.size() >= p + 16 && s[p + 3] == ' ' && s[p + 6] == ' ' && s[p + 9] == ':' && s[p + 12] == ':' &&
        s[p + 15] == ' ')
        p += 16;
    // The first ": " ends the tag, so "tool: a: b" keeps message "a: b".
    size_t colon = s.find(": ", p);
    if (colon == std::string::npos) {
        line.message = s.substr(p);
        return line;
    }
    std::string tag = s.substr(p, colon - p);
    size_t bracket = tag.rfind('[');
    if (bracket != std::string::npos && tag.back() == ']' && bracket + 2 < tag.size()) {
        std::string digits = tag.substr(bracket + 1, tag.size() - bracket - 2);
        // Under ten digits keeps std::stoi within int; otherwise the brackets stay in the tag.
        bool numeric = digits.find_first_not_of("0123456789") == std::string::npos && digits.size() < 10;
        if (numeric) {
            line.pid = std::stoi(digits);
            tag.resize(bracket);
        }
    }
    line.tag = tag;
    line.message = s.substr(colon + 2);
    return line;
}

}  // namespace sandbox
