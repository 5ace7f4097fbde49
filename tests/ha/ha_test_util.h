// Shared helpers of the HA library's sandbox tests.
#pragma once

#include <syslog.h>

#include <string>
#include <vector>

#include "sandbox.h"

namespace hatest {

// The library's messages of a run, each "[HA-<WORD>] <file>:<line>: <text>" given as
// "<WORD> <file>: <text>": the line number is left out so tests survive edits of the sources, and
// a priority that does not belong to the word shows as "<WORD>?" so it fails the comparison.
inline std::vector<std::string> Messages(const sandbox::Result &r)
{
    struct Level {
        const char *word;
        int severity;
    };
    static const Level kLevels[] = {{"ERROR", LOG_ERR},
                                    {"WARN", LOG_WARNING},
                                    {"NOTICE", LOG_NOTICE},
                                    {"INFO", LOG_INFO},
                                    {"DEBUG", LOG_DEBUG}};
    std::vector<std::string> out;
    for (const sandbox::LogLine &line : r.log) {
        const std::string &m = line.message;
        const size_t close = m.find("] ");
        const size_t colon = close == std::string::npos ? close : m.find(':', close);
        const size_t text = colon == std::string::npos ? colon : m.find(": ", colon + 1);
        if (m.rfind("[HA-", 0) != 0 || text == std::string::npos) {
            out.push_back("UNFORMATTED " + m);
            continue;
        }
        std::string word = m.substr(4, close - 4);
        bool matches = false;
        for (const Level &level : kLevels) {
            matches = matches || (word == level.word && line.severity == level.severity);
        }
        out.push_back(word + (matches ? " " : "? ") + m.substr(close + 2, colon - close - 2) + ": " +
                      m.substr(text + 2));
    }
    return out;
}

} // namespace hatest
