// The one listing of render files behind a stack, a folders batch and a files batch.
#include "core/input/RenderFiles.h"

#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

using PelloraTest::LogCapture;
using PelloraTest::TempDir;
namespace fs = std::filesystem;

namespace
{
void writeText(const fs::path& file, const std::string& text = "")
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::string> namesIn(const std::vector<fs::path>& paths, const fs::path& root)
{
    std::vector<std::string> names;
    for (const auto& p : paths)
        names.push_back(p.lexically_relative(root).generic_string());
    return names;
}

// Leaves a socket file at `path`, as a program that listens there would.
void makeSocket(const fs::path& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
    ::close(fd);
}
} // namespace

TEST(RenderFiles, FlatListingIsSortedAndSkipsFolders)
{
    TempDir dir;
    for (const char* name : {"c.exr", "a.exr", "b.EXR", ".exr", "d.tif", "b.exr"})
        writeText(dir / name);
    fs::create_directories(dir / "folder.exr");

    // Extensions compare in any case.
    EXPECT_EQ(namesIn(listRenderFiles(dir.path(), {".exr"}, false), dir.path()),
              (std::vector<std::string>{"a.exr", "b.EXR", "b.exr", "c.exr"}));
    // An extension listed twice lists its files once.
    EXPECT_EQ(namesIn(listRenderFiles(dir.path(), {".exr", ".tif", ".EXR"}, false), dir.path()),
              (std::vector<std::string>{"a.exr", "b.EXR", "b.exr", "c.exr", "d.tif"}));
    EXPECT_THROW(listRenderFiles(dir / "missing", {".exr"}, false), fs::filesystem_error);
}

TEST(RenderFiles, RecursiveWalk)
{
    TempDir dir;
    for (const char* name : {"b.exr", "a/z.exr", "a/y.txt", "passes.exr/inner.exr", "c/deep/x.exr"})
        writeText(dir / name);
    // A link back to the root would make a naive walk endless.
    fs::create_directory_symlink(dir.path(), dir / "a/loop");

    LogCapture log;
    const std::vector<fs::path> files = listRenderFiles(dir.path(), {".exr", ".exr"}, true);
    EXPECT_EQ(namesIn(files, dir.path()),
              (std::vector<std::string>{"a/z.exr", "b.exr", "c/deep/x.exr", "passes.exr/inner.exr"}));
    EXPECT_TRUE(log.has(LogLevel::Debug, "Extracted path: " + (dir / "a/z.exr").string()));
    EXPECT_TRUE(log.has(LogLevel::Warning,
                        fmt::format("'{}' is a folder named like a render file, it is searched as a folder",
                                    (dir / "passes.exr").string())));
}

TEST(RenderFiles, MissingFolderFailsAsItsIteration)
{
    TempDir dir;
    const fs::path missing = dir / "missing";
    std::string expected;
    try
    {
        fs::directory_iterator probe(missing);
    }
    catch (const fs::filesystem_error& e)
    {
        expected = e.what();
    }
    ASSERT_FALSE(expected.empty());

    for (const bool recursive : {true, false})
    {
        try
        {
            listRenderFiles(missing, {".exr"}, recursive);
            ADD_FAILURE() << "no error, recursive " << recursive;
        }
        catch (const fs::filesystem_error& e)
        {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
    EXPECT_THROW(listBatchItems(missing, true, {".exr"}), fs::filesystem_error);
    EXPECT_THROW(holdsRenderFile(missing, {".exr"}), fs::filesystem_error);
}

// Anything named like a render file that is no regular file is named by its kind and passed
// over by every listing that takes files; a folders batch takes no files and says nothing.
TEST(RenderFiles, WhatIsNoRenderFileIsNamedByItsKindInEveryListing)
{
    TempDir dir;
    const fs::path root = dir / "r";
    writeText(root / "good.exr");
    writeText(root / "folder.exr" / "inner.exr");
    ASSERT_EQ(::mkfifo((root / "pipe.exr").c_str(), 0600), 0);
    makeSocket(root / "sock.exr");
    fs::create_symlink("/dev/null", root / "device.exr");

    const auto skipped = [&](const char* name, const char* kind) {
        return fmt::format("Skipping '{}', it is {}, not a render file", (root / name).string(), kind);
    };
    const std::vector<std::string> notFiles = {skipped("pipe.exr", "a FIFO"), skipped("sock.exr", "a socket"),
                                               skipped("device.exr", "a device")};
    const std::string folderSkipped = skipped("folder.exr", "a folder");
    const std::string folderSearched =
        fmt::format("'{}' is a folder named like a render file, it is searched as a folder", (root / "folder.exr").string());

    struct Case
    {
        const char* name;
        std::function<std::vector<fs::path>()> list;
        std::vector<std::string> listed;
        bool filesTaken;
        std::string folderLine; // the Warning about "folder.exr", if any
    };
    const std::vector<std::string> ext = {".exr"};
    const std::vector<Case> cases = {
        {"stack folder", [&] { return listRenderFiles(root, ext, false); }, {"good.exr"}, true, folderSkipped},
        {"stack tree", [&] { return listRenderFiles(root, ext, true); }, {"folder.exr/inner.exr", "good.exr"}, true,
         folderSearched},
        {"files batch", [&] { return listBatchItems(root, false, ext); }, {"good.exr"}, true, folderSkipped},
        {"folders batch", [&] { return listBatchItems(root, true, ext); }, {"folder.exr"}, false, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(namesIn(c.list(), root), c.listed);
        for (const std::string& line : notFiles)
            EXPECT_EQ(log.count(LogLevel::Warning, line), c.filesTaken ? 1 : 0) << line;
        if (!c.folderLine.empty())
        {
            EXPECT_EQ(log.count(LogLevel::Warning, c.folderLine), 1);
        }
        EXPECT_EQ(log.count(LogLevel::Warning), static_cast<int>(c.filesTaken ? notFiles.size() + 1 : 0));
    }

    // A file given by itself is listed when it is a render file, else passed over the same way.
    LogCapture log;
    EXPECT_EQ(namesIn(listRenderFiles(root / "good.exr", ext, false), root), std::vector<std::string>{"good.exr"});
    EXPECT_TRUE(listRenderFiles(root / "good.exr", {".tif"}, false).empty());
    EXPECT_TRUE(listRenderFiles(root / "pipe.exr", ext, false).empty());
    EXPECT_EQ(log.count(LogLevel::Warning, notFiles[0]), 1);
}

// A walk never follows a link to a folder: through `up -> ..` a stack would take a sibling
// shot's passes, through a link to "/" the whole file system, through a link inside the stack
// its own passes twice. Each link is named with where it leads.
TEST(RenderFiles, LinksToFoldersAreNotFollowed)
{
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    const fs::path stack = base / "shot";
    writeText(stack / "a.exr");
    writeText(stack / "sub" / "real.exr");
    writeText(base / "sibling" / "other.exr");
    fs::create_directory_symlink("..", stack / "up");
    fs::create_directory_symlink("/", stack / "everything");
    fs::create_directory_symlink(".", stack / "self");
    fs::create_directory_symlink("sub", stack / "alias");
    fs::create_directory_symlink(base / "sibling", stack / "sub" / "over");
    fs::create_symlink("gone", stack / "dangling");
    fs::create_symlink("loop", stack / "loop");
    // A link to a file is the file it names.
    fs::create_symlink(base / "sibling" / "other.exr", stack / "linked.exr");

    LogCapture log;
    EXPECT_EQ(namesIn(listRenderFiles(stack, {".exr"}, true), stack),
              (std::vector<std::string>{"a.exr", "linked.exr", "sub/real.exr"}));
    const auto link = [&](const fs::path& path, const std::string& reason) {
        return fmt::format("Skipping symbolic link '{}': {}", path.string(), reason);
    };
    const std::vector<std::string> warnings = {
        link(stack / "up", fmt::format("it leads to '{}', outside the stack folder", base.string())),
        link(stack / "everything", "it leads to '/', outside the stack folder"),
        link(stack / "self", "it leads to the stack folder itself"),
        link(stack / "alias", fmt::format("it leads to '{}', which the stack reaches through '{}' already",
                                          (stack / "sub").string(), (stack / "sub").string())),
        link(stack / "sub" / "over",
             fmt::format("it leads to '{}', outside the stack folder", (base / "sibling").string())),
        fmt::format("Skipping symbolic link '{}' as it leads to no file or folder", (stack / "dangling").string()),
        fmt::format("Skipping symbolic link '{}' as it leads to no file or folder", (stack / "loop").string()),
    };
    for (const std::string& line : warnings)
        EXPECT_EQ(log.count(LogLevel::Warning, line), 1) << line;
    EXPECT_EQ(log.count(LogLevel::Warning), static_cast<int>(warnings.size()));

    // The quiet check sees what the walk takes: a folder whose only render file lies behind a
    // link holds none.
    LogCapture quiet;
    EXPECT_TRUE(holdsRenderFile(stack, {".exr"}));
    EXPECT_FALSE(holdsRenderFile(stack, {".tif"}));
    fs::create_directories(base / "behind");
    fs::create_directory_symlink(base / "sibling", base / "behind" / "link");
    EXPECT_FALSE(holdsRenderFile(base / "behind", {".exr"}));
    EXPECT_TRUE(quiet.entries().empty());
}
