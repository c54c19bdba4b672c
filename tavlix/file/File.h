#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace Tavlix
{

// The one object through which a document is written (and an ICC profile read).
//
// Write mode never touches the target until the whole document is there: the
// bytes go to a temporary file beside the target, and commit() moves it over
// the target. A File destroyed without commit() removes its temporary file, so
// a failed write leaves an existing document untouched and no partial file.
// Opening for writing also removes the temporary files beside the target that
// writers killed outright (no clean-up could run) left behind, and refuses, before
// the temporary file is made, what checkWritable() would find by asking.
// Every write, seek and the final close is checked; a failure is an error.
class File
{
public:
    struct FileParams
    {
        bool doRead = false;
        bool forceOverwrite = false;
    };

    File(std::filesystem::path path, FileParams params);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    void read(std::span<uint8_t> buffer);
    void write(std::span<const uint8_t> buffer);
    void setOffset(uint64_t offset);

    uint64_t getOffset() const;
    uint64_t getSize() const;
    // The path the caller gave (the target in write mode, not the temporary file).
    const std::filesystem::path& getPath() const { return m_Path; }

    // Write mode: flushes, closes and moves the temporary file over the target.
    void commit();

private:
    mutable std::mutex m_Mutex;
    std::filesystem::path m_Path;
    std::filesystem::path m_TempPath;
    int m_Folder = -1; // the folder of the target and the temporary file, open while writing
    std::fstream m_Stream;
    int m_TempSlot = -1;
    bool m_ReadMode = false;
    bool m_Committed = false;
    uint64_t m_Size = 0;
    uint64_t m_Offset = 0;
};

// A temporary file that a writer which no longer runs left beside a target.
struct RemovedTemporary
{
    std::filesystem::path path;
    int pid = 0;
};

// Where this process writes from, as the names of its temporary files say it: a short id of the
// machine (12 hex digits) and the inode of its pid namespace (0 when unknown).
struct WriterPlace
{
    std::string host;
    uint64_t pidNamespace = 0;
};
WriterPlace writerPlace();

// Removes the temporary files that writes killed before their clean-up left in `folder`
// (the working directory when empty): a regular file (never a link) named as ours, written on
// this machine in this pid namespace by a process that no longer runs. Anything else (a file of
// another machine or container sharing the folder, a name of an earlier version that says
// neither) and any failure is left alone. Returns what it removed.
std::vector<RemovedTemporary> sweepStaleTemporaries(const std::filesystem::path& folder);

// Raises, without writing the document, what a write to `target` would fail on: a path or a
// name longer than the system takes (the temporary file's name too), a folder that takes no
// new file (no permission, immutable) or keeps its names (append-only: the temporary file
// could be neither renamed nor removed), a folder or a file in the way, a file that cannot be
// replaced (immutable, append-only, another user's in a sticky folder). Asks the system first; only when all that passes is a
// file made and removed in the target's folder, and a failure to remove it is an error naming
// it. Missing folders are not created: the ones that would be must fit below the nearest
// existing folder.
void checkWritable(const std::filesystem::path& target);

// Removes the temporary file of every write in progress. Only async-signal-safe calls:
// meant for a handler of a signal that ends the process.
void removeTemporaryFiles() noexcept;

} // namespace Tavlix
