// Reading a file of the host (a real tool to place in the device), outside any sandbox.
#pragma once

#include <cstdio>
#include <string>

namespace e2e {

// The whole file, or "" when it cannot be read.
inline std::string ReadHostFile(const char *path)
{
    std::string data;
    FILE *f = std::fopen(path, "rb");
    char buf[65536];
    for (size_t n; f != nullptr && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
        data.append(buf, n);
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    return data;
}

} // namespace e2e
