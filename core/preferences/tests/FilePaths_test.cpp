/*
 * Checks how a default output path is derived from an input path and an output format. The first
 * test uses absolute paths in a temporary directory, and the second uses relative paths resolved
 * from a pinned working directory. The logging form, generateDefaultOutputPath, and the quiet
 * form, defaultOutputPath, are held to the same table of cases. The log lines of the logging form
 * are then matched word for word.
 */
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

TEST(DefaultOutputPath, Table)
{
    TempDir dir;
    // A directory whose name holds a dot: the expected stem 'shot' shows that the name is cut at
    // its last dot, just as a file name would be.
    fs::create_directories(dir / "shot010");
    fs::create_directories(dir / "shot.final");
    // An existing file: its output is expected beside it with the file's own stem, not inside it
    // as a directory would be.
    writeText(dir / "shot010/beauty.exr", "");
    const fs::path root = dir.path();

    struct Case
    {
        fs::path input;
        std::string format;
        fs::path expected;
    };
    // A directory gives dir/dirname.ext, and a trailing slash, '.' and '..' segments are
    // normalised away first. An empty format becomes psb, a leading dot in the format is accepted,
    // and a missing parent is handled like an existing one. The root has no name to take, so it
    // falls back to 'Pellora'.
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
    {
        // The quiet form makes the same paths and says nothing.
        LogCapture quiet;
        // The capture is scoped to this block, so it sees only the quiet calls and must stay
        // empty.
        for (const auto& c : cases)
            EXPECT_EQ(defaultOutputPath(c.input, c.format), c.expected) << c.input;
        EXPECT_TRUE(quiet.entries().empty());
    }

    LogCapture log;
    generateDefaultOutputPath(root / "shot010/beauty.exr", "");
    EXPECT_TRUE(log.has(LogLevel::Debug,
                        "No output format (psd/psb) specified while generating default output path. Setting extension "
                        "to '.psb'"));
    EXPECT_TRUE(log.has(LogLevel::Info, "Generated default output path: " + (root / "shot010/beauty.psb").string()));
    // The root has no filename, which is the case that logs the 'Pellora' fallback.
    generateDefaultOutputPath("/", "psb");
    EXPECT_TRUE(
        log.has(LogLevel::Debug, "Unable to extract default filename from path, setting filename to 'Pellora'"));
}

TEST(DefaultOutputPath, RelativeDotAndEmptyInputs)
{
    // Relative inputs are taken against the working directory: make it a known one.
    TempDir dir;
    fs::create_directories(dir / "parent/work");
    // The working directory stays parent/work for the rest of this test, so '.' and '..' have
    // known names.
    const PelloraTest::WorkingDirectory workingDirectory(dir / "parent/work");
    // Expected paths are built from the working directory as the process reports it, not from dir.
    const fs::path cwd = fs::current_path();
    const std::string name = "work";
    // "." must not become "..psb"; an empty input must not throw.
    EXPECT_EQ(generateDefaultOutputPath(".", "psb"), cwd / (name + ".psb"));
    EXPECT_EQ(generateDefaultOutputPath("", "psd"), cwd / (name + ".psd"));
    // '..' names the parent, so the output lands in it with its own name: .../parent/parent.psd.
    EXPECT_EQ(generateDefaultOutputPath("..", "psd"), cwd.parent_path() / (cwd.parent_path().filename().string() + ".psd"));
    // A relative name that does not exist still keeps its stem and sits in the working directory.
    EXPECT_EQ(generateDefaultOutputPath("no-such-file.exr", "psd"), cwd / "no-such-file.psd");
}
