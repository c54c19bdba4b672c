#include "core/preferences/FilePaths.h"
#include "TestHelpers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace testing_support;
using PelloraTest::LogCapture;
using PelloraTest::TempDir;
namespace fs = std::filesystem;

namespace
{
std::vector<std::string> namesIn(const std::vector<fs::path>& paths, const fs::path& root)
{
    std::vector<std::string> names;
    for (const auto& p : paths)
        names.push_back(p.lexically_relative(root).generic_string());
    return names;
}
} // namespace

TEST(DefaultOutputPath, Table)
{
    TempDir dir;
    fs::create_directories(dir / "shot010");
    fs::create_directories(dir / "shot.final");
    writeText(dir / "shot010/beauty.exr", "");
    const fs::path root = dir.path();

    struct Case
    {
        fs::path input;
        std::string format;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {root / "shot010", "psd", root / "shot010/shot010.psd"},
        {root / "shot010/", "psd", root / "shot010/shot010.psd"},
        {root / "shot010/beauty.exr", "", root / "shot010/beauty.psb"},
        {root / "shot.final", ".psb", root / "shot.final/shot.psb"},
        {root / "missing/name.exr", "psd", root / "missing/name.psd"},
        {root / "shot010/./../shot010", "psb", root / "shot010/shot010.psb"},
        {root / "shot010/.", "psb", root / "shot010/shot010.psb"},
        {"/", "psd", "/Pellora.psd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(generateDefaultOutputPath(c.input, c.format), c.expected) << c.input;

    LogCapture log;
    generateDefaultOutputPath(root / "shot010/beauty.exr", "");
    EXPECT_TRUE(log.has(LogLevel::Debug,
                        "No output format (psd/psb) specified while generating default output path. Setting extension "
                        "to '.psb'"));
    EXPECT_TRUE(log.has(LogLevel::Info, "Generated default output path: " + (root / "shot010/beauty.psb").string()));
    generateDefaultOutputPath("/", "psb");
    EXPECT_TRUE(
        log.has(LogLevel::Debug, "Unable to extract default filename from path, setting filename to 'Pellora'"));
}

TEST(DefaultOutputPath, RelativeDotAndEmptyInputs)
{
    // Relative inputs are taken against the working directory: make it a known one.
    TempDir dir;
    fs::create_directories(dir / "parent/work");
    const PelloraTest::WorkingDirectory workingDirectory(dir / "parent/work");
    const fs::path cwd = fs::current_path();
    const std::string name = "work";
    // "." must not become "..psb"; an empty input must not throw.
    EXPECT_EQ(generateDefaultOutputPath(".", "psb"), cwd / (name + ".psb"));
    EXPECT_EQ(generateDefaultOutputPath("", "psd"), cwd / (name + ".psd"));
    EXPECT_EQ(generateDefaultOutputPath("..", "psd"), cwd.parent_path() / (cwd.parent_path().filename().string() + ".psd"));
    EXPECT_EQ(generateDefaultOutputPath("no-such-file.exr", "psd"), cwd / "no-such-file.psd");
}

TEST(FileListing, FlatListingIsSortedAndSkipsFolders)
{
    TempDir dir;
    for (const char* name : {"c.exr", "a.exr", "b.EXR", ".exr", "d.tif", "b.exr"})
        writeText(dir / name, "");
    fs::create_directories(dir / "folder.exr");

    EXPECT_EQ(namesIn(listFilesWithExtensions(dir.path(), {".exr"}), dir.path()),
              (std::vector<std::string>{"a.exr", "b.exr", "c.exr"}));
    // An extension listed twice lists its files once.
    EXPECT_EQ(namesIn(listFilesWithExtensions(dir.path(), {".exr", ".tif", ".exr"}), dir.path()),
              (std::vector<std::string>{"a.exr", "b.exr", "c.exr", "d.tif"}));
    EXPECT_THROW(listFilesWithExtensions(dir / "missing", {".exr"}), fs::filesystem_error);
}

TEST(FileListing, RecursiveWalk)
{
    TempDir dir;
    for (const char* name : {"b.exr", "a/z.exr", "a/y.txt", "passes.exr/inner.exr", "c/deep/x.exr"})
        writeText(dir / name, "");
    // A link back to the root would make a naive walk endless.
    fs::create_directory_symlink(dir.path(), dir / "a/loop");

    std::vector<fs::path> out;
    LogCapture log;
    collectFilesRecursive(dir.path(), out, {".exr", ".exr"});
    EXPECT_EQ(namesIn(out, dir.path()),
              (std::vector<std::string>{"a/z.exr", "b.exr", "c/deep/x.exr", "passes.exr/inner.exr"}));
    EXPECT_TRUE(log.has(LogLevel::Debug, "Extracted path: " + (dir / "a/z.exr").string()));
}

TEST(FileListing, MissingFolderFailsAsItsIteration)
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

    std::vector<fs::path> out;
    try
    {
        collectFilesRecursive(missing, out, {".exr"});
        ADD_FAILURE() << "no error";
    }
    catch (const fs::filesystem_error& e)
    {
        EXPECT_EQ(std::string(e.what()), expected);
    }
    try
    {
        listFilesWithExtensions(missing, {".exr"});
        ADD_FAILURE() << "no error";
    }
    catch (const fs::filesystem_error& e)
    {
        EXPECT_EQ(std::string(e.what()), expected);
    }
}
