// What the beauty is and what ends a stack for it, on render folders named the ways renderers
// name them: the file named as the beauty decides, whatever other files' channels look like; a
// beauty that cannot be opened or read ends its stack (status 1, one Error, the document at the
// path kept) in a stack and in each batch kind; a file that only may be the beauty ends it only
// without one; a deep file, or a pass that cannot be read beside a beauty that reads, is left out
// with one Warning. An alpha named after its layer is its pass's alpha. A shortage of file
// descriptors never passes for a damaged file. Preferences of version 1.2.0 whose Beauty
// definition matches nothing still find the beauty, and so does a file of several passes named
// after a render layer in a stack without another.
#include "CliProcess.h"
#include "StackFixture.h"

#include "core/foundation/Utility.h"
#include "fixtures/FixtureWriter.h"
#include "fixtures/RenderStack.h"
#include "tests/support/PsdDump.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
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

constexpr const char* kFrames = "<file><delim><opt:aov><opt:delim><frame><delim><extension>";

// A beauty whose name carries a pass piece is a multi-layer file: its bare channels are its
// beauty (the factory Beauty definition names "Beauty" and "beauty"), beside its cryptomatte (as
// pellora_make_sample writes it).
const std::vector<Shape> kShapes = {
    {"shot.exr", {"shot.Diffuse.exr", "shot.Reflect.exr"}, {}},
    {"shot010.exr", {"shot010.Diffuse.exr", "shot010.Reflect.exr"}, {}},
    {"shot.Beauty.exr", {"shot.Diffuse.exr", "shot.Reflect.exr"}, {}},
    {"shot.0001.exr", {"shot.Diffuse.0001.exr", "shot.Reflect.0001.exr"}, kFrames},
    {"shot.beauty.0001.exr", {"shot.Diffuse.0001.exr", "shot.Reflect.0001.exr"}, kFrames},
    {"beauty.0001.exr", {"beauty.Diffuse.0001.exr", "beauty.Reflect.0001.exr"}, kFrames},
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

// How many of a document's layer paths (CliTest::layerPaths) lie under `group` ("Render/AOV/Beauties/").
long layersUnder(const std::vector<std::string>& paths, const std::string& group)
{
    return std::count_if(paths.begin(), paths.end(), [&](const std::string& path) { return path.starts_with(group); });
}

constexpr const char* kCornellBox = "cornellBox_CryptoWildcard.0001.exr";
const std::vector<std::string> kCornellObjects = {"floor",    "ceiling", "leftWall", "rightWall",
                                                  "backWall", "tallBox", "shortBox"};

// The objects of kCornellObjects that a document holds a layer or group of.
size_t cryptomatteObjects(const fs::path& document)
{
    const std::vector<std::string> names = layerNames(document);
    return static_cast<size_t>(std::count_if(kCornellObjects.begin(), kCornellObjects.end(), [&](const std::string& object) {
        return std::find(names.begin(), names.end(), object) != names.end();
    }));
}

// Lines holding `text`, and `also` when given.
size_t countLines(const CliRun& run, const std::string& text, const std::string& also = {})
{
    const auto lines = run.lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos && line.find(also) != std::string::npos;
    }));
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

class BeautyShape : public Beauty, public testing::WithParamInterface<size_t>
{
};

// The shape's name as a test name: letters and digits.
std::string shapeName(const testing::TestParamInfo<size_t>& info)
{
    std::string name;
    for (const char c : kShapes[info.param].beauty)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// Every shape reads whole when nothing is wrong with it; its beauty made unreadable in any way
// ends the stack with an Error naming the file and the reason, and the earlier document stays.
// The Error is the one line said of the file's failure.
TEST_P(BeautyShape, UnreadableBeautyEndsTheStackWhateverItsName)
{
    const Shape& shape = kShapes[GetParam()];
    {
        const fs::path root = dir() / "whole";
        const fs::path shot = root / "shot";
        std::vector<std::string> args = writeShape(shot, shape, root);
        const fs::path doc = root / "doc.psd";
        args.insert(args.begin(), {shot.string(), doc.string()});
        const CliRun whole = run(args, false);
        EXPECT_EQ(whole.status, 0) << whole.output;
        EXPECT_EQ(countLines(whole, "ERROR"), 0u) << whole.output;
        EXPECT_FALSE(whole.hasLine("The stack has no beauty")) << whole.output;
        const std::vector<std::string> names = layerNames(doc);
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.ends_with("_add_layer"); }))
            << "no difference pair: the beauty was not read\n" << whole.output;
    }
    for (const Fault& fault : kFaults)
    {
        SCOPED_TRACE(fault.name);
        if (fault.unprivileged && !permissionsHold())
            continue;
        const fs::path caseRoot = dir() / fault.name;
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
        EXPECT_EQ(countLines(ended, "WARNING", (caseShot / shape.beauty).string()), 0u) << ended.output;
        EXPECT_EQ(countLines(ended, "ERROR"), 1u) << ended.output;
        EXPECT_EQ(bytesOf(caseDoc), "earlier document");
    }
}

// A deep file beside the render is left out with one Warning, whatever its channels; a pass that
// cannot be opened or read beside a beauty that reads is left out with one Warning per pass, as
// any pass: a side file's bare colour channels are the pass its name gives ("AO", no definition),
// never a second beauty, and nothing says the pair is missing.
TEST_P(BeautyShape, DeepFilesAndUnreadablePassesBesideTheBeautyAreLeftOut)
{
    const Shape& shape = kShapes[GetParam()];
    struct Extra
    {
        std::string name;
        std::string pass; // the file's pass piece
        std::function<void(const fs::path& file)> write;
        std::string line; // said `times` times, each naming the file
        size_t times;
    };
    const std::vector<Extra> extras = {
        {"deep", "deep", [](const fs::path& file) { Fixtures::writeDeep(file, CliTest::kWidth, CliTest::kHeight); },
         "it holds deep data: deep data is not read", 1},
        // Bare R, G, B, A and a Z: the bare colour channels that made a beauty once.
        {"cut AO", "AO",
         [](const fs::path& file) {
             Fixtures::Image image(CliTest::kWidth, CliTest::kHeight);
             image.addPass("", Fixtures::Layout::RGBA, Fixtures::Sample::Half, 9);
             image.addPass("", Fixtures::Layout::Z, Fixtures::Sample::Float, 4);
             Fixtures::writeImage(file, image);
             Fixtures::truncateFile(file, fs::file_size(file) * 2 / 3);
         },
         "Unable to parse AOV", 2}, // its two passes
        {"empty AO", "AO", [](const fs::path& file) { writeBytes(file, ""); }, "it cannot be opened: ", 1},
    };
    for (const Extra& extra : extras)
    {
        SCOPED_TRACE(extra.name);
        const fs::path root = dir() / extra.name;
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
        EXPECT_EQ(countLines(written, extra.line), extra.times) << written.output;
        EXPECT_EQ(countLines(written, "WARNING", file.string()), extra.times) << written.output;
        EXPECT_FALSE(written.hasLine("was not loaded")) << written.output;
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

// A file named as the beauty that cannot be opened (zero bytes, a link to a file that is gone)
// ends its stack, whatever the other files hold: bare R, G, B, A beside a Z in "shot.AO.exr",
// a layer "Beauty" in another file. The Error is the one line said of it.
TEST_P(BeautyShape, TheFileNamedAsTheBeautyDecides)
{
    const Shape& shape = kShapes[GetParam()];
    const std::string frame = shape.matchFunction.empty() ? "" : ".0001";
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> faults = {
        {"zero bytes", [](const fs::path& file) { writeBytes(file, ""); }},
        {"a link to a file that is gone",
         [](const fs::path& file) {
             fs::remove(file);
             fs::create_symlink("gone.exr", file);
         }},
    };
    for (const auto& [name, apply] : faults)
    {
        SCOPED_TRACE(name);
        const fs::path root = dir() / name;
        const fs::path shot = root / "shot";
        std::vector<std::string> args = writeShape(shot, shape, root);
        Fixtures::Image ao(CliTest::kWidth, CliTest::kHeight);
        ao.addPass("", Fixtures::Layout::RGBA, Fixtures::Sample::Half, 9);
        ao.addPass("", Fixtures::Layout::Z, Fixtures::Sample::Float, 4);
        Fixtures::writeImage(shot / ("shot.AO" + frame + ".exr"), ao);
        Fixtures::Image other(CliTest::kWidth, CliTest::kHeight);
        other.addPass("Beauty", Fixtures::Layout::RGBA, Fixtures::Sample::Half, 3);
        other.addPass("Diffuse", Fixtures::Layout::RGB, Fixtures::Sample::Half, 5);
        Fixtures::writeImage(shot / ("shot.Octane" + frame + ".exr"), other);
        apply(shot / shape.beauty);
        const fs::path doc = root / "doc.psd";
        writeBytes(doc, "earlier document");
        args.insert(args.begin(), {shot.string(), doc.string()});
        const CliRun ended = run(args, false);
        EXPECT_EQ(ended.status, 1) << ended.output;
        EXPECT_TRUE(ended.hasLine(fmt::format("Unable to read the beauty of the stack from '{}' (it cannot be opened: ",
                                              (shot / shape.beauty).string())))
            << ended.output;
        EXPECT_EQ(countLines(ended, "ERROR"), 1u) << ended.output;
        EXPECT_EQ(countLines(ended, "WARNING", (shot / shape.beauty).string()), 0u) << ended.output;
        EXPECT_EQ(bytesOf(doc), "earlier document");
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, BeautyShape, testing::Range<size_t>(0, kShapes.size()), shapeName);

// A file that only may be the beauty (a pass piece no definition matches) that cannot be opened is
// left out with one Warning beside a beauty that reads, and ends the stack without one, its Error
// saying that it may be the beauty.
TEST_F(Beauty, AFileThatMayBeTheBeautyEndsTheStackOnlyWithoutOne)
{
    for (const bool withBeauty : {true, false})
    {
        SCOPED_TRACE(withBeauty ? "beside the beauty" : "without a beauty");
        const fs::path root = dir() / (withBeauty ? "beside" : "without");
        const fs::path shot = root / "shot";
        writeShape(shot, kShapes[0], root);
        if (!withBeauty)
            fs::remove(shot / "shot.exr");
        const fs::path maybe = shot / "shot.Foo.exr";
        writeBytes(maybe, "");
        const fs::path doc = root / "doc.psd";
        writeBytes(doc, "earlier document");
        const CliRun ran = run({shot.string(), doc.string()}, false);
        if (withBeauty)
        {
            EXPECT_EQ(ran.status, 0) << ran.output;
            EXPECT_EQ(countLines(ran, "ERROR"), 0u) << ran.output;
            EXPECT_EQ(countLines(ran, "WARNING", fmt::format("Skipping file '{}', it cannot be opened: ", maybe.string())), 1u)
                << ran.output;
            const std::vector<std::string> names = layerNames(doc);
            EXPECT_TRUE(std::find(names.begin(), names.end(), "shot_add_layer") != names.end()) << ran.output;
        }
        else
        {
            EXPECT_EQ(ran.status, 1) << ran.output;
            EXPECT_TRUE(ran.hasLine(fmt::format("Unable to read '{}', which may be the beauty of the stack (it cannot "
                                                "be opened: ",
                                                maybe.string())))
                << ran.output;
            EXPECT_FALSE(ran.hasLine("Unable to read the beauty of the stack")) << ran.output;
            EXPECT_EQ(countLines(ran, "ERROR"), 1u) << ran.output;
            EXPECT_EQ(countLines(ran, "WARNING", maybe.string()), 0u) << ran.output;
            EXPECT_EQ(bytesOf(doc), "earlier document");
        }
    }
}

// A beauty that is a link to a file that is gone fails its item in both batch kinds: the batch
// never counts it done.
TEST_F(Beauty, ABeautyLinkToAFileThatIsGoneFailsItsBatchItem)
{
    const fs::path root = dir() / "shots";
    writeShape(root / "a", kShapes[0], dir());
    writeShape(root / "b", kShapes[0], dir());
    fs::remove(root / "b" / "shot.exr");
    fs::create_symlink("gone.exr", root / "b" / "shot.exr");
    const CliRun folders = run({root.string(), "-b"}, false);
    EXPECT_EQ(folders.status, 1) << folders.output;
    ASSERT_FALSE(folders.lines().empty());
    EXPECT_NE(folders.lines().back().find(fmt::format("1 of 2 items failed: '{}'", (root / "b").string())),
              std::string::npos)
        << folders.output;
    EXPECT_TRUE(fs::exists(root / "a" / "a.psb"));
    EXPECT_FALSE(fs::exists(root / "b" / "b.psb"));

    const CliRun files = run({(root / "b").string(), "--batch-files"}, false);
    EXPECT_EQ(files.status, 1) << files.output;
    ASSERT_FALSE(files.lines().empty());
    EXPECT_NE(files.lines().back().find(fmt::format("'{}'", (root / "b" / "shot.exr").string())), std::string::npos)
        << files.output;
    EXPECT_TRUE(files.hasLine(fmt::format("Unable to read the beauty of the stack from '{}' (it cannot be opened: it "
                                          "is a symbolic link to 'gone.exr', which leads to no file)",
                                          (root / "b" / "shot.exr").string())))
        << files.output;
}

// With the factory preferences a beauty of one pass named "Beauty" or "beauty" is the beauty: it
// gets its pair, also when its cryptomatte is left out for a channel that is missing.
TEST_F(Beauty, ABeautyNamedBeautyIsTheBeauty)
{
    struct Case
    {
        std::string name;
        std::string beauty;
        bool cryptomatteWithoutOneChannel;
    };
    const std::vector<Case> cases = {
        {"one pass", "shot010.Beauty.exr", false},
        {"lower case", "shot010.beauty.exr", false},
        {"cryptomatte left out", "shot010.Beauty.exr", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path shot = dir() / c.name / "shot010";
        Fixtures::RenderStack stack = Fixtures::shotStack("shot010", {"Diffuse", "Reflect"});
        stack.width = CliTest::kWidth;
        stack.height = CliTest::kHeight;
        stack.beautyFile = c.beauty;
        Fixtures::writeStack(shot, stack);
        if (c.cryptomatteWithoutOneChannel)
        {
            Fixtures::Image beauty(CliTest::kWidth, CliTest::kHeight);
            beauty.addPass("", Fixtures::Layout::RGBA, Fixtures::Sample::Half, 1);
            Fixtures::CryptomatteLayer crypto;
            crypto.objects = {"chair", "table"};
            Fixtures::addCryptomatte(beauty, crypto);
            std::erase_if(beauty.channels, [](const Fixtures::Channel& channel) { return channel.name == "CryptoObject00.a"; });
            Fixtures::writeImage(shot / c.beauty, beauty);
        }
        const fs::path doc = dir() / c.name / "doc.psd";
        const CliRun ran = run({shot.string(), doc.string()}, false);
        EXPECT_EQ(ran.status, 0) << ran.output;
        EXPECT_FALSE(ran.hasLine("The stack has no beauty")) << ran.output;
        EXPECT_EQ(countLines(ran, "ERROR"), 0u) << ran.output;
        const std::vector<std::string> names = layerNames(doc);
        EXPECT_TRUE(std::find(names.begin(), names.end(), "shot010_add_layer") != names.end()) << ran.output;
        EXPECT_TRUE(std::find(names.begin(), names.end(), "Beauties") != names.end()) << ran.output;
    }
}

using Json = nlohmann::ordered_json;

// The factory preferences laid beside the program.
Json factoryJson()
{
    Json prefs;
    std::ifstream(getExecutableDirectory() / "Preferences" / "Settings.json") >> prefs;
    return prefs;
}

// The factory preferences as a file of version 1.2.0 keeps them, its Beauty definition matching
// `beautyMatch`.
Json keptPreferences(const std::vector<std::string>& beautyMatch)
{
    Json prefs = factoryJson();
    prefs["Version"] = "1.2.0";
    prefs["AOVs"]["Beauty"]["Match"] = beautyMatch;
    return prefs;
}

Json aovDefinition(const std::string& type, const std::vector<std::string>& match)
{
    return Json{{"Type", type}, {"Blend", "BlNormal"}, {"ColorManage", true}, {"Match", match}};
}

// A definition of the user's before or after "Beauty", and a group of its own (shown or hidden)
// holding its leaf in the template.
Json withDefinition(Json prefs, const std::string& name, const Json& added, bool before,
                    std::optional<std::pair<std::string, bool>> group)
{
    Json aovs = Json::object();
    for (auto& [key, value] : prefs["AOVs"].items())
    {
        if (key == "Beauty" && before)
            aovs[name] = added;
        aovs[key] = value;
        if (key == "Beauty" && !before)
            aovs[name] = added;
    }
    prefs["AOVs"] = aovs;
    if (group)
    {
        const Json leaf = {{"Visible", true},
                           {"BlendMode", "BlNormal"},
                           {"AOVName", name},
                           {"AOVType", added["Type"].get<std::string>()},
                           {"Children", nullptr}};
        prefs["Layers"]["Render"]["Children"][group->first] =
            Json{{"Visible", group->second}, {"BlendMode", "BlNormal"}, {"Children", Json{{name, leaf}}}};
    }
    return prefs;
}

// Today's factory preferences with another match function when one is given; with `older`, of
// version 1.2.0 with a Beauty definition matching nothing.
std::string factoryPreferences(const std::string& matchFunction, bool older)
{
    Json prefs = older ? keptPreferences({}) : factoryJson();
    if (!matchFunction.empty())
        prefs["Settings"]["MatchFunction"] = matchFunction;
    return prefs.dump(4);
}

// Preferences of version 1.2.0 whose Beauty definition matches nothing, named with -c or lying
// beside the program, open render folders on their beauty with the difference pair: the pass
// named "Beauty" or "beauty" that none of their entries takes is the beauty, the document is the
// one today's factory preferences make, and one Info line says how the file is read.
TEST_F(Beauty, PreferencesOf120MatchingNoBeautyNameOpenTheBeauty)
{
    struct Case
    {
        std::string name;
        std::function<void(const fs::path& shot)> write;
        std::string matchFunction; // empty: the factory's
    };
    auto stackOf = [](const std::string& beauty, const std::vector<std::string>& lights) {
        return [=](const fs::path& shot) {
            Fixtures::RenderStack stack = Fixtures::shotStack("shot", {});
            stack.width = CliTest::kWidth;
            stack.height = CliTest::kHeight;
            stack.beautyFile = beauty;
            stack.lights = lights;
            Fixtures::writeStack(shot, stack);
        };
    };
    const std::vector<Case> cases = {
        // scripts/sample.sh's folder: the beauty's bare channels and a cryptomatte in one file.
        {"sample",
         [](const fs::path& shot) {
             const std::string make =
                 fmt::format("'{}' '{}' --width 32 --height 18 >/dev/null", PELLORA_MAKE_SAMPLE_PATH, shot.string());
             ASSERT_EQ(std::system(make.c_str()), 0) << make;
         },
         {}},
        {"one pass", stackOf("shot010.Beauty.exr", {"shot010.Diffuse.exr", "shot010.Reflect.exr"}), {}},
        {"frame numbered", stackOf("shot.beauty.0001.exr", {"shot.Diffuse.0001.exr", "shot.Reflect.0001.exr"}),
         kFrames},
        {"no pass piece", stackOf("shot.exr", {"shot.Diffuse.exr", "shot.Reflect.exr"}), {}},
    };
    const fs::path program = copyOfCli(dir() / "bin");
    const fs::path beside = dir() / "bin" / "Preferences" / "Settings.json";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path root = dir() / c.name;
        const fs::path shot = root / "shot";
        c.write(shot);

        // Today's factory preferences, with the case's match function.
        std::vector<std::string> factoryArgs = {shot.string(), (root / "factory.psd").string()};
        if (!c.matchFunction.empty())
        {
            std::ofstream(root / "current.json") << factoryPreferences(c.matchFunction, false);
            factoryArgs.insert(factoryArgs.end(), {"-c", (root / "current.json").string()});
        }
        const CliRun factory = run(factoryArgs, false);
        ASSERT_EQ(factory.status, 0) << factory.output;

        std::ofstream(root / "old.json") << factoryPreferences(c.matchFunction, true);
        for (const bool besideTheProgram : {false, true})
        {
            SCOPED_TRACE(besideTheProgram ? "beside the program" : "-c");
            const fs::path doc = root / (besideTheProgram ? "beside.psd" : "config.psd");
            fs::path settings = root / "old.json";
            CliRun old;
            if (besideTheProgram)
            {
                std::ofstream(beside, std::ios::trunc) << factoryPreferences(c.matchFunction, true);
                settings = beside;
                old = runCliCopy(program, {shot.string(), doc.string()}, dir());
            }
            else
                old = run({shot.string(), doc.string(), "-c", settings.string()}, false);
            EXPECT_EQ(old.status, 0) << old.output;
            EXPECT_EQ(countLines(old, "ERROR"), 0u) << old.output;
            EXPECT_FALSE(old.hasLine("The stack has no beauty")) << old.output;
            EXPECT_FALSE(old.hasLine("assigning 'None'")) << old.output;
            // The Warnings are today's factory preferences' (shot.exr is the beauty by its name alone).
            EXPECT_EQ(countLines(old, "WARNING"), countLines(factory, "WARNING")) << old.output;
            EXPECT_EQ(countLines(old, "Preferences file '" + settings.string() +
                                          "' of version 1.2.0: a pass named 'Beauty' or 'beauty' that none of its "
                                          "Match entries takes is the beauty (AOV definition 'Beauty') where no other "
                                          "pass of its stack is",
                                 "INFO"),
                      1u)
                << old.output;

            ASSERT_TRUE(fs::exists(doc)) << old.output;
            const std::vector<std::string> paths = CliTest::layerPaths(doc);
            const auto in = [&](const std::string& group) { return layersUnder(paths, group); };
            const std::string listed = fmt::format("{}", fmt::join(paths, "\n"));
            EXPECT_EQ(in("Render/AOV/Beauties/"), 1) << listed;
            EXPECT_EQ(in("Render/AOV/Extra/"), 0) << listed;
            EXPECT_EQ(in("Render/Difference/"), 2) << listed; // the add and subtract layers
            EXPECT_TRUE(bytesOf(doc) == bytesOf(root / "factory.psd")) << "not today's factory document";
        }
    }
}

// Preferences of version 1.2.0, as studios edit them, open what their release opened, with -c and
// beside the program: what their entries give to a definition (a plate taking "beauty") or leave
// in Extra (a denoiser's passes beside an "RGBA" beauty) stays there, and a beauty definition of
// the user's listed before the factory one keeps to its own entries. The document is the one the
// same file makes at 1.3.0, where nothing is read by name. Where their entries find no beauty at
// all (a Beauty definition matching nothing), the sample's pass named "Beauty" is it, with the
// pair: the document today's factory preferences make.
TEST_F(Beauty, KeptPreferencesOpenWhatTheirReleaseOpened)
{
    const auto kept = keptPreferences;
    const std::vector<std::string> lights = {"shot.Diffuse.exr", "shot.Reflect.exr", "shot.Specular.exr",
                                             "shot.GI.exr", "shot.Refract.exr"};
    const auto rgbaStack = [&](std::vector<std::pair<std::string, Fixtures::Layout>> others) {
        return [=](const fs::path& shot) {
            Fixtures::RenderStack stack = Fixtures::shotStack("shot", {});
            stack.width = CliTest::kWidth;
            stack.height = CliTest::kHeight;
            stack.beautyFile = "shot.RGBA.exr";
            stack.beautyDarkWhereClear = true;
            stack.lights = lights;
            Fixtures::writeStack(shot, stack);
            int seed = 40;
            for (const auto& [name, layout] : others)
                Fixtures::writePass(shot, name, CliTest::kWidth, CliTest::kHeight, layout, Fixtures::Sample::Half, "",
                                    seed += 4);
        };
    };
    const auto sample = [](const fs::path& shot) {
        const std::string make =
            fmt::format("'{}' '{}' --width 32 --height 18 >/dev/null", PELLORA_MAKE_SAMPLE_PATH, shot.string());
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
    };
    struct Case
    {
        std::string name;
        Json prefs;
        std::function<void(const fs::path&)> write;
        std::string beauty; // the one layer of Beauties
        std::map<std::string, int> groups; // layers under these paths
        bool sameAsFactory; // else: as the same file at 1.3.0
    };
    const Json plate = aovDefinition("LrRGBUtil", {"beauty"});
    const Json secondBeauty = aovDefinition("LrBeauty", {"Main"});
    const std::vector<Case> cases = {
        {"a plate definition of its own", withDefinition(kept({"RGBA"}), "Plate", plate, false, {{"Plate", false}}),
         rgbaStack({{"shot.beauty.exr", Fixtures::Layout::RGB}}), "shot.RGBA.exr",
         {{"Render/Plate/", 1}, {"Render/AOV/Extra/", 0}, {"Render/Difference/", 2}}, false},
        {"a denoiser's passes", kept({"RGBA", "Main"}),
         rgbaStack({{"shot.beauty_variance.exr", Fixtures::Layout::RGB},
                    {"shot.Beauty_noisy.exr", Fixtures::Layout::RGBA}}),
         "shot.RGBA.exr", {{"Render/AOV/Extra/", 2}, {"Render/Difference/", 2}}, false},
        {"a second beauty listed first", withDefinition(kept({"Beauty", "beauty"}), "Beauty2", secondBeauty, true, {}),
         sample, "shot010.Beauty.exr", {{"Render/Difference/", 2}}, false},
        {"a second beauty listed first, with its leaf",
         withDefinition(kept({"Beauty", "beauty"}), "Beauty2", secondBeauty, true, {{"Main", true}}), sample,
         "shot010.Beauty.exr", {{"Render/Main/", 0}, {"Render/Difference/", 2}}, false},
        {"1.2.0, the Beauty definition matching nothing", kept({}), sample, "shot010.Beauty.exr",
         {{"Render/AOV/Extra/", 0}, {"Render/Difference/", 2}}, true},
        {"a file of that release matching RGBA", kept({"RGBA"}), sample, "shot010.Beauty.exr",
         {{"Render/AOV/Extra/", 0}, {"Render/Difference/", 2}}, true},
    };
    const fs::path program = copyOfCli(dir() / "bin");
    const fs::path beside = dir() / "bin" / "Preferences" / "Settings.json";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path root = dir() / fmt::format("case{}", &c - cases.data());
        const fs::path shot = root / "shot";
        c.write(shot);

        // The reference: today's factory preferences, or the same file at 1.3.0.
        std::vector<std::string> referenceArgs = {shot.string(), (root / "reference.psd").string()};
        if (!c.sameAsFactory)
        {
            Json current = c.prefs;
            current["Version"] = "1.3.0";
            std::ofstream(root / "current.json") << current.dump(4);
            referenceArgs.insert(referenceArgs.end(), {"-c", (root / "current.json").string()});
        }
        const CliRun reference = run(referenceArgs, false);
        ASSERT_EQ(reference.status, 0) << reference.output;

        std::ofstream(root / "kept.json") << c.prefs.dump(4);
        for (const bool besideTheProgram : {false, true})
        {
            SCOPED_TRACE(besideTheProgram ? "beside the program" : "-c");
            const fs::path doc = root / (besideTheProgram ? "beside.psd" : "config.psd");
            CliRun ran;
            if (besideTheProgram)
            {
                std::ofstream(beside, std::ios::trunc) << c.prefs.dump(4);
                ran = runCliCopy(program, {shot.string(), doc.string()}, dir());
            }
            else
                ran = run({shot.string(), doc.string(), "-c", (root / "kept.json").string()}, false);
            EXPECT_EQ(ran.status, 0) << ran.output;
            EXPECT_EQ(countLines(ran, "ERROR"), 0u) << ran.output;
            EXPECT_FALSE(ran.hasLine("The stack has no beauty")) << ran.output;
            EXPECT_EQ(countLines(ran, "[Preferences]", "INFO"), 1u) << ran.output;

            ASSERT_TRUE(fs::exists(doc)) << ran.output;
            const std::vector<std::string> paths = CliTest::layerPaths(doc);
            const auto in = [&](const std::string& group) { return layersUnder(paths, group); };
            const std::string listed = fmt::format("{}", fmt::join(paths, "\n"));
            EXPECT_EQ(in("Render/AOV/Beauties/"), 1) << listed;
            EXPECT_EQ(in("Render/AOV/Beauties/" + c.beauty), 1) << listed;
            for (const auto& [group, count] : c.groups)
                EXPECT_EQ(in(group), count) << group << "\n" << listed;
            EXPECT_TRUE(bytesOf(doc) == bytesOf(root / "reference.psd")) << "not the reference document";
        }
    }
}

// A file of several passes named after a render layer, a node or an AOV set ("shot.Main.exr")
// holds the beauty in its bare channels where nothing else in the stack may be it: under today's
// factory preferences and the factory files kept from 1.2.0 (Beauty matching "Beauty" and
// "beauty", or nothing), alone, as the sample's beauty file, where a plate definition takes
// "beauty" and so the sample's "Beauty" by closeness, and where a beauty definition of the user's
// is listed first (the factory one takes it). A file holding the render beside its light layers
// and a cryptomatte, named after that cryptomatte, is no cryptomatte for its name: it is the
// beauty, its objects decoded. Its document has the beauty and the pair and says why in one
// Warning. Beside a beauty named so it stays a light file: a zero-byte "shot.exr" still ends the
// stack, a readable one is the beauty.
TEST_F(Beauty, AFileOfSeveralPassesIsTheBeautyWhereTheStackHasNone)
{
    const Json factory = factoryJson();
    const Json olderFactory = keptPreferences({});
    const Json withPlate = withDefinition(olderFactory, "Plate", aovDefinition("LrRGBUtil", {"beauty"}), false,
                                          {{"Plate", false}});
    const std::vector<std::pair<std::string, Json>> factories = {
        {"today's factory file", factory}, {"1.2.0 matching Beauty", keptPreferences({"Beauty", "beauty"})},
        {"1.2.0 matching nothing", olderFactory}};

    // Bare R G B A (opaque) beside diffuse, specular and reflect layers.
    const auto multiLayer = [](const std::string& name) {
        return [=](const fs::path& shot) {
            fs::create_directories(shot);
            Fixtures::Image image(CliTest::kWidth, CliTest::kHeight);
            image.pattern = Fixtures::Pattern::Render;
            image.addPass("", Fixtures::Layout::RGBA, Fixtures::Sample::Half, 1);
            for (const std::string pass : {"diffuse", "specular", "reflect"})
                image.addPass(pass, Fixtures::Layout::RGB, Fixtures::Sample::Half, 10 + 4 * static_cast<int>(pass.size()));
            Fixtures::writeImage(shot / name, image);
        };
    };
    // "shot.AO.exr" holding R G B A Z beside a beauty "shot.exr", of zero bytes or a render's.
    const auto besideABeauty = [](bool readable) {
        return [=](const fs::path& shot) {
            fs::create_directories(shot);
            Fixtures::Image image(CliTest::kWidth, CliTest::kHeight);
            image.pattern = Fixtures::Pattern::Render;
            image.addPass("", Fixtures::Layout::RGBA, Fixtures::Sample::Half, 1);
            image.addPass("", Fixtures::Layout::Z, Fixtures::Sample::Float, 9);
            Fixtures::writeImage(shot / "shot.AO.exr", image);
            if (readable)
                Fixtures::writePass(shot, "shot.exr", CliTest::kWidth, CliTest::kHeight, Fixtures::Layout::RGBA,
                                    Fixtures::Sample::Half, "", 50);
            else
                std::ofstream(shot / "shot.exr") << "";
        };
    };
    // As the public cryptomatte sample comes: the render's bare R G B A, light and utility layers
    // and the "uCryptoWildcard" cryptomatte with its manifest, in a file named after the cryptomatte.
    const auto cryptomatteBeside = [](const fs::path& shot) {
        fs::create_directories(shot);
        Fixtures::Image image(CliTest::kWidth, CliTest::kHeight);
        image.pattern = Fixtures::Pattern::Render;
        image.addPass("", Fixtures::Layout::RGBA, Fixtures::Sample::Half, 1);
        int seed = 10;
        for (const std::string pass : {"diffuse", "specular", "reflect", "emission", "albedo", "N"})
            image.addPass(pass, Fixtures::Layout::RGB, Fixtures::Sample::Half, seed += 4);
        image.addPass("", Fixtures::Layout::Z, Fixtures::Sample::Float, seed += 4);
        Fixtures::CryptomatteLayer matte;
        matte.name = "uCryptoWildcard";
        matte.objects = kCornellObjects;
        matte.rankGroups = 2;
        Fixtures::addCryptomatte(image, matte);
        Fixtures::writeImage(shot / kCornellBox, image);
    };
    const auto sampleAs = [](const std::string& beautyName) {
        return [=](const fs::path& shot) {
            const std::string make =
                fmt::format("'{}' '{}' --width 32 --height 18 >/dev/null", PELLORA_MAKE_SAMPLE_PATH, shot.string());
            ASSERT_EQ(std::system(make.c_str()), 0) << make;
            if (beautyName != "shot010.Beauty.exr")
                fs::rename(shot / "shot010.Beauty.exr", shot / beautyName);
        };
    };
    struct Case
    {
        std::string name;
        Json prefs;
        std::function<void(const fs::path&)> write;
        std::string beauty; // the file holding the beauty; empty: the run fails
        bool taken = true;  // its bare channels, by the rule: said in its Warning (else shot.exr, with no pair)
    };
    std::vector<Case> cases;
    for (const std::string file : {"shot.Main.exr", "shot.main.exr", "shot.RGBA.exr", "shot.Combined.exr",
                                   "shot.masterLayer.exr"})
        for (const auto& [label, prefs] : factories)
            cases.push_back({file + ", " + label, prefs, multiLayer(file), file});
    for (const std::string file : {"shot010.Main.exr", "shot010.RGBA.exr"})
        cases.push_back({"the sample's beauty as " + file + ", 1.2.0 matching nothing", olderFactory, sampleAs(file),
                         file});
    cases.push_back({"the sample, a plate definition taking 'beauty'", withPlate, sampleAs("shot010.Beauty.exr"),
                     "shot010.Beauty.exr"});
    cases.push_back({"shot.Main.exr, a beauty definition of the user's listed first",
                     withDefinition(factory, "Beauty2", aovDefinition("LrBeauty", {"Beauty2"}), true, {}),
                     multiLayer("shot.Main.exr"), "shot.Main.exr"});
    cases.push_back({"the render beside light layers and a cryptomatte, named after it", factory,
                     cryptomatteBeside, kCornellBox});
    cases.push_back({"beside a readable shot.exr", factory, besideABeauty(true), "shot.exr", false});
    cases.push_back({"beside a shot.exr of zero bytes", factory, besideABeauty(false), "", false});

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path root = dir() / fmt::format("case{}", &c - cases.data());
        const fs::path shot = root / "shot";
        c.write(shot);
        std::ofstream(root / "prefs.json") << c.prefs.dump(4);
        const fs::path doc = root / "doc.psd";
        writeBytes(doc, "the user's document");
        const CliRun ran = run({shot.string(), doc.string(), "-c", (root / "prefs.json").string()}, false);
        if (c.beauty.empty())
        {
            EXPECT_EQ(ran.status, 1) << ran.output;
            EXPECT_EQ(countLines(ran, "Unable to read the beauty of the stack from '" + (shot / "shot.exr").string(),
                                 "ERROR"),
                      1u)
                << ran.output;
            EXPECT_EQ(bytesOf(doc), "the user's document");
            continue;
        }
        EXPECT_EQ(ran.status, 0) << ran.output;
        EXPECT_EQ(countLines(ran, "ERROR"), 0u) << ran.output;
        EXPECT_FALSE(ran.hasLine("The stack has no beauty")) << ran.output;
        EXPECT_EQ(countLines(ran, "No pass of the stack is the beauty by the Match entries: the bare colour channels "
                                  "of file '" + (shot / c.beauty).string() + "' are the beauty (AOV definition 'Beauty')",
                             "WARNING"),
                  c.taken ? 1u : 0u)
            << ran.output;
        EXPECT_EQ(countLines(ran, "No pass of the stack is the beauty"), c.taken ? 1u : 0u) << ran.output;
        const std::vector<std::string> paths = CliTest::layerPaths(doc);
        const auto in = [&](const std::string& group) { return layersUnder(paths, group); };
        const std::string listed = fmt::format("{}", fmt::join(paths, "\n"));
        EXPECT_EQ(in("Render/AOV/Beauties/"), 1) << listed;
        EXPECT_EQ(in("Render/AOV/Beauties/" + fs::path(c.beauty).stem().string()), 1) << listed;
        if (c.beauty == kCornellBox)
        {
            EXPECT_FALSE(ran.hasLine("no cryptomatte metadata")) << ran.output;
            EXPECT_EQ(cryptomatteObjects(doc), kCornellObjects.size()) << listed;
        }
        EXPECT_EQ(in("Render/Plate/"), 0) << listed;
        if (c.taken)
            EXPECT_EQ(in("Render/Difference/"), 2) << listed; // the add and subtract layers
        else
            EXPECT_EQ(in("Render/AOV/Extra/shot.AO"), 2) << listed; // its colour and its depth
    }
}

// Where anything else in a stack without a beauty may be the beauty, no file's bare colour is
// taken for it: a light pass written with its light groups (its name taken by closeness or by
// prefix), the beauty in a file of its own under a name no entry takes, two render layers or a
// utility layer side by side, a file that may be the beauty and cannot be read. The stack is what
// it was before such a guess: no beauty and no pair, with the Warning saying so and naming the
// files whose colour may be the beauty; or, where a file that may be it cannot be read, its Error,
// status 1 and nothing written. A file of cryptomattes and a bare preview stays as it is read.
TEST_F(Beauty, NothingIsGuessedWhereSomethingElseMayBeTheBeauty)
{
    const Json factory = factoryJson();
    const auto write = [](const fs::path& shot, const std::string& name, const std::vector<std::string>& passes,
                          const std::string& bare = "RGBA") {
        fs::create_directories(shot);
        Fixtures::Image image(CliTest::kWidth, CliTest::kHeight);
        image.pattern = Fixtures::Pattern::Render;
        if (!bare.empty())
            image.addPass("", bare == "RGB" ? Fixtures::Layout::RGB : Fixtures::Layout::RGBA, Fixtures::Sample::Half, 1);
        int seed = 10;
        for (const std::string& pass : passes)
            image.addPass(pass, Fixtures::Layout::RGB, Fixtures::Sample::Half, seed += 4);
        Fixtures::writeImage(shot / name, image);
    };
    const auto lightGroups = [&](const fs::path& shot, const std::string& name, const std::string& light) {
        write(shot, name, {light + "_key", light + "_fill"});
    };
    const auto renderLayer = [&](const fs::path& shot, const std::string& name) {
        write(shot, name, {"diffuse", "specular", "reflect"});
    };
    const auto onePass = [](const fs::path& shot, const std::string& name) {
        fs::create_directories(shot);
        Fixtures::writePass(shot, name, CliTest::kWidth, CliTest::kHeight, Fixtures::Layout::RGBA,
                            Fixtures::Sample::Half, "", 20 + static_cast<int>(name.size()));
    };
    struct Case
    {
        std::string name;
        Json prefs;
        std::function<void(const fs::path&)> write;
        std::vector<std::pair<std::string, std::string>> named; // files the Warning names, and by which name
        std::string unread; // the file that may be the beauty and cannot be read: status 1
        std::string line;   // another Warning the run gives
    };
    const std::vector<Case> cases = {
        {"a light pass with its light groups, taken by closeness",
         factory,
         [&](const fs::path& shot) {
             lightGroups(shot, "shot.diffuse.exr", "diffuse");
             onePass(shot, "shot.Specular.exr");
             onePass(shot, "shot.GI.exr");
         },
         {}},
        {"a light pass with its light groups, taken by prefix",
         factory,
         [&](const fs::path& shot) {
             lightGroups(shot, "shot.Reflections_coat.exr", "coat");
             onePass(shot, "shot.Specular.exr");
         },
         {}},
        {"the beauty in a file of its own beside light groups no entry takes",
         factory,
         [&](const fs::path& shot) {
             onePass(shot, "shot.RGBA.exr");
             lightGroups(shot, "shot.sss.exr", "sss");
             onePass(shot, "shot.Specular.exr");
         },
         {{"shot.RGBA.exr", "RGBA"}, {"shot.sss.exr", "sss"}}},
        {"the beauty in a file of its own beside a render layer",
         factory,
         [&](const fs::path& shot) {
             onePass(shot, "shot.BEAUTY.exr");
             renderLayer(shot, "shot.masterLayer.exr");
         },
         {{"shot.BEAUTY.exr", "BEAUTY"}, {"shot.masterLayer.exr", "masterLayer"}}},
        {"two render layers",
         factory,
         [&](const fs::path& shot) {
             renderLayer(shot, "shot.fgLayer.exr");
             renderLayer(shot, "shot.masterLayer.exr");
         },
         {{"shot.fgLayer.exr", "fgLayer"}, {"shot.masterLayer.exr", "masterLayer"}}},
        {"a utility layer beside a render layer",
         factory,
         [&](const fs::path& shot) {
             write(shot, "shot.AOLayer.exr", {"N"});
             renderLayer(shot, "shot.masterLayer.exr");
         },
         {{"shot.AOLayer.exr", "AOLayer"}, {"shot.masterLayer.exr", "masterLayer"}}},
        {"1.2.0: a zero-byte shot.Beauty.exr beside shot.Main.exr",
         keptPreferences({}),
         [&](const fs::path& shot) {
             renderLayer(shot, "shot.Main.exr");
             std::ofstream(shot / "shot.Beauty.exr") << "";
         },
         {},
         "shot.Beauty.exr"},
        {"1.2.0: shot.Beauty.exr a link to a file that is gone, beside shot.Main.exr",
         keptPreferences({}),
         [&](const fs::path& shot) {
             renderLayer(shot, "shot.Main.exr");
             fs::create_symlink("gone/shot.Beauty.exr", shot / "shot.Beauty.exr");
         },
         {},
         "shot.Beauty.exr"},
        {"a zero-byte shot.Main.exr beside shot.RGBA.exr",
         factory,
         [&](const fs::path& shot) {
             renderLayer(shot, "shot.RGBA.exr");
             std::ofstream(shot / "shot.Main.exr") << "";
         },
         {},
         "shot.Main.exr"},
        {"cryptomattes and a bare preview, named after them",
         factory,
         [&](const fs::path& shot) {
             fs::create_directories(shot);
             Fixtures::Image image(CliTest::kWidth, CliTest::kHeight);
             image.addPass("", Fixtures::Layout::RGB, Fixtures::Sample::Half, 1);
             Fixtures::CryptomatteLayer matte;
             matte.objects = {"a", "b", "c"};
             matte.preview = false;
             Fixtures::addCryptomatte(image, matte);
             Fixtures::writeImage(shot / "shot.CryptoObject.exr", image);
             onePass(shot, "shot.Diffuse.exr");
             onePass(shot, "shot.Specular.exr");
         },
         {},
         "",
         "holds cryptomatte channels ('BaseAOV') but no cryptomatte metadata for them"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path root = dir() / fmt::format("case{}", &c - cases.data());
        const fs::path shot = root / "shot";
        c.write(shot);
        std::ofstream(root / "prefs.json") << c.prefs.dump(4);
        const fs::path doc = root / "doc.psd";
        writeBytes(doc, "the user's document");
        const CliRun ran = run({shot.string(), doc.string(), "-c", (root / "prefs.json").string()}, false);
        EXPECT_EQ(countLines(ran, "No pass of the stack is the beauty"), 0u) << ran.output;
        if (!c.unread.empty())
        {
            EXPECT_EQ(ran.status, 1) << ran.output;
            EXPECT_EQ(countLines(ran, "ERROR"), 1u) << ran.output;
            EXPECT_EQ(countLines(ran, "Unable to read '" + (shot / c.unread).string() +
                                          "', which may be the beauty of the stack",
                                 "ERROR"),
                      1u)
                << ran.output;
            EXPECT_EQ(bytesOf(doc), "the user's document");
            continue;
        }
        EXPECT_EQ(ran.status, 0) << ran.output;
        EXPECT_EQ(countLines(ran, "ERROR"), 0u) << ran.output;
        if (!c.line.empty())
            EXPECT_EQ(countLines(ran, c.line, "WARNING"), 1u) << ran.output;
        const std::vector<std::string> noBeauty = [&] {
            std::vector<std::string> lines;
            for (const std::string& line : ran.lines())
                if (line.find("The stack has no beauty") != std::string::npos)
                    lines.push_back(line);
            return lines;
        }();
        ASSERT_EQ(noBeauty.size(), 1u) << ran.output;
        for (const auto& [file, name] : c.named)
            EXPECT_NE(noBeauty.front().find(fmt::format("'{}' (by the name '{}')", (shot / file).string(), name)),
                      std::string::npos)
                << noBeauty.front();
        EXPECT_EQ(noBeauty.front().find("may be the beauty") != std::string::npos, !c.named.empty())
            << noBeauty.front();

        const std::vector<std::string> paths = CliTest::layerPaths(doc);
        const std::string listed = fmt::format("{}", fmt::join(paths, "\n"));
        EXPECT_EQ(layersUnder(paths, "Render/AOV/Beauties/"), 0) << listed;
        EXPECT_EQ(layersUnder(paths, "Render/Difference/"), 0) << listed;
    }
}

// A beauty too large for a document layer is refused before it is read: one Error, no line of
// the document library per channel.
TEST_F(Beauty, ABeautyTooWideForALayerIsOneError)
{
    const fs::path shot = dir() / "shot";
    fs::create_directories(shot);
    Fixtures::Image wide(300001, 1);
    wide.addConstant("R", Fixtures::Sample::Half, 0.5f);
    wide.addConstant("G", Fixtures::Sample::Half, 0.5f);
    wide.addConstant("B", Fixtures::Sample::Half, 0.5f);
    wide.addConstant("A", Fixtures::Sample::Half, 1.0f);
    Fixtures::writeImage(shot / "shot.exr", wide);
    const CliRun ran = run({shot.string(), (dir() / "doc.psb").string()}, false);
    EXPECT_EQ(ran.status, 1) << ran.output;
    EXPECT_EQ(countLines(ran, "ERROR"), 1u) << ran.output;
    EXPECT_TRUE(ran.hasLine(fmt::format("Unable to read the beauty of the stack from '{}' (its pass 'shot..exr': it is "
                                        "300001 x 1 pixels, more than the 300000 pixels a side a document layer can hold)",
                                        (shot / "shot.exr").string())))
        << ran.output;
    EXPECT_FALSE(ran.hasLine("the line above says why")) << ran.output;
}

// The alpha of a pass whose channels carry its layer's name ("C.a", "Beauty.A",
// "ViewLayer.Combined.A", "diffuse.A") is its alpha: shown alone, the layer is clear where the
// render is, at every depth.
struct NamedAlpha
{
    std::string name;
    std::string recipe;  // examples/preferences file, empty: the factory preferences
    std::vector<std::string> channels; // R, G, B, A of the transparent pass
    std::string layerPiece; // a piece of its layer's name
    bool besideBareBeauty;  // the pass is a light pass beside an opaque bare beauty
};

const std::vector<NamedAlpha> kNamedAlphas = {
    {"Karma", "karma-multilayer.json", {"C.r", "C.g", "C.b", "C.a"}, ".C.", false},
    {"Octane", "", {"Beauty.R", "Beauty.G", "Beauty.B", "Beauty.A"}, ".Beauty.", false},
    {"Blender", "view-layer-channels.json",
     {"ViewLayer.Combined.R", "ViewLayer.Combined.G", "ViewLayer.Combined.B", "ViewLayer.Combined.A"}, "Combined",
     false},
    {"diffuse", "", {"diffuse.R", "diffuse.G", "diffuse.B", "diffuse.A"}, ".diffuse.", true},
};

class LayerNamedAlpha : public Beauty, public testing::WithParamInterface<size_t>
{
};

TEST_P(LayerNamedAlpha, IsThePassAlphaAtEveryDepth)
{
    const NamedAlpha& c = kNamedAlphas[GetParam()];
    constexpr int kW = 8;
    constexpr int kH = 4;
    // Clear on the left half, opaque on the right, the colour premultiplied.
    std::vector<float> alpha(kW * kH), colour(kW * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
        {
            alpha[y * kW + x] = x < kW / 2 ? 0.0f : 1.0f;
            colour[y * kW + x] = 0.5f * alpha[y * kW + x];
        }
    const fs::path shot = dir() / "shot";
    fs::create_directories(shot);
    Fixtures::Image image(kW, kH);
    if (c.besideBareBeauty)
    {
        for (const char* bare : {"R", "G", "B"})
            image.addConstant(bare, Fixtures::Sample::Half, 0.25f);
        image.addConstant("A", Fixtures::Sample::Half, 1.0f);
    }
    for (size_t i = 0; i < c.channels.size(); ++i)
        image.addChannel(c.channels[i], Fixtures::Sample::Half, i == 3 ? alpha : colour);
    Fixtures::writeImage(shot / "shot.exr", image);

    for (const char* depth : {"8", "16", "32"})
    {
        SCOPED_TRACE(std::string(depth) + " bits");
        const fs::path doc = dir() / fmt::format("doc{}.psd", depth);
        std::vector<std::string> args = {shot.string(), doc.string(), "-bd", depth};
        if (!c.recipe.empty())
            args.insert(args.end(), {"-c", (fs::path(PELLORA_SOURCE_DIR) / "examples" / "preferences" / c.recipe).string()});
        const CliRun ran = run(args, false);
        ASSERT_EQ(ran.status, 0) << ran.output;
        const std::vector<std::string> names = layerNames(doc);
        const auto layer = std::find_if(names.begin(), names.end(), [&](const std::string& n) {
            return n.find(c.layerPiece) != std::string::npos && n.ends_with(".exr");
        });
        ASSERT_NE(layer, names.end()) << fmt::format("{}", fmt::join(names, ", "));
        const PelloraTest::PsdComposite alone = PelloraTest::compositesOf(doc, {{*layer}}).at(0);
        ASSERT_EQ(alone.width, static_cast<size_t>(kW));
        for (const size_t y : {size_t{0}, size_t{kH - 1}})
        {
            EXPECT_NEAR(alone.at(0, y, 3), 0.0f, 1.0f / 255) << *layer;
            EXPECT_NEAR(alone.at(kW / 2 - 1, y, 3), 0.0f, 1.0f / 255) << *layer;
            EXPECT_NEAR(alone.at(kW / 2, y, 3), 1.0f, 1.0f / 255) << *layer;
            EXPECT_NEAR(alone.at(kW - 1, y, 3), 1.0f, 1.0f / 255) << *layer;
            // Where it is opaque its colour is the render's, not black.
            EXPECT_GT(alone.at(kW - 1, y, 0), 0.3f) << *layer;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Renderers, LayerNamedAlpha, testing::Range<size_t>(0, kNamedAlphas.size()),
                         [](const testing::TestParamInfo<size_t>& info) { return kNamedAlphas[info.param].name; });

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
