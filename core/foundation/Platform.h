#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// The memory this process can still take, in bytes: the physical memory available now (the
// total when that query fails), or less where the process's address-space or data-size
// limit (getrlimit) or its cgroup's memory limit leave less room.
uint64_t availableMemory();

// The memory this process can take before the system ends it (its out-of-memory killer): as
// availableMemory(), without the address-space and data-size limits. Running into those only
// fails an allocation (std::bad_alloc), so up to this room an allocation may safely be tried.
uint64_t physicalMemoryRoom();

// The limit an allocation of this process runs into, for a message: "under the address-space
// limit of 781 MB (ulimit -v 800000)", "under the data-size limit of ... (ulimit -d ...)", or,
// without either or with one that leaves more room than the machine has, "with 5120 MB of
// memory available".
std::string memoryLimitText();

// Room left under the process's address-space and data-size limits (`ulimit -v`, `-d`), given
// what it maps now; nullopt when neither limit is set.
std::optional<uint64_t> addressSpaceRoom();

// How many threads and heap arenas a process starts under an address-space limit. Every thread
// maps its stack and every arena of the C library's heap reserves 64 MiB, which by default
// (eight arenas per core, several pools of a thread per core) is more than a limit of a few
// GiB leaves for the images themselves: its pools then fail to start their threads.
struct ThreadPlan
{
    unsigned threads = 1;     // of each pool, the calling thread included
    unsigned heapArenas = 1;  // the heap's arena cap
    uint64_t stackBytes = 0;  // of each new thread
};

// The plan for `room` bytes of address space (nullopt: no limit, the hardware's threads) on a
// machine of `hardwareThreads` threads: a thread for each 256 MiB of room and an arena for each
// GiB, at least one of each and at most the hardware's threads; stacks of a 256th of the room,
// from 1 to 4 MiB.
ThreadPlan planThreads(std::optional<uint64_t> room, unsigned hardwareThreads);

// Caps the C library's heap at `arenas` arenas and makes `stackBytes` the stack size of every
// thread started afterwards (std::thread and the libraries' pools included). Called before
// any pool starts.
void limitThreadResources(unsigned arenas, uint64_t stackBytes);

// Room left under the memory limits of a cgroup and its ancestors: `membership` is the text
// of /proc/self/cgroup, `hierarchy` the folder the cgroup file systems are mounted in
// (/sys/fs/cgroup). Version 2 ("0::<path>", memory.max and memory.current) and version 1
// (the "memory" controller, memory.limit_in_bytes and memory.usage_in_bytes). nullopt
// when no limit is set or none can be read.
std::optional<uint64_t> cgroupMemoryRoom(std::string_view membership, const std::filesystem::path& hierarchy);

// Hands the free pages of the heap back to the system. The C library keeps memory freed by the
// threads of a finished task for the next one, so a long-running program calls this once a
// task has released its data.
void releaseFreedMemory();

// Signals for a program that writes files: SIGXFSZ is ignored, so that a file-size limit
// ends a write as an ordinary write error; SIGINT, SIGTERM, SIGHUP and SIGQUIT call `cleanup`
// (which must be async-signal-safe) and then end the process with the signal's own status.
// Of these, a signal the process started with ignored stays ignored.
void installWriteSignalHandling(void (*cleanup)() noexcept);

// Runs the clean-up given to installWriteSignalHandling (nothing when none was): for a process
// that has to end at once, without unwinding.
void runWriteCleanup() noexcept;

// What kind of file `type` is, as every message names it: "a regular file", "a folder", "a FIFO",
// "a socket", "a device", "a symbolic link", "a file of an unknown kind".
std::string_view fileKind(std::filesystem::file_type type);

// Why `path` cannot be read as a regular file, or nullopt when it can: "it is a FIFO, not a regular
// file" (a folder, a device, a socket), "it does not exist" or the system's reason. Links are followed. Only a
// regular file is opened by the readers of settings and configurations, so that a FIFO or a device
// named like one never blocks the program.
std::optional<std::string> notRegularFileReason(const std::filesystem::path& path);

// Reads the whole regular file `path` into `text`, at most `limit` bytes. Anything but a regular
// file is refused without waiting on it. Returns nullopt once read, else the reason (as above, or
// the system's).
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::string& text,
                                           size_t limit = SIZE_MAX);

// Writes `text` to `path`, created or truncated. An existing path that is not a regular file (a
// FIFO, a device, a folder: "Is a directory") is refused without being opened for a wait. Returns nullopt once every
// byte is written, else the reason.
std::optional<std::string> writeRegularFile(const std::filesystem::path& path, std::string_view text);

// strftime of the local time of `time` in the classic locale.
std::string formatLocalTime(std::time_t time, const char* format);
} // namespace Platform
