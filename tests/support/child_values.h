// Values a run in the device hands back to the test through its output, one "key=value" line each:
// the child says them, the test reads them back from sandbox::Result::out.
//
//   sandbox::Result r = dev.run([] { Say("result", Work()); return 0; });
//   EXPECT_EQ(Values(r.out)["result"], "0");
#pragma once

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

inline void Say(const char *key, long long value)
{
    printf("%s=%lld\n", key, value);
    fflush(stdout);
}

// The "key=value" lines of a run's output; a key said more than once keeps its values joined by '|'.
inline std::map<std::string, std::string> Values(const std::string &out)
{
    std::map<std::string, std::string> m;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string &v = m[line.substr(0, eq)];
        // Appended piece by piece: "|" + std::string draws a false -Wrestrict from GCC 12's optimiser.
        if (!v.empty())
            v += '|';
        v.append(line, eq + 1);
    }
    return m;
}
