#include "tavlix/file/File.h"

#include "tavlix/model/Logger.h"
#include "tavlix/model/Profiler.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

constexpr uint32_t kTemporaryRandomMask = 0xFFFFFF;
constexpr size_t kHostIdDigits = 12;

// "<host>-<pid namespace>-<pid>": who writes a temporary file, as its name says it.
std::string writerTag(pid_t pid)
{
    const WriterPlace place = writerPlace();
    return place.host + "-" + std::to_string(place.pidNamespace) + "-" + std::to_string(pid);
}

// A short hidden name beside the target, whatever the target's own length.
fs::path temporarySibling(const fs::path& target)
{
    static std::atomic<uint64_t> counter{0};
    std::random_device rd;
    const std::string name = ".tavlix-" + writerTag(::getpid()) + "-" + std::to_string(counter++) + "-" +
                             std::to_string(rd() & kTemporaryRandomMask) + ".tmp";
    return target.parent_path() / name;
}

// The longest name temporarySibling() can give in this process.
size_t longestTemporaryName()
{
    return std::string(".tavlix-").size() + writerTag(::getpid()).size() + 1 +
           std::to_string(std::numeric_limits<uint64_t>::max()).size() + 1 +
           std::to_string(kTemporaryRandomMask).size() + std::string(".tmp").size();
}

// Closes a descriptor when its scope ends, an error included.
struct ClosingDescriptor
{
    int fd;
    ~ClosingDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A path the kernel takes holds fewer than PATH_MAX bytes; every call on a longer one fails.
// The reason comes before the path in these lines: a message is cut at 1023 characters.
void refuseLongPath(const fs::path& target)
{
    if (target.native().size() >= PATH_MAX)
        Logger::getInstance().error("File", "Cannot write a path of %zu bytes where the system takes at most %d: '%s'",
                                    target.native().size(), PATH_MAX - 1, target.string().c_str());
}

// The STATX_ATTR_* flags the file system reports for `name` in `folder` (the folder itself
// when empty; a link's own, never its target's); 0 when it reports none.
uint64_t attributesOf(int folder, const std::string& name)
{
    struct statx status{};
    const int flags = name.empty() ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
    if (::statx(folder, name.c_str(), flags | AT_STATX_SYNC_AS_STAT, STATX_TYPE, &status) != 0)
        return 0;
    return status.stx_attributes & status.stx_attributes_mask;
}

// Whether this process may act on files it does not own (CAP_FOWNER, as root has it). When the
// system does not say, it is taken to have it: the write then finds out itself.
bool mayOverrideOwners()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return true;
    return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

// In a folder with the sticky bit (/tmp and the like) an entry may be replaced only by its
// owner, the folder's owner or a process that may override owners: the finished document could
// not be renamed over another user's file.
void refuseStickyReplacement(int folder, const fs::path& folderPath, const fs::path& target)
{
    struct stat folderStatus{};
    struct stat targetStatus{};
    if (::fstatat(folder, "", &folderStatus, AT_EMPTY_PATH) != 0 || !(folderStatus.st_mode & S_ISVTX))
        return;
    if (::fstatat(folder, target.filename().c_str(), &targetStatus, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    const uid_t self = ::geteuid();
    if (targetStatus.st_uid == self || folderStatus.st_uid == self || mayOverrideOwners())
        return;
    Logger::getInstance().error("File",
                                "Cannot replace '%s': it belongs to another user (uid %u), and in the folder '%s' "
                                "(sticky, as /tmp is) only a file's owner may replace it",
                                target.string().c_str(), static_cast<unsigned>(targetStatus.st_uid),
                                folderPath.string().c_str());
}

// Refuses what the open `folder` (at `folderPath`) tells of a write of `target` into it, or,
// when `created` is not empty, of making those folders in it first and the target in the last.
// Asks only; creates nothing.
void refuseUnwritableFolder(int folder, const fs::path& folderPath, const fs::path& target,
                            const std::vector<fs::path>& created)
{
    Logger& logger = Logger::getInstance();
    const std::string targetText = target.string();
    long nameMax = ::fpathconf(folder, _PC_NAME_MAX);
    if (nameMax <= 0)
        nameMax = NAME_MAX;
    if (target.filename().native().size() > static_cast<size_t>(nameMax))
        logger.error("File", "Cannot write a name of %zu bytes where the file system takes at most %ld: '%s'",
                     target.filename().native().size(), nameMax, targetText.c_str());
    for (const fs::path& name : created)
        if (name.native().size() > static_cast<size_t>(nameMax))
            logger.error("File",
                         "Cannot make a folder name of %zu bytes where the file system takes at most %ld: '%s' of '%s'",
                         name.native().size(), nameMax, name.string().c_str(), targetText.c_str());
    if (longestTemporaryName() > static_cast<size_t>(nameMax))
        logger.error("File",
                     "Cannot write a document where the file system takes names of at most %ld bytes, fewer than the "
                     "%zu of the temporary file it is written to first: '%s'",
                     nameMax, longestTemporaryName(), targetText.c_str());

    const uint64_t folderAttributes = attributesOf(folder, "");
    if (folderAttributes & STATX_ATTR_IMMUTABLE)
        logger.error("File", "Cannot write '%s': the folder '%s' is immutable, nothing can be added to it",
                     targetText.c_str(), folderPath.string().c_str());
    // A new folder below takes the document; in this one the temporary file could never be renamed.
    if (created.empty() && (folderAttributes & STATX_ATTR_APPEND))
        logger.error("File",
                     "Cannot write '%s': the folder '%s' is append-only, where the temporary file a document is "
                     "written to first can be neither renamed nor removed",
                     targetText.c_str(), folderPath.string().c_str());
    if (!created.empty())
        return;

    // A folder at the target could never be replaced by the finished file.
    std::error_code ec;
    if (fs::is_directory(fs::status(target, ec)))
        logger.error("File", "Failed to open file: %s: %s", targetText.c_str(), systemReason(EISDIR));
    const uint64_t targetAttributes = attributesOf(folder, target.filename().native());
    if (targetAttributes & STATX_ATTR_IMMUTABLE)
        logger.error("File", "Cannot replace '%s': the file is immutable", targetText.c_str());
    if (targetAttributes & STATX_ATTR_APPEND)
        logger.error("File", "Cannot replace '%s': the file is append-only", targetText.c_str());
    refuseStickyReplacement(folder, folderPath, target);
}

// Gives the temporary file `name` in `folder` what the regular file at `target` that it will
// replace grants others: its permission bits and, where the writer may set it, its group. When
// the group stays the writer's, that group gets no more than a new file would give it. A new
// document (or one replacing anything but a regular file) keeps the umask's bits.
void takeOverAccess(int folder, const std::string& name, const fs::path& target)
{
    struct stat prior{};
    if (::lstat(target.c_str(), &prior) != 0 || !S_ISREG(prior.st_mode))
        return;
    Logger& logger = Logger::getInstance();
    const ClosingDescriptor file{::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
    struct stat made{};
    if (file.fd < 0 || ::fstat(file.fd, &made) != 0)
        logger.error("File", "Failed to give the written file the permissions of %s: %s", target.string().c_str(),
                     systemReason(errno));
    if (!S_ISREG(made.st_mode))
        logger.error("File", "Failed to give the written file the permissions of %s: its temporary file was replaced",
                     target.string().c_str());
    mode_t mode = prior.st_mode & 0777;
    if (made.st_gid != prior.st_gid &&
        ::fchownat(file.fd, "", static_cast<uid_t>(-1), prior.st_gid, AT_EMPTY_PATH) != 0)
        mode = (mode & ~mode_t{S_IRWXG}) | (mode & made.st_mode & S_IRWXG);
    // An O_PATH descriptor takes no fchmod; its entry in /proc names the file itself.
    const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
    if ((made.st_mode & 07777) != mode && ::chmod(self.c_str(), mode) != 0)
        logger.error("File", "Failed to give the written file the permissions of %s: %s", target.string().c_str(),
                     systemReason(errno));
}

// The writer of a temporary file, as its name tells it.
struct TemporaryWriter
{
    std::string_view host;
    uint64_t pidNamespace = 0;
    pid_t pid = 0;
};

// A run of decimal digits at `cursor` in the form to_string gives a number: no sign, no leading
// zero. Moves `cursor` past it.
std::optional<uint64_t> readNumber(const char*& cursor, const char* end)
{
    const char* const start = cursor;
    while (cursor != end && *cursor >= '0' && *cursor <= '9')
        ++cursor;
    uint64_t value = 0;
    const auto [last, error] = std::from_chars(start, cursor, value);
    if (cursor == start || error != std::errc() || last != cursor || (*start == '0' && cursor - start > 1))
        return std::nullopt;
    return value;
}

// The writer when `name` is exactly ".tavlix-<host>-<pid namespace>-<pid>-<counter>-<random>.tmp";
// nothing otherwise. The names of earlier versions (".tavlix-<pid>-<counter>-<random>.tmp") say
// neither machine nor namespace: nothing either.
std::optional<TemporaryWriter> writerOfTemporary(std::string_view name)
{
    constexpr std::string_view prefix = ".tavlix-";
    constexpr std::string_view suffix = ".tmp";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (middle.size() <= kHostIdDigits || middle[kHostIdDigits] != '-')
        return std::nullopt;
    TemporaryWriter writer;
    writer.host = middle.substr(0, kHostIdDigits);
    if (!std::all_of(writer.host.begin(), writer.host.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return std::nullopt;
    // Four numbers joined by '-': the pid namespace, the pid, the counter and the random part.
    const char* cursor = middle.data() + kHostIdDigits;
    const char* const end = middle.data() + middle.size();
    uint64_t numbers[4] = {};
    for (uint64_t& number : numbers)
    {
        if (cursor == end || *cursor++ != '-')
            return std::nullopt;
        const auto value = readNumber(cursor, end);
        if (!value)
            return std::nullopt;
        number = *value;
    }
    if (cursor != end || numbers[0] == 0 || numbers[1] == 0 || numbers[1] > INT_MAX)
        return std::nullopt;
    writer.pidNamespace = numbers[0];
    writer.pid = static_cast<pid_t>(numbers[1]);
    return writer;
}

} // namespace

WriterPlace writerPlace()
{
    static const WriterPlace place = [] {
        WriterPlace made;
        // FNV-1a of the machine's id and its host name: clones of one system image share the
        // first, and the second tells them apart.
        std::string text;
        std::ifstream("/etc/machine-id") >> text;
        char host[HOST_NAME_MAX + 1] = {};
        ::gethostname(host, sizeof(host) - 1);
        text += '/';
        text += host;
        uint64_t hash = 14695981039346656037ull;
        for (const unsigned char c : text)
        {
            hash ^= c;
            hash *= 1099511628211ull;
        }
        char digits[kHostIdDigits + 1];
        std::snprintf(digits, sizeof(digits), "%012llx",
                      static_cast<unsigned long long>(hash & ((uint64_t{1} << (4 * kHostIdDigits)) - 1)));
        made.host = digits;
        struct stat status{};
        if (::stat("/proc/self/ns/pid", &status) == 0)
            made.pidNamespace = static_cast<uint64_t>(status.st_ino);
        return made;
    }();
    return place;
}

std::vector<RemovedTemporary> sweepStaleTemporaries(const fs::path& folder)
{
    std::vector<RemovedTemporary> removed;
    const WriterPlace place = writerPlace();
    std::error_code ec;
    fs::directory_iterator entries(folder.empty() ? fs::path(".") : folder, ec);
    for (; !ec && entries != fs::directory_iterator(); entries.increment(ec))
    {
        const fs::path& path = entries->path();
        // Only what this machine's pid namespace wrote can be known to be abandoned: a pid of
        // another (a container, another machine sharing the folder) says nothing here.
        const std::string name = path.filename().native();
        const auto writer = writerOfTemporary(name);
        if (!writer || writer->host != place.host || writer->pidNamespace != place.pidNamespace ||
            place.pidNamespace == 0)
            continue;
        const pid_t pid = writer->pid;
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH)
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

void checkWritable(const fs::path& target)
{
    Logger& logger = Logger::getInstance();
    const std::string targetText = target.string();
    refuseLongPath(target);

    // The nearest folder that exists; the ones below it would be made by the write.
    fs::path folderPath = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::vector<fs::path> created;
    for (;;)
    {
        std::error_code ec;
        const fs::file_status status = fs::status(folderPath, ec);
        if (!ec && fs::is_directory(status))
            break;
        if ((!ec && fs::exists(status)) || ec == std::errc::not_a_directory)
            logger.error("File", "Failed to open file: %s: %s", targetText.c_str(), systemReason(ENOTDIR));
        // A name too long is named by the length check below, against the folder's own limit.
        const bool missing = ec == std::errc::no_such_file_or_directory || ec == std::errc::filename_too_long;
        const fs::path above = folderPath.parent_path().empty() ? fs::path(".") : folderPath.parent_path();
        if (!missing || above == folderPath)
            throw fs::filesystem_error("status", folderPath, ec ? ec : std::make_error_code(std::errc::not_a_directory));
        created.insert(created.begin(), folderPath.filename());
        folderPath = above;
    }

    const ClosingDescriptor folder{::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0)
        logger.error("File", "Failed to open file: %s: %s", targetText.c_str(), systemReason(errno));
    refuseUnwritableFolder(folder.fd, folderPath, target, created);
    if (::faccessat(folder.fd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        logger.error("File", "Failed to open file: %s: %s", targetText.c_str(), systemReason(errno));
    if (!created.empty())
        return;

    // What the questions cannot tell (a quota, a policy of the system): a file made and removed
    // the way the write makes its temporary file.
    const std::string probe = temporarySibling(target).filename().native();
    const int file = ::openat(folder.fd, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file < 0)
        logger.error("File", "Failed to open file: %s: %s", targetText.c_str(), systemReason(errno));
    const int slot = registerTemporary(folder.fd, probe);
    ::close(file);
    const bool removed = ::unlinkat(folder.fd, probe.c_str(), 0) == 0;
    const int error = errno;
    unregisterTemporary(slot);
    if (!removed)
        logger.error("File",
                     "Cannot write '%s': a file made in its folder cannot be removed there (%s), so the write could not "
                     "finish; '%s' is left behind",
                     targetText.c_str(), systemReason(error), (folderPath / probe).string().c_str());
}

void removeTemporaryFiles() noexcept
{
    for (TemporarySlot& slot : g_TemporarySlots)
        if (slot.state.load() == 2)
            ::unlinkat(slot.folder, slot.name, 0);
}

File::File(fs::path path, FileParams params) : m_Path(std::move(path)), m_ReadMode(params.doRead)
{
    if (!m_ReadMode)
        refuseLongPath(m_Path);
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
        sweepStaleTemporaries(parent);
        // The temporary file is removed by its name in this folder, wherever the folder is moved meanwhile.
        m_Folder = ::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (m_Folder < 0)
            Logger::getInstance().error("File", "Failed to open file: %s: %s", m_Path.string().c_str(),
                                      systemReason(errno));
        // Nothing is written that could not be moved onto the target, or not removed again.
        try
        {
            refuseUnwritableFolder(m_Folder, parent.empty() ? fs::path(".") : parent, m_Path, {});
        }
        catch (...)
        {
            ::close(m_Folder); // no destructor runs after the error
            throw;
        }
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
    takeOverAccess(m_Folder, m_TempPath.filename().native(), m_Path);
    // The temporary file through its folder's descriptor: its whole path may be longer than the target's.
    if (::rename(folderEntry(m_Folder, m_TempPath.filename()).c_str(), m_Path.c_str()) != 0)
        Logger::getInstance().error("File", "Failed to move the written file onto %s: %s", m_Path.string().c_str(),
                                  systemReason(errno));
    m_Committed = true;
    unregisterTemporary(m_TempSlot);
    m_TempSlot = -1;
}

} // namespace Tavlix
