#pragma once
// The benchmarks' view of their own memory: a "<key>: <n> kB" line of /proc/self/status, such as
// VmRSS (resident now) or VmHWM (the peak of resident memory).

#include <cstdint>
#include <fstream>
#include <string>

// The value of `key` in KiB; 0 when the line is missing.
inline uint64_t statusKiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stoull(line.substr(prefix.size()));
    return 0;
}
