// Runs the built PelloraCLI as a process on fixture folders and judges its
// output, its exit status and the written documents (read back by psd-tools).

#include "CliProcess.h"
#include "StackFixture.h"

#include "cli/HelpText.h"
#include "fixtures/RenderStack.h"
#include "tests/support/TestSupport.h"
#include "tests/support/PsdDump.h"
#include "core/foundation/Utility.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>

#include <sys/wait.h>

namespace fs = std::filesystem;

namespace
{
using CliTest::kHeight;
using CliTest::kWidth;
using CliTest::writeStack;

// Collects the names of the top level of a dump tree only, without descending into children; at()
// throws when a node has no "name".
std::vector<std::string> namesOf(const nlohmann::json& nodes)
{
    std::vector<std::string> names;
    for (const auto& node : nodes)
        names.push_back(node.at("name").get<std::string>());
    return names;
}

// Searches depth first through every "children" array, so a name at any depth counts, and the
// first match ends the search.
bool treeHas(const nlohmann::json& nodes, const std::string& name)
{
    for (const auto& node : nodes)
        if (node.at("name") == name || (node.contains("children") && treeHas(node.at("children"), name)))
            return true;
    return false;
}

// Joins the arguments with single spaces and no quoting, which makes the result a trace label that
// cannot be pasted back as a command.
std::string joined(const std::vector<std::string>& args)
{
    return fmt::format("{}", fmt::join(args, " "));
}

// Each test object holds its own TempDir, which serves as the working directory of the runs and as
// the place for fixtures and written documents.
class EndToEnd : public testing::Test
{
protected:
    fs::path dir() const { return m_Dir.path(); }
    PelloraTest::TempDir m_Dir;
};
} // namespace

// Both -h alone and --help amid a missing path and invalid -bd and -v values must give status 0
// and print only the two start-up lines and the help text, so help takes precedence over arguments
// that would otherwise be refused.
TEST_F(EndToEnd, HelpPrintsTheStartUpLinesAndTheTextAndNothingElse)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"},
                                                  std::vector<std::string>{"missing", "-bd", "abc", "--help", "-v", "x"}})
    {
        SCOPED_TRACE(joined(args));
        const auto run = runCli(args, dir());
        EXPECT_EQ(run.status, 0);
        const auto lines = run.lines();
        ASSERT_GE(lines.size(), 2u);
        // Time stamp, then the level, progress and memory columns, then the module.
        EXPECT_NE(lines[0].find("INFO"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("Progress: 0.00%"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("MB"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("[Pellora]"), std::string::npos) << lines[0];
        EXPECT_TRUE(lines[0].ends_with("Initialized with v1.3.0")) << lines[0];
        EXPECT_NE(lines[1].find("[Pellora]"), std::string::npos) << lines[1];
        EXPECT_EQ(lines[1].find("Initialized"), std::string::npos);

        // afterStartUp is the index just past the second newline. Example: for "A\nB\nhelp\n" the
        // first find gives 1 and the second 3, so the slice starts at 4 and yields "help\n".
        const size_t afterStartUp = run.output.find('\n', run.output.find('\n') + 1) + 1;
        EXPECT_EQ(run.output.substr(afterStartUp), std::string(kHelpText) + "\n");
    }
}

TEST_F(EndToEnd, RefusedCommandLinesEndWithStatusOneAndWriteNothing)
{
    const fs::path shot = dir() / "shot";
    writeStack(shot, "shot");
    const std::string in = shot.string();
    // Each case pairs arguments with a message that must appear, matched as a substring; "-v" with
    // no value is refused as the empty override ''.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "Input path must be a valid directory."},
        {{(dir() / "missing").string()}, "Input path must be a valid directory."},
        {{"-b", in}, "PelloraCLI must be invoked with at least an input path"},
        {{in, "-o", (dir() / "doc.psd").string()}, "cannot mix positional and keyword arguments for --in and --out."},
        {{in, "nowhere/doc.psd"}, "Output paths' parent does not exist, cannot write out this file: 'nowhere/doc.psd'"},
        {{in, "-bd", "abc"}, "Invalid bitdepth override 'abc' encountered"},
        {{in, "-bd", "24"}, "Bitdepth: '24' is not valid"},
        {{in, "-v", "info"}, "Invalid verbosity override 'info' encountered, please refer to --help for valid "
                             "verbosity overrides."},
        {{in, "-v"}, "Invalid verbosity override '' encountered"},
        // A status query that fails for another reason than "not found" has no line of its own.
        {{std::string(5000, 'a')}, "File name too long"},
    };
    for (const auto& [args, message] : cases)
    {
        SCOPED_TRACE(joined(args));
        const auto run = runCli(args, dir());
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.hasLine(message)) << run.output;
        EXPECT_TRUE(run.hasLine("ERROR")) << run.output;
        EXPECT_FALSE(run.hasLine("Generating Matches")) << run.output;
    }
    // The refusal with no arguments still logs the default output path first.
    const auto run = runCli({}, dir());
    // The loop above has already required the refusal line; if the default-path line were missing,
    // find would return npos and this comparison would fail.
    EXPECT_LT(run.output.find("Generated default output path: "), run.output.find("Input path must be"));

    // The whole temporary tree, fixture included, is scanned for any .psd file a refused run might
    // have left.
    for (const auto& entry : fs::recursive_directory_iterator(dir()))
        EXPECT_NE(entry.path().extension(), ".psd") << entry.path();
}

TEST_F(EndToEnd, SingleStacksAtEveryDepthAndFormat)
{
    const fs::path shot = dir() / "shot";
    writeStack(shot, "shot");
    struct Case
    {
        std::string depth;
        std::string file;
        int version;
    };
    // The extension alone sets the header version, .psd to 1 and .psb to 2, whatever the depth,
    // and the depth check reads the number back from the "-bd" text.
    for (const Case& c : {Case{"8", "doc8.psd", 1}, Case{"16", "doc16.psb", 2}, Case{"32", "doc32.psd", 1},
                          Case{"32", "doc32.psb", 2}, Case{"8", "doc8.psb", 2}})
    {
        SCOPED_TRACE(c.file);
        const fs::path out = dir() / c.file;
        const auto run = runCli({"-i", shot.string(), "-o", out.string(), "-bd", c.depth}, dir());
        ASSERT_EQ(run.status, 0) << run.output;
        for (const char* banner : {"Generating Matches", "Loading Layer Stack", "Writing File"})
            EXPECT_TRUE(run.hasLine(banner)) << banner;
        EXPECT_FALSE(run.hasLine("ERROR")) << run.output;

        const auto dump = PelloraTest::dumpPsd(out, false);
        EXPECT_EQ(dump.header().at("version"), c.version);
        EXPECT_EQ(dump.header().at("depth"), std::stoi(c.depth));
        EXPECT_EQ(dump.header().at("width"), kWidth);
        EXPECT_EQ(dump.header().at("height"), kHeight);
        // Exactly one node, "Render", sits at the top, while groups and pass layers are searched
        // at any depth below it.
        EXPECT_EQ(namesOf(dump.tree()), std::vector<std::string>{"Render"});
        EXPECT_TRUE(treeHas(dump.tree(), "Cryptomatte"));
        EXPECT_TRUE(treeHas(dump.tree(), "Diffuse"));
        EXPECT_TRUE(treeHas(dump.tree(), "Reflect"));
        EXPECT_TRUE(treeHas(dump.tree(), "Beauties"));
        // Passes become named layers; the cryptomatte one group per object of its manifest.
        for (const char* name : {"shot.Diffuse.exr", "shot.Reflect.exr", "chair", "table", "lamp"})
            EXPECT_TRUE(treeHas(dump.tree(), name)) << name;
        // The profile comes from beside the executable, whatever the working directory.
        EXPECT_FALSE(dump.json.at("resources").at("icc_length").is_null());
    }
}

// Requires a generated sample folder to load with no WARNING and no ERROR line and to yield the
// beauty, light, object and add layers.
TEST_F(EndToEnd, TheSampleIsTakenWithoutAWarning)
{
    // The sample command's folder, smaller: every pass is what the factory preferences define.
    const fs::path shot = dir() / "shot010";
    // Both paths are single-quoted for the shell that std::system starts, and stdout is discarded
    // so that only the exit status is checked.
    const std::string make = fmt::format("'{}' '{}' --width 64 --height 36 >/dev/null", PELLORA_MAKE_SAMPLE_PATH,
                                         shot.string());
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const fs::path out = dir() / "shot010.psb";
    const auto run = runCli({shot.string(), out.string()}, dir());
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.hasLine("WARNING")) << run.output;
    EXPECT_FALSE(run.hasLine("ERROR")) << run.output;

    const auto dump = PelloraTest::dumpPsd(out, false);
    for (const char* name : {"shot010.Beauty.exr", "shot010.Diffuse.exr", "shot010.Specular.exr", "object_000",
                             "shot010_add_layer"})
        EXPECT_TRUE(treeHas(dump.tree(), name)) << name;
}

TEST_F(EndToEnd, ImageMagickShowsThePictureOfDocumentsWithCryptomatteGroups)
{
    // The merged image is blank; the document says so, and ImageMagick composites the
    // layers instead (its first frame). A mask it cannot read would end the read.
    const fs::path shot = dir() / "shot";
    writeStack(shot, "shot");
    for (const char* depth : {"8", "16"})
    {
        SCOPED_TRACE(depth);
        const fs::path out = dir() / fmt::format("doc{}.psd", depth);
        ASSERT_EQ(runCli({shot.string(), out.string(), "-bd", depth}, dir()).status, 0);
        const fs::path stats = dir() / "stats.txt";
        // "[0]" selects the first frame, and the format prints the largest and the mean pixel
        // value, each on a 0 to 1 scale, into stats.txt.
        const int status = PelloraTest::runProgram(
            {"/usr/bin/convert", out.string() + "[0]", "-format", "%[fx:maxima] %[fx:mean]", "info:"}, stats,
            dir() / "convert.err");
        ASSERT_EQ(status, 0);
        double maximum = 0;
        double mean = 0;
        std::ifstream(stats) >> maximum >> mean;
        // A blank picture would give zero for both values, so these thresholds show that the
        // layers carry visible content at both depths.
        EXPECT_GT(maximum, 0.5);
        EXPECT_GT(mean, 0.1);
    }
}

// Without an output path the document is written inside the input folder, named after that folder,
// and "-psd" chooses the .psd extension and so header version 1.
TEST_F(EndToEnd, DefaultOutputPathTakesTheFormatOption)
{
    const fs::path shot = dir() / "shot010";
    writeStack(shot, "shot010");
    // A relative input, resolved against the working directory.
    const auto run = runCli({"shot010", "-psd"}, dir());
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.hasLine(fmt::format("Generated default output path: {}", (shot / "shot010.psd").string())))
        << run.output;
    EXPECT_EQ(PelloraTest::dumpPsd(shot / "shot010.psd", false).header().at("version"), 1);

    // With an output path, its extension decides the format, not "-psd".
    const auto named = runCli({"shot010", "./named.psb", "-psd"}, dir());
    ASSERT_EQ(named.status, 0) << named.output;
    // "./named.psb" resolves against the working directory, and its .psb extension gives version 2
    // even though "-psd" was passed.
    EXPECT_EQ(PelloraTest::dumpPsd(dir() / "named.psb", false).header().at("version"), 2);
}

// Each subfolder of root becomes its own document, named after the folder and written inside it,
// and each of the three flag spellings must produce the same result.
TEST_F(EndToEnd, FolderBatchesWriteInsideEachFolder)
{
    writeStack(dir() / "root" / "A", "a");
    writeStack(dir() / "root" / "B", "b");
    // "-o" is checked but has no effect in a batch.
    const fs::path ignored = dir() / "ignored.psb";
    for (const char* flag : {"-b", "--batch", "--batch-folders"})
    {
        SCOPED_TRACE(flag);
        // The documents of the previous flag are removed first, so each flag has to write them
        // again.
        fs::remove(dir() / "root" / "A" / "A.psb");
        fs::remove(dir() / "root" / "B" / "B.psb");
        const auto run = runCli({"-i", (dir() / "root").string(), flag, "-o", ignored.string()}, dir());
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(run.hasLine("Batch 1/2: Starting processing of input path: "));
        EXPECT_TRUE(run.hasLine("Batch 2/2: Finished writing of file: "));
        // No "-bd" is passed, so 16 bits is the depth a batch document gets by default.
        EXPECT_EQ(PelloraTest::dumpPsd(dir() / "root" / "A" / "A.psb", false).header().at("depth"), 16);
        EXPECT_TRUE(fs::exists(dir() / "root" / "B" / "B.psb"));
        EXPECT_FALSE(fs::exists(ignored));
    }
}

TEST_F(EndToEnd, FileBatchesWriteBesideEachFileAndWinOverFolders)
{
    const fs::path root = dir() / "files";
    writeStack(root, "shot");
    fs::create_directories(root / "sub");
    const auto run = runCli({root.string(), "-b", "--batch-files", "-psd", "-bd", "8"}, dir());
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.hasLine("Batch 4/4: Finished writing of file: ")) << run.output;
    for (const char* name : {"shot.psd", "shot.Diffuse.psd", "shot.Reflect.psd", "shot.Cryptomatte.psd"})
    {
        SCOPED_TRACE(name);
        const auto dump = PelloraTest::dumpPsd(root / name, false);
        EXPECT_EQ(dump.header().at("depth"), 8);
    }
    EXPECT_FALSE(fs::exists(root / "sub" / "sub.psd"));
}

// A folder with nothing to batch gives status 0 and a line naming that folder.
TEST_F(EndToEnd, EmptyBatchIsNoFailure)
{
    fs::create_directories(dir() / "empty");
    const auto run = runCli({(dir() / "empty").string(), "--batch"}, dir());
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.hasLine(fmt::format("No batchable folders found in directory {}", (dir() / "empty").string())))
        << run.output;
}

TEST_F(EndToEnd, BareOutputNameIsWrittenIntoTheWorkingDirectory)
{
    const fs::path shot = dir() / "renders" / "shot010";
    writeStack(shot, "shot");
    // The relative input and the bare output name both resolve against the working directory
    // passed to runCli.
    const auto run = runCli({"renders/shot010", "doc.psd"}, dir());
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(PelloraTest::dumpPsd(dir() / "doc.psd", false).header().at("version"), 1);
}

// Preferences named with -c that cannot be used end the run: an Error naming the file and the
// cause, nothing written, status 1, never a document at other settings.
TEST_F(EndToEnd, PreferencesGivenWithConfigThatCannotBeUsedEndTheRun)
{
    const fs::path shot = dir() / "shot";
    writeStack(shot, "shot");
    const fs::path brokenJson = dir() / "Settings.json";
    // The JSON stops after "Settings": and so cannot be parsed.
    std::ofstream(brokenJson) << "{ \"Version\": \"1.2.0\", \"Settings\": ";
    const fs::path brokenConfig = dir() / "broken.ocio";
    // An OCIO configuration whose roles list never closes.
    std::ofstream(brokenConfig) << "ocio_profile_version: 2\nroles: [";
    nlohmann::ordered_json mine;
    // Starts from the factory Settings.json so that only OutBitDepth and OCIOConfig differ; the
    // error must then come from the OCIO file it names.
    std::ifstream(getExecutableDirectory() / "Preferences" / "Settings.json") >> mine;
    mine["Settings"]["OutBitDepth"] = 8;
    mine["Settings"]["OCIOConfig"] = brokenConfig.string();
    const fs::path brokenOCIO = dir() / "mine.json";
    std::ofstream(brokenOCIO) << mine.dump();
    // Without the beauty's definition (or the one of passes nothing else matches) a pass could not be read.
    auto without = [&](const char* definition) {
        nlohmann::ordered_json prefs;
        std::ifstream(getExecutableDirectory() / "Preferences" / "Settings.json") >> prefs;
        // Erasing by key drops one AOV definition, and the file is named after it, for example
        // noBeauty.json.
        prefs["AOVs"].erase(definition);
        const fs::path file = dir() / fmt::format("no{}.json", definition);
        std::ofstream(file) << prefs.dump();
        return file;
    };
    const fs::path noBeauty = without("Beauty");
    const fs::path noRest = without("Rest");

    // Messages are matched as substrings, so the parse-error case checks only the prefix of the
    // exception text and the OCIO case only the text up to its cause.
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {brokenJson, fmt::format("Unable to use preferences file '{}': [json.exception.parse_error", brokenJson.string())},
        {brokenOCIO, fmt::format("Unable to use preferences file '{}': 'OCIOConfig' '{}' cannot be used: ",
                                 brokenOCIO.string(), brokenConfig.string())},
        {noBeauty, fmt::format("Unable to use preferences file '{}': it has no AOV definition of type 'LrBeauty' "
                               "(the factory preferences call it 'Beauty'): the beauty could not be read",
                               noBeauty.string())},
        {noRest, fmt::format("Unable to use preferences file '{}': it has no AOV definition of type '...' (the "
                             "factory preferences call it 'Rest'): every pass that no other definition matches could "
                             "not be read",
                             noRest.string())},
    };
    for (const auto& [config, message] : cases)
    {
        SCOPED_TRACE(config.string());
        const fs::path out = dir() / "doc.psb";
        const auto run = runCli({"-i", shot.string(), "-o", out.string(), "-c", config.string()}, dir());
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(run.hasLine(message)) << run.output;
        // With -c there is no fallback, so the run must not revert to defaults as the preferences
        // beside the program do in the next test.
        EXPECT_FALSE(run.hasLine("reverting to defaults")) << run.output;
        EXPECT_FALSE(run.hasLine("Generating Matches")) << run.output;
        EXPECT_FALSE(fs::exists(out));
    }
}

// The preferences beside the program that cannot be used fall back to the factory ones: one
// Warning with the cause, no Error line, the document written (with -c they end the run).
TEST_F(EndToEnd, PreferencesBesideTheProgramThatCannotBeUsedFallBackWithAWarning)
{
    const fs::path shot = dir() / "shot";
    writeStack(shot, "shot");
    // The copy lets Settings.json beside the program be overwritten without touching the built
    // program's own preferences.
    const fs::path program = copyOfCli(dir() / "bin");
    const fs::path settings = dir() / "bin" / "Preferences" / "Settings.json";
    nlohmann::ordered_json factory;
    std::ifstream(settings) >> factory;
    auto without = [&](const char* definition) {
        nlohmann::ordered_json prefs = factory;
        prefs["AOVs"].erase(definition);
        return prefs.dump();
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {without("Beauty"), "Unable to parse preferences file '" + settings.string() +
                                "', reverting to defaults: it has no AOV definition of type 'LrBeauty' (the factory "
                                "preferences call it 'Beauty'): the beauty could not be read"},
        {without("Rest"), "has no AOV definition of type '...' (the factory preferences call it 'Rest')"},
        {"{ \"Version\": ", "[json.exception.parse_error"},
    };
    for (const auto& [text, cause] : cases)
    {
        SCOPED_TRACE(cause);
        // trunc replaces the whole file for each case, and the cases run in order against the same
        // copy.
        std::ofstream(settings, std::ios::trunc) << text;
        const fs::path out = dir() / "doc.psd";
        // The document is removed before each run, so its existence afterwards shows that this run
        // wrote it.
        fs::remove(out);
        const CliRun run = runCliCopy(program, {shot.string(), out.string()}, dir());
        EXPECT_EQ(run.status, 0) << run.output;
        const auto lines = run.lines();
        // The warning is located by its full prefix, settings path included, and then its level
        // and its cause are checked on that same line.
        const auto warning = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find("Unable to parse preferences file '" + settings.string() + "', reverting to defaults: ") !=
                   std::string::npos;
        });
        ASSERT_NE(warning, lines.end()) << run.output;
        EXPECT_NE(warning->find("WARNING"), std::string::npos) << *warning;
        EXPECT_NE(warning->find(cause), std::string::npos) << *warning;
        EXPECT_FALSE(run.hasLine("ERROR")) << run.output;
        EXPECT_TRUE(fs::exists(out));
    }
}

// Even at the Errors level the document is written, and exactly three lines remain: the two
// start-up lines and the default-path line.
TEST_F(EndToEnd, VerbosityErrorsKeepsTheStartUpAndPathLinesOnly)
{
    const fs::path shot = dir() / "shot";
    writeStack(shot, "shot");
    const auto run = runCli({shot.string(), "-v", "Errors"}, dir());
    ASSERT_EQ(run.status, 0) << run.output;
    const auto lines = run.lines();
    // Any WARNING or INFO line from loading or writing would raise this count above 3.
    ASSERT_EQ(lines.size(), 3u) << run.output;
    EXPECT_TRUE(lines[0].ends_with("Initialized with v1.3.0"));
    EXPECT_NE(lines[2].find("Generated default output path: "), std::string::npos);
    EXPECT_TRUE(fs::exists(shot / "shot.psb"));
}

TEST_F(EndToEnd, FailedProcessingEndsWithStatusOne)
{
    const fs::path shot = dir() / "shot";
    writeStack(shot, "shot");
    // The paths pass their checks; the writer refuses the extension.
    const auto run = runCli({shot.string(), (dir() / "doc.tif").string()}, dir());
    // The .tif path passes the path checks, and the writer then finds no header version for it, so
    // the run ends with status 1 and no file.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.hasLine("Unable to deduce header version from extension")) << run.output;
    EXPECT_FALSE(fs::exists(dir() / "doc.tif"));
}

TEST_F(EndToEnd, DocumentIsNeverWrittenOverAnInputOfTheSameRun)
{
    const fs::path shot = dir() / "shot";
    writeStack(shot, "shot");
    // Named as a light pass: as the beauty, a file it cannot read would end the stack first.
    const fs::path doc = shot / "shot.Diffuse.psd";
    // The first run writes the document inside the shot folder itself, where the later scan for
    // inputs can find it.
    ASSERT_EQ(runCli({shot.string(), doc.string()}, dir()).status, 0);

    // Preferences that also list ".psd": the document just written is now an input.
    nlohmann::ordered_json prefs;
    std::ifstream(getExecutableDirectory() / "Preferences" / "Settings.json") >> prefs;
    // With ".psd" listed, the second run reads the document as a pass and is then asked to write
    // over that same file.
    prefs["Settings"]["FileExtensions"] = {".exr", ".psd"};
    prefs["Settings"]["OptimizeDifference"] = false; // the document would count as a second beauty
    const fs::path config = dir() / "Settings.json";
    std::ofstream(config) << prefs.dump(4);

    // Unchanged modification time and size after the run show that the refused run left the
    // document as it was.
    const auto before = fs::last_write_time(doc);
    const auto size = fs::file_size(doc);
    const auto run = runCli({shot.string(), doc.string(), "-c", config.string()}, dir());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.hasLine("as it would replace the input file")) << run.output;
    EXPECT_EQ(fs::last_write_time(doc), before);
    EXPECT_EQ(fs::file_size(doc), size);
}

TEST_F(EndToEnd, ColourManagementIsFoundFromAnyWorkingDirectory)
{
    // Linear 0.2140 is 0.5 in sRGB: the pass is converted only when the OCIO configuration
    // beside the executable was found.
    const fs::path shot = dir() / "shot";
    // Two light passes: the difference optimisation wants more than one.
    Fixtures::RenderStack stack = Fixtures::shotStack("shot", {"Diffuse", "Reflect"});
    // A small 8 x 8 float stack whose light value is the linear 0.2140 that should come out as
    // 0.5.
    stack.width = 8;
    stack.height = 8;
    stack.sample = Fixtures::Sample::Float;
    stack.lightValue = 0.2140f;
    Fixtures::writeStack(shot, stack);

    const fs::path elsewhere = dir() / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path out = dir() / "doc.psd";
    // The working directory is an empty folder away from the executable, so the configuration can
    // only be found by its place relative to the program.
    const auto run = runCli({shot.string(), out.string(), "-bd", "16"}, elsewhere);
    ASSERT_EQ(run.status, 0) << run.output;

    const auto dump = PelloraTest::dumpPsd(out);
    bool found = false;
    for (size_t i = 0; i < dump.records().size(); ++i)
    {
        if (dump.records()[i].at("name") != "shot.Diffuse.exr")
            continue;
        found = true;
        for (int channel = 0; channel < 3; ++channel)
        {
            // Dividing each 16-bit sample by 65535 gives its 0 to 1 value, and the first sample of
            // each colour channel must lie within 0.01 of 0.5.
            const auto samples = dump.pixels<uint16_t>(i, channel);
            ASSERT_FALSE(samples.empty());
            EXPECT_NEAR(samples.front() / 65535.0, 0.5, 0.01) << channel;
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(EndToEnd, PassesAreWrittenWhereTheirDataWindowsLieInTheFrame)
{
    // Renders crop mostly black passes to what they hold, or render beyond the frame (overscan);
    // a pass of another resolution has no place in the frame.
    const Fixtures::DataWindow overscan{-4, -4, 40, 40};
    struct Case
    {
        const char* label;
        std::map<std::string, Fixtures::DataWindow> windows;
        // Layer name and where it lies: left, top, right, bottom.
        std::map<std::string, std::array<int, 4>> placed;
        bool lowResolutionReflect;
    };
    // Each case gives the data windows to write, the bounds each named layer must have, and
    // whether a Reflect pass of another resolution is added.
    const std::vector<Case> cases = {
        {"a cropped light", {{"shot.Specular.exr", {8, 4, 16, 16}}}, {{"shot.Specular.exr", {8, 4, 24, 20}}}, false},
        {"overscan in the beauty and a light",
         {{"shot.exr", overscan}, {"shot.GI.exr", overscan}},
         // The beauty's layer name has an empty pass piece.
         {{"shot..exr", {-4, -4, 36, 36}}, {"shot.GI.exr", {-4, -4, 36, 36}}, {"shot.Diffuse.exr", {0, 0, 32, 32}}},
         false},
        {"a light of another resolution", {}, {{"shot.Specular.exr", {0, 0, 32, 32}}}, true},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        const fs::path shot = dir() / fmt::format("shot{}", n++);
        Fixtures::RenderStack stack = Fixtures::shotStack("shot", {"Diffuse", "GI", "Specular"});
        stack.width = 32;
        stack.height = 32;
        stack.dataWindows = c.windows;
        Fixtures::writeStack(shot, stack);
        // Only this case writes a Reflect pass, at 16 x 16 against the 32 x 32 frame; it must be
        // skipped with a message, and no case may yield a Reflect layer.
        if (c.lowResolutionReflect)
            Fixtures::writePass(shot, "shot.Reflect.exr", 16, 16, Fixtures::Layout::RGB, Fixtures::Sample::Half);
        for (const char* depth : {"8", "16", "32"})
        {
            SCOPED_TRACE(depth);
            const fs::path out = shot / fmt::format("doc{}.psd", depth);
            const auto run = runCli({shot.string(), out.string(), "-bd", depth}, dir());
            ASSERT_EQ(run.status, 0) << run.output;
            EXPECT_FALSE(run.hasLine("ERROR")) << run.output;
            // The skip message is required exactly when the low-resolution Reflect pass was
            // written, and it must be absent in every other case.
            EXPECT_EQ(run.hasLine("Skipping file '" + (shot / "shot.Reflect.exr").string() +
                                  "', its display window of 16 x 16 at (0, 0) differs from the document's 32 x 32 at (0, 0) (the "
                                  "display "
                                  "window of '" +
                                  (shot / "shot.exr").string() + "')"),
                      c.lowResolutionReflect)
                << run.output;

            const auto dump = PelloraTest::dumpPsd(out, false);
            EXPECT_EQ(dump.header().at("width"), 32);
            EXPECT_EQ(dump.header().at("height"), 32);
            EXPECT_EQ(treeHas(dump.tree(), "shot.Reflect.exr"), false);
            // The add layer is expected at 8 and 16 bits but never at 32.
            EXPECT_EQ(treeHas(dump.tree(), "shot_add_layer"), std::string(depth) != "32");
            for (const auto& [name, bounds] : c.placed)
            {
                bool found = false;
                // Only records whose section is null are compared; other records with the same
                // name are passed over.
                for (const auto& record : dump.records())
                    if (record.at("name") == name && record.at("section").is_null())
                    {
                        found = true;
                        EXPECT_EQ((std::array<int, 4>{record.at("left"), record.at("top"), record.at("right"),
                                                       record.at("bottom")}),
                                  bounds)
                            << name;
                    }
                EXPECT_TRUE(found) << name;
            }
        }
    }
}

// What a write needs is checked before the load: a program whose ICC profile is missing,
// damaged (random bytes, cut in half, emptied, a wrong size field) or of grey ends the run,
// single or either batch kind, with an Error naming the profile and what is wrong with it,
// before any pass is read, and writes nothing. The other depth's profile still serves its documents.
TEST_F(EndToEnd, AMissingOrDamagedICCProfileEndsTheRunBeforeTheLoad)
{
    // A copy of the program beside its folders.
    const fs::path bin = dir() / "bin";
    // The copy is built as copyOfCli builds one, but its folders come from
    // getExecutableDirectory(), and it lets the profile be damaged without touching the build's
    // own.
    fs::create_directories(bin);
    const fs::path program = bin / "PelloraCLI";
    std::error_code linked;
    fs::create_hard_link(PELLORA_CLI_PATH, program, linked);
    if (linked)
        fs::copy_file(PELLORA_CLI_PATH, program);
    for (const char* folder : {"Preferences", "colormanagement"})
        fs::copy(getExecutableDirectory() / folder, bin / folder, fs::copy_options::recursive);
    const fs::path profile = bin / "colormanagement" / "icc" / "sRGB2014.icc";
    std::ifstream in(profile, std::ios::binary);
    const std::string intact{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // An ICC header is 128 bytes, so a larger profile leaves a header for the cut and size-field
    // damages below to act on.
    ASSERT_GT(intact.size(), 128u);

    const fs::path shots = dir() / "shots";
    writeStack(shots / "a", "shot");
    const fs::path files = dir() / "files";
    writeStack(files, "shot");
    // Each argument is single-quoted for the shell and stderr is merged into the captured output;
    // when popen fails or the shell is ended by a signal, status stays -1.
    auto run = [&](const std::vector<std::string>& args) {
        std::string command = "'" + program.string() + "'";
        for (const std::string& arg : args)
            command += " '" + arg + "'";
        // popen runs the command through the shell, so `status` below is the shell's exit status,
        // which carries the program's own status.
        FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
        CliRun result;
        if (!pipe)
            return result;
        char buffer[4096];
        while (const size_t n = std::fread(buffer, 1, sizeof(buffer), pipe))
            result.output.append(buffer, n);
        const int status = ::pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    };

    // Random bytes of the profile's length, filled so that the "no signature" reason applies.
    std::string random(intact.size(), '\0');
    uint32_t state = 12345;
    for (char& c : random)
    {
        // With a fixed seed the bytes are the same on every run, and each byte is the top 8 bits
        // of the state.
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    std::string wrongSize = intact;
    wrongSize[3] = static_cast<char>(wrongSize[3] + 4); // the big-endian size field, 4 bytes too many
    // A whole profile, but of grey: no RGB document can carry it.
    std::string grey;
    {
        // The first save with a null buffer only reports the size, and the second writes the
        // profile into the string sized to fit it.
        cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
        cmsHPROFILE made = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
        cmsUInt32Number size = 0;
        ASSERT_TRUE(made && cmsSaveProfileToMem(made, nullptr, &size));
        grey.resize(size);
        ASSERT_TRUE(cmsSaveProfileToMem(made, grey.data(), &size));
        cmsCloseProfile(made);
        cmsFreeToneCurve(gamma);
    }
    struct Damage
    {
        const char* label;
        std::optional<std::string> bytes; // none: the file is taken away
        std::string reason;
    };
    // Example for the size cases: with a 3000-byte profile, cutting it gives "holds 1500 bytes
    // where its header gives 3000", and the raised size field gives "holds 3000 bytes where its
    // header gives 3004".
    const std::vector<Damage> damages = {
        {"missing", std::nullopt, "it does not exist"},
        {"random bytes", random, "the file has no 'acsp' signature, it is no ICC profile"},
        {"cut in half", intact.substr(0, intact.size() / 2),
         fmt::format("the file holds {} bytes where its header gives {}, it is cut short or damaged",
                     intact.size() / 2, intact.size())},
        {"empty", std::string(), "the file is empty"},
        {"wrong size field", wrongSize,
         fmt::format("the file holds {} bytes where its header gives {}, it is cut short or damaged", intact.size(),
                     intact.size() + 4)},
        {"grey", grey, "it is a grey profile, but documents are RGB and need an RGB display profile"},
    };
    struct Kind
    {
        std::vector<std::string> args;
        std::string bits;
        fs::path document;
    };
    // Three kinds use 16 bits, which is the default depth in a batch too, while "-bd 8" uses 8;
    // both depths read the same sRGB2014.icc, so one damage breaks every kind.
    const std::vector<Kind> kinds = {
        {{(shots / "a").string(), (dir() / "doc.psb").string()}, "16", dir() / "doc.psb"},
        {{(shots / "a").string(), (dir() / "doc.psb").string(), "-bd", "8"}, "8", dir() / "doc.psb"},
        {{shots.string(), "-b"}, "16", shots / "a" / "a.psb"},
        {{files.string(), "--batch-files"}, "16", files / "shot.psb"},
    };
    for (const Damage& damage : damages)
    {
        SCOPED_TRACE(damage.label);
        // Removing the file first leaves it absent for the missing case, and every other case
        // writes its bytes afresh.
        fs::remove(profile);
        if (damage.bytes)
            std::ofstream(profile, std::ios::binary) << *damage.bytes;
        // The kinds at once: each writes its own document, and most of a run is its start-up.
        std::vector<std::future<CliRun>> runs;
        for (const Kind& kind : kinds)
            runs.push_back(std::async(std::launch::async, run, kind.args));
        for (size_t k = 0; k < kinds.size(); ++k)
        {
            const Kind& kind = kinds[k];
            SCOPED_TRACE(joined(kind.args));
            // Results are collected in kind order with get(), and all four runs have faced the
            // same damaged file.
            const CliRun result = runs[k].get();
            EXPECT_EQ(result.status, 1) << result.output;
            EXPECT_TRUE(result.hasLine(fmt::format("Unable to read the ICC profile '{}' that {}-bit documents embed: {}",
                                                   profile.string(), kind.bits, damage.reason)))
                << result.output;
            EXPECT_FALSE(result.hasLine("Processing AOV")) << "the profile is checked before the load\n"
                                                           << result.output;
            EXPECT_FALSE(fs::exists(kind.document));
        }
    }
    // The file still holds the grey profile from the last case, and a 32-bit run must still
    // succeed because that depth embeds another profile.
    const CliRun linear = run({(shots / "a").string(), (dir() / "doc.psb").string(), "-bd", "32"});
    EXPECT_EQ(linear.status, 0) << linear.output;
    EXPECT_TRUE(fs::exists(dir() / "doc.psb"));
}
