// Damaged and unusual render folders and outputs, run through the built PelloraCLI:
// none may crash it, pass as success, or lose a document written before.

#include "CliProcess.h"
#include "StackFixture.h"

#include "core/foundation/Platform.h"
#include "core/foundation/Utility.h"
#include "tavlix/file/File.h"
#include "fixtures/FixtureWriter.h"
#include "tests/support/PsdDump.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace fs = std::filesystem;

namespace
{
using CliTest::kHeight;
using CliTest::kWidth;
using CliTest::writeStack;
using CliTest::holds;
using CliTest::layerNames;

std::string deepObject(int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "{\"a\":";
    text += "1";
    return text + std::string(static_cast<size_t>(levels), '}');
}

std::vector<uint8_t> bytesOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

size_t temporaryFilesIn(const fs::path& folder)
{
    size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        count += entry.path().extension() == ".tmp" ? 1 : 0;
    return count;
}

// Index of the first output line containing `text`, -1 when none.
int lineOf(const CliRun& run, std::string_view text)
{
    const auto lines = run.lines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

// writeStack("shot") with its cryptomatte (of one object, "chair") in the beauty's file, made
// bad by `spoil` before the file is written.
void writeBeautyWithCryptomatte(const fs::path& shot, const std::function<void(Fixtures::Image&)>& spoil)
{
    writeStack(shot, "shot");
    fs::remove(shot / "shot.Cryptomatte.exr");
    Fixtures::Image beauty(kWidth, kHeight);
    beauty.addPass("", Fixtures::Layout::RGBA, Fixtures::Sample::Half, 1);
    Fixtures::CryptomatteLayer crypto;
    crypto.objects = {"chair"};
    Fixtures::addCryptomatte(beauty, crypto);
    spoil(beauty);
    Fixtures::writeImage(shot / "shot.exr", beauty);
}

// The layers of writeStack("shot") once its Specular pass (when there is one) is left out.
const std::vector<std::string> kStackLayers = {"shot..exr", "shot.Diffuse.exr", "shot.Reflect.exr",
                                               "shot_add_layer", "shot_subtract_layer"};

// One stack folder made bad, run into a document that was written before.
struct StackCase
{
    std::string name;
    std::function<void(const fs::path& shot)> setUp;
    std::vector<std::string> extraArgs;
    int status;
    std::vector<std::string> lines; // {shot} is the stack's folder, {case} the folder that holds it
    std::vector<std::string> once = {}; // lines that appear exactly once
    std::optional<uint64_t> addressSpace = std::nullopt; // the run's address-space limit
    std::vector<std::string> layers = {}; // layers the written document holds
    std::vector<std::string> absent = {}; // layers it does not hold
    std::vector<std::string> never = {};  // lines that do not appear
};

class BadInput : public testing::Test
{
protected:
    fs::path dir() const { return m_Dir.path(); }

    // A failed run keeps the earlier document; a run that succeeds prints no Error and writes
    // the listed layers.
    void runCases(const std::vector<StackCase>& cases) const
    {
        for (const StackCase& c : cases)
        {
            SCOPED_TRACE(c.name);
            const fs::path shot = dir() / fmt::format("case{}", &c - cases.data()) / "shot";
            c.setUp(shot);
            // A document written before: a failed run must leave it as it was.
            const fs::path doc = shot.parent_path() / "doc.psd";
            writeText(doc, "earlier document");
            std::vector<std::string> args = {shot.string(), doc.string()};
            args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
            if (c.addressSpace && PelloraTest::kSanitized)
                continue; // a sanitizer's shadow memory does not fit under the limit
            const auto run = runCli(args, shot.parent_path(), std::nullopt, {}, c.addressSpace);
            EXPECT_EQ(run.status, c.status) << run.output;
            auto withShot = [&](std::string line) {
                for (const auto& [name, path] : {std::pair{std::string("{shot}"), shot},
                                                 std::pair{std::string("{case}"), shot.parent_path()}})
                    for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at))
                        line.replace(at, name.size(), path.string());
                return line;
            };
            for (const std::string& line : c.lines)
                EXPECT_TRUE(run.hasLine(withShot(line))) << withShot(line) << "\n" << run.output;
            for (const std::string& line : c.once)
            {
                const std::string text = withShot(line);
                size_t count = 0;
                for (const auto& printed : run.lines())
                    count += printed.find(text) != std::string::npos ? 1 : 0;
                EXPECT_EQ(count, 1u) << text << "\n" << run.output;
            }
            for (const std::string& line : c.never)
                EXPECT_FALSE(run.hasLine(withShot(line))) << withShot(line) << "\n" << run.output;
            if (c.status != 0)
            {
                EXPECT_EQ(bytesOf(doc), std::vector<uint8_t>({'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'd', 'o', 'c', 'u',
                                                              'm', 'e', 'n', 't'}));
                // A run that fails says so in an Error line.
                EXPECT_NE(lineOf(run, "ERROR"), -1) << run.output;
            }
            else if (run.status == 0) // a failed run was reported above; the other cases still run
            {
                // What was left out is a Warning: a run that succeeds prints no Error.
                EXPECT_EQ(lineOf(run, "ERROR"), -1) << run.output;
                const std::vector<std::string> names = layerNames(doc);
                EXPECT_FALSE(names.empty());
                for (const std::string& layer : c.layers)
                    EXPECT_TRUE(holds(names, layer)) << layer;
                for (const std::string& layer : c.absent)
                    EXPECT_FALSE(holds(names, layer)) << layer;
            }
            EXPECT_EQ(temporaryFilesIn(shot.parent_path()), 0u);
        }
    }

    PelloraTest::TempDir m_Dir;
};
} // namespace

TEST_F(BadInput, DeeplyNestedJsonIsRefusedWithoutCrashing)
{
    const std::string deep = deepObject(100000);
    struct Case
    {
        std::string name;
        std::function<std::vector<std::string>(const fs::path& shot)> setUp; // extra arguments
        std::vector<std::string> lines;
        bool written; // the document: preferences named with -c that cannot be used end the run
    };
    const std::vector<Case> cases = {
        {"manifest",
         [&](const fs::path& shot) {
             writeStack(shot, "shot", deep);
             return std::vector<std::string>{};
         },
         {"Invalid Cryptomatte manifest encountered while parsing 'CryptoObject' in file '",
          "', ignoring this: JSON nested deeper than 512 levels"},
         true},
        {"preferences",
         [&](const fs::path& shot) {
             writeStack(shot, "shot");
             writeText(shot.parent_path() / "Settings.json",
                       "{\"Version\": \"1.2.0\", \"Settings\": " + deep + "}");
             return std::vector<std::string>{"-c", (shot.parent_path() / "Settings.json").string()};
         },
         {"Unable to use preferences file '", "': JSON nested deeper than 512 levels"},
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path shot = dir() / c.name / "shot";
        std::vector<std::string> args = {shot.string(), (shot.parent_path() / "doc.psd").string()};
        for (const auto& extra : c.setUp(shot))
            args.push_back(extra);
        const auto run = runCli(args, dir());
        EXPECT_EQ(run.status, c.written ? 0 : 1) << run.output;
        for (const auto& line : c.lines)
            EXPECT_TRUE(run.hasLine(line)) << line << "\n" << run.output;
        EXPECT_EQ(fs::exists(shot.parent_path() / "doc.psd"), c.written);
    }
}

// The cases of FailuresAreNoSuccessAndWarningsNameWhatWasLeftOut, each a test of its own.
const std::vector<StackCase>& failureCases()
{
    static const std::vector<StackCase> cases = {
        {"empty folder", [](const fs::path& shot) { fs::create_directories(shot); }, {}, 1,
         {"No layer could be read from '{shot}'"}},
        {"every pass damaged",
         [](const fs::path& shot) {
             writeStack(shot, "shot");
             for (const auto& entry : fs::directory_iterator(shot))
                 Fixtures::truncateFile(entry.path(), fs::file_size(entry.path()) - 40);
         },
         {}, 1, {"ERROR", "Unable to read the beauty of the stack from '{shot}/shot.exr'"}, {"ERROR"}},
        // A beauty that cannot be read ends its stack: light passes alone would pass for the render.
        {"a beauty cut short",
         [](const fs::path& shot) {
             writeStack(shot, "shot");
             Fixtures::truncateFile(shot / "shot.exr", fs::file_size(shot / "shot.exr") / 2);
         },
         {}, 1,
         {"ERROR", "Unable to read the beauty of the stack from '{shot}/shot.exr' ("}},
        {"a beauty with flipped bytes",
         [](const fs::path& shot) {
             writeStack(shot, "shot");
             std::vector<uint8_t> bytes = bytesOf(shot / "shot.exr");
             for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i)
                 bytes[i] = static_cast<uint8_t>(~bytes[i]);
             std::ofstream(shot / "shot.exr", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                      static_cast<std::streamsize>(bytes.size()));
         },
         {}, 1, {"ERROR", "Unable to read the beauty of the stack from '{shot}/shot.exr' ("}},
        {"a beauty that cannot be opened",
         [](const fs::path& shot) {
             writeStack(shot, "shot");
             writeText(shot / "shot.exr", "");
         },
         {}, 1, {"ERROR", "Unable to read the beauty of the stack from '{shot}/shot.exr' (it cannot be opened: "}},
        // Refused before it is read, and left out like any pass that cannot be read.
        {"a file claiming a huge image, under a memory limit",
         [](const fs::path& shot) {
             writeStack(shot, "shot");
             Fixtures::writeHollowTiled(shot / "shot.Specular.exr", 100000, 100000, 1024, Fixtures::Layout::RGB,
                                        Fixtures::Sample::Half, kWidth, kHeight);
         },
         {}, 0,
         {"Refusing to read '{shot}/shot.Specular.exr' of 100000 x 100000 pixels: its pass 'shot.Specular.exr' "
          "needs ",
          " MB at 16 bits, but only ", " MB of memory are available"},
         {"Refusing to read '{shot}/shot.Specular.exr'"}, uint64_t{4} << 30, kStackLayers, {"shot.Specular.exr"},
         {"not loaded"}},
        {"a damaged light pass beside two good ones",
         [](const fs::path& shot) {
             writeStack(shot, "shot");
             Fixtures::writePass(shot, "shot.Specular.exr", kWidth, kHeight, Fixtures::Layout::RGB,
                                 Fixtures::Sample::Half, "", 13);
             Fixtures::truncateFile(shot / "shot.Reflect.exr", fs::file_size(shot / "shot.Reflect.exr") - 40);
         },
         // Said once, where it is read: the pair is made without it.
         {}, 0, {},
         {"Unable to parse AOV 'shot.Reflect.exr' in file '{shot}/shot.Reflect.exr'. Skipping the loading of it: "
          "Unable to read the channels of aov 'shot.Reflect.exr': "},
         std::nullopt, {"shot..exr", "shot.Diffuse.exr", "shot.Specular.exr", "shot_add_layer", "shot_subtract_layer"},
         {"shot.Reflect.exr"}, {"not loaded"}},
        {"a damaged light pass beside one good one",
         [](const fs::path& shot) {
             writeStack(shot, "shot");
             Fixtures::truncateFile(shot / "shot.Reflect.exr", fs::file_size(shot / "shot.Reflect.exr") - 40);
         },
         {}, 0, {},
         {"Unable to parse AOV 'shot.Reflect.exr' in file '{shot}/shot.Reflect.exr'. Skipping the loading of it: ",
          "Fewer than two light passes of beauty 'shot..exr' are placed in the document, no difference layers are "
          "made for it"},
         std::nullopt, {"shot..exr", "shot.Diffuse.exr"}, {"shot.Reflect.exr", "shot_add_layer"}, {"not loaded"}},
        // A pass whose definition has no place in the layer template is left out with one Warning;
        // the pair is made without it, so the picture is still the beauty's.
        {"a layer template without a place for one definition",
         [](const fs::path& shot) {
             Fixtures::RenderStack stack = Fixtures::shotStack("shot", {"Diffuse", "Reflect", "GI"});
             stack.width = kWidth;
             stack.height = kHeight;
             Fixtures::writeStack(shot, stack);
             nlohmann::ordered_json prefs;
             std::ifstream(getExecutableDirectory() / "Preferences" / "Settings.json") >> prefs;
             ASSERT_EQ(prefs["Layers"]["Render"]["Children"].erase("GI"), 1u);
             std::ofstream(shot.parent_path() / "Settings.json") << prefs.dump(4);
         },
         {"-c", "Settings.json"}, 0, {},
         {"Pass 'shot.GI.exr' is left out of the document: the layer template has no place for AOV definition "
          "'GlobalIllumination' : 'LrGlobalIllumination'; bind a layer of the template to that definition to keep it",
          "GlobalIllumination"},
         std::nullopt, kStackLayers, {"shot.GI.exr"}, {"Unable to find layer associated"}},
        {"extensions listed twice",
         [](const fs::path& shot) {
             writeStack(shot, "shot");
             nlohmann::ordered_json prefs;
             std::ifstream(getExecutableDirectory() / "Preferences" / "Settings.json") >> prefs;
             prefs["Settings"]["FileExtensions"] = {".exr", ".exr", ".exr"};
             std::ofstream(shot.parent_path() / "Settings.json") << prefs.dump(4);
         },
         {"-c", "Settings.json"}, 0, {}, {"in File '{shot}/shot.Diffuse.exr'", "in File '{shot}/shot.Cryptomatte.exr'"}},
        {"samples that are not finite",
         [](const fs::path& shot) {
             writeStack(shot, "shot");
             Fixtures::Image image(kWidth, kHeight);
             image.addPass("", Fixtures::Layout::RGB, Fixtures::Sample::Half, 5);
             image.channels[0].samples[3] = std::numeric_limits<float>::quiet_NaN();
             image.channels[1].samples[4] = std::numeric_limits<float>::infinity();
             image.channels[2].samples[5] = -std::numeric_limits<float>::infinity();
             Fixtures::writeImage(shot / "shot.Diffuse.exr", image);
         },
         {}, 0, {},
         {"File '{shot}/shot.Diffuse.exr' holds 3 samples that are not finite (NaN or infinite), replaced by "
          "finite values"}},
        {"objects missing from the manifest",
         [](const fs::path& shot) {
             writeStack(shot, "shot", Fixtures::manifestJson({"chair", "table"}));
         },
         {}, 0,
         {fmt::format("Cryptomatte 'CryptoObject' of file '{{shot}}/shot.Cryptomatte.exr' has pixels of 1 ids its "
                      "manifest does not name, kept as objects of their own ('Cryptomatte_{}', ...)",
                      Fixtures::cryptomatteIdHex(Fixtures::cryptomatteId("lamp")))}},
        {"multi-part file",
         [](const fs::path& shot) {
             writeStack(shot, "shot");
             Fixtures::Image first(kWidth, kHeight);
             first.addPass("", Fixtures::Layout::RGB, Fixtures::Sample::Half, 3);
             Fixtures::Image second = first;
             Fixtures::Image third = first;
             Fixtures::writeParts(shot / "shot.Specular.exr", {first, second, third});
         },
         {}, 0, {"File '{shot}/shot.Specular.exr' holds 3 parts, only the first is read: 2 parts are not loaded"}},
        {"two-part file",
         [](const fs::path& shot) {
             writeStack(shot, "shot");
             Fixtures::Image first(kWidth, kHeight);
             first.addPass("", Fixtures::Layout::RGB, Fixtures::Sample::Half, 3);
             Fixtures::writeParts(shot / "shot.Specular.exr", {first, first});
         },
         {}, 0, {"File '{shot}/shot.Specular.exr' holds 2 parts, only the first is read: 1 part is not loaded"}},
        {"name not UTF-8", [](const fs::path& shot) { writeStack(shot, "sh\xE9t"); }, {}, 0,
         {"The name of file '{shot}/sh\xEF\xBF\xBDt.Diffuse.exr' is not valid UTF-8, its layer is named "
          "'sh\xEF\xBF\xBDt.Diffuse.exr' instead"}},
        // Render files that are gone: a light pass is left out, one that may be the beauty too
        // (the beauty was read), each with one Warning.
        {"links that lead nowhere",
         [](const fs::path& shot) {
             writeStack(shot, "shot");
             fs::create_symlink("shot.Spec.exr", shot / "shot.Spec.exr");
             fs::create_symlink("gone.exr", shot / "shot.Gone.exr");
         },
         {}, 0, {},
         {"Skipping file '{shot}/shot.Spec.exr', it cannot be opened: it is a symbolic link to 'shot.Spec.exr', which "
          "leads to no file",
          "Skipping file '{shot}/shot.Gone.exr', it cannot be opened: it is a symbolic link to 'gone.exr', which leads "
          "to no file"}},
        // The beauty that is gone ends the stack.
        {"a beauty that is a link to a file that is gone",
         [](const fs::path& shot) {
             writeStack(shot, "shot");
             fs::remove(shot / "shot.exr");
             fs::create_symlink("gone.exr", shot / "shot.exr");
         },
         {}, 1,
         {"Unable to read the beauty of the stack from '{shot}/shot.exr' (it cannot be opened: it is a symbolic link "
          "to 'gone.exr', which leads to no file), nothing is written for it"}},
        // A manifest that cannot be read costs the object names, with one Warning saying why.
        {"a manifest id of seven digits",
         [](const fs::path& shot) {
             writeStack(shot, "shot", R"({"chair":"0000001","table":"00000002"})");
         },
         {}, 0, {},
         {"Invalid Cryptomatte manifest encountered while parsing 'CryptoObject' in file "
          "'{shot}/shot.Cryptomatte.exr', ignoring this: the value '0000001' of object 'chair' has 7 characters, "
          "not 8"}},
        {"a manifest id that is not hexadecimal",
         [](const fs::path& shot) { writeStack(shot, "shot", R"({"chair":"zzzzzzzz"})"); }, {}, 0, {},
         {"Invalid Cryptomatte manifest encountered while parsing 'CryptoObject' in file "
          "'{shot}/shot.Cryptomatte.exr', ignoring this: the value 'zzzzzzzz' of object 'chair' is not a "
          "hexadecimal number"}},
        // A pass of one channel is no colour: it is read as it is, said once, never an Error.
        {"a depth pass",
         [](const fs::path& shot) {
             writeStack(shot, "shot");
             Fixtures::writePass(shot, "shot.Z.exr", kWidth, kHeight, Fixtures::Layout::Z, Fixtures::Sample::Float);
         },
         {}, 0, {}, {"AOV 'shot.Z.exr' has 1 channel, it is not colour-managed"}, std::nullopt, {"shot.Z.exr"}},
        // Extensions compare in any case: the factory ".exr" finds "shot.EXR".
        {"extensions in capitals",
         [](const fs::path& shot) {
             writeStack(shot, "shot");
             fs::rename(shot / "shot.exr", shot / "shot.EXR");
             fs::rename(shot / "shot.Diffuse.exr", shot / "shot.Diffuse.Exr");
         },
         {}, 0, {}, {}, std::nullopt, {"shot..EXR", "shot.Diffuse.Exr", "shot.Reflect.exr", "shot_add_layer"}},
        // Frames before the first (pre-roll) are negative.
        {"a pre-roll frame",
         [](const fs::path& shot) {
             fs::create_directories(shot);
             for (const char* name : {"shot.-001.exr", "shot.Diffuse.-001.exr", "shot.Reflect.-001.exr"})
                 Fixtures::writePass(shot, name, kWidth, kHeight, Fixtures::Layout::RGBA, Fixtures::Sample::Half);
             nlohmann::ordered_json prefs;
             std::ifstream(getExecutableDirectory() / "Preferences" / "Settings.json") >> prefs;
             prefs["Settings"]["MatchFunction"] = "<file><delim><opt:aov><opt:delim><frame><delim><extension>";
             std::ofstream(shot.parent_path() / "Settings.json") << prefs.dump(4);
         },
         {"-c", "Settings.json"}, 0, {}, {"in File '{shot}/shot.Diffuse.-001.exr'"}, std::nullopt,
         {"shot_add_layer", "shot_subtract_layer"}},
    };
    return cases;
}

class BadInputCase : public BadInput, public testing::WithParamInterface<size_t>
{
};

TEST_P(BadInputCase, FailuresAreNoSuccessAndWarningsNameWhatWasLeftOut)
{
    runCases({failureCases()[GetParam()]});
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInputCase, testing::Range<size_t>(0, failureCases().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             std::string name;
                             for (const char c : failureCases()[info.param].name)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// Whatever among the passes cannot be read is left out with a Warning naming it; the rest is written.
TEST_F(BadInput, WhatCannotBeReadIsLeftOutAndTheRestWritten)
{
    const std::vector<StackCase> cases = {
        {"a FIFO named like a pass",
         [](const fs::path& shot) {
             writeStack(shot, "shot");
             ASSERT_EQ(mkfifo((shot / "shot.Specular.exr").c_str(), 0600), 0);
         },
         {}, 0, {"Skipping '{shot}/shot.Specular.exr', it is a FIFO, not a render file"}, {}, std::nullopt,
         kStackLayers},
        {"a link to a device named like a pass",
         [](const fs::path& shot) {
             writeStack(shot, "shot");
             fs::create_symlink("/dev/null", shot / "shot.Specular.exr");
         },
         {}, 0, {"Skipping '{shot}/shot.Specular.exr', it is a device, not a render file"}, {}, std::nullopt,
         kStackLayers},
        {"a folder named like a pass",
         [](const fs::path& shot) {
             writeStack(shot, "shot");
             fs::create_directories(shot / "shot.Specular.exr");
         },
         {}, 0, {"'{shot}/shot.Specular.exr' is a folder named like a render file, it is searched as a folder"}, {},
         std::nullopt, kStackLayers},
        {"a stray name beside the passes",
         [](const fs::path& shot) {
             writeStack(shot, "shot");
             fs::copy_file(shot / "shot.exr", shot / "shot.Beauty.denoised.exr");
         },
         {}, 0,
         {"Skipping file '{shot}/shot.Beauty.denoised.exr', its name does not fit the match function "
          "'<file><opt:delim><opt:aov><delim><extension>': expected 3 or 5 pieces but it has 7"},
         {}, std::nullopt, kStackLayers},
        {"nothing but stray names",
         [](const fs::path& shot) {
             fs::create_directories(shot);
             Fixtures::writePass(shot, "shot.Beauty.denoised.exr", kWidth, kHeight, Fixtures::Layout::RGB,
                                 Fixtures::Sample::Half);
         },
         {}, 1,
         {"Skipping file '{shot}/shot.Beauty.denoised.exr', its name does not fit the match function",
          "No layer could be read from '{shot}'"}},
        // The beauty copied alone keeps the cryptomatte's header: it is still the beauty.
        {"cryptomatte metadata without its channels",
         [](const fs::path& shot) {
             Fixtures::RenderStack stack = Fixtures::shotStack("shot", {"Diffuse", "Reflect"});
             stack.width = kWidth;
             stack.height = kHeight;
             Fixtures::writeStack(shot, stack);
             Fixtures::Image beauty(kWidth, kHeight);
             beauty.addPass("", Fixtures::Layout::RGBA, Fixtures::Sample::Half, 1);
             Fixtures::CryptomatteLayer crypto;
             crypto.objects = {"chair"};
             Fixtures::Image withMatte(kWidth, kHeight);
             Fixtures::addCryptomatte(withMatte, crypto);
             beauty.attributes = withMatte.attributes;
             Fixtures::writeImage(shot / "shot.exr", beauty);
         },
         {}, 0,
         {"File '{shot}/shot.exr' holds the metadata of cryptomatte 'CryptoObject' but none of its rank channels, "
          "the metadata is ignored"},
         {}, std::nullopt, kStackLayers},
        // A cryptomatte header without its conversion (name, hash) costs that cryptomatte only: the beauty of
        // its file and the pair are written.
        {"a beauty whose cryptomatte header lacks its conversion",
         [](const fs::path& shot) {
             Fixtures::RenderStack stack = Fixtures::shotStack("shot", {"Diffuse", "Reflect"});
             stack.width = kWidth;
             stack.height = kHeight;
             stack.cryptomatte.emplace();
             stack.cryptomatte->objects = {"chair"};
             stack.cryptomatte->omitConversion = true;
             stack.cryptomatteFile.clear();
             Fixtures::writeStack(shot, stack);
         },
         {}, 0, {},
         {"Cryptomatte 'CryptoObject' of file '{shot}/shot.exr' is left out: header key '" +
          Fixtures::cryptomatteKey("CryptoObject") + "' has no 'conversion'"},
         std::nullopt, kStackLayers, {"chair"}},
        // A cryptomatte that lacks one of its channels cannot be decoded: one Warning names it and the
        // channel, and the beauty of its file is written.
        {"a beauty whose cryptomatte lacks a rank channel",
         [](const fs::path& shot) {
             writeBeautyWithCryptomatte(shot, [](Fixtures::Image& beauty) {
                 std::erase_if(beauty.channels, [](const Fixtures::Channel& channel) {
                     return channel.name == "CryptoObject00.a";
                 });
             });
         },
         {}, 0, {},
         {"Cryptomatte 'CryptoObject' of file '{shot}/shot.exr' is left out: it lacks its channel "
          "'CryptoObject00.a', rank and coverage channels come in pairs"},
         std::nullopt, kStackLayers, {"chair"}, {"Unable to parse AOV", "Error while parsing cryptomatte"}},
        // A header without the cryptomatte's name: one Warning, the channels it cannot tell are said no more.
        {"a beauty whose cryptomatte header lacks its name",
         [](const fs::path& shot) {
             writeBeautyWithCryptomatte(shot, [](Fixtures::Image& beauty) {
                 std::erase_if(beauty.attributes,
                               [](const auto& attribute) { return attribute.first.ends_with("/name"); });
             });
         },
         {}, 0, {},
         {"Cryptomatte of file '{shot}/shot.exr' is left out: header key '" + Fixtures::cryptomatteKey("CryptoObject") +
          "' has no 'name'",
          "[Cryptomatte]"},
         std::nullopt, kStackLayers, {"chair"}, {"holds cryptomatte channels"}},
        // The matte copied without its header cannot be decoded: a Warning, no Error in a run that succeeds.
        {"cryptomatte channels without their metadata",
         [](const fs::path& shot) {
             writeStack(shot, "shot");
             Fixtures::Image matte(kWidth, kHeight);
             Fixtures::CryptomatteLayer crypto;
             crypto.objects = {"chair"};
             Fixtures::addCryptomatte(matte, crypto);
             matte.attributes.clear();
             Fixtures::writeImage(shot / "shot.Cryptomatte.exr", matte);
         },
         {}, 0, {},
         {"File '{shot}/shot.Cryptomatte.exr' holds cryptomatte channels ('CryptoObject', 'CryptoObject00') but no "
          "cryptomatte metadata for them, they are left out"},
         std::nullopt, kStackLayers, {"chair"}},
    };
    runCases(cases);
}

// A pair needs two light passes: a beauty with fewer is written without one, said once, at the
// bit depth asked for, whether the others were never rendered or found bad when listed or read.
TEST_F(BadInput, ABeautyWithOneLightPassIsWrittenWithoutItsPair)
{
    auto lights = [](const std::vector<std::string>& names, std::function<void(const fs::path&)> spoil) {
        return [names, spoil](const fs::path& shot) {
            Fixtures::RenderStack stack = Fixtures::shotStack("shot", names);
            stack.width = kWidth;
            stack.height = kHeight;
            Fixtures::writeStack(shot, stack);
            if (spoil)
                spoil(shot);
        };
    };
    auto cutTo = [](std::uintmax_t bytes) {
        return [bytes](const fs::path& shot) {
            for (const char* name : {"shot.Reflect.exr", "shot.Specular.exr"})
                Fixtures::truncateFile(shot / name, bytes ? fs::file_size(shot / name) - bytes : 0);
        };
    };
    const std::string placed = "Fewer than two light passes of beauty 'shot..exr' are placed in the document, no "
                               "difference layers are made for it";
    struct Case
    {
        std::string name;
        std::function<void(const fs::path&)> setUp;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"one light pass", lights({"Diffuse"}, {}), placed},
        {"the others zero-byte", lights({"Diffuse", "Reflect", "Specular"}, cutTo(0)), placed},
        {"the others truncated", lights({"Diffuse", "Reflect", "Specular"}, cutTo(40)), placed},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path shot = dir() / c.name / "shot";
        c.setUp(shot);
        const fs::path doc = shot.parent_path() / "doc.psd";
        const auto run = runCli({shot.string(), doc.string(), "-bd", "16"}, dir());
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(lineOf(run, "ERROR"), -1) << run.output;
        size_t said = 0;
        for (const std::string& line : run.lines())
            said += line.find(c.warning) != std::string::npos ? 1 : 0;
        EXPECT_EQ(said, 1u) << c.warning << "\n" << run.output;

        const PelloraTest::PsdDump dump = PelloraTest::dumpPsd(doc, false);
        EXPECT_EQ(dump.header().at("depth"), 16);
        std::vector<std::string> names;
        for (const auto& record : dump.records())
            names.push_back(record.at("name").get<std::string>());
        EXPECT_TRUE(holds(names, "shot..exr"));
        EXPECT_TRUE(holds(names, "shot.Diffuse.exr"));
        EXPECT_FALSE(holds(names, "shot_add_layer"));
        EXPECT_FALSE(holds(names, "shot_subtract_layer"));
    }
}

// Under an address-space limit (`ulimit -v`, as render-farm schedulers set it) the sample
// stack is written whole, or the run ends with an Error and status 1; never with a signal or
// a hang. The smallest limits leave room for the program's libraries and little else.
TEST_F(BadInput, MemoryLimitsEndInTheDocumentOrAnError)
{
    if (PelloraTest::kSanitized)
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit under the limit";
    const fs::path shot = dir() / "shot010";
    const std::string make = fmt::format("'{}' '{}' >/dev/null", PELLORA_MAKE_SAMPLE_PATH, shot.string());
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    struct Case
    {
        uint64_t megabytes;
        bool whole; // the document holds every pass
    };
    const std::vector<Case> cases = {{500, false}, {700, false}, {900, true},
                                     {1200, true}, {1500, true}, {2000, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "ulimit -v of " << c.megabytes << " MB");
        const fs::path out = dir() / fmt::format("limit{}.psb", c.megabytes);
        CliSignals timeOut;
        timeOut.timeLimit = 300;
        const auto run = runCli({shot.string(), out.string()}, dir(), std::nullopt, timeOut, c.megabytes << 20);
        EXPECT_EQ(run.signal, 0) << run.output;
        // A shortage is named as one, never by a check that saw the work cut short.
        EXPECT_FALSE(run.hasLine("std::bad_alloc")) << run.output;
        EXPECT_FALSE(run.hasLine("samples, expected")) << run.output;
        if (run.status != 0)
        {
            EXPECT_EQ(run.status, 1) << run.output;
            const int error = lineOf(run, "ERROR");
            ASSERT_GE(error, 0) << run.output;
            // What ran short, and the limit it ran into.
            EXPECT_NE(run.lines()[error].find("Not enough memory"), std::string::npos) << run.output;
            EXPECT_NE(run.lines()[error].find(fmt::format("(ulimit -v {})", c.megabytes << 10)), std::string::npos)
                << run.output;
            EXPECT_FALSE(c.whole) << run.output;
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        // A document is never written without its beauty.
        EXPECT_TRUE(holds(layerNames(out), "shot010.Beauty.exr")) << run.output;
        if (c.whole)
        {
            EXPECT_FALSE(run.hasLine("Skipping")) << run.output;
            EXPECT_FALSE(run.hasLine("not loaded")) << run.output;
        }
    }
}

// Memory that runs short, made certain by a preloaded library that fails the allocations of one
// size: for an image of odd width and height, the planes of a pass (half samples as read, 16-bit
// ones as converted) or the differences of the beauty to its light passes (32-bit). A file
// that runs short while others are read with it is read again on its own and is in the
// document; failing then too, the run ends with an Error naming it, or, when nothing else is
// held, it alone is left out. The difference layers that run short end the run naming them.
TEST_F(BadInput, MemoryShortOfOneAllocationIsReadAgainOrNamedInTheEnding)
{
    if (PelloraTest::kSanitized)
        GTEST_SKIP() << "a sanitizer's runtime must come first in LD_PRELOAD";
    constexpr int kOddWidth = 331;
    constexpr int kOddHeight = 197;
    struct Case
    {
        std::string name;
        bool oddSpecularOnly; // only the Specular pass has the odd size, the others are small
        uint64_t sampleBytes; // of the allocations that fail
        int failures;         // of that size; 0 for all
        int status;
        std::vector<std::string> lines; // {shot} is the stack's folder
        std::vector<std::string> layers = {}; // the document's, when one is written
        std::vector<std::string> absent = {}; // texts no line holds
    };
    const std::vector<Case> cases = {
        {"the first allocation fails",
         false,
         2,
         1,
         0,
         {"' was read with other files, reading it again on its own"},
         {"shot..exr", "shot.Diffuse.exr", "shot.Reflect.exr", "shot.Specular.exr", "shot_add_layer",
          "shot_subtract_layer"}},
        {"a pass fails beside the others",
         true,
         2,
         0,
         1,
         {"Memory ran short while '{shot}/shot.Specular.exr' was read with other files",
          // Read twice, the second reading says why.
          "Processing AOV 'shot.Specular.exr' in File '{shot}/shot.Specular.exr' again: on its own, as memory ran "
          "short while it was read with other files",
          "ERROR", "Not enough memory to read AOV 'shot.Specular.exr' in file '{shot}/shot.Specular.exr' beside the "
                   "layers of 3 other files, with "}},
        // Nothing is held beside a pass that runs short on its own: no line says it is. The beauty
        // is among them: the stack ends for it.
        {"every pass fails", false, 2, 0, 1,
         {"Unable to parse AOV 'shot.Specular.exr' in file '{shot}/shot.Specular.exr'. Skipping the loading of it: not "
          "enough memory, with ",
          "Unable to read the beauty of the stack from '{shot}/shot.exr' (its pass 'shot..exr': not enough memory, "
          "with "}, {}, {"beside"}},
        {"the difference layers fail", false, 4, 0, 1,
         {"ERROR", "Not enough memory to make the difference layers, with "}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path shot = dir() / ("shot" + std::to_string(&c - cases.data()));
        Fixtures::RenderStack stack = Fixtures::shotStack("shot", {"Diffuse", "Reflect"});
        stack.width = c.oddSpecularOnly ? kWidth : kOddWidth;
        stack.height = c.oddSpecularOnly ? kHeight : kOddHeight;
        Fixtures::writeStack(shot, stack);
        // The odd Specular pass reaches beyond the frame (overscan): it lies in the stack's frame.
        Fixtures::Image specular(kOddWidth, kOddHeight);
        specular.displayWidth = stack.width;
        specular.displayHeight = stack.height;
        specular.addPass("", Fixtures::Layout::RGB, Fixtures::Sample::Half);
        Fixtures::writeImage(shot / "shot.Specular.exr", specular);

        const fs::path out = dir() / (shot.filename().string() + ".psb");
        const uint64_t size = uint64_t{kOddWidth} * kOddHeight * c.sampleBytes;
        const auto run = runCli({shot.string(), out.string()}, dir(), std::nullopt, {}, std::nullopt,
                                {"LD_PRELOAD=" PELLORA_FAIL_ALLOCATION_PATH,
                                 fmt::format("PELLORA_FAIL_ALLOCATION={}:{}", size, c.failures)});
        EXPECT_EQ(run.status, c.status) << run.output;
        for (std::string line : c.lines)
        {
            for (size_t at = line.find("{shot}"); at != std::string::npos; at = line.find("{shot}"))
                line.replace(at, 6, shot.string());
            EXPECT_TRUE(run.hasLine(line)) << line << "\n" << run.output;
        }
        for (const std::string& text : c.absent)
            EXPECT_FALSE(run.hasLine(text)) << text << "\n" << run.output;
        EXPECT_FALSE(run.hasLine("std::bad_alloc")) << run.output;
        EXPECT_FALSE(run.hasLine("samples, expected")) << run.output;
        if (c.status != 0)
        {
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        EXPECT_FALSE(run.hasLine("not enough memory")) << run.output;
        const std::vector<std::string> names = layerNames(out);
        for (const std::string& layer : c.layers)
            EXPECT_TRUE(holds(names, layer)) << layer;
    }
}

TEST_F(BadInput, FilesBatchItemThatYieldsNothingKeepsTheEarlierDocument)
{
    const fs::path root = dir() / "files";
    writeStack(root, "shot");
    Fixtures::truncateFile(root / "shot.Reflect.exr", fs::file_size(root / "shot.Reflect.exr") - 40);
    writeText(root / "shot.Reflect.psb", "earlier document");
    const auto run = runCli({root.string(), "--batch-files"}, dir());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.hasLine(fmt::format("No layer could be read from '{}'", (root / "shot.Reflect.exr").string())))
        << run.output;
    EXPECT_EQ(bytesOf(root / "shot.Reflect.psb").size(), 16u);
    EXPECT_EQ(temporaryFilesIn(root), 0u);
}

// A pass left out costs neither its shot nor the shots after it.
TEST_F(BadInput, FolderBatchGoesOnPastPassesLeftOut)
{
    if (PelloraTest::kSanitized)
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit under the limit";
    const fs::path root = dir() / "shots";
    writeStack(root / "a", "shot");
    Fixtures::writeHollowTiled(root / "a" / "shot.Specular.exr", 100000, 100000, 1024, Fixtures::Layout::RGB,
                               Fixtures::Sample::Half, kWidth, kHeight);
    writeStack(root / "b", "shot");
    writeText(root / "b" / "shot.Specular.exr", "");
    writeStack(root / "c", "shot");
    fs::copy_file(root / "c" / "shot.exr", root / "c" / "shot.Beauty.denoised.exr");

    const auto run = runCli({root.string(), "-b"}, dir(), std::nullopt, {}, uint64_t{4} << 30);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(lineOf(run, "ERROR"), -1) << run.output;
    for (const char* shot : {"a", "b", "c"})
    {
        SCOPED_TRACE(shot);
        const fs::path doc = root / shot / (std::string(shot) + ".psb");
        ASSERT_TRUE(fs::exists(doc));
        const std::vector<std::string> names = layerNames(doc);
        for (const std::string& layer : kStackLayers)
            EXPECT_TRUE(holds(names, layer)) << layer;
    }
}

// A link to a folder is not followed: through `up -> ..` the stack would take a sibling shot's
// passes (a second beauty, every object twice), through a link to "/" the whole file system,
// through a link inside the stack its own passes twice. The Warning says where it leads.
TEST_F(BadInput, LinksToFoldersKeepTheStackInItsFolder)
{
    const std::vector<StackCase> cases = {
        {"a link up to the folder of the shots",
         [](const fs::path& shot) {
             writeStack(shot, "shot");
             writeStack(shot.parent_path() / "sibling", "other");
             fs::create_directory_symlink("..", shot / "up");
         },
         {}, 0, {"Skipping symbolic link '{shot}/up': it leads to '{case}', outside the stack folder"}, {},
         std::nullopt, kStackLayers, {"other..exr", "other.Diffuse.exr"}},
        {"a link to the root of the file system",
         [](const fs::path& shot) {
             writeStack(shot, "shot");
             fs::create_directory_symlink("/", shot / "everything");
         },
         {}, 0, {"Skipping symbolic link '{shot}/everything': it leads to '/', outside the stack folder"}, {},
         std::nullopt, kStackLayers},
        {"links to folders of the stack",
         [](const fs::path& shot) {
             writeStack(shot, "shot");
             fs::create_directories(shot / "passes");
             fs::rename(shot / "shot.Diffuse.exr", shot / "passes" / "shot.Diffuse.exr");
             fs::create_directory_symlink("passes", shot / "latest");
             fs::create_directory_symlink(".", shot / "self");
         },
         {}, 0,
         {"Skipping symbolic link '{shot}/self': it leads to the stack folder itself"},
         {"Skipping symbolic link '{shot}/latest': it leads to '{shot}/passes', which the stack reaches through "
          "'{shot}/passes' already"},
         std::nullopt, kStackLayers},
    };
    runCases(cases);
}

// A folder the user may not read (another user's, a renderer's temporary one) is passed over
// with a Warning inside a stack; as an item of a batch (separate or combined) it fails, is
// named in the last line and the batch ends with status 1. Root reads every folder: as root,
// the program runs as "nobody".
TEST_F(BadInput, FoldersTheUserMayNotReadArePassedOverInAStackAndFailAsBatchItems)
{
    std::optional<CliUser> user;
    if (::geteuid() == 0 && !(user = nobodyUser()))
        GTEST_SKIP() << "running as root without a user 'nobody' to run the program as";
    const fs::path root = dir() / "shots";
    writeStack(root / "a", "shot");
    writeStack(root / "a" / "private", "other");
    writeStack(root / "b", "shot");
    writeStack(root / "locked", "shot");
    const std::vector<fs::path> closed = {root / "a" / "private", root / "locked"};
    // The program's user owns what it writes into; the closed folders are someone else's.
    if (user)
    {
        ASSERT_EQ(::chown(dir().c_str(), user->uid, user->gid), 0);
        for (const auto& entry : fs::recursive_directory_iterator(dir()))
            ASSERT_EQ(::chown(entry.path().c_str(), user->uid, user->gid), 0) << entry.path();
    }
    for (const fs::path& folder : closed)
    {
        if (user)
        {
            ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
        }
        fs::permissions(folder, user ? fs::perms::owner_all : fs::perms::none);
    }

    const auto single = runCli({(root / "a").string(), (root / "a" / "doc.psb").string()}, dir(), std::nullopt, {},
                               std::nullopt, {}, user);
    const auto batch = runCli({root.string(), "-b"}, dir(), std::nullopt, {}, std::nullopt, {}, user);
    nlohmann::ordered_json prefs;
    std::ifstream(getExecutableDirectory() / "Preferences" / "Settings.json") >> prefs;
    prefs["Settings"]["CombineBatchFiles"] = true;
    const fs::path combine = dir() / "Combine.json";
    std::ofstream(combine) << prefs.dump(4);
    const auto combined =
        runCli({root.string(), "-b", "-c", combine.string()}, dir(), std::nullopt, {}, std::nullopt, {}, user);
    for (const fs::path& folder : closed)
        fs::permissions(folder, fs::perms::owner_all);

    const std::string privateSkipped =
        fmt::format("Skipping folder '{}', it cannot be read: Permission denied", (root / "a" / "private").string());
    EXPECT_EQ(single.status, 0) << single.output;
    EXPECT_TRUE(single.hasLine(privateSkipped)) << single.output;
    EXPECT_EQ(lineOf(single, "ERROR"), -1) << single.output;
    const std::vector<std::string> names = layerNames(root / "a" / "doc.psb");
    for (const std::string& layer : kStackLayers)
        EXPECT_TRUE(holds(names, layer)) << layer;

    for (const CliRun* run : {&batch, &combined})
    {
        SCOPED_TRACE(run == &batch ? "separate" : "combined");
        EXPECT_EQ(run->status, 1) << run->output;
        EXPECT_TRUE(run->hasLine(privateSkipped)) << run->output;
        EXPECT_TRUE(run->hasLine(fmt::format("Batch 3/3: '{}' failed: it cannot be read (Permission denied)",
                                             (root / "locked").string())))
            << run->output;
        const int last = lineOf(*run, fmt::format("Batch processing of '{}' finished, 1 of 3 items failed: '{}'",
                                                  root.string(), (root / "locked").string()));
        EXPECT_GE(last, 0) << run->output;
        EXPECT_FALSE(fs::exists(root / "locked" / "locked.psb"));
    }
    EXPECT_TRUE(fs::exists(root / "a" / "a.psb"));
    EXPECT_TRUE(fs::exists(root / "b" / "b.psb"));
    const std::vector<std::string> combinedNames = layerNames(root / "shots.psb");
    EXPECT_TRUE(holds(combinedNames, "a") && holds(combinedNames, "b")) << testing::PrintToString(combinedNames);
}

// A file the system refuses to open is named with the system's reason, not the image library's
// guess at its format: a light pass is left out, the beauty ends the stack.
TEST_F(BadInput, FilesTheUserMayNotReadAreNamedWithTheReason)
{
    std::optional<CliUser> user;
    if (::geteuid() == 0 && !(user = nobodyUser()))
        GTEST_SKIP() << "running as root without a user 'nobody' to run the program as";
    for (const std::string file : {"shot.Reflect.exr", "shot.exr"})
    {
        SCOPED_TRACE(file);
        const fs::path shot = dir() / ("locked_" + file) / "shot";
        writeStack(shot, "shot");
        // The program's user owns the folders; the file is someone else's, for its owner only.
        if (user)
        {
            for (const fs::path& path : {dir(), shot.parent_path(), shot})
                ASSERT_EQ(::chown(path.c_str(), user->uid, user->gid), 0);
        }
        fs::permissions(shot / file, fs::perms::owner_read | fs::perms::owner_write);
        if (!user)
            fs::permissions(shot / file, fs::perms::none);
        const fs::path out = shot.parent_path() / "doc.psb";
        const auto run = runCli({shot.string(), out.string()}, dir(), std::nullopt, {}, std::nullopt, {}, user);
        const std::string path = (shot / file).string();
        if (file == "shot.exr")
        {
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_TRUE(run.hasLine("Unable to read the beauty of the stack from '" + path +
                                    "' (it cannot be opened: Permission denied)"))
                << run.output;
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(run.hasLine("Skipping file '" + path + "', it cannot be opened: Permission denied")) << run.output;
    }
}

// Anything named like a render file that is no regular file is no item of a files batch: the
// regular files beside it get their documents.
TEST_F(BadInput, FilesBatchPassesOverWhatIsNoRenderFile)
{
    const fs::path root = dir() / "files";
    writeStack(root, "shot");
    ASSERT_EQ(mkfifo((root / "pipe.exr").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", root / "device.exr");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (root / "sock.exr").c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(listener);

    CliSignals timeOut;
    timeOut.timeLimit = 300;
    const auto run = runCli({root.string(), "--batch-files"}, dir(), std::nullopt, timeOut);
    EXPECT_EQ(run.status, 0) << run.output;
    for (const auto& [name, kind] : std::vector<std::pair<std::string, std::string>>{
             {"pipe.exr", "a FIFO"}, {"device.exr", "a device"}, {"sock.exr", "a socket"}})
        EXPECT_TRUE(run.hasLine(
            fmt::format("Skipping '{}', it is {}, not a render file", (root / name).string(), kind)))
            << name << "\n" << run.output;
    for (const char* document : {"shot.psb", "shot.Diffuse.psb", "shot.Reflect.psb", "shot.Cryptomatte.psb"})
        EXPECT_TRUE(fs::exists(root / document)) << document;
}

// A batch goes on past an item that fails, whichever it is, and ends with status 1 and a last
// line naming the items that failed; the combined document holds the items that did not fail.
// The document library's failure (a file too large for the limit) is named with its item.
TEST_F(BadInput, BatchGoesOnPastItemsThatFail)
{
    const fs::path root = dir() / "shots";
    fs::create_directories(root / "s1");
    writeText(root / "s1" / "shot.exr", "not an image");
    // Light passes without their beauty would pass for the render: the item fails.
    writeStack(root / "s2", "shot");
    Fixtures::truncateFile(root / "s2" / "shot.exr", fs::file_size(root / "s2" / "shot.exr") / 2);
    writeStack(root / "s3", "shot");
    nlohmann::ordered_json prefs;
    std::ifstream(getExecutableDirectory() / "Preferences" / "Settings.json") >> prefs;
    prefs["Settings"]["CombineBatchFiles"] = true;
    const fs::path combine = dir() / "Combine.json";
    std::ofstream(combine) << prefs.dump(4);
    const std::string failedLine =
        fmt::format("Batch processing of '{}' finished, 2 of 3 items failed: '{}', '{}'", root.string(),
                    (root / "s1").string(), (root / "s2").string());

    for (const bool combined : {false, true})
    {
        SCOPED_TRACE(combined ? "combined" : "separate");
        std::vector<std::string> args = {root.string(), "-b"};
        if (combined)
            args.insert(args.end(), {"-c", combine.string()});
        const auto run = runCli(args, dir());
        EXPECT_EQ(run.status, 1) << run.output;
        ASSERT_FALSE(run.lines().empty());
        EXPECT_NE(run.lines().back().find(failedLine), std::string::npos) << run.output;
        for (const char* item : {"s1", "s2"})
            EXPECT_TRUE(run.hasLine(
                fmt::format("Unable to read the beauty of the stack from '{}'", (root / item / "shot.exr").string())))
                << run.output;
        EXPECT_FALSE(fs::exists(root / "s2" / "s2.psb"));
        const fs::path document = combined ? root / "shots.psb" : root / "s3" / "s3.psb";
        const std::vector<std::string> names = layerNames(document);
        EXPECT_EQ(holds(names, "s3"), combined);
        EXPECT_TRUE(holds(names, "shot.Diffuse.exr"));
        EXPECT_FALSE(holds(names, "s1"));
        EXPECT_FALSE(holds(names, "s2"));
    }

    // The same in a batch of files: a beauty cut short fails its item.
    const fs::path files = dir() / "files";
    writeStack(files, "shot");
    fs::copy_file(files / "shot.exr", files / "cut.exr");
    Fixtures::truncateFile(files / "cut.exr", fs::file_size(files / "cut.exr") / 2);
    const auto filesRun = runCli({files.string(), "--batch-files"}, dir());
    EXPECT_EQ(filesRun.status, 1) << filesRun.output;
    ASSERT_FALSE(filesRun.lines().empty());
    EXPECT_NE(filesRun.lines().back().find(fmt::format("items failed: '{}'", (files / "cut.exr").string())),
              std::string::npos)
        << filesRun.output;
    EXPECT_FALSE(fs::exists(files / "cut.psb"));
    EXPECT_TRUE(fs::exists(files / "shot.Diffuse.psb"));

    // An item whose document does not fit under a file-size limit fails; the small one is written.
    fs::remove_all(root);
    Fixtures::RenderStack big = Fixtures::shotStack("shot", {"Diffuse", "Reflect"});
    big.width = 512;
    big.height = 512;
    Fixtures::writeStack(root / "big", big);
    writeStack(root / "small", "shot");
    // The limit lies between the sizes of the two documents.
    ASSERT_EQ(runCli({root.string(), "-b"}, dir()).status, 0);
    const uint64_t bigSize = fs::file_size(root / "big" / "big.psb");
    const uint64_t smallSize = fs::file_size(root / "small" / "small.psb");
    ASSERT_GT(bigSize, 2 * smallSize);
    fs::remove(root / "big" / "big.psb");
    fs::remove(root / "small" / "small.psb");
    const auto limited = runCli({root.string(), "-b"}, dir(), (bigSize + smallSize) / 2);
    EXPECT_EQ(limited.status, 1) << limited.output;
    // Said once, by the document library's line; the batch's last line names the item.
    const std::vector<std::string> limitedLines = limited.lines();
    EXPECT_EQ(std::count_if(limitedLines.begin(), limitedLines.end(),
                            [](const std::string& l) { return l.find("File too large") != std::string::npos; }),
              1)
        << limited.output;
    EXPECT_FALSE(limited.hasLine(fmt::format("Batch 1/2: '{}' failed: ", (root / "big").string()))) << limited.output;
    EXPECT_NE(limitedLines.back().find(fmt::format("1 of 2 items failed: '{}'", (root / "big").string())),
              std::string::npos)
        << limited.output;
    EXPECT_TRUE(fs::exists(root / "small" / "small.psb")) << limited.output;
    EXPECT_EQ(temporaryFilesIn(root), 0u);

    // The same stack alone: the document library's line that ends the run carries its level.
    const auto alone = runCli({(root / "big").string(), (dir() / "big.psb").string()}, dir(), (bigSize + smallSize) / 2);
    EXPECT_EQ(alone.status, 1) << alone.output;
    const int tooLarge = lineOf(alone, "File too large");
    ASSERT_GE(tooLarge, 0) << alone.output;
    const std::string line = alone.lines()[static_cast<size_t>(tooLarge)];
    EXPECT_NE(line.find("ERROR"), std::string::npos) << line;
    EXPECT_NE(line.find("[File]"), std::string::npos) << line;
    EXPECT_FALSE(fs::exists(dir() / "big.psb"));
}

// A combined batch with nothing to write says so and writes nothing, not an empty document.
TEST_F(BadInput, CombinedBatchWithNothingToDoWritesNothing)
{
    nlohmann::ordered_json prefs;
    std::ifstream(getExecutableDirectory() / "Preferences" / "Settings.json") >> prefs;
    prefs["Settings"]["CombineBatchFiles"] = true;
    const fs::path combine = dir() / "Combine.json";
    std::ofstream(combine) << prefs.dump(4);
    const fs::path root = dir() / "shots";
    fs::create_directories(root / "notes");
    writeText(root / "notes" / "readme.txt", "no render here");
    for (const char* mode : {"-b", "--batch-files"})
    {
        SCOPED_TRACE(mode);
        const auto run = runCli({root.string(), mode, "-c", combine.string()}, dir());
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(run.hasLine(fmt::format("No batchable {} found in directory {}",
                                            std::string(mode) == "-b" ? "folders" : "files", root.string())))
            << run.output;
        EXPECT_FALSE(fs::exists(root / "shots.psb"));
    }
}

TEST_F(BadInput, OutputsTheWriterWouldRefuseAreRefusedBeforeLoading)
{
    const fs::path shot = dir() / "shot";
    writeStack(shot, "shot");
    fs::create_directories(dir() / "taken.psd");
    writeText(dir() / "plain", "a file");
    const std::string longName = std::string(252, 'n') + ".psd";
    // A path of PATH_MAX bytes in which every name fits.
    fs::path deep = dir();
    while (deep.native().size() < PATH_MAX - 100)
        deep /= std::string(std::clamp<size_t>(PATH_MAX - 100 - deep.native().size() - 1, 1, 200), 'd');
    fs::create_directories(deep);
    const fs::path atPathLimit = deep / (std::string(PATH_MAX - deep.native().size() - 1 - 4, 'p') + ".psd");
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {dir() / "doc.tif", "Unable to deduce header version from extension, expected '.psb' or '.psd' but instead got .tif"},
        {dir() / "taken.psd", fmt::format("Failed to open file: {}: Is a directory", (dir() / "taken.psd").string())},
        {dir() / "plain" / "doc.psd",
         fmt::format("Failed to open file: {}: Not a directory", (dir() / "plain" / "doc.psd").string())},
        {dir() / longName, fmt::format("Cannot write a name of 256 bytes where the file system takes at most 255: '{}'",
                                       (dir() / longName).string())},
        // The line is cut at 1023 characters: the reason comes first.
        {atPathLimit, fmt::format("Cannot write a path of {} bytes where the system takes at most {}: '{}",
                                  PATH_MAX, PATH_MAX - 1, dir().string())},
    };
    const auto before = PelloraTest::entriesBelow(dir());
    for (const auto& [output, message] : cases)
    {
        SCOPED_TRACE(output.string());
        const auto run = runCli({shot.string(), output.string()}, dir());
        EXPECT_EQ(run.status, 1) << run.output;
        // The document library's lines too carry their level.
        const int said = lineOf(run, message);
        ASSERT_GE(said, 0) << run.output;
        EXPECT_NE(run.lines()[static_cast<size_t>(said)].find("ERROR"), std::string::npos) << run.output;
        EXPECT_FALSE(run.hasLine("Generating Matches")) << run.output;
    }
    EXPECT_EQ(PelloraTest::changesBelow(dir(), before), std::vector<fs::path>{});
    EXPECT_TRUE(fs::is_directory(dir() / "taken.psd"));

    // A folder that keeps its names (append-only) takes a file but never lets the temporary
    // one be renamed or removed; a document that cannot be replaced (immutable). Both are found
    // before the load, for a single stack and for a batch item alike, and leave nothing.
    struct MarkedCase
    {
        std::string name;
        fs::path marked;
        PelloraTest::FileMark::Kind kind;
        std::vector<std::string> args;
        std::string message;
    };
    // Batches of one item each.
    writeStack(dir() / "batch1" / "s1", "s1");
    writeStack(dir() / "batch2" / "s2", "s2");
    fs::create_directories(dir() / "out");
    writeText(dir() / "kept.psd", "earlier document");
    writeText(dir() / "batch2" / "s2" / "s2.psb", "earlier document");
    const std::string appendOnly = "Cannot write '{}': the folder '{}' is append-only, where the temporary file a "
                                   "document is written to first can be neither renamed nor removed";
    const std::vector<MarkedCase> marked = {
        {"append-only output folder", dir() / "out", PelloraTest::FileMark::Kind::AppendOnly,
         {shot.string(), (dir() / "out" / "doc.psd").string()},
         fmt::format(fmt::runtime(appendOnly), (dir() / "out" / "doc.psd").string(), (dir() / "out").string())},
        {"immutable document", dir() / "kept.psd", PelloraTest::FileMark::Kind::Immutable,
         {shot.string(), (dir() / "kept.psd").string()},
         fmt::format("Cannot replace '{}': the file is immutable", (dir() / "kept.psd").string())},
        {"append-only folder of a batch item", dir() / "batch1" / "s1", PelloraTest::FileMark::Kind::AppendOnly,
         {(dir() / "batch1").string(), "--batch"},
         fmt::format(fmt::runtime(appendOnly), (dir() / "batch1" / "s1" / "s1.psb").string(),
                     (dir() / "batch1" / "s1").string())},
        {"immutable document of a batch item", dir() / "batch2" / "s2" / "s2.psb",
         PelloraTest::FileMark::Kind::Immutable,
         {(dir() / "batch2").string(), "--batch"},
         fmt::format("Cannot replace '{}': the file is immutable", (dir() / "batch2" / "s2" / "s2.psb").string())},
    };
    for (const MarkedCase& c : marked)
    {
        SCOPED_TRACE(c.name);
        const auto unmarked = PelloraTest::entriesBelow(dir());
        std::vector<uint8_t> document;
        if (fs::is_regular_file(c.marked))
            document = bytesOf(c.marked);
        const PelloraTest::FileMark mark(c.marked, c.kind);
        if (!mark.active())
        {
            GTEST_SKIP() << "no immutable or append-only files here (needs root and a file system with the attributes)";
        }
        const auto run = runCli(c.args, dir());
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(run.hasLine(c.message)) << run.output;
        EXPECT_FALSE(run.hasLine("Generating Matches")) << run.output;
        EXPECT_EQ(PelloraTest::changesBelow(dir(), unmarked), std::vector<fs::path>{});
        if (!document.empty())
        {
            EXPECT_EQ(bytesOf(c.marked), document);
        }
    }
}

TEST_F(BadInput, InterruptedWritesLeaveNothingBehind)
{
    const fs::path shot = dir() / "shot";
    writeStack(shot, "shot");

    // A file-size limit (a full disk) is an ordinary write error: the reason, no temporary file, the old document.
    const fs::path doc = dir() / "doc.psd";
    writeText(doc, "earlier document");
    const auto limited = runCli({shot.string(), doc.string()}, dir(), 2048);
    EXPECT_EQ(limited.status, 1) << limited.output;
    EXPECT_TRUE(limited.hasLine("File too large")) << limited.output;
    EXPECT_EQ(bytesOf(doc).size(), 16u);
    EXPECT_EQ(temporaryFilesIn(dir()), 0u);

    // Interrupt, termination, a closed terminal and quit while a file is being written: its
    // temporary file goes, the signal ends the program.
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the race detector ignores all, signal handlers included, in a child forked from threads";
#endif
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    {
        SCOPED_TRACE(strsignal(signal));
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore); // SIGQUIT would dump one
            Platform::installWriteSignalHandling(&Tavlix::removeTemporaryFiles);
            Tavlix::File file(dir() / "interrupted.psd", Tavlix::File::FileParams{false, true});
            std::raise(signal);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(temporaryFilesIn(dir()), 0u);
        EXPECT_FALSE(fs::exists(dir() / "interrupted.psd"));
    }
}

// nohup ignores SIGHUP; a script's background job starts with SIGINT and SIGQUIT ignored.
TEST_F(BadInput, SignalsInheritedAsIgnoredStayIgnored)
{
    const fs::path shot = dir() / "shot";
    writeStack(shot, "shot");
    for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM})
    {
        SCOPED_TRACE(strsignal(signal));
        const fs::path doc = dir() / fmt::format("doc{}.psd", signal);
        // The line comes after the program has set up its signals.
        const auto run = runCli({shot.string(), doc.string()}, dir(), std::nullopt,
                                CliSignals{{signal}, signal, "Initialized with v"});
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 0) << run.output;
        ASSERT_TRUE(fs::exists(doc));
        EXPECT_FALSE(PelloraTest::dumpPsd(doc, false).records().empty());
    }
    EXPECT_EQ(temporaryFilesIn(dir()), 0u);
}

// Writers killed outright (kill -9) leave their temporary files; the next write beside them
// removes those whose process is gone, and nothing else. Only a file written on this machine in
// this pid namespace can be known to be abandoned: one of another machine or container sharing
// the folder, or of an earlier version whose name says neither, may still be written.
TEST_F(BadInput, TemporaryFilesOfGoneWritersAreSwept)
{
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const pid_t running = getpid();
    // The program runs on this machine in this pid namespace, as the test does.
    const Tavlix::WriterPlace here = Tavlix::writerPlace();
    ASSERT_NE(here.pidNamespace, 0u);
    const std::string host = here.host;
    const uint64_t space = here.pidNamespace;
    const std::string otherHost = host == "0123456789ab" ? "ba9876543210" : "0123456789ab";

    const fs::path out = dir() / "out";
    fs::create_directories(out);
    writeText(dir() / "elsewhere.tmp", "not ours");
    struct Case
    {
        std::string name;
        bool swept;
        std::function<void(const fs::path&)> make = [](const fs::path& path) { writeText(path, "partial"); };
    };
    const std::vector<Case> cases = {
        {fmt::format(".tavlix-{}-{}-{}-0-123.tmp", host, space, gone), true},
        {fmt::format(".tavlix-{}-{}-{}-17-9999999.tmp", host, space, gone), true},
        // Its writer runs.
        {fmt::format(".tavlix-{}-{}-{}-0-123.tmp", host, space, running), false},
        {fmt::format(".tavlix-{}-{}-1-0-123.tmp", host, space), false},
        // Another machine, another pid namespace (a container): the pid says nothing here.
        {fmt::format(".tavlix-{}-{}-{}-0-123.tmp", otherHost, space, gone), false},
        {fmt::format(".tavlix-{}-{}-{}-0-123.tmp", host, space + 1, gone), false},
        {fmt::format(".tavlix-{}-0-{}-0-123.tmp", host, gone), false},
        // An earlier version's name: neither machine nor namespace.
        {fmt::format(".tavlix-{}-0-123.tmp", gone), false},
        // Not a name of ours.
        {fmt::format(".tavlix-{}-{}-0{}-0-123.tmp", host, space, gone), false},
        {fmt::format(".tavlix-{}-{}-{}-0-123.tmp.keep", host, space, gone), false},
        {fmt::format(".tavlix-{}-{}-{}-0.tmp", host, space, gone), false},
        {fmt::format(".tavlix-{}-{}-{}-0-12a.tmp", host, space, gone), false},
        {fmt::format(".tavlix-{}-{}--{}-0-123.tmp", host, space, gone), false},
        {fmt::format(".tavlix-{}-{}-{}-0-123.tmp", host.substr(1), space, gone), false},
        {fmt::format(".tavlix-{}A-{}-{}-0-123.tmp", host.substr(1), space, gone), false},
        {fmt::format("tavlix-{}-{}-{}-0-123.tmp", host, space, gone), false},
        {fmt::format(".tavlix-{}-{}-{}-0-123.TMP", host, space, gone), false},
        {fmt::format(".tavlix-{}-{}-99999999999999999999-0-1.tmp", host, space), false},
        // Not a regular file.
        {fmt::format(".tavlix-{}-{}-{}-1-1.tmp", host, space, gone), false,
         [&](const fs::path& path) { fs::create_symlink(dir() / "elsewhere.tmp", path); }},
        {fmt::format(".tavlix-{}-{}-{}-2-1.tmp", host, space, gone), false,
         [](const fs::path& path) { fs::create_directory(path); }},
    };
    for (const Case& c : cases)
        c.make(out / c.name);

    const fs::path shot = dir() / "shot";
    writeStack(shot, "shot");
    const auto run = runCli({shot.string(), (out / "doc.psd").string()}, dir());
    EXPECT_EQ(run.status, 0) << run.output;
    for (const Case& c : cases)
    {
        EXPECT_EQ(fs::symlink_status(out / c.name).type() == fs::file_type::not_found, c.swept) << c.name;
        // The console says what it removed, and only that.
        EXPECT_EQ(run.hasLine(fmt::format("Removed '{}', the temporary file of a write by process {}, which no "
                                          "longer runs",
                                          (out / c.name).string(), gone)),
                  c.swept)
            << c.name << "\n" << run.output;
    }
    EXPECT_EQ(bytesOf(dir() / "elsewhere.tmp").size(), 8u);
    EXPECT_TRUE(fs::exists(out / "doc.psd"));
}

TEST_F(BadInput, DamagedPassesAndManifestsAreNamedWithTheirReason)
{
    // The image library's reason follows the line of a file that cannot be opened.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"zero bytes", ""},
        {"text", "these are not pixels\n"},
        {"damaged header", std::string("v/1\x01\x02\x00\x00\x00garbage", 15)},
    };
    // Each is left out with a Warning; the rest of the stack is written.
    std::vector<std::string> reasons;
    for (const auto& [name, content] : files)
    {
        SCOPED_TRACE(name);
        const fs::path shot = dir() / fmt::format("open{}", reasons.size()) / "shot";
        writeStack(shot, "shot");
        writeText(shot / "shot.Specular.exr", content);
        const fs::path doc = shot.parent_path() / "doc.psd";
        const auto run = runCli({shot.string(), doc.string()}, dir());
        EXPECT_EQ(run.status, 0) << run.output;
        const std::string skipped =
            fmt::format("Skipping file '{}', it cannot be opened: ", (shot / "shot.Specular.exr").string());
        const int at = lineOf(run, skipped);
        ASSERT_GE(at, 0) << run.output;
        const std::string line = run.lines()[at];
        EXPECT_NE(line.find("WARNING"), std::string::npos) << line;
        const std::vector<std::string> lines = run.lines();
        const auto said = std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& l) { return l.find(skipped) != std::string::npos; });
        EXPECT_EQ(said, 1) << run.output; // once, where the file is listed
        EXPECT_EQ(lineOf(run, "ERROR"), -1) << run.output;
        reasons.push_back(line.substr(line.find(skipped) + skipped.size()));
        EXPECT_FALSE(reasons.back().empty());
        ASSERT_EQ(run.status, 0);
        const std::vector<std::string> names = layerNames(doc);
        for (const std::string& layer : kStackLayers)
            EXPECT_TRUE(holds(names, layer)) << layer;
    }
    EXPECT_NE(reasons[0], reasons[1]);

    // Manifest warnings name the file and the matte; two names of one id name both.
    const std::string id = Fixtures::cryptomatteIdHex(Fixtures::cryptomatteId("chair"));
    const fs::path shot = dir() / "manifest" / "shot";
    writeStack(shot, "shot", fmt::format(R"({{"chair": "{}", "seat": "{}", "table": "{}"}})", id, id,
                                         Fixtures::cryptomatteIdHex(Fixtures::cryptomatteId("table"))));
    const auto run = runCli({shot.string(), (shot.parent_path() / "doc.psd").string()}, dir());
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.hasLine(fmt::format(
        "Cryptomatte 'CryptoObject' of file '{}': objects 'chair' and 'seat' share the id {}, keeping 'seat'",
        (shot / "shot.Cryptomatte.exr").string(), id)))
        << run.output;
}

// A thread that cannot start (a pids limit, no memory for its stack) ends the run with an Error
// that says so and gives the system's reason: never a silent status 1, never a pass left out.
// The image library's pool (EXR) and the program's own pool (TIFF) fail first in turn.
TEST_F(BadInput, AThreadThatCannotStartIsAnErrorWithItsReason)
{
    for (const std::string extension : {".exr", ".tif"})
    {
        SCOPED_TRACE(extension);
        const fs::path shot = dir() / extension.substr(1) / "shot";
        Fixtures::RenderStack stack = Fixtures::shotStack("shot", {"Diffuse", "Reflect"});
        stack.beautyFile = "shot" + extension;
        stack.lights = {"shot.Diffuse" + extension, "shot.Reflect" + extension};
        Fixtures::writeStack(shot, stack);
        nlohmann::ordered_json prefs;
        std::ifstream(getExecutableDirectory() / "Preferences" / "Settings.json") >> prefs;
        prefs["Settings"]["FileExtensions"] = {extension};
        std::ofstream(shot.parent_path() / "Settings.json") << prefs.dump(4);

        const fs::path doc = shot.parent_path() / "doc.psd";
        const auto run = runCli({shot.string(), doc.string(), "-c", (shot.parent_path() / "Settings.json").string()},
                                dir(), std::nullopt, {}, std::nullopt, preloading(PELLORA_FAIL_THREAD_START_PATH));
        EXPECT_EQ(run.status, 1) << run.output;
        const int error = lineOf(run, "ERROR");
        ASSERT_GE(error, 0) << run.output;
        EXPECT_NE(run.lines()[error].find("Unable to start a thread: Resource temporarily unavailable"),
                  std::string::npos)
            << run.output;
        EXPECT_FALSE(run.hasLine("Skipping the loading of it")) << run.output;
        EXPECT_FALSE(fs::exists(doc));
    }
}
