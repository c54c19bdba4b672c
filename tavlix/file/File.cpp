#include "tavlix/file/File.h"

#include "tavlix/model/Logger.h"
#include "tavlix/model/Profiler.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace Tavlix
{

namespace fs = std::filesystem;

namespace
{
// Temporary files of the writes in progress, for removeTemporaryFiles(): the folder each was made
// in (open, so that it is found where it is moved to) and its name there. Fixed slots of plain
// values, so that a signal handler can read them without allocating.
struct TemporarySlot
{
    std::atomic<int> state{0}; // 0 free, 1 being filled, 2 holds a file
    int folder = -1;
    char name[256];
};
TemporarySlot g_TemporarySlots[64];

int registerTemporary(int folder, const std::string& name)
{
    if (folder < 0 || name.size() >= sizeof(TemporarySlot::name))
        return -1;
    for (int i = 0; i < static_cast<int>(std::size(g_TemporarySlots)); ++i)
    {
        int expected = 0;
        if (!g_TemporarySlots[i].state.compare_exchange_strong(expected, 1))
            continue;
        g_TemporarySlots[i].folder = folder;
        std::memcpy(g_TemporarySlots[i].name, name.c_str(), name.size() + 1);
        g_TemporarySlots[i].state.store(2);
        return i;
    }
    return -1; // more writes at once than slots: that file is only removed by its File
}

void unregisterTemporary(int slot)
{
    if (slot >= 0)
        g_TemporarySlots[slot].state.store(0);
}

// The system's text for the last error, or for `error` when given.
const char* systemReason(int error)
{
    return error != 0 ? std::strerror(error) : "unknown error";
}

// `name` in the open folder `folder`, found through the folder's descriptor.
fs::path folderEntry(int folder, const fs::path& name)
{
    return fs::path("/proc/self/fd") / std::to_string(folder) / name;
}

// A short hidden name beside the target, whatever the target's own length.
fs::path temporarySibling(const fs::path& target)
{
    static std::atomic<uint64_t> counter{0};
    std::random_device rd;
    const std::string name = ".tavlix-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                             std::to_string(rd() & 0xFFFFFF) + ".tmp";
    return target.parent_path() / name;
}

// The writer's pid when `name` is exactly ".tavlix-<pid>-<counter>-<random>.tmp"; 0 otherwise.
pid_t writerOfTemporary(std::string_view name)
{
    constexpr std::string_view prefix = ".tavlix-";
    constexpr std::string_view suffix = ".tmp";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return 0;
    const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Three runs of decimal digits joined by '-': the pid, the counter and the random part.
    pid_t pid = 0;
    const char* cursor = middle.data();
    const char* const end = middle.data() + middle.size();
    for (int field = 0; field < 3; ++field)
    {
        if (field > 0 && (cursor == end || *cursor++ != '-'))
            return 0;
        const char* const start = cursor;
        while (cursor != end && *cursor >= '0' && *cursor <= '9')
            ++cursor;
        if (cursor == start)
            return 0;
        if (field == 0)
        {
            // No sign, no leading zero: the form to_string gives a positive pid.
            long value = 0;
            const auto [last, error] = std::from_chars(start, cursor, value);
            if (error != std::errc() || last != cursor || *start == '0' || value > INT_MAX)
                return 0;
            pid = static_cast<pid_t>(value);
        }
    }
    return cursor == end ? pid : 0;
}

} // namespace

std::vector<RemovedTemporary> sweepStaleTemporaries(const fs::path& folder)
{
    std::vector<RemovedTemporary> removed;
    std::error_code ec;
    fs::directory_iterator entries(folder.empty() ? fs::path(".") : folder, ec);
    for (; !ec && entries != fs::directory_iterator(); entries.increment(ec))
    {
        const fs::path& path = entries->path();
        const pid_t pid = writerOfTemporary(path.filename().native());
        if (pid <= 0 || pid == ::getpid())
            continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        std::error_code statusError;
        if (!fs::is_regular_file(fs::symlink_status(path, statusError)) || statusError)
            continue;
        if (::unlink(path.c_str()) == 0)
        {
            Logger::getInstance().log(0, "File", "Removed %s, left by process %d that no longer runs",
                                      path.string().c_str(), static_cast<int>(pid));
            removed.push_back({path, static_cast<int>(pid)});
        }
    }
    return removed;
}

void removeTemporaryFiles() noexcept
{
    for (TemporarySlot& slot : g_TemporarySlots)
        if (slot.state.load() == 2)
            ::unlinkat(slot.folder, slot.name, 0);
}

File::File(fs::path path, FileParams params) : m_Path(std::move(path)), m_ReadMode(params.doRead)
{
    // Create the parent folders of the target when they are missing.
    const fs::path parent = m_Path.parent_path();
    std::error_code ec;
    const auto status = fs::status(parent.empty() ? fs::path(".") : parent, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw fs::filesystem_error("status", parent, ec);
    if (fs::exists(status) && !fs::is_directory(status))
        Logger::getInstance().error("File", "Failed to open file: %s: %s", m_Path.string().c_str(),
                                  systemReason(ENOTDIR));
    if (!fs::is_directory(status) && (!parent.empty() || m_Path.has_root_directory()))
    {
        fs::create_directories(parent);
        Logger::getInstance().log(0, "File", "Created directory '%s' as it didnt exist", parent.string().c_str());
    }

    if (!m_ReadMode)
    {
        // The target is replaced only by commit(); forceOverwrite needs no removal up front.
        // A folder at the target could never be replaced by the finished file.
        if (fs::is_directory(fs::status(m_Path, ec)))
            Logger::getInstance().error("File", "Failed to open file: %s: %s", m_Path.string().c_str(),
                                      systemReason(EISDIR));
        sweepStaleTemporaries(parent);
        // The temporary file is removed by its name in this folder, wherever the folder is moved meanwhile.
        m_Folder = ::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (m_Folder < 0)
            Logger::getInstance().error("File", "Failed to open file: %s: %s", m_Path.string().c_str(),
                                      systemReason(errno));
        m_TempPath = temporarySibling(m_Path);
        errno = 0;
        m_Stream.open(folderEntry(m_Folder, m_TempPath.filename()), std::ios::binary | std::ios::out | std::ios::trunc);
        if (!m_Stream.is_open())
        {
            const int error = errno;
            ::close(m_Folder); // no destructor runs after the error
            Logger::getInstance().error("File", "Failed to open file: %s: %s", m_Path.string().c_str(),
                                      systemReason(error));
        }
        m_TempSlot = registerTemporary(m_Folder, m_TempPath.filename().native());
        Logger::getInstance().log(0, "File", "Created file %s", m_Path.string().c_str());
        return;
    }

    if (!fs::exists(m_Path))
        Logger::getInstance().error("File", "File %s does not exist, aborting parsing", m_Path.string().c_str());
    if (fs::is_regular_file(m_Path))
        m_Stream.open(m_Path, std::ios::binary | std::ios::in);
    if (!m_Stream.is_open())
        Logger::getInstance().error("File", "Failed to open file: %s", m_Path.string().c_str());
    m_Stream.seekg(0, std::ios::end);
    const auto end = m_Stream.tellg();
    m_Stream.seekg(0, std::ios::beg);
    if (end < 0 || !m_Stream)
        Logger::getInstance().error("File", "Failed to open file: %s", m_Path.string().c_str());
    m_Size = static_cast<uint64_t>(end);
}

File::~File()
{
    if (m_Stream.is_open())
        m_Stream.close();
    if (!m_ReadMode && !m_Committed && !m_TempPath.empty() && m_Folder >= 0)
        ::unlinkat(m_Folder, m_TempPath.filename().c_str(), 0); // nothing more can be done about a failure here
    unregisterTemporary(m_TempSlot);
    if (m_Folder >= 0)
        ::close(m_Folder);
}

void File::read(std::span<uint8_t> buffer)
{
    Tavlix::ProfileScope scope("__FUNCTION__");
    if (buffer.empty())
        return;
    std::lock_guard lock(m_Mutex);
    if (m_Offset + buffer.size() > m_Size)
        Logger::getInstance().error("File", "Size %llu cannot be read from offset %llu as it would exceed the file size of %llu",
                                  static_cast<unsigned long long>(buffer.size()), static_cast<unsigned long long>(m_Offset),
                                  static_cast<unsigned long long>(m_Size));
    m_Stream.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    if (!m_Stream)
        Logger::getInstance().error("File", "Failed to read %llu bytes from file %s",
                                  static_cast<unsigned long long>(buffer.size()), m_Path.string().c_str());
    m_Offset += buffer.size();
}

void File::write(std::span<const uint8_t> buffer)
{
    if (buffer.empty())
        return;
    std::lock_guard lock(m_Mutex);
    errno = 0;
    m_Stream.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    if (!m_Stream)
        Logger::getInstance().error("File", "Failed to write %llu bytes to file %s: %s",
                                  static_cast<unsigned long long>(buffer.size()), m_Path.string().c_str(),
                                  systemReason(errno));
    m_Size += buffer.size();
    m_Offset += buffer.size();
}

void File::setOffset(uint64_t offset)
{
    std::lock_guard lock(m_Mutex);
    if (offset == m_Offset)
        return;
    if (offset > m_Size)
        Logger::getInstance().error("File", "Cannot set offset to %llu as it would exceed the file size of %llu.",
                                  static_cast<unsigned long long>(offset), static_cast<unsigned long long>(m_Size));
    if (m_ReadMode)
        m_Stream.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    else
        m_Stream.seekp(static_cast<std::streamoff>(offset), std::ios::beg);
    if (!m_Stream)
        Logger::getInstance().error("File", "Failed to seek to offset %llu in file %s",
                                  static_cast<unsigned long long>(offset), m_Path.string().c_str());
    m_Offset = offset;
}

uint64_t File::getOffset() const
{
    std::lock_guard lock(m_Mutex);
    return m_Offset;
}

uint64_t File::getSize() const
{
    std::lock_guard lock(m_Mutex);
    return m_Size;
}

void File::commit()
{
    std::lock_guard lock(m_Mutex);
    if (m_ReadMode || m_Committed)
        return;
    errno = 0;
    m_Stream.flush();
    const bool flushed = static_cast<bool>(m_Stream);
    m_Stream.close();
    const int error = errno;
    if (!flushed || m_Stream.fail())
        Logger::getInstance().error("File", "Failed to finish writing file %s: %s", m_Path.string().c_str(),
                                  systemReason(error));
    std::error_code ec;
    fs::rename(m_TempPath, m_Path, ec);
    if (ec)
        Logger::getInstance().error("File", "Failed to move the written file onto %s: %s", m_Path.string().c_str(),
                                  ec.message().c_str());
    m_Committed = true;
    unregisterTemporary(m_TempSlot);
    m_TempSlot = -1;
}

} // namespace Tavlix
