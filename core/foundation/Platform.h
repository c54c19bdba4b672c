#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

// The few operating-system queries the system needs, in one place.
namespace Platform
{
// Full path of the running executable (/proc/self/exe).
std::filesystem::path executablePath();

// Private (anonymous resident plus swapped) memory of this process in bytes, nullopt when unknown.
std::optional<uint64_t> processPrivateBytes();

// Physical memory available now, in bytes; 0 when the query fails.
uint64_t availablePhysicalMemory();

// Total physical memory in bytes; 0 when the query fails.
uint64_t totalPhysicalMemory();

// Signals for a program that writes files: SIGXFSZ is ignored, so that a file-size limit
// ends a write as an ordinary write error; SIGINT, SIGTERM, SIGHUP and SIGQUIT call `cleanup`
// (which must be async-signal-safe) and then end the process with the signal's own status.
// Of these, a signal the process started with ignored stays ignored.
void installWriteSignalHandling(void (*cleanup)() noexcept);

// strftime of the local time of `time` in the classic locale.
std::string formatLocalTime(std::time_t time, const char* format);
} // namespace Platform
