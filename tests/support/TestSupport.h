#pragma once

// Small helpers shared by the test binaries (the log capture is in LogCapture.h):
//
//   PelloraTest::TempDir dir;                         // fresh folder, removed on scope exit
//   std::ofstream(dir / "notes.txt") << "text";
//
//   EXPECT_NE(PelloraTest::errorOf([&] { parse(); }).find("Invalid"), std::string::npos);

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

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
