#include "core/input/ImageFile.h"

#include "core/input/tests/InputTestSupport.h"
#include "fixtures/FixtureWriter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using PelloraTest::errorOf;
using PelloraTest::LogCapture;

namespace fs = std::filesystem;
using Fixtures::Layout;
using Fixtures::Sample;

// Failures name the definition (found by argument lookup, so outside the unnamed namespace).
[[maybe_unused]] static void PrintTo(const AOVKey& key, std::ostream* out)
{
    *out << key.AOVName;
}

namespace
{
class Discovery : public FactoryPreferences
{
protected:
    PelloraTest::TempDir folder;
};

std::vector<std::string> fileNames(const std::vector<std::shared_ptr<ImageFile<uint16_t>>>& files)
{
    std::vector<std::string> names;
    for (const auto& file : files)
        names.push_back(file->path.filename().string());
    return names;
}
} // namespace

TEST_F(Discovery, ListsRenderFilesOnly)
{
    Fixtures::writePass(folder.path(), "beauty.exr", 4, 4, Layout::RGBA, Sample::Half);
    Fixtures::writePass(folder.path(), "shot.diffuse.exr", 4, 4, Layout::RGB, Sample::Half, "diffuse");
    std::ofstream(folder / "notes.txt") << "not a render";
    fs::create_directory(folder / "x.exr"); // a folder is not a render file
    Fixtures::writePass(folder / "x.exr", "inner.exr", 4, 4, Layout::RGB, Sample::Half);

    EXPECT_EQ(fileNames(collect_image_files<uint16_t>(folder.path(), false)),
              (std::vector<std::string>{"beauty.exr", "shot.diffuse.exr"}));
    EXPECT_EQ(fileNames(collect_image_files<uint16_t>(folder.path(), true)),
              (std::vector<std::string>{"beauty.exr", "shot.diffuse.exr", "inner.exr"}));

    // One listed twice still takes each file once.
    prefs().settings.setFileExtensions({".exr", ".exr"});
    EXPECT_EQ(collect_image_files<uint16_t>(folder / "beauty.exr", false).size(), 1u);
    EXPECT_EQ(collect_image_files<uint16_t>(folder.path(), true).size(), 3u);
}

// Extensions compare without regard to case, in a folder, its subfolders and a file given alone.
TEST_F(Discovery, ExtensionsCompareInAnyCase)
{
    Fixtures::writePass(folder.path(), "shot.EXR", 4, 4, Layout::RGBA, Sample::Half);
    Fixtures::writePass(folder.path(), "shot.Diffuse.Exr", 4, 4, Layout::RGB, Sample::Half);
    fs::create_directory(folder / "sub");
    Fixtures::writePass(folder / "sub", "shot.GI.exr", 4, 4, Layout::RGB, Sample::Half);
    std::ofstream(folder / "shot.EXR.txt") << "not a render";
    const std::vector<std::string> all = {"shot.Diffuse.Exr", "shot.EXR", "shot.GI.exr"};
    for (const std::vector<std::string>& listed : {std::vector<std::string>{".exr"}, {".EXR"}, {".eXr", ".tif"}})
    {
        SCOPED_TRACE(listed.front());
        prefs().settings.setFileExtensions(listed);
        LogCapture log;
        EXPECT_EQ(fileNames(collect_image_files<uint16_t>(folder.path(), true)), all);
        EXPECT_EQ(fileNames(collect_image_files<uint16_t>(folder / "shot.EXR", false)),
                  std::vector<std::string>{"shot.EXR"});
        EXPECT_EQ(log.count(LogLevel::Warning, "Skipping"), 0);
    }
    prefs().settings.setFileExtensions({".tif"});
    EXPECT_TRUE(collect_image_files<uint16_t>(folder / "shot.EXR", false).empty());
}

TEST_F(Discovery, SinglePassFile)
{
    const auto path = Fixtures::writePass(folder.path(), "beauty.exr", 6, 3, Layout::RGBA, Sample::Half);
    const auto files = collect_image_files<uint8_t>(path, false);
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files[0]->children.size(), 1u);
    const auto& aov = files[0]->children[0];
    EXPECT_EQ(aov.aov_key, (AOVKey{Enum::AOVType::LrBeauty, "Beauty"}));
    EXPECT_EQ(aov.file_token, "beauty");
    EXPECT_EQ(aov.channel_structure, ChannelStructure::RGBA);
    EXPECT_EQ(aov.channel_names, (std::vector<std::string>{"R", "G", "B", "A"}));
    EXPECT_EQ(aov.channel_indices, (std::vector<uint64_t>{0, 1, 2, 3}));
    EXPECT_FALSE(aov.cryptomatte.has_value());
    EXPECT_EQ(aov.data_window.width, 6);
    EXPECT_EQ(aov.data_window.height, 3);
    EXPECT_TRUE(aov.layers.empty());
}

TEST_F(Discovery, MultiPassFileWithCryptomatte)
{
    Fixtures::Image image(8, 4);
    image.addPass("", Layout::RGBA, Sample::Half)
        .addPass("diffuse", Layout::RGB, Sample::Half, 10)
        .addPass("", Layout::Z, Sample::Float, 20);
    Fixtures::CryptomatteLayer crypto;
    crypto.name = "ObjectIDs"; // matches no definition: re-keyed to the cryptomatte one
    crypto.objects = {"bunny", "teapot"};
    Fixtures::addCryptomatte(image, crypto);
    Fixtures::writeImage(folder / "shot.exr", image);

    LogCapture log;
    const auto files = collect_image_files<uint16_t>(folder / "shot.exr", false);
    ASSERT_EQ(files.size(), 1u);
    const auto& children = files[0]->children;
    ASSERT_EQ(children.size(), 4u);

    struct Expected
    {
        AOVKey key;
        std::string layerName;
        ChannelStructure structure;
        std::vector<uint64_t> indices;
    };
    // OpenEXR keeps channels sorted: R G B A Z | ObjectIDs.r g b | ObjectIDs00.r g b a | diffuse.R G B
    const std::vector<Expected> expected = {
        {{Enum::AOVType::LrBeauty, "Beauty"}, "shot..exr", ChannelStructure::RGBA, {0, 1, 2, 3}},
        {{Enum::AOVType::LrNone, "Rest"}, "shot..exr", ChannelStructure::Z, {4}},
        {{Enum::AOVType::LrCryptomatte, "Cryptomatte"}, "shot.ObjectIDs00.exr", ChannelStructure::Cryptomatte,
         {8, 9, 10, 11}},
        {{Enum::AOVType::LrDiffuse, "DiffuseLighting"}, "shot.diffuse.exr", ChannelStructure::RGB, {12, 13, 14}},
    };
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(children[i].aov_key, expected[i].key);
        EXPECT_EQ(children[i].layer_name, expected[i].layerName);
        EXPECT_EQ(children[i].channel_structure, expected[i].structure);
        EXPECT_EQ(children[i].channel_indices, expected[i].indices);
        EXPECT_EQ(children[i].file_token, "shot");
    }
    ASSERT_TRUE(children[2].cryptomatte.has_value());
    EXPECT_EQ(children[2].cryptomatte->name, "ObjectIDs");
    EXPECT_EQ(children[2].cryptomatte->manifest->size(), 2u);
    EXPECT_FALSE(children[3].cryptomatte.has_value());
    EXPECT_EQ(log.count(LogLevel::Warning,
                        "Unable to match cryptomatte 'ObjectIDs' to AOV definition, using definition 'Cryptomatte'"),
              1);
}

TEST_F(Discovery, CryptomatteOnlyFileRekeyedFromBeauty)
{
    Fixtures::Image image(4, 4);
    Fixtures::CryptomatteLayer crypto;
    crypto.objects = {"a", "b"};
    crypto.rankGroups = 2;
    Fixtures::addCryptomatte(image, crypto);
    Fixtures::writeImage(folder / "shot.exr", image);

    LogCapture log;
    const auto files = collect_image_files<float>(folder / "shot.exr", false);
    ASSERT_EQ(files[0]->children.size(), 1u);
    const auto& aov = files[0]->children[0];
    EXPECT_EQ(aov.aov_key, (AOVKey{Enum::AOVType::LrCryptomatte, "Cryptomatte"}));
    EXPECT_EQ(aov.channel_structure, ChannelStructure::Cryptomatte);
    EXPECT_EQ(aov.channel_indices, (std::vector<uint64_t>{3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(log.count(LogLevel::Warning,
                        "Unable to match cryptomatte 'LrBeauty' to AOV definition, using definition 'Cryptomatte'"),
              1);
}

TEST_F(Discovery, PreviewOnlyFileHasNoPasses)
{
    Fixtures::Image image(4, 4);
    Fixtures::CryptomatteLayer crypto;
    crypto.objects = {"a"};
    crypto.rankGroups = 0;
    Fixtures::addCryptomatte(image, crypto);
    Fixtures::writeImage(folder / "preview.exr", image);

    LogCapture log;
    const auto files = collect_image_files<uint8_t>(folder / "preview.exr", false);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0]->children.empty());
    EXPECT_TRUE(log.has(LogLevel::Warning, "Unable to read any channels from file: '"));
    EXPECT_TRUE(files[0]->load_children().empty());
}

// A file that cannot be read is left out with a Warning naming it; the other files still count.
// (Named as light passes: a beauty that cannot be read ends the stack, see below.)
TEST_F(Discovery, FilesThatCannotBeReadAreSkipped)
{
    Fixtures::writePass(folder.path(), "good.exr", 4, 4, Layout::RGB, Sample::Half);
    struct Case
    {
        std::string name;
        std::function<void(const fs::path&)> write;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"broken.Diffuse.exr", [](const fs::path& path) { std::ofstream(path) << "not an image"; },
         "Skipping file '{}', it cannot be opened: "},
        {"empty.Diffuse.exr", [](const fs::path& path) { std::ofstream{path}; },
         "Skipping file '{}', it cannot be opened: "},
        {"shot.Beauty.denoised.exr",
         [](const fs::path& path) { Fixtures::writePass(path.parent_path(), path.filename().string(), 4, 4, Layout::RGB,
                                                        Sample::Half); },
         "Skipping file '{}', its name does not fit the match function '<file><opt:delim><opt:aov><delim><extension>': "
         "expected 3 or 5 pieces but it has 7"},
        {"layers.exr",
         [](const fs::path& path) {
             Fixtures::Image image(4, 4);
             image.addPass("", Layout::RGB, Sample::Half).addPass("view.diffuse", Layout::RGB, Sample::Half, 3);
             Fixtures::writeImage(path, image);
         },
         "Skipping file '{}', its channel 'view.diffuse.R' does not fit the channel match function "
         "'<opt:aov><opt:delim><channel>': expected 1 or 3 pieces but it has 5"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.write(folder / c.name);
        LogCapture log;
        std::vector<std::string> names;
        ASSERT_NO_THROW(names = fileNames(collect_image_files<uint16_t>(folder.path(), false)));
        EXPECT_NE(std::find(names.begin(), names.end(), "good.exr"), names.end());
        EXPECT_TRUE(log.has(LogLevel::Warning, fmt::format(fmt::runtime(c.warning), (folder / c.name).string())));
        fs::remove(folder / c.name);
    }
}

// A file that cannot be opened is judged by its name, by the rule that keys the pass of a file of
// one pass: the beauty's name (no pass piece, or one the Beauty definition names) is the beauty
// and ends the stack whatever else is read; a pass piece no definition matches may be the beauty
// and ends it only when no beauty is read; a light pass's name never does. One line is said of
// each: the Error that ends the stack, or the Warning.
TEST_F(Discovery, FileThatCannotBeOpenedIsJudgedByItsName)
{
    Fixtures::writePass(folder.path(), "shot.Diffuse.exr", 4, 4, Layout::RGB, Sample::Half);
    struct Case
    {
        std::string name;
        std::string content;
        BeautyRole role;
    };
    const std::vector<Case> cases = {
        {"shot.exr", "not an image", BeautyRole::Is},
        {"shot010.exr", "", BeautyRole::Is},
        {"shot010.Beauty.exr", "", BeautyRole::Is},
        {"shot.beauty.exr", "", BeautyRole::Is},
        {"shot.deep.exr", "\x76\x2f\x31", BeautyRole::MayBe},
        {"shot.AO.exr", "", BeautyRole::MayBe},
        {"shot.Specular.exr", "", BeautyRole::No},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::ofstream(folder / c.name) << c.content;
        const std::string warning = "Skipping file '" + (folder / c.name).string() + "', it cannot be opened: ";
        for (const bool beautyRead : {false, true})
        {
            SCOPED_TRACE(beautyRead ? "a beauty read" : "no beauty read");
            LogCapture log;
            const auto files = collect_image_files<uint16_t>(folder.path(), false);
            const auto file =
                std::find_if(files.begin(), files.end(), [&](const auto& f) { return f->path == folder / c.name; });
            ASSERT_NE(file, files.end());
            EXPECT_TRUE((*file)->children.empty());
            EXPECT_EQ((*file)->beautyFailureRole, c.role);
            EXPECT_EQ(log.count(LogLevel::Warning, warning), c.role == BeautyRole::No ? 1 : 0);
            (*files.begin())->beautyRead = beautyRead;
            const bool ends = c.role == BeautyRole::Is || (c.role == BeautyRole::MayBe && !beautyRead);
            if (ends)
            {
                EXPECT_THROW(endIfBeautyUnread(files), StackLoadEnded);
                EXPECT_EQ(log.count(LogLevel::Error), 1);
                EXPECT_TRUE(log.has(LogLevel::Error, c.role == BeautyRole::Is
                                                         ? "Unable to read the beauty of the stack from '" +
                                                               (folder / c.name).string() + "' (it cannot be opened: "
                                                         : "Unable to read '" + (folder / c.name).string() +
                                                               "', which may be the beauty of the stack (it cannot be "
                                                               "opened: "));
                EXPECT_EQ(log.count(LogLevel::Warning, warning), 0);
            }
            else
            {
                EXPECT_NO_THROW(endIfBeautyUnread(files));
                EXPECT_EQ(log.count(LogLevel::Warning, warning), 1);
            }
        }
        fs::remove(folder / c.name);
    }
}

// A deep file is known from its header: left out with one Warning, never the beauty, whatever
// its channels (R, G, B, A, Z, ZBack make a beauty of a flat file).
TEST_F(Discovery, DeepFileIsLeftOutAndNeverTheBeauty)
{
    for (const std::string name : {"shot.deep.exr", "shot.exr"})
    {
        SCOPED_TRACE(name);
        Fixtures::writeDeep(folder / name, 4, 4);
        LogCapture log;
        const auto files = collect_image_files<uint16_t>(folder / name, false);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(files[0]->children.empty());
        EXPECT_TRUE(files[0]->beautyFailure.empty());
        EXPECT_EQ(log.count(LogLevel::Warning), 1);
        EXPECT_TRUE(log.has(LogLevel::Warning, "Skipping file '" + (folder / name).string() +
                                                   "', it holds deep data: deep data is not read"));
        EXPECT_NO_THROW(endIfBeautyUnread(files));
        fs::remove(folder / name);
    }
}

// Files the system refuses to open are named with its reason, not the image library's guess at
// their format. Out of file descriptors, every later file would fail the same way: the run ends.
TEST_F(Discovery, FilesTheSystemRefusesAreNamedWithItsReason)
{
    Fixtures::writePass(folder.path(), "shot.exr", 4, 4, Layout::RGB, Sample::Half);
    Fixtures::writePass(folder.path(), "shot.Diffuse.exr", 4, 4, Layout::RGB, Sample::Half);

    // Runs `action` with every descriptor under a low limit taken: its next open fails with EMFILE.
    auto withoutDescriptors = [](const std::function<void()>& action) {
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit low = saved;
        low.rlim_cur = 64;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<int> taken;
        for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC))
            taken.push_back(fd);
        action();
        for (const int fd : taken)
            ::close(fd);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    };
    const fs::path light = folder / "shot.Diffuse.exr";
    const std::string noDescriptor =
        "Unable to open '" + light.string() + "': Too many open files, at most 64 files may be open at once (ulimit -n)";
    const SettingsPreference& settings = prefs().settings;
    const MatchFunctions matchFunctions(settings.MatchFunction, settings.MatchFunctionChannel);
    const auto files = collect_image_files<uint16_t>(light, false);
    ASSERT_EQ(files.size(), 1u);
    // When it is listed, and when it is read.
    const std::vector<std::pair<std::string, std::function<void()>>> reads = {
        {"listed", [&] { initialize_image_layer<uint16_t>(light, matchFunctions); }},
        {"read", [&] { files[0]->load_children(); }},
    };
    for (const auto& [name, read] : reads)
    {
        SCOPED_TRACE(name);
        LogCapture log;
        withoutDescriptors([&] { EXPECT_THROW(read(), StackLoadEnded); });
        EXPECT_TRUE(log.has(LogLevel::Error, noDescriptor));
        EXPECT_FALSE(log.has(LogLevel::Warning, "Skipping")) << "a pass left out for want of a descriptor";
    }

    // Permission is the system's to refuse; root reads every file.
    if (::geteuid() != 0)
    {
        fs::permissions(folder / "shot.Diffuse.exr", fs::perms::none);
        LogCapture refused;
        collect_image_files<uint16_t>(folder.path(), false);
        fs::permissions(folder / "shot.Diffuse.exr", fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_TRUE(refused.has(LogLevel::Warning, "Skipping file '" + (folder / "shot.Diffuse.exr").string() +
                                                       "', it cannot be opened: Permission denied"));
    }
}

// A cryptomatte whose header lacks its name, hash or conversion (or holds one empty) costs only
// itself: the beauty and the file's other cryptomatte are kept, with one Warning naming the file
// and the key, and its channels make no pass.
TEST_F(Discovery, IncompleteCryptomatteHeaderCostsOnlyThatCryptomatte)
{
    struct Case
    {
        const char* label;
        std::function<void(Fixtures::Image&, const std::string& key)> spoil;
        std::string missing;
    };
    auto attributeOf = [](Fixtures::Image& image, const std::string& name) -> std::string& {
        for (auto& [attribute, value] : image.attributes)
            if (attribute == name)
                return value;
        throw std::runtime_error("no attribute " + name);
    };
    auto drop = [](Fixtures::Image& image, const std::string& name) {
        std::erase_if(image.attributes, [&](const auto& attribute) { return attribute.first == name; });
    };
    const std::vector<Case> cases = {
        {"no conversion", [&](Fixtures::Image& image, const std::string& key) { drop(image, "cryptomatte/" + key + "/conversion"); },
         "has no 'conversion'"},
        // The file keeps no empty text attribute: an empty value is read as none.
        {"empty hash",
         [&](Fixtures::Image& image, const std::string& key) { attributeOf(image, "cryptomatte/" + key + "/hash").clear(); },
         "has no 'hash'"},
        // An attribute that names no cryptomatte costs nothing but itself.
        {"beside an attribute not in three parts",
         [&](Fixtures::Image& image, const std::string& key) {
             image.addAttribute("cryptomatte_version", "1.2.0");
             drop(image, "cryptomatte/" + key + "/conversion");
         },
         "has no 'conversion'"},
        // Without its name its channels are not known: they are left out as channels without metadata.
        {"no name", [&](Fixtures::Image& image, const std::string& key) { drop(image, "cryptomatte/" + key + "/name"); },
         "has no 'name'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        Fixtures::Image image(4, 4);
        image.addPass("", Layout::RGBA, Sample::Half);
        Fixtures::CryptomatteLayer object;
        object.objects = {"a", "b"};
        Fixtures::addCryptomatte(image, object);
        Fixtures::CryptomatteLayer asset;
        asset.name = "CryptoAsset";
        asset.objects = {"c"};
        Fixtures::addCryptomatte(image, asset);
        const std::string key = Fixtures::cryptomatteKey("CryptoObject");
        c.spoil(image, key);
        Fixtures::writeImage(folder / "beauty.exr", image);

        LogCapture log;
        const auto files = collect_image_files<uint16_t>(folder / "beauty.exr", false);
        ASSERT_EQ(files.size(), 1u);
        std::vector<std::string> passes;
        for (const auto& aov : files[0]->children)
            passes.push_back(aov.aov_key.AOVName + ":" + aov.layer_name);
        ASSERT_EQ(files[0]->children.size(), 2u) << ::testing::PrintToString(passes);
        EXPECT_EQ(files[0]->children[0].aov_key.type, Enum::AOVType::LrBeauty);
        EXPECT_EQ(files[0]->children[1].aov_key.type, Enum::AOVType::LrCryptomatte);
        ASSERT_TRUE(files[0]->children[1].cryptomatte.has_value());
        EXPECT_EQ(files[0]->children[1].cryptomatte->name, "CryptoAsset");
        EXPECT_EQ(log.count(LogLevel::Warning, "is left out: header key '" + key + "' " + c.missing), 1);
        EXPECT_TRUE(log.has(LogLevel::Warning, "of file '" + (folder / "beauty.exr").string() + "' is left out"));
        EXPECT_EQ(log.count(LogLevel::Error), 0);
        EXPECT_EQ(files[0]->load_children().size(), 2u); // the beauty and the asset's group
    }
}

// Metadata of a cryptomatte whose channels were dropped (the beauty copied alone) keeps the
// file's pass what it is.
TEST_F(Discovery, CryptomatteMetadataWithoutItsChannelsIsIgnored)
{
    Fixtures::Image withMatte(4, 4);
    withMatte.addPass("", Layout::RGBA, Sample::Half);
    Fixtures::CryptomatteLayer crypto;
    crypto.objects = {"a", "b"};
    crypto.preview = false;
    Fixtures::addCryptomatte(withMatte, crypto);
    Fixtures::Image beautyOnly(4, 4);
    beautyOnly.addPass("", Layout::RGBA, Sample::Half);
    beautyOnly.attributes = withMatte.attributes;
    Fixtures::writeImage(folder / "beauty.exr", beautyOnly);

    LogCapture log;
    const auto files = collect_image_files<uint16_t>(folder / "beauty.exr", false);
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files[0]->children.size(), 1u);
    EXPECT_EQ(files[0]->children[0].aov_key, (AOVKey{Enum::AOVType::LrBeauty, "Beauty"}));
    EXPECT_FALSE(files[0]->children[0].cryptomatte.has_value());
    EXPECT_TRUE(log.has(LogLevel::Warning, "File '" + (folder / "beauty.exr").string() +
                                               "' holds the metadata of cryptomatte 'CryptoObject' but none of its "
                                               "rank channels, the metadata is ignored"));
    EXPECT_EQ(files[0]->load_children().size(), 1u);
}

// With a <frame> item, names without a frame number do not fit: a pass name is never taken for
// the frame (which would make every pass a beauty of the shot "shot").
TEST_F(Discovery, UnframedNamesDoNotFitAFramePattern)
{
    const std::string function = "<file><delim><opt:aov><opt:delim><frame><delim><extension>";
    prefs().settings.MatchFunction = SettingsPreference::parseMatchFunction(function);
    for (const char* name : {"shot.exr", "shot.Diffuse.exr", "shot.Spec.exr", "shot.0001.exr", "shot.Diffuse.0001.exr"})
        Fixtures::writePass(folder.path(), name, 4, 4, Layout::RGB, Sample::Half);
    Fixtures::writePass(folder.path(), "shot.Z.exr", 4, 4, Layout::Z, Sample::Float);

    LogCapture log;
    const auto files = collect_image_files<uint16_t>(folder.path(), false);
    std::vector<std::string> names = fileNames(files);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"shot.0001.exr", "shot.Diffuse.0001.exr"}));
    for (const auto& file : files)
        EXPECT_EQ(file->frame, std::optional<std::string>("0001"));

    const std::string skipped = "Skipping file '{}', its name does not fit the match function '" + function + "': {}";
    const std::vector<std::pair<std::string, std::string>> misfits = {
        {"shot.exr", "expected 5 or 7 pieces but it has 3"},
        {"shot.Diffuse.exr", "the piece 'Diffuse' in the place of <frame> is not a frame number (digits)"},
        {"shot.Spec.exr", "the piece 'Spec' in the place of <frame> is not a frame number (digits)"},
        {"shot.Z.exr", "the piece 'Z' in the place of <frame> is not a frame number (digits)"},
    };
    for (const auto& [name, reason] : misfits)
        EXPECT_TRUE(log.has(LogLevel::Warning,
                            fmt::format(fmt::runtime(skipped), (folder / name).string(), reason)))
            << name;
    EXPECT_EQ(log.count(LogLevel::Warning, "its name does not fit"), 4);
}

// Cryptomatte channels without the metadata that decodes them are left out with a Warning
// naming the file; the file's other passes stay.
TEST_F(Discovery, CryptomatteChannelsWithoutTheirMetadataAreLeftOut)
{
    auto ranksOnly = [](bool withBeauty, bool preview) {
        Fixtures::Image image(4, 4);
        if (withBeauty)
            image.addPass("", Layout::RGBA, Sample::Half);
        Fixtures::CryptomatteLayer crypto;
        crypto.objects = {"a", "b"};
        crypto.rankGroups = 2;
        crypto.preview = preview;
        Fixtures::addCryptomatte(image, crypto);
        image.attributes.clear();
        return image;
    };
    struct Case
    {
        std::string name;
        Fixtures::Image image;
        size_t passes;
        std::string left;
    };
    const std::vector<Case> cases = {
        {"beauty.exr", ranksOnly(true, true), 1, "('CryptoObject', 'CryptoObject00', 'CryptoObject01')"},
        {"ranks.exr", ranksOnly(false, false), 0, "('CryptoObject00', 'CryptoObject01')"},
        {"shot.Cryptomatte.exr",
         [] {
             Fixtures::Image image(4, 4);
             image.addPass("", Layout::RGBA, Sample::Float);
             return image;
         }(),
         0, "('Cryptomatte')"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Fixtures::writeImage(folder / c.name, c.image);
        LogCapture log;
        const auto files = collect_image_files<uint16_t>(folder / c.name, false);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0]->children.size(), c.passes);
        EXPECT_EQ(log.count(LogLevel::Warning, "cryptomatte metadata"), 1);
        EXPECT_TRUE(log.has(LogLevel::Warning, "File '" + (folder / c.name).string() +
                                                   "' holds cryptomatte channels " + c.left +
                                                   " but no cryptomatte metadata for them, they are left out"));
        EXPECT_EQ(files[0]->load_children().size(), c.passes);
        EXPECT_EQ(log.count(LogLevel::Error), 0);
    }
}

// Bare channels are the beauty only when they hold colour. A lone bare alpha beside a colour
// pass that a definition makes the beauty is that pass's alpha; otherwise it, like any bare
// channel without colour, is a pass of its own and never the beauty.
TEST_F(Discovery, BareChannelsWithoutColourAreNeverTheBeauty)
{
    const AOVKey beauty{Enum::AOVType::LrBeauty, "Beauty"};
    const AOVKey rest{Enum::AOVType::LrNone, "Rest"};
    const AOVKey diffuse{Enum::AOVType::LrDiffuse, "DiffuseLighting"};
    struct Pass
    {
        AOVKey key;
        std::string layerName;
        std::vector<std::string> channels;
        ChannelStructure structure;
    };
    struct Case
    {
        std::string label;
        std::vector<std::string> channels; // written in this order, read back in the file's
        std::vector<std::string> beautyMatch;
        std::vector<Pass> passes;
        bool joined; // the Info line of an alpha taken for the beauty's
    };
    const std::vector<std::string> lowerRgb = {"r", "g", "b"};
    auto pass = [](const std::string& prefix, const std::vector<std::string>& suffixes) {
        std::vector<std::string> names;
        for (const auto& suffix : suffixes)
            names.push_back(prefix + suffix);
        return names;
    };
    const std::vector<std::string> ci = pass("Ci.", lowerRgb);
    const std::vector<std::string> diffuseRgb = pass("diffuse.", lowerRgb);
    auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Case> cases = {
        {"colour pass and alpha, no definition names the colour", joined(joined(ci, {"a"}), diffuseRgb), {},
         {{rest, "shot..exr", {"a"}, ChannelStructure::Unknown},
          {rest, "shot.Ci.exr", ci, ChannelStructure::RGB},
          {diffuse, "shot.diffuse.exr", diffuseRgb, ChannelStructure::RGB}},
         false},
        {"the colour pass named the beauty takes the alpha", joined(joined(ci, {"a"}), diffuseRgb), {"Ci"},
         {{beauty, "shot.Ci.exr", joined(ci, {"a"}), ChannelStructure::RGBA},
          {diffuse, "shot.diffuse.exr", diffuseRgb, ChannelStructure::RGB}},
         true},
        {"a beauty with an alpha of its own leaves the bare one alone", joined(joined(ci, {"Ci.a", "A"}), diffuseRgb),
         {"Ci"},
         {{rest, "shot..exr", {"A"}, ChannelStructure::Unknown},
          {beauty, "shot.Ci.exr", joined(ci, {"Ci.a"}), ChannelStructure::RGBA},
          {diffuse, "shot.diffuse.exr", diffuseRgb, ChannelStructure::RGB}},
         false},
        {"a match string for the alpha does not make it the beauty", joined(ci, {"alpha"}), {"alpha"},
         {{rest, "shot..exr", {"alpha"}, ChannelStructure::Unknown}, {rest, "shot.Ci.exr", ci, ChannelStructure::RGB}},
         false},
        {"a lone depth stays a depth pass", joined(pass("Beauty.", {"R", "G", "B"}), {"Z"}), {"Beauty"},
         {{rest, "shot..exr", {"Z"}, ChannelStructure::Z},
          {beauty, "shot.Beauty.exr", pass("Beauty.", {"R", "G", "B"}), ChannelStructure::RGB}},
         false},
        {"an alpha beside a depth joins no depth", {"A", "Z"}, {},
         {{rest, "shot..exr", {"A"}, ChannelStructure::Unknown}, {rest, "shot..exr", {"Z"}, ChannelStructure::Z}},
         false},
        {"a bare luminance is colour", joined({"Y"}, diffuseRgb), {},
         {{beauty, "shot..exr", {"Y"}, ChannelStructure::Y},
          {diffuse, "shot.diffuse.exr", diffuseRgb, ChannelStructure::RGB}},
         false},
        {"bare colour is the beauty", joined({"R", "G", "B", "A"}, diffuseRgb), {},
         {{beauty, "shot..exr", {"R", "G", "B", "A"}, ChannelStructure::RGBA},
          {diffuse, "shot.diffuse.exr", diffuseRgb, ChannelStructure::RGB}},
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        restore();
        prefs().aovs.at("Beauty").Match = c.beautyMatch;
        Fixtures::Image image(4, 2);
        for (size_t i = 0; i < c.channels.size(); ++i)
            image.addChannel(c.channels[i], Sample::Half, {}, static_cast<int>(i));
        Fixtures::writeImage(folder / "shot.exr", image);

        LogCapture log;
        const auto files = collect_image_files<uint16_t>(folder / "shot.exr", false);
        ASSERT_EQ(files.size(), 1u);
        const auto& children = files[0]->children;
        ASSERT_EQ(children.size(), c.passes.size());
        for (size_t i = 0; i < children.size(); ++i)
        {
            SCOPED_TRACE(c.passes[i].layerName);
            EXPECT_EQ(children[i].aov_key, c.passes[i].key);
            EXPECT_EQ(children[i].layer_name, c.passes[i].layerName);
            EXPECT_EQ(children[i].channel_names, c.passes[i].channels);
            EXPECT_EQ(children[i].channel_structure, c.passes[i].structure);
        }
        EXPECT_EQ(log.has(LogLevel::Info, "for the alpha of beauty 'Ci'"), c.joined);
        if (c.joined) // an alpha taken for the beauty's is not matched as a pass of its own
        {
            EXPECT_FALSE(log.has(LogLevel::Warning, "Unable to find a match for AOV 'a'"));
        }
    }
}

TEST_F(Discovery, FilesOfAnotherDisplayWindowThanTheBeautysAreLeftOut)
{
    // The beauty decides the display window wherever it is listed; without one, the first file
    // does. One of the same size elsewhere (another origin) is another display window too.
    struct File
    {
        std::string name;
        int width, height, frameX;
    };
    struct Case
    {
        const char* label;
        std::vector<File> files;
        std::vector<std::string> leftOut;
        std::string frame;
    };
    const std::vector<Case> cases = {
        {"beauty listed last",
         {{"shot.Diffuse.exr", 6, 4, 0}, {"shot.Specular.exr", 8, 6, 0}, {"shot.exr", 8, 6, 0}},
         {"shot.Diffuse.exr"},
         "8 x 6 at (0, 0)"},
        {"no beauty",
         {{"shot.Diffuse.exr", 6, 4, 0}, {"shot.Specular.exr", 8, 6, 0}},
         {"shot.Specular.exr"},
         "6 x 4 at (0, 0)"},
        {"another origin",
         {{"shot.Specular.exr", 8, 6, 3}, {"shot.exr", 8, 6, 0}},
         {"shot.Specular.exr"},
         "8 x 6 at (0, 0)"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        const fs::path stack = folder / std::to_string(n++);
        fs::create_directories(stack);
        for (const File& file : c.files)
        {
            Fixtures::Image image(file.width, file.height);
            image.originX = file.frameX;
            image.addPass("", Layout::RGB, Sample::Half);
            Fixtures::writeImage(stack / file.name, image);
        }
        LogCapture log;
        const auto files = collect_image_files<uint16_t>(stack, false);
        ASSERT_EQ(files.size(), c.files.size());
        for (const auto& file : files)
        {
            const std::string name = file->path.filename().string();
            const bool leftOut = std::find(c.leftOut.begin(), c.leftOut.end(), name) != c.leftOut.end();
            EXPECT_EQ(file->children.empty(), leftOut) << name;
            EXPECT_EQ(log.count(LogLevel::Warning, "Skipping file '" + file->path.string() +
                                                       "', its display window of "),
                      leftOut ? 1 : 0)
                << name;
        }
        EXPECT_EQ(log.count(LogLevel::Warning, "differs from the document's " + c.frame + " (the display window of"),
                  static_cast<int>(c.leftOut.size()));
        const auto frame = stackDisplayWindow(files);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(windowText(*frame), c.frame);
        // Only the origins differ: both are named.
        EXPECT_EQ(log.count(LogLevel::Warning,
                            "its display window of 8 x 6 at (3, 0) differs from the document's 8 x 6 at (0, 0)"),
                  std::string(c.label) == "another origin" ? 1 : 0);
    }
}

TEST_F(Discovery, FilesWhollyOutsideTheDisplayWindowAreKeptAndSaidToShowNothing)
{
    // A light pass's data window against the beauty's 8 x 6 display window at (0, 0).
    struct Case
    {
        const char* label;
        int x, y, width, height;
        bool outside;
    };
    const Case cases[] = {
        {"right of it, touching its edge", 8, 0, 4, 6, true},
        {"above and left, touching its corner", -4, -4, 4, 4, true},
        {"below it", 0, 6, 8, 2, true},
        {"far away", 100, -50, 3, 3, true},
        {"one pixel inside its corner", 7, 5, 4, 4, false},
        {"overscan around it", -2, -2, 12, 10, false},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        const fs::path stack = folder / ("outside" + std::to_string(n++));
        fs::create_directories(stack);
        Fixtures::writePass(stack, "shot.exr", 8, 6, Layout::RGB, Sample::Half);
        Fixtures::Image light(c.width, c.height);
        light.originX = c.x;
        light.originY = c.y;
        light.displayWidth = 8;
        light.displayHeight = 6;
        light.addPass("", Layout::RGB, Sample::Half);
        Fixtures::writeImage(stack / "shot.Diffuse.exr", light);

        LogCapture log;
        const auto files = collect_image_files<uint16_t>(stack, false);
        ASSERT_EQ(files.size(), 2u);
        for (const auto& file : files)
            EXPECT_FALSE(file->children.empty()) << file->path;
        const std::string said = fmt::format("File '{}' shows nothing in the picture: its data window of {} x {} at ({}, {}) "
                                             "lies wholly outside the display window of 8 x 6 at (0, 0). Its layers are kept in "
                                             "the document, beyond the canvas",
                                             (stack / "shot.Diffuse.exr").string(), c.width, c.height, c.x, c.y);
        EXPECT_EQ(log.count(LogLevel::Warning, said), c.outside ? 1 : 0);
        EXPECT_EQ(log.count(LogLevel::Warning, "shows nothing in the picture"), c.outside ? 1 : 0);
    }
}

namespace
{
// Keys of the factory definitions, and of a plate definition the tests add.
const AOVKey kBeautyKey{Enum::AOVType::LrBeauty, "Beauty"};
const AOVKey kRestKey{Enum::AOVType::LrNone, "Rest"};
const AOVKey kPlateKey{Enum::AOVType::LrRGBUtil, "Plate"};
const AOVKey kDiffuseKey{Enum::AOVType::LrDiffuse, "DiffuseLighting"};
} // namespace

// A file of several passes whose name no Match entry takes (a render layer's, a node's or an AOV
// set's name, as renderers write it there) holds the beauty in its bare colour channels only where
// nothing else in a stack without a beauty may be it: said in one Warning, in the factory Beauty
// definition. Where anything else may be it (a beauty read, or one that cannot be read; a name an
// entry takes exactly, by closeness or by prefix; an equally near file of the kind; a light pass
// written with its light groups; a file of one colour pass no entry takes; a file that may be the
// beauty and cannot be read, its name untaken or spelled as the beauty), nothing is guessed: the
// passes stay what the entries make them, said as before, and the files that may hold the beauty
// are noted for the stack's "no beauty" Warning.
TEST_F(Discovery, BareColourIsTheBeautyOnlyWhereNothingElseMayBeIt)
{
    using Strings = std::vector<std::string>;
    const Strings several = {"R", "G", "B", "A", "diffuse.R", "diffuse.G", "diffuse.B", "specular.R", "specular.G",
                             "specular.B"};
    const Strings rgba = {"R", "G", "B", "A"};
    const Strings lightGroups = {"R", "G", "B", "A", "key.R", "key.G", "key.B", "fill.R", "fill.G", "fill.B"};
    const auto lightGroupsOf = [](const std::string& light) {
        Strings channels = {"R", "G", "B", "A"};
        for (const std::string group : {"_key", "_fill"})
            for (const std::string channel : {".R", ".G", ".B"})
                channels.push_back(light + group + channel);
        return channels;
    };
    struct File
    {
        std::string name; // may lie in a subfolder
        Strings channels; // empty: a file of zero bytes
    };
    enum Prefs
    {
        Factory,
        Kept,           // version 1.2.0, the Beauty definition matching nothing
        KeptWithPlate,  // and "Plate" (LrRGBUtil, Match "beauty") after "Beauty"
        BeautyListedFirst, // "Beauty2" (LrBeauty, Match "Beauty2") before "Beauty"
    };
    struct Case
    {
        std::string label;
        std::vector<File> files;
        std::map<std::string, AOVKey> bareColour; // file name to the key of its bare channels
        std::string chosen;                       // the file guessed; empty: none
        std::map<std::string, std::string> mayBe; // files noted as may holding the beauty, by name
        Strings unmatched;                        // names said to match nothing
        Prefs prefs = Factory;
    };
    std::vector<Case> cases;
    for (const std::string name : {"shot.Main.exr", "shot.main.exr", "shot.RGBA.exr", "shot.Combined.exr",
                                   "shot.masterLayer.exr"})
        cases.push_back({name + " alone", {{name, several}}, {{name, kBeautyKey}}, name, {}, {}});
    const std::vector<Case> more = {
        // Where the guess is taken.
        {"a depth makes a file of several passes", {{"shot.AO.exr", {"R", "G", "B", "A", "Z"}}},
         {{"shot.AO.exr", kBeautyKey}}, "shot.AO.exr", {}, {"Z"}},
        {"beside light files and a depth alone",
         {{"shot.masterLayer.exr", several}, {"shot.Diffuse.exr", rgba}, {"shot.Z.exr", {"Z"}}},
         {{"shot.masterLayer.exr", kBeautyKey}, {"shot.Diffuse.exr", kDiffuseKey}}, "shot.masterLayer.exr", {}, {"Z"}},
        {"the nearer of two", {{"a/shot.Main.exr", several}, {"shot.masterLayer.exr", several}},
         {{"shot.Main.exr", kRestKey}, {"shot.masterLayer.exr", kBeautyKey}}, "shot.masterLayer.exr", {}, {"Main"}},
        {"'Beauty' taken by closeness only", {{"shot.Beauty.exr", several}}, {{"shot.Beauty.exr", kBeautyKey}},
         "shot.Beauty.exr", {}, {}, KeptWithPlate},
        {"kept preferences, alone", {{"shot.Main.exr", several}}, {{"shot.Main.exr", kBeautyKey}}, "shot.Main.exr", {},
         {}, Kept},
        {"a beauty definition of the user's listed first", {{"shot.Main.exr", several}}, {{"shot.Main.exr", kBeautyKey}},
         "shot.Main.exr", {}, {}, BeautyListedFirst},
        // Where something else may be the beauty.
        {"beside a beauty", {{"shot.exr", rgba}, {"shot.Main.exr", several}},
         {{"shot.exr", kBeautyKey}, {"shot.Main.exr", kRestKey}}, "", {}, {"Main"}},
        {"beside a beauty that cannot be opened", {{"shot.exr", {}}, {"shot.AO.exr", {"R", "G", "B", "A", "Z"}}},
         {{"shot.AO.exr", kRestKey}}, "", {}, {"AO", "Z"}},
        {"beside a file that may be the beauty and cannot be opened", {{"shot.Main.exr", {}}, {"shot.RGBA.exr", several}},
         {{"shot.RGBA.exr", kRestKey}}, "", {{"shot.RGBA.exr", "RGBA"}}, {"Main", "RGBA"}},
        {"beside a pass named 'Beauty' that cannot be opened, kept preferences",
         {{"shot.Beauty.exr", {}}, {"shot.Main.exr", several}}, {{"shot.Main.exr", kRestKey}}, "",
         {{"shot.Main.exr", "Main"}}, {"Main"}, Kept},
        {"a file of one pass", {{"shot.Main.exr", rgba}}, {{"shot.Main.exr", kRestKey}}, "", {{"shot.Main.exr", "Main"}},
         {"Main"}},
        {"beside a file of one colour pass no entry takes", {{"shot.RGBA.exr", rgba}, {"shot.sss.exr", lightGroups}},
         {{"shot.RGBA.exr", kRestKey}, {"shot.sss.exr", kRestKey}}, "", {{"shot.RGBA.exr", "RGBA"}, {"shot.sss.exr", "sss"}},
         {"RGBA", "sss", "key", "fill"}},
        {"a light pass no entry takes, with its light groups", {{"shot.sss.exr", lightGroupsOf("sss")},
                                                               {"shot.Specular.exr", rgba}},
         {{"shot.sss.exr", kRestKey}, {"shot.Specular.exr", {Enum::AOVType::LrSpecular, "Specular"}}}, "",
         {{"shot.sss.exr", "sss"}}, {"sss", "sss_key", "sss_fill"}},
        {"beside a file spelled 'Beauty' that cannot be opened, a plate taking 'beauty'",
         {{"shot.Beauty.exr", {}}, {"shot.Main.exr", several}}, {{"shot.Main.exr", kRestKey}}, "",
         {{"shot.Main.exr", "Main"}}, {"Main"}, KeptWithPlate},
        {"a light pass taken by closeness", {{"shot.diffuse.exr", lightGroups}, {"shot.Specular.exr", rgba}},
         {{"shot.diffuse.exr", kDiffuseKey}, {"shot.Specular.exr", {Enum::AOVType::LrSpecular, "Specular"}}}, "", {},
         {"key", "fill"}},
        {"a light pass taken by prefix", {{"shot.Diffuse_key.exr", lightGroups}, {"shot.masterLayer.exr", several}},
         {{"shot.Diffuse_key.exr", kDiffuseKey}, {"shot.masterLayer.exr", kBeautyKey}}, "shot.masterLayer.exr", {},
         {"key", "fill"}},
        {"two equally near", {{"shot.masterLayer.exr", several}, {"shot.fgLayer.exr", several}},
         {{"shot.fgLayer.exr", kRestKey}, {"shot.masterLayer.exr", kRestKey}}, "",
         {{"shot.fgLayer.exr", "fgLayer"}, {"shot.masterLayer.exr", "masterLayer"}}, {"fgLayer", "masterLayer"}},
        {"a name a definition takes exactly", {{"shot.beauty.exr", several}}, {{"shot.beauty.exr", kPlateKey}}, "", {}, {},
         KeptWithPlate},
        {"beside a pass named as the beauty, kept preferences", {{"shot.Beauty.exr", rgba}, {"shot.Main.exr", several}},
         {{"shot.Beauty.exr", kBeautyKey}, {"shot.Main.exr", kRestKey}}, "", {}, {"Main"}, Kept},
        {"a pass of an empty name beside the beauty", {{"shot.exr", {"R", "G", "B", "A", ".R", ".G", ".B"}}},
         {{"shot.exr", kBeautyKey}}, "", {}, {""}},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        restore();
        if (c.prefs != Factory && c.prefs != BeautyListedFirst)
        {
            prefs().version = PreferencesVersion{1, 2, 0};
            prefs().aovs.at("Beauty").Match = {};
        }
        if (c.prefs == KeptWithPlate)
            prefs().aovs.insert_or_assign("Plate", makeAOVPreference("LrRGBUtil", "BlNormal", true, {"beauty"}, "Plate"));
        if (c.prefs == BeautyListedFirst)
        {
            AOVsPreference aovs;
            aovs.insert_or_assign("Beauty2", makeAOVPreference("LrBeauty", "BlNormal", true, {"Beauty2"}, "Beauty2"));
            for (const auto& [name, definition] : prefs().aovs)
                aovs.insert_or_assign(name, definition);
            prefs().aovs = aovs;
        }
        PelloraTest::TempDir stack;
        for (const File& file : c.files)
        {
            fs::create_directories((stack / file.name).parent_path());
            if (file.channels.empty())
            {
                std::ofstream(stack / file.name) << "";
                continue;
            }
            Fixtures::Image image(4, 2);
            for (size_t i = 0; i < file.channels.size(); ++i)
                image.addChannel(file.channels[i], Sample::Half, {}, static_cast<int>(i));
            Fixtures::writeImage(stack / file.name, image);
        }

        LogCapture log;
        const auto files = collect_image_files<uint16_t>(stack.path(), true);
        std::map<std::string, AOVKey> bareColour;
        std::map<std::string, std::string> mayBe;
        for (const auto& file : files)
        {
            for (const auto& aov : file->children)
                if (aov.channel_names.front() == "R")
                    bareColour.emplace(file->path.filename().string(), aov.aov_key);
            if (file->mayBeBeauty)
                mayBe.emplace(file->path.filename().string(), *file->mayBeBeauty);
        }
        EXPECT_EQ(bareColour, c.bareColour);
        EXPECT_EQ(mayBe, c.mayBe);

        const std::vector<std::string> lines = log.lines(LogLevel::Warning, "No pass of the stack is the beauty");
        EXPECT_EQ(log.count(LogLevel::Info, "No pass of the stack is the beauty"), 0);
        if (c.chosen.empty())
            EXPECT_TRUE(lines.empty()) << (lines.empty() ? "" : lines.front());
        else
        {
            ASSERT_EQ(lines.size(), 1u);
            const fs::path chosen = std::find_if(files.begin(), files.end(), [&](const auto& file) {
                                        return file->path.filename() == c.chosen;
                                    })->get()->path;
            const std::string piece = chosen.stem().extension().string().substr(1);
            EXPECT_NE(lines.front().find(fmt::format("the bare colour channels of file '{}' are the beauty (AOV "
                                                     "definition 'Beauty'), as nothing else in the stack may be it. "
                                                     "Name '{}' in the \"Match\" list of that definition",
                                                     chosen.string(), piece)),
                      std::string::npos)
                << lines.front();
        }
        for (const std::string& name : c.unmatched)
            EXPECT_GE(log.count(LogLevel::Warning, "Unable to find a match for AOV '" + name + "', assigning 'None'"), 1)
                << name;
        EXPECT_EQ(log.count(LogLevel::Warning, "assigning 'None'"), c.unmatched.size());
    }
}

// Preferences kept from before 1.3.0 whose entries take neither "Beauty" nor "beauty" find the
// beauty by that name alone, in the factory Beauty definition, only where no pass of the stack is
// the beauty by their entries; beside one, such a pass stays where the entries leave it, with the
// line a pass no entry takes gets. A pass the entries give to a definition (exact, closest or by
// prefix) stays there. Preferences of 1.3.0 have no such rule.
TEST_F(Discovery, OlderPreferencesFindTheBeautyByNameOnlyWhereTheStackHasNone)
{
    using Strings = std::vector<std::string>;
    const AOVKey beauty2{Enum::AOVType::LrBeauty, "Beauty2"};
    struct File
    {
        std::string name;
        Strings channels; // empty: bare R, G, B, A
    };
    struct Case
    {
        std::string label;
        PreferencesVersion version;
        Strings beautyMatch;
        std::vector<File> files;
        std::vector<std::pair<std::string, AOVKey>> expected; // layer name to key
        Strings unmatched;                                     // names said to match nothing
        bool plateDefinition = false;  // "Plate" (LrRGBUtil, Match "beauty") after "Beauty"
        bool beautyListedFirst = false; // "Beauty2" (LrBeauty, Match "Main") before "Beauty"
    };
    const PreferencesVersion older{1, 2, 0};
    const Strings beautyLayer = {"Beauty.R", "Beauty.G", "Beauty.B", "Beauty.A", "diffuse.R", "diffuse.G", "diffuse.B"};
    const Strings bareWithDiffuse = {"R", "G", "B", "A", "diffuse.R", "diffuse.G", "diffuse.B"};
    const std::vector<Case> cases = {
        {"a one-pass beauty", older, {}, {{"shot010.Beauty.exr", {}}, {"shot010.Diffuse.exr", {}}},
         {{"shot010.Beauty.exr", kBeautyKey}, {"shot010.Diffuse.exr", kDiffuseKey}}, {}},
        {"beside a beauty by the entries, a plate stays in the rest", older, {"RGBA"},
         {{"shot.RGBA.exr", {}}, {"shot.beauty.exr", {}}},
         {{"shot.RGBA.exr", kBeautyKey}, {"shot.beauty.exr", kRestKey}}, {"beauty"}},
        {"a plate definition keeps its plate", older, {"RGBA"}, {{"shot.RGBA.exr", {}}, {"shot.beauty.exr", {}}},
         {{"shot.RGBA.exr", kBeautyKey}, {"shot.beauty.exr", kPlateKey}}, {}, true},
        {"a plate definition keeps the only pass named so", older, {"RGBA"}, {{"shot.Beauty.exr", {}}},
         {{"shot.Beauty.exr", kPlateKey}}, {}, true},
        {"a denoiser's passes are no beauty by prefix", older, {"RGBA", "Main"},
         {{"shot.RGBA.exr", {}}, {"shot.beauty_variance.exr", {}}, {"shot.Beauty_noisy.exr", {}}},
         {{"shot.RGBA.exr", kBeautyKey}, {"shot.beauty_variance.exr", kRestKey}, {"shot.Beauty_noisy.exr", kRestKey}},
         {"beauty_variance", "Beauty_noisy"}},
        {"nor by closeness", older, {}, {{"shot.Beautx.exr", {}}}, {{"shot.Beautx.exr", kRestKey}}, {"Beautx"}},
        {"a beauty definition listed first keeps to its entries", older, {"Beauty", "beauty"},
         {{"shot010.Beauty.exr", {}}}, {{"shot010.Beauty.exr", kBeautyKey}}, {}, false, true},
        {"and is not given the name", older, {}, {{"shot010.Beauty.exr", {}}, {"shot.Main.exr", {}}},
         {{"shot.Main.exr", beauty2}, {"shot010.Beauty.exr", kRestKey}}, {"Beauty"}, false, true},
        {"the factory definition takes the name", older, {}, {{"shot010.Beauty.exr", {}}},
         {{"shot010.Beauty.exr", kBeautyKey}}, {}, false, true},
        {"a layer named so in a file of several", older, {}, {{"shot.exr", beautyLayer}},
         {{"shot.Beauty.exr", kBeautyKey}, {"shot.diffuse.exr", kDiffuseKey}}, {}},
        {"the bare channels of a file named so", older, {"RGBA"},
         {{"shot.RGBA.exr", {}}, {"shot.Beauty.exr", bareWithDiffuse}},
         {{"shot.RGBA.exr", kBeautyKey}, {"shot.Beauty.exr", kRestKey}, {"shot.Beauty.exr", kDiffuseKey}}, {"Beauty"}},
        {"preferences of this version", PreferencesVersion{}, {}, {{"shot010.Beauty.exr", {}}},
         {{"shot010.Beauty.exr", kRestKey}}, {"Beauty"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        restore();
        PelloraTest::TempDir stack;
        Preferences& preferences = prefs();
        preferences.version = c.version;
        preferences.aovs.at("Beauty").Match = c.beautyMatch;
        if (c.plateDefinition)
            preferences.aovs.insert_or_assign("Plate",
                                              makeAOVPreference("LrRGBUtil", "BlNormal", true, {"beauty"}, "Plate"));
        if (c.beautyListedFirst)
        {
            AOVsPreference aovs;
            aovs.insert_or_assign("Beauty2", makeAOVPreference("LrBeauty", "BlNormal", true, {"Main"}, "Beauty2"));
            for (const auto& [name, definition] : preferences.aovs)
                aovs.insert_or_assign(name, definition);
            preferences.aovs = aovs;
        }
        for (const File& file : c.files)
        {
            Fixtures::Image image(4, 2);
            const Strings channels = file.channels.empty() ? Strings{"R", "G", "B", "A"} : file.channels;
            for (size_t i = 0; i < channels.size(); ++i)
                image.addChannel(channels[i], Sample::Half, {}, static_cast<int>(i));
            Fixtures::writeImage(stack / file.name, image);
        }

        LogCapture log;
        std::vector<std::pair<std::string, AOVKey>> keys;
        for (const auto& file : collect_image_files<uint16_t>(stack.path(), false))
            for (const auto& aov : file->children)
                keys.emplace_back(aov.layer_name, aov.aov_key);
        const auto byName = [](const auto& a, const auto& b) {
            return std::tie(a.first, a.second.AOVName) < std::tie(b.first, b.second.AOVName);
        };
        std::sort(keys.begin(), keys.end(), byName);
        auto expected = c.expected;
        std::sort(expected.begin(), expected.end(), byName);
        EXPECT_EQ(keys, expected);
        for (const std::string& name : c.unmatched)
            EXPECT_EQ(
                log.count(LogLevel::Warning, "Unable to find a match for AOV '" + name + "', assigning 'None' to it"), 1)
                << name;
        EXPECT_EQ(log.count(LogLevel::Warning, "assigning 'None'"), c.unmatched.size());
    }

    // A file that cannot be opened, named so, may be the beauty: it ends the stack only where no
    // other beauty was read.
    restore();
    prefs().version = older;
    prefs().aovs.at("Beauty").Match = {"RGBA"};
    std::ofstream(folder / "shot.Beauty.exr") << "";
    Fixtures::writePass(folder.path(), "shot.RGBA.exr", 4, 4, Layout::RGBA, Sample::Half);
    LogCapture log;
    const auto files = collect_image_files<uint16_t>(folder.path(), false);
    const auto broken =
        std::find_if(files.begin(), files.end(), [&](const auto& f) { return f->path == folder / "shot.Beauty.exr"; });
    ASSERT_NE(broken, files.end());
    EXPECT_EQ((*broken)->beautyFailureRole, BeautyRole::MayBe);
}
