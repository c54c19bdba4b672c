#pragma once

// Small helpers shared by the test binaries (the log capture is in LogCapture.h):
//
//   PelloraTest::TempDir dir;                         // fresh folder, removed on scope exit
//   std::ofstream(dir / "notes.txt") << "text";
//
//   EXPECT_NE(PelloraTest::errorOf([&] { parse(); }).find("Invalid"), std::string::npos);

#include <cstdint>
#include <exception>
#include <filesystem>
#include <atomic>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace PelloraTest
{

// A fresh, uniquely named folder "<prefix>-XXXXXX" under the system temp folder.
// The destructor gives the owner full rights on it again (a test may have taken
// them away) and removes it with everything in it.
class TempDir
{
public:
    explicit TempDir(const std::string& prefix = "pellora");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_Path; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return m_Path / name; }

private:
    std::filesystem::path m_Path;
};

// Makes `folder` the working directory while alive, then the previous one again (also when an
// assertion ends the test early).
class WorkingDirectory
{
public:
    explicit WorkingDirectory(const std::filesystem::path& folder) : m_Previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~WorkingDirectory()
    {
        std::error_code error;
        std::filesystem::current_path(m_Previous, error);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path m_Previous;
};

// Lowers this process's address-space limit (as `ulimit -v` does) to what it maps now plus
// `room` bytes, and puts the old limit back when it goes. Make the threads and heaps a test
// needs before: what is mapped later has to fit too. Under a sanitizer, whose shadow memory
// does not fit, nothing is limited.
class AddressSpaceLimit
{
public:
    explicit AddressSpaceLimit(std::uint64_t room);
    ~AddressSpaceLimit();
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

    // Whether the limit is in force.
    bool active() const { return m_Active; }

private:
    bool m_Active = false;
    std::uint64_t m_Soft = 0;
};

// A FIFO at `path` for as long as it lives. Code that waits on it (opens it to read or write) is let
// go after `patience`: the FIFO is then opened and closed at both ends again and again, so a test
// of code that should refuse it ends with `waitedOn()` true instead of hanging. Keep it only around
// the call under test. SIGPIPE is ignored from then on.
class Fifo
{
public:
    explicit Fifo(std::filesystem::path path, std::chrono::milliseconds patience = std::chrono::seconds(3));
    ~Fifo();
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    const std::filesystem::path& path() const { return m_Path; }
    // Whether the patience ran out while the FIFO was there.
    bool waitedOn() const { return m_Released.load(); }

private:
    std::filesystem::path m_Path;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Released{false};
    std::thread m_Watch;
};

// Marks the file or folder at `path` immutable (chattr +i: it can be neither changed, replaced
// nor removed, and a folder takes no new entry) or append-only (chattr +a: a folder takes new
// entries but never loses or renames one) while alive; the mark goes with this object, even
// when a test fails. Needs root and a file system with the attribute (ext4, XFS, Btrfs):
// active() says whether the mark was set.
class FileMark
{
public:
    enum class Kind
    {
        Immutable,
        AppendOnly,
    };

    FileMark(std::filesystem::path path, Kind kind);
    ~FileMark();
    FileMark(const FileMark&) = delete;
    FileMark& operator=(const FileMark&) = delete;

    bool active() const { return m_Active; }

private:
    bool setMark(bool on) const;
    std::filesystem::path m_Path;
    int m_Flag = 0;
    bool m_Active = false;
};

class ImmutableFile : public FileMark
{
public:
    explicit ImmutableFile(std::filesystem::path path) : FileMark(std::move(path), Kind::Immutable) {}
};

// Everything below `root`, links not followed.
std::set<std::filesystem::path> entriesBelow(const std::filesystem::path& root);

// What appeared below `root` or went from it since `before` was taken with entriesBelow().
std::vector<std::filesystem::path> changesBelow(const std::filesystem::path& root,
                                                const std::set<std::filesystem::path>& before);

// Whether the tests run under AddressSanitizer or ThreadSanitizer.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

// The text of the `Exception` (by default any std::exception) that fn throws, or ""
// when it throws nothing. Other exceptions pass through to the test.
template <typename Exception = std::exception, typename Fn>
std::string errorOf(Fn&& fn)
{
    try
    {
        fn();
    }
    catch (const Exception& e)
    {
        return e.what();
    }
    return "";
}

} // namespace PelloraTest
