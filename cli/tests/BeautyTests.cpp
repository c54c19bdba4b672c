// What ends a stack for its beauty and what does not, on render folders named the ways renderers
// name them: a beauty that cannot be opened or read ends its stack (status 1, the document at the
// path kept) in a stack and in each batch kind; a deep file, or a pass that cannot be read beside
// a beauty that reads, is left out with a Warning. A shortage of file descriptors never passes for
// a damaged file.
#include "CliProcess.h"
#include "StackFixture.h"

#include "core/foundation/Utility.h"
#include "fixtures/FixtureWriter.h"
#include "fixtures/RenderStack.h"
#include "tests/support/PsdDump.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
constexpr unsigned kTimeLimit = 120;

// A render folder's shape: how its beauty and light passes are named.
struct Shape
{
    std::string beauty;
    std::vector<std::string> lights;
    // Another match function than the factory one (frame numbers); empty: the factory's.
    std::string matchFunction;
};

// A beauty whose name carries a pass piece no factory Match list names is a multi-layer file:
// its bare channels are its beauty, beside its cryptomatte (as pellora_make_sample writes it).
const std::vector<Shape> kShapes = {
    {"shot.exr", {"shot.Diffuse.exr", "shot.Reflect.exr"}, {}},
    {"shot010.exr", {"shot010.Diffuse.exr", "shot010.Reflect.exr"}, {}},
    {"shot.Beauty.exr", {"shot.Diffuse.exr", "shot.Reflect.exr"}, {}},
    {"shot.beauty.0001.exr", {"shot.Diffuse.0001.exr", "shot.Reflect.0001.exr"},
     "<file><delim><opt:aov><opt:delim><frame><delim><extension>"},
};

bool hasPassPiece(const Shape& shape)
{
    return std::count(shape.beauty.begin(), shape.beauty.end(), '.') > 1;
}

// Writes the shape into `folder`, `size` pixels square when given; returns the arguments that read it (preferences when needed).
std::vector<std::string> writeShape(const fs::path& folder, const Shape& shape, const fs::path& settingsFolder,
                                    int size = 0)
{
    Fixtures::RenderStack stack = Fixtures::shotStack("shot", {});
    stack.width = size > 0 ? size : CliTest::kWidth;
    stack.height = size > 0 ? size : CliTest::kHeight;
    stack.beautyFile = shape.beauty;
    stack.lights = shape.lights;
    stack.cryptomatte.emplace();
    stack.cryptomatte->objects = {"chair", "table"};
    if (hasPassPiece(shape))
        stack.cryptomatteFile.clear();
    Fixtures::writeStack(folder, stack);
    if (shape.matchFunction.empty())
        return {};
    nlohmann::ordered_json prefs;
    std::ifstream(getExecutableDirectory() / "Preferences" / "Settings.json") >> prefs;
    prefs["Settings"]["MatchFunction"] = shape.matchFunction;
    const fs::path settings = settingsFolder / "Settings.json";
    std::ofstream(settings) << prefs.dump(4);
    return {"-c", settings.string()};
}

void writeBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string bytesOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> layerNames(const fs::path& document)
{
    std::vector<std::string> names;
    const PelloraTest::PsdDump dump = PelloraTest::dumpPsd(document, false);
    for (const auto& record : dump.records())
        names.push_back(record.at("name").get<std::string>());
    std::sort(names.begin(), names.end());
    return names;
}

size_t countLines(const CliRun& run, const std::string& text)
{
    const auto lines = run.lines();
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// How a beauty is made unreadable, and a piece of the reason its Error gives.
struct Fault
{
    std::string name;
    std::function<void(const fs::path&)> apply;
    std::string reason;
    bool unprivileged = false; // mode 000: run as a user that may not read it
};

const std::vector<Fault> kFaults = {
    {"zero bytes", [](const fs::path& file) { writeBytes(file, ""); }, "(it cannot be opened: "},
    {"first byte flipped",
     [](const fs::path& file) {
         std::string bytes = bytesOf(file);
         bytes[0] = static_cast<char>(~bytes[0]);
         writeBytes(file, bytes);
     },
     "(it cannot be opened: "},
    {"cut short", [](const fs::path& file) { Fixtures::truncateFile(file, fs::file_size(file) / 2); }, "("},
    {"mode 000", [](const fs::path& file) { fs::permissions(file, fs::perms::none); },
     "(it cannot be opened: Permission denied)", true},
};

class Beauty : public testing::Test
{
protected:
    fs::path dir() const { return m_Dir.path(); }

    void SetUp() override
    {
        if (::geteuid() == 0)
            m_User = nobodyUser();
    }

    // The run as `user` when a test needs permissions to hold: the folders are made its own.
    CliRun run(const std::vector<std::string>& args, bool unprivileged, std::optional<uint64_t> descriptors = {}) const
    {
        CliSignals timeOut;
        timeOut.timeLimit = kTimeLimit;
        std::optional<CliUser> user;
        if (unprivileged && m_User)
        {
            user = m_User;
            for (const auto& entry : fs::recursive_directory_iterator(dir()))
                if (::chown(entry.path().c_str(), user->uid, user->gid) != 0)
                    ADD_FAILURE() << "cannot give " << entry.path() << " to the user";
            if (::chown(dir().c_str(), user->uid, user->gid) != 0)
                ADD_FAILURE() << "cannot give the folder to the user";
        }
        return runCli(args, dir(), std::nullopt, timeOut, std::nullopt, {}, user, std::nullopt, descriptors);
    }

    // Whether mode 000 keeps this run's user out: not for root without "nobody".
    bool permissionsHold() const { return ::geteuid() != 0 || m_User.has_value(); }

    PelloraTest::TempDir m_Dir;
    std::optional<CliUser> m_User;
};

// Every shape reads whole when nothing is wrong with it; its beauty made unreadable in any way
// ends the stack with an Error naming the file and the reason, and the earlier document stays.
TEST_F(Beauty, UnreadableBeautyEndsTheStackWhateverItsName)
{
    for (const Shape& shape : kShapes)
    {
        SCOPED_TRACE(shape.beauty);
        const fs::path root = dir() / ("whole_" + shape.beauty);
        const fs::path shot = root / "shot";
        std::vector<std::string> args = writeShape(shot, shape, root);
        const fs::path doc = root / "doc.psd";
        args.insert(args.begin(), {shot.string(), doc.string()});
        const CliRun whole = run(args, false);
        EXPECT_EQ(whole.status, 0) << whole.output;
        EXPECT_EQ(countLines(whole, "ERROR"), 0u) << whole.output;
        const std::vector<std::string> names = layerNames(doc);
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.ends_with("_add_layer"); }))
            << "no difference pair: the beauty was not read\n" << whole.output;

        for (const Fault& fault : kFaults)
        {
            SCOPED_TRACE(fault.name);
            if (fault.unprivileged && !permissionsHold())
                continue;
            const fs::path caseRoot = dir() / fmt::format("{}_{}", fault.name, shape.beauty);
            const fs::path caseShot = caseRoot / "shot";
            std::vector<std::string> caseArgs = writeShape(caseShot, shape, caseRoot);
            const fs::path caseDoc = caseRoot / "doc.psd";
            writeBytes(caseDoc, "earlier document");
            caseArgs.insert(caseArgs.begin(), {caseShot.string(), caseDoc.string()});
            fault.apply(caseShot / shape.beauty);
            const CliRun ended = run(caseArgs, fault.unprivileged);
            EXPECT_EQ(ended.status, 1) << ended.output;
            EXPECT_TRUE(ended.hasLine(fmt::format("Unable to read the beauty of the stack from '{}' {}",
                                                  (caseShot / shape.beauty).string(), fault.reason)))
                << ended.output;
            EXPECT_EQ(bytesOf(caseDoc), "earlier document");
        }
    }
}

// A deep file beside the render is left out with one Warning, whatever its channels; a pass that
// cannot be opened or read beside a beauty that reads is left out with a Warning, as any pass.
TEST_F(Beauty, DeepFilesAndUnreadablePassesBesideTheBeautyAreLeftOut)
{
    struct Extra
    {
        std::string name;
        std::string pass; // the file's pass piece
        std::function<void(const fs::path& file)> write;
        std::string warning; // followed by the file's path unless it names it
    };
    const std::vector<Extra> extras = {
        {"deep", "deep", [](const fs::path& file) { Fixtures::writeDeep(file, CliTest::kWidth, CliTest::kHeight); },
         "it holds deep data: deep data is not read"},
        // Bare R, G, B, A and a Z: the bare colour channels that make a beauty.
        {"cut AO", "AO",
         [](const fs::path& file) {
             Fixtures::Image image(CliTest::kWidth, CliTest::kHeight);
             image.addPass("", Fixtures::Layout::RGBA, Fixtures::Sample::Half, 9);
             image.addPass("", Fixtures::Layout::Z, Fixtures::Sample::Float, 4);
             Fixtures::writeImage(file, image);
             Fixtures::truncateFile(file, fs::file_size(file) * 2 / 3);
         },
         "Unable to parse AOV"},
        {"empty AO", "AO", [](const fs::path& file) { writeBytes(file, ""); }, "it cannot be opened: "},
    };
    for (const Shape& shape : kShapes)
        for (const Extra& extra : extras)
        {
            SCOPED_TRACE(shape.beauty + " + " + extra.name);
            const fs::path root = dir() / fmt::format("{}_{}", extra.name, shape.beauty);
            const fs::path shot = root / "shot";
            std::vector<std::string> args = writeShape(shot, shape, root);
            // Named as the shape names its passes.
            const fs::path file = shot / fmt::format("shot.{}{}.exr", extra.pass, shape.matchFunction.empty() ? "" : ".0001");
            extra.write(file);
            const fs::path doc = root / "doc.psd";
            args.insert(args.begin(), {shot.string(), doc.string()});
            const CliRun written = run(args, false);
            EXPECT_EQ(written.status, 0) << written.output;
            EXPECT_EQ(countLines(written, "ERROR"), 0u) << written.output;
            EXPECT_TRUE(written.hasLine(extra.warning)) << written.output;
            EXPECT_TRUE(written.hasLine(file.string())) << written.output;
            if (extra.name == "deep")
                EXPECT_EQ(countLines(written, "deep data"), 1u) << written.output;
            ASSERT_TRUE(fs::exists(doc));
            const std::vector<std::string> names = layerNames(doc);
            EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.ends_with("_add_layer"); }))
                << written.output;
        }
}

// In a folders batch (each document on its own and combined) and in a files batch, an item whose
// beauty cannot be read fails and is named; the others are written, a deep file left out.
TEST_F(Beauty, UnreadableBeautyFailsItsBatchItem)
{
    const Shape& sample = kShapes[2]; // shot.Beauty.exr
    const fs::path root = dir() / "shots";
    writeShape(root / "a", sample, dir());
    writeShape(root / "b", sample, dir());
    writeBytes(root / "b" / "shot.Beauty.exr", "");
    writeShape(root / "c", kShapes[0], dir());
    Fixtures::writeDeep(root / "c" / "shot.deep.exr", CliTest::kWidth, CliTest::kHeight);
    writeShape(root / "d", kShapes[1], dir());
    fs::permissions(root / "d" / "shot010.exr", fs::perms::none);
    const bool locked = permissionsHold();

    nlohmann::ordered_json prefs;
    std::ifstream(getExecutableDirectory() / "Preferences" / "Settings.json") >> prefs;
    prefs["Settings"]["CombineBatchFiles"] = true;
    const fs::path combine = dir() / "Combine.json";
    std::ofstream(combine) << prefs.dump(4);

    for (const bool combined : {false, true})
    {
        SCOPED_TRACE(combined ? "combined" : "separate");
        std::vector<std::string> args = {root.string(), "-b"};
        if (combined)
            args.insert(args.end(), {"-c", combine.string()});
        const CliRun batch = run(args, true);
        EXPECT_EQ(batch.status, 1) << batch.output;
        ASSERT_FALSE(batch.lines().empty());
        const std::string failed =
            locked ? fmt::format("2 of 4 items failed: '{}', '{}'", (root / "b").string(), (root / "d").string())
                   : fmt::format("1 of 4 items failed: '{}'", (root / "b").string());
        EXPECT_NE(batch.lines().back().find(failed), std::string::npos) << batch.output;
        EXPECT_TRUE(batch.hasLine(fmt::format("Unable to read the beauty of the stack from '{}' (it cannot be opened: ",
                                              (root / "b" / "shot.Beauty.exr").string())))
            << batch.output;
        if (locked)
            EXPECT_TRUE(batch.hasLine(fmt::format("Unable to read the beauty of the stack from '{}' (it cannot be "
                                                  "opened: Permission denied)",
                                                  (root / "d" / "shot010.exr").string())))
                << batch.output;
        EXPECT_TRUE(batch.hasLine("deep data is not read")) << batch.output;
        EXPECT_FALSE(fs::exists(root / "b" / "b.psb"));
        if (combined)
        {
            const std::vector<std::string> names = layerNames(root / "shots.psb");
            EXPECT_TRUE(std::find(names.begin(), names.end(), "a") != names.end());
            EXPECT_TRUE(std::find(names.begin(), names.end(), "c") != names.end());
            EXPECT_TRUE(std::find(names.begin(), names.end(), "b") == names.end());
        }
        else
        {
            EXPECT_TRUE(fs::exists(root / "a" / "a.psb"));
            EXPECT_TRUE(fs::exists(root / "c" / "c.psb"));
        }
    }

    // A files batch: every file is an item; the beauty that cannot be opened fails its own.
    const fs::path files = dir() / "files";
    writeShape(files, kShapes[2], dir());
    writeBytes(files / "shot.Beauty.exr", "");
    const CliRun filesRun = run({files.string(), "--batch-files"}, false);
    EXPECT_EQ(filesRun.status, 1) << filesRun.output;
    EXPECT_TRUE(filesRun.hasLine(fmt::format("Unable to read the beauty of the stack from '{}' (it cannot be opened: ",
                                             (files / "shot.Beauty.exr").string())))
        << filesRun.output;
    EXPECT_NE(filesRun.lines().back().find(fmt::format("'{}'", (files / "shot.Beauty.exr").string())), std::string::npos)
        << filesRun.output;
    EXPECT_FALSE(fs::exists(files / "shot.Beauty.psb"));
    EXPECT_TRUE(fs::exists(files / "shot.Diffuse.psb"));
}

// Under a low limit of open files (ulimit -n 6 to 8), run after run: a run either writes every
// layer with no Error, or ends with status 1, an Error, and the earlier document kept. A file is
// never left out as unopenable, in a stack or a folders batch, and no batch item is counted done
// with passes missing.
TEST_F(Beauty, DescriptorShortageIsNeverADamagedFile)
{
    // A sanitizer's runtime opens files of its own to symbolize, to match its suppressions and to
    // write its report: under a limit of six it can do none of them.
    if (PelloraTest::kSanitized)
        GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own under ulimit -n";
    // The sample's shape and size: files large enough that their reads overlap.
    const Shape sample = {"shot.Beauty.exr",
                          {"shot.Diffuse.exr", "shot.GI.exr", "shot.Reflect.exr", "shot.Refract.exr", "shot.Specular.exr"},
                          {}};
    const fs::path shot = dir() / "stack" / "shot";
    writeShape(shot, sample, dir(), 256);
    const fs::path reference = dir() / "stack" / "reference.psd";
    ASSERT_EQ(run({shot.string(), reference.string()}, false).status, 0);

    const fs::path root = dir() / "batch";
    const std::vector<std::string> items = {"a", "b", "c"};
    for (const std::string& item : items)
        writeShape(root / item, sample, dir(), 256);
    auto itemDoc = [&](const std::string& item) { return root / item / (item + ".psb"); };
    ASSERT_EQ(run({root.string(), "-b"}, false).status, 0);
    std::map<std::string, std::string> wholeItems;
    for (const std::string& item : items)
        wholeItems[item] = bytesOf(itemDoc(item));
    const std::string wholeStack = bytesOf(reference);

    // Never a file left out as unopenable, whatever the run's end.
    auto neverSkipped = [](const CliRun& run) {
        EXPECT_FALSE(run.hasLine("cannot be opened")) << run.output;
        EXPECT_FALSE(run.hasLine("is not an OpenEXR file")) << run.output;
        EXPECT_FALSE(run.hasLine("Skipping file")) << run.output;
    };
    int written = 0;
    int ended = 0;
    int readAgain = 0;
    for (int round = 0; round < 3; ++round)
        for (const uint64_t limit : {6, 7, 8})
        {
            SCOPED_TRACE(fmt::format("ulimit -n {}, round {}", limit, round));
            const fs::path doc = dir() / "stack" / "doc.psd";
            writeBytes(doc, "earlier document");
            const CliRun stack = run({shot.string(), doc.string()}, false, limit);
            ASSERT_TRUE(stack.status == 0 || stack.status == 1) << stack.output;
            neverSkipped(stack);
            readAgain += stack.hasLine("File descriptors ran short") ? 1 : 0;
            if (stack.status == 0)
            {
                ++written;
                EXPECT_FALSE(stack.hasLine("ERROR")) << stack.output;
                // Byte for byte the document of a run without the limit: every layer is there.
                EXPECT_TRUE(bytesOf(doc) == wholeStack) << "a document with layers missing\n" << stack.output;
            }
            else
            {
                ++ended;
                EXPECT_TRUE(stack.hasLine("ERROR")) << stack.output;
                EXPECT_EQ(bytesOf(doc), "earlier document") << stack.output;
            }

            for (const std::string& item : items)
                fs::remove(itemDoc(item));
            const CliRun batch = run({root.string(), "-b"}, false, limit);
            ASSERT_TRUE(batch.status == 0 || batch.status == 1) << batch.output;
            neverSkipped(batch);
            for (const std::string& item : items)
            {
                if (fs::exists(itemDoc(item)))
                    EXPECT_TRUE(bytesOf(itemDoc(item)) == wholeItems[item])
                        << item << " counted done with passes missing\n" << batch.output;
                else
                    EXPECT_TRUE(batch.status == 1 && batch.lines().back().find("'" + (root / item).string() + "'") != std::string::npos)
                        << item << " neither written nor named as failed\n" << batch.output;
            }
        }
    // Which of the two happened is the machine's; the test holds either way.
    std::cout << "of 9 stack runs " << written << " written, " << ended << " ended; " << readAgain
              << " read a file again for want of a descriptor\n";
}
} // namespace
