/*
 * Tests the cryptomatte decoder end to end. checkState must classify the rank and coverage planes,
 * and decode_into_layers must turn them into group layers with masks, with or without a manifest.
 * It also covers the fallback and the chosen chunked decoder, the memory plan that splits a
 * manifest into runs, size checks that raise, and an allocation failure. Fixture EXR files are
 * then loaded through the render input. The helpers are scoped guards that set the decode
 * preferences, fake the available memory or catch profiler scopes and put them back when they end,
 * and expanders that lay a mask or matte over the whole image for comparison.
 */
#include "core/input/Cryptomatte.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Platform.h"
#include "core/foundation/PlatformTestHook.h"
#include "core/foundation/Profiler.h"
#include "core/input/BitDepth.h"
#include "core/input/ImageFile.h"
#include "core/input/LayerEntry.h"
#include "core/input/tests/InputTestSupport.h"
#include "core/preferences/Preferences.h"
#include "tavlix/model/GroupLayer.h"
#include "fixtures/FixtureWriter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

using PelloraTest::LogCapture;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

namespace
{
using Planes = std::vector<std::vector<float>>;

// Messages (the text after the module column) of one level, in order.
std::vector<std::string> messages(const LogCapture& log, LogLevel level)
{
    // Only text after "[Cryptomatte]" is kept, with leading spaces removed. A line without that
    // module is kept whole.
    std::vector<std::string> result;
    for (const auto& entry : log.entries())
    {
        // Entries store the level as an int, so the enum is cast to compare.
        if (entry.level != static_cast<int>(level))
            continue;
        const std::string module = "[Cryptomatte]";
        const auto at = entry.line.find(module);
        std::string text = at == std::string::npos ? entry.line : entry.line.substr(at + module.size());
        text.erase(0, text.find_first_not_of(' '));
        result.push_back(text);
    }
    return result;
}

// Sets the two decoding switches for one test and puts the old values back.
class DecodeSettings
{
public:
    // Saves both preferences on the singleton before setting them, and the destructor writes them
    // back, so a test's switches do not leak into later tests.
    DecodeSettings(bool clearEmpty, bool safe)
        : m_Clear(settings().ClearEmptyCryptos), m_Safe(settings().SafeCryptoDecoding)
    {
        settings().ClearEmptyCryptos = clearEmpty;
        settings().SafeCryptoDecoding = safe;
    }
    ~DecodeSettings()
    {
        settings().ClearEmptyCryptos = m_Clear;
        settings().SafeCryptoDecoding = m_Safe;
    }

private:
    static SettingsPreference& settings() { return Preferences::getInstance().settings; }
    bool m_Clear;
    bool m_Safe;
};

class AvailableMemory
{
public:
    // Overrides the physical memory the platform reports, which the memory plan reads. The
    // destructor passes nullopt to drop the override.
    explicit AvailableMemory(uint64_t bytes) { Platform::TestHook::setAvailablePhysicalMemory(bytes); }
    ~AvailableMemory() { Platform::TestHook::setAvailablePhysicalMemory(std::nullopt); }
};

// Names of the profile scopes that ended while the recorder lived.
class ScopeRecorder
{
public:
    ScopeRecorder() { Profiler::getInstance().setSinkForTesting(&m_Events); }
    ~ScopeRecorder() { Profiler::getInstance().setSinkForTesting(nullptr); }
    int count(const std::string& name) const
    {
        const std::string text = m_Events.str();
        // The closing quote is part of the needle, so "Cryptomatte::decodeWithManifest" does not
        // also count "Cryptomatte::decodeWithManifestChunked".
        const std::string needle = "\"name\":\"" + name + "\"";
        int n = 0;
        // The next search starts at at + 1, so each occurrence is counted once.
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    }

private:
    std::ostringstream m_Events;
};

// An id is the float sample's bit pattern. For example, 1.0f gives 0x3f800000, the suffix of the
// name "Cryptomatte_3f800000" seen below.
uint32_t idOf(float sample)
{
    return std::bit_cast<uint32_t>(sample);
}

// One channel name per plane, four to a group. For example, plane 5 is "CryptoObject01.g", since 5
// / 4 = 1 and "rgba"[1] = 'g'. checkState compares this count of names with the planes it gets.
Cryptomatte makeRecord(size_t planeCount, std::optional<Cryptomatte::Manifest> manifest = std::nullopt)
{
    Cryptomatte record;
    record.name = "CryptoObject";
    record.hash = "MurmurHash3_32";
    record.conversion = "uint32_to_float32";
    record.manifest = std::move(manifest);
    record.file = "render/shot.exr";
    for (size_t i = 0; i < planeCount; ++i)
        record.rank_coverage_channels.push_back(fmt::format("CryptoObject{:02}.{}", i / 4, "rgba"[i % 4]));
    return record;
}

const AOVKey kKey{Enum::AOVType::LrCryptomatte, "Cryptomatte"};

template <typename T>
std::shared_ptr<Tavlix::GroupLayer<T>> groupOf(const LayerEntry<T>& entry)
{
    // std::get raises bad_variant_access if the entry holds a different kind of layer, which fails
    // the test.
    return std::get<std::shared_ptr<Tavlix::GroupLayer<T>>>(entry.layer);
}

// A group's mask over the whole image, as a reader sees it: the mask's samples inside
// its rectangle, its default colour elsewhere. The group spans the image.
template <typename T>
std::vector<T> expandedMask(const Tavlix::GroupLayer<T>& group)
{
    const auto& mask = *group.m_LayerMask;
    const auto& channel = *mask.channel;
    const std::vector<T> samples = channel.template getData<T>();
    const int64_t width = group.m_Width, height = group.m_Height;
    // The channel's centre is measured from the image centre. For example, a 2-wide channel with
    // centre x −39 in a 100-wide image starts at floor(50 − 39 − 1) = 10.
    const int64_t left = static_cast<int64_t>(std::floor(0.5 * width + channel.m_CenterX - 0.5 * channel.m_Width));
    const int64_t top = static_cast<int64_t>(std::floor(0.5 * height + channel.m_CenterY - 0.5 * channel.m_Height));
    // defaultColor is on a 0–255 scale. Floats divide it by 255. Integers multiply it by max /
    // 255, which is 257 for uint16, so 255 maps to 65535.
    const T outside = std::is_same_v<T, float> ? static_cast<T>(mask.defaultColor / 255.0f)
                                               : static_cast<T>(mask.defaultColor * (std::numeric_limits<T>::max() / 255));
    std::vector<T> result(static_cast<size_t>(width * height), outside);
    for (int64_t y = 0; y < channel.m_Height; ++y)
        for (int64_t x = 0; x < channel.m_Width; ++x)
        {
            const int64_t gx = left + x, gy = top + y;
            // The EXPECT reports a stray sample, and the `if` still keeps the write inside
            // `result`.
            EXPECT_TRUE(gx >= 0 && gy >= 0 && gx < width && gy < height) << "mask sample outside the image";
            if (gx >= 0 && gy >= 0 && gx < width && gy < height)
                result[static_cast<size_t>(gy * width + gx)] = samples[static_cast<size_t>(y * channel.m_Width + x)];
        }
    return result;
}

template <typename T>
std::vector<T> expandedMask(const std::shared_ptr<Tavlix::GroupLayer<T>>& group)
{
    return expandedMask(*group);
}

// A decoder's matte over the whole image (0 outside its box).
std::vector<float> expandedMatte(const Cryptomatte::Matte& matte, uint64_t width, uint64_t height)
{
    // The mask is row-major inside its box, so its size must equal the box area.
    std::vector<float> result(width * height, 0.0f);
    EXPECT_EQ(matte.mask.size(), matte.box.area());
    for (uint64_t y = matte.box.top; y < matte.box.bottom; ++y)
        for (uint64_t x = matte.box.left; x < matte.box.right; ++x)
            result[y * width + x] = matte.mask[(y - matte.box.top) * matte.box.width() + (x - matte.box.left)];
    return result;
}

template <typename T>
std::vector<std::string> namesOf(const std::vector<LayerEntry<T>>& layers)
{
    std::vector<std::string> names;
    for (const auto& entry : layers)
        names.push_back(groupOf(entry)->m_LayerName);
    return names;
}

// Ids 1..n as float samples, their names "object<i>".
float objectId(int i)
{
    return static_cast<float>(i);
}
Cryptomatte::Manifest objectManifest(int count)
{
    Cryptomatte::Manifest manifest;
    // The keys are the bit patterns of 1.0f … count, and the names are object1 … objectN.
    for (int i = 1; i <= count; ++i)
        manifest[idOf(objectId(i))] = fmt::format("object{}", i);
    return manifest;
}
} // namespace

// ---- Checking the planes -------------------------------------------------------------------------

TEST(CryptomatteCheckState, RulesInOrder)
{
    struct Case
    {
        std::string what;
        Planes planes;
        size_t names;
        std::optional<Cryptomatte::Manifest> manifest;
        CryptomatteState state;
        std::vector<std::string> warnings;
    };
    const Cryptomatte::Manifest manifest = objectManifest(2);
    // Cases follow the rules in order. An odd count comes first, then fewer planes than names,
    // then an empty first plane. Without a manifest the planes are Valid whatever they hold. With
    // a manifest only the first plane's first id that is not background (0 or −0) is looked up:
    // {0, −0, 2, 7} is Valid because 2 is named and 7 is never checked, while {0, 7, 2, 1} is a
    // mismatch.
    const std::vector<Case> cases = {
        {"odd plane count", {{1}, {1}, {1}}, 3, std::nullopt, CryptomatteState::Invalid,
         {"Cryptomatte 'CryptoObject' of file 'render/shot.exr' is left out: it has 3 rank and coverage channels, "
          "an odd number; they come in pairs"}},
        {"fewer planes than names", {{1}, {1}, {1}, {1}}, 6, std::nullopt, CryptomatteState::Invalid,
         {"Cryptomatte 'CryptoObject' of file 'render/shot.exr' is left out: 4 of its 6 rank and coverage channels "
          "were read"}},
        {"empty first plane", {{}, {}}, 2, manifest, CryptomatteState::Empty, {}},
        {"no manifest", {{0, 0, 0, 0}, {0, 0, 0, 0}}, 2, std::nullopt, CryptomatteState::Valid, {}},
        {"manifest, first plane only background though rank 1 has ids",
         {{0, -0.0f, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}}, 4, manifest, CryptomatteState::Empty, {}},
        {"first id in the manifest", {{0, -0.0f, 2, 7}, {1, 1, 1, 1}}, 2, manifest, CryptomatteState::Valid, {}},
        {"first id missing from the manifest", {{0, 7, 2, 1}, {1, 1, 1, 1}}, 2, manifest,
         CryptomatteState::ManifestMismatch, {}},
        {"an empty manifest still probes", {{0, 1, 0, 0}, {1, 1, 1, 1}}, 2, Cryptomatte::Manifest{},
         CryptomatteState::ManifestMismatch, {}},
        {"short plane is scanned only to its end", {{0, 0}, {1, 1}}, 2, manifest, CryptomatteState::Empty, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Cryptomatte record = makeRecord(c.names, c.manifest);
        LogCapture log;
        // Every case is checked as a 2 × 2 image. The short-plane case has only 2 samples and
        // reads no further than them.
        EXPECT_EQ(record.checkState(c.planes, 2, 2), c.state);
        EXPECT_EQ(messages(log, LogLevel::Warning), c.warnings);
    }
}

TEST(CryptomatteCheckState, HalfPlanesAreRefusedUnlessEmpty)
{
    const Cryptomatte record = makeRecord(2);
    LogCapture log;
    // Empty half planes are Empty and log nothing. Half planes that hold data are Invalid, with
    // one Warning.
    EXPECT_EQ(record.checkState(std::vector<std::vector<half>>{{}, {}}, 0, 0), CryptomatteState::Empty);
    EXPECT_EQ(log.entries().size(), 0u);
    EXPECT_EQ(record.checkState(std::vector<std::vector<half>>{{half(1.0f)}, {half(1.0f)}}, 1, 1),
              CryptomatteState::Invalid);
    EXPECT_THAT(messages(log, LogLevel::Warning),
                ElementsAre("Cryptomatte 'CryptoObject' of file 'render/shot.exr' is left out: it is stored as 16-bit "
                            "half floats, only 32-bit float cryptomattes can be decoded"));
}

// ---- Decoding into layers ------------------------------------------------------------------------

// Planes that cannot be decoded cost the cryptomatte only: one Warning naming it and its file
// (the reason), no layer, nothing raised and no Error, so that the file's other passes are kept.
TEST(CryptomatteDecode, RefusedPlanesGiveNoLayersAndOneWarning)
{
    struct Case
    {
        std::string what;
        size_t names;
        std::vector<std::vector<half>> halfPlanes;
        Planes floatPlanes;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"three planes", 3, {}, {{1}, {1}, {1}}, "it has 3 rank and coverage channels, an odd number"},
        {"four planes, six names", 6, {}, {{1}, {1}, {1}, {1}}, "4 of its 6 rank and coverage channels were read"},
        {"half floats", 2, {{half(1.0f)}, {half(1.0f)}}, {}, "it is stored as 16-bit half floats"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Cryptomatte record = makeRecord(c.names);
        LogCapture log;
        // Picks the half or the float overload, depending on which planes the case fills.
        const auto layers = c.halfPlanes.empty() ? record.decode_into_layers<uint16_t>(c.floatPlanes, kKey, 1, 1)
                                                 : record.decode_into_layers<uint16_t>(c.halfPlanes, kKey, 1, 1);
        EXPECT_TRUE(layers.empty());
        const auto warnings = messages(log, LogLevel::Warning);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_THAT(warnings.front(), ::testing::StartsWith("Cryptomatte 'CryptoObject' of file 'render/shot.exr' is "
                                                            "left out: " + c.reason));
        // A refusal is only a Warning. No Error is logged, so the file's other passes are not
        // lost.
        EXPECT_EQ(log.count(LogLevel::Error), 0);
    }
}

TEST(CryptomatteDecode, WithoutManifestNamesByIdAndKeepsCoverage)
{
    // ClearEmptyCryptos is on and safe decoding is off.
    DecodeSettings settings(true, false);
    // 3 x 1 pixels, two ranks: 1.0 at pixel 1 with 0.5; -0.0 is background; id 2.0
    // appears only with coverage 0 and is removed as empty.
    const Planes planes = {{0, 1.0f, -0.0f}, {0.9f, 0.5f, 0.9f}, {2.0f, 0, 2.0f}, {0, 0.7f, 0}};
    const Cryptomatte record = makeRecord(4);
    LogCapture log;

    const auto floats = record.decode_into_layers<float>(planes, kKey, 3, 1);
    ASSERT_EQ(floats.size(), 1u);
    const auto group = groupOf(floats[0]);
    // The layer name uses the id's 8 hex digits, as manifests write ids.
    EXPECT_EQ(group->m_LayerName, "Cryptomatte_3f800000"); // 1.0f, as manifests write ids
    EXPECT_EQ(floats[0].aovKey, kKey);
    EXPECT_EQ(group->m_Width, 3u);
    EXPECT_EQ(group->m_Height, 1u);
    EXPECT_TRUE(group->m_LayerMask.has_value());
    // Only pixel 1 carries id 1.0, with 0.5. The 0.7 at pixel 1 in rank 1 belongs to id 0, the
    // background, so it adds nothing.
    EXPECT_THAT(expandedMask(group), ElementsAre(0.0f, 0.5f, 0.0f));
    // Id 2.0 (0x40000000) appears only with coverage 0, so its mask is empty and it is removed,
    // because ClearEmptyCryptos is on.
    EXPECT_THAT(messages(log, LogLevel::Info),
                ElementsAre("Removed Cryptomatte 'Cryptomatte_40000000' as it was empty"));

    // The mask follows the document's sample type.
    const auto bytes = record.decode_into_layers<uint8_t>(planes, kKey, 3, 1);
    ASSERT_EQ(bytes.size(), 1u);
    // 0.5 in a uint8 document truncates to 127, as in the bit-depth tests.
    EXPECT_THAT(expandedMask(groupOf(bytes[0])), ElementsAre(0, 127, 0));
}

TEST(CryptomatteDecode, WithoutManifestOnlyBackgroundGivesNothing)
{
    const Planes planes = {{0, -0.0f, 0, 0}, {1, 1, 1, 1}};
    // Both no manifest and an empty manifest are tried. An all-background first plane gives no
    // layers and not a single log line.
    for (const auto& manifest : {std::optional<Cryptomatte::Manifest>{}, std::optional(Cryptomatte::Manifest{})})
    {
        const Cryptomatte record = makeRecord(2, manifest);
        LogCapture log;
        EXPECT_TRUE(record.decode_into_layers<uint16_t>(planes, kKey, 2, 2).empty());
        EXPECT_EQ(log.entries().size(), 0u);
    }
}

TEST(CryptomatteDecode, EmptyManifestDecodesAsIfThereWereNone)
{
    // With an empty manifest the ids 1.0 and 3.0 are named by their bits, 3f800000 and 40400000,
    // as if there were no manifest.
    const Planes planes = {{0, 1.0f, 3.0f, 1.0f}, {0, 0.5f, 0.25f, 1}};
    const Cryptomatte record = makeRecord(2, Cryptomatte::Manifest{});
    EXPECT_THAT(namesOf(record.decode_into_layers<uint16_t>(planes, kKey, 2, 2)),
                UnorderedElementsAre("Cryptomatte_3f800000", "Cryptomatte_40400000"));
}

// Five manifest entries, objects 2 and 4 present; one run.
TEST(CryptomatteDecode, ManifestWithAbsentEntries)
{
    // 2 × 2 pixels. Object 2 is at pixels 0 and 3, object 4 at pixel 1, and pixel 2 is background
    // with coverage 1.
    const Planes planes = {{objectId(2), objectId(4), 0, objectId(2)}, {0.4f, 0.4f, 1, 0.4f}};
    struct Case
    {
        bool clearEmpty;
        bool safe;
        std::vector<std::string> groups;
        std::vector<std::string> infos;
    };
    const std::vector<Case> cases = {
        {true, false, {"object2", "object4"},
         {"Removed Cryptomatte 'object1' as it was empty", "Removed Cryptomatte 'object3' as it was empty",
          "Removed Cryptomatte 'object5' as it was empty"}},
        {true, true, {"object2", "object4"},
         {"Removed Cryptomatte 'object1' as it was empty", "Removed Cryptomatte 'object3' as it was empty",
          "Removed Cryptomatte 'object5' as it was empty"}},
        {false, false, {"object1", "object2", "object3", "object4", "object5"}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(fmt::format("ClearEmptyCryptos {}, SafeCryptoDecoding {}", c.clearEmpty, c.safe));
        DecodeSettings settings(c.clearEmpty, c.safe);
        // 1 GiB lets the plan decode all five entries in one run.
        AvailableMemory memory(uint64_t{1} << 30);
        const Cryptomatte record = makeRecord(2, objectManifest(5));
        LogCapture log;
        ScopeRecorder scopes;
        const auto layers = record.decode_into_layers<float>(planes, kKey, 2, 2);

        EXPECT_THAT(namesOf(layers), UnorderedElementsAreArray(c.groups));
        EXPECT_THAT(messages(log, LogLevel::Info), UnorderedElementsAreArray(c.infos));
        EXPECT_TRUE(messages(log, LogLevel::Warning).empty());
        // Exactly one decoder runs: the chunked one when safe decoding is on, otherwise
        // decodeWithManifest.
        EXPECT_EQ(scopes.count("Cryptomatte::decodeWithManifestChunked"), c.safe ? 1 : 0);
        EXPECT_EQ(scopes.count("Cryptomatte::decodeWithManifest"), c.safe ? 0 : 1);
        for (const auto& entry : layers)
        {
            const auto group = groupOf(entry);
            const std::vector<float> mask = expandedMask(group);
            if (group->m_LayerName == "object2")
                EXPECT_THAT(mask, ElementsAre(0.4f, 0, 0, 0.4f));
            else if (group->m_LayerName == "object4")
                EXPECT_THAT(mask, ElementsAre(0, 0.4f, 0, 0));
            else
                EXPECT_THAT(mask, ElementsAre(0, 0, 0, 0));
        }
    }
}

TEST(CryptomatteDecode, ManifestMismatchFallsBackToTheSafeDecoder)
{
    DecodeSettings settings(true, false);
    AvailableMemory memory(uint64_t{1} << 30);
    // The first id (9) is not in the manifest; object 1 is.
    const Planes planes = {{objectId(9), objectId(1), objectId(9), objectId(1)}, {1, 0.5f, 1, 0.25f}};
    const Cryptomatte record = makeRecord(2, objectManifest(2));
    LogCapture log;
    ScopeRecorder scopes;
    const auto layers = record.decode_into_layers<float>(planes, kKey, 2, 2);

    // The unnamed object's name is its id's bits in 8 lower-case hex digits.
    const std::string unnamed = fmt::format("Cryptomatte_{:08x}", idOf(objectId(9)));
    EXPECT_THAT(messages(log, LogLevel::Warning),
                ElementsAre("Cryptomatte 'CryptoObject' of file 'render/shot.exr' has pixels of 1 ids its manifest "
                            "does not name, kept as objects of their own ('" + unnamed + "', ...)",
                            "Invalid cryptomatte manifest data encountered, this is likely due to the hashes being "
                            "incorrect.Falling back to potentially slower 'safe' cryptomatte loading algorithm"));
    EXPECT_EQ(scopes.count("Cryptomatte::decodeWithManifestChunked"), 1);
    ASSERT_EQ(layers.size(), 2u);
    for (const auto& layer : layers)
    {
        const auto group = groupOf(layer);
        if (group->m_LayerName == "object1")
            EXPECT_THAT(expandedMask(group), ElementsAre(0, 0.5f, 0, 0.25f));
        else
        {
            EXPECT_EQ(group->m_LayerName, unnamed);
            // Id 9 has coverage 1 at pixels 0 and 2, and so does its mask.
            EXPECT_THAT(expandedMask(group), ElementsAre(1, 0, 1, 0));
        }
    }
}

// Pixels of ids the manifest lacks become objects of their own, named by their id in the
// manifest's hex form, whatever the decoder and however the manifest is split; one warning tells.
TEST(CryptomatteDecode, IdsOutsideTheManifestAreKept)
{
    // Objects 1 and 2 are named; 7 and 8 are not.
    const Planes planes = {{objectId(1), objectId(7), objectId(2), objectId(8)}, {1, 0.75f, 0.5f, 1}};
    struct Case
    {
        std::string name;
        bool safe;
        uint64_t memory; // what the memory plan may use
    };
    // The fast decoder, the safe decoder, and a 5-byte budget labelled one object per run must all
    // give the same four masks.
    for (const Case& c : std::vector<Case>{{"fast", false, uint64_t{1} << 30},
                                           {"safe", true, uint64_t{1} << 30},
                                           {"one object per run", false, 5}})
    {
        SCOPED_TRACE(c.name);
        DecodeSettings settings(true, c.safe);
        AvailableMemory memory(c.memory);
        const Cryptomatte record = makeRecord(2, objectManifest(2));
        LogCapture log;
        const auto layers = record.decode_into_layers<float>(planes, kKey, 2, 2);
        std::map<std::string, std::vector<float>> masks;
        for (const auto& layer : layers)
            masks[groupOf(layer)->m_LayerName] = expandedMask(groupOf(layer));
        const std::string seven = fmt::format("Cryptomatte_{:08x}", idOf(objectId(7)));
        const std::string eight = fmt::format("Cryptomatte_{:08x}", idOf(objectId(8)));
        EXPECT_EQ(masks, (std::map<std::string, std::vector<float>>{{"object1", {1, 0, 0, 0}},
                                                                    {"object2", {0, 0, 0.5f, 0}},
                                                                    {seven, {0, 0.75f, 0, 0}},
                                                                    {eight, {0, 0, 0, 1}}}));
        // A single Warning counts both unnamed ids, even when the decode is split into runs.
        EXPECT_EQ(log.count(LogLevel::Warning, "has pixels of 2 ids its manifest does not name"), 1);
    }
}

// An id that the manifest lacks, met after the probed first one, is skipped: the map
// gains no entry while rows run and nothing is written outside a mask.
TEST(CryptomatteDecode, WithManifestSkipsIdsOutsideTheManifest)
{
    // ClearEmptyCryptos is off, and the two decoders are called directly, without the probe in
    // decode_into_layers.
    DecodeSettings settings(false, false);
    const uint64_t width = 64, height = 64;
    Planes planes(4, std::vector<float>(width * height, 0.0f));
    for (uint64_t i = 0; i < width * height; ++i)
    {
        // Odd pixels carry object 1 at 0.5. Even pixels carry ids 1000 + i, and all of rank 1
        // carries ids 2000 + i, none of which the manifest names.
        planes[0][i] = i % 2 ? objectId(1) : objectId(1000 + static_cast<int>(i));
        planes[1][i] = 0.5f;
        planes[2][i] = objectId(2000 + static_cast<int>(i));
        planes[3][i] = 0.25f;
    }
    const Cryptomatte record = makeRecord(4, objectManifest(2));
    for (const bool chunked : {false, true})
    {
        SCOPED_TRACE(chunked ? "chunked" : "with manifest");
        const auto masks = chunked ? record.decodeWithManifestChunked(planes, objectManifest(2), width, height)
                                   : record.decodeWithManifest(planes, objectManifest(2), width, height);
        // Each direct decoder returns only the manifest's two entries. The unnamed ids gain none.
        ASSERT_EQ(masks.size(), 2u);
        const auto one = expandedMatte(masks.at(idOf(objectId(1))), width, height);
        for (uint64_t i = 0; i < width * height; ++i)
            ASSERT_EQ(one[i], i % 2 ? 0.5f : 0.0f) << i;
        // Object 2 is named by no pixel: it keeps its place (the setting is off) and allocates nothing.
        EXPECT_EQ(masks.at(idOf(objectId(2))).mask.size(), 0u);
    }
}

TEST(CryptomatteDecode, MemoryPlanSplitsTheManifestIntoRuns)
{
    struct Case
    {
        std::string what;
        uint64_t available;
        int entries;
        std::vector<size_t> runSizes;
        std::vector<std::string> infos;
        std::vector<std::string> warnings;
        int chunkedDecodes;
    };
    // This is the Warning given when even one matte is larger than the available memory.
    const std::string single = "Size of a single cryptomatte would overflow the available RAM. Available: 0.00 MB; "
                               "Size per Cryptomatte: 0.00 MB. Will proceed to load but this may cause allocation "
                               "errors.";
    // A full-image float matte of 10 × 10 is 400 bytes. With 999 bytes two mattes fit in a run and
    // three do not, giving runs of 2, 2 and 1. With 400 bytes not even one fits, so each run takes
    // one, after the Warning. A single entry means a single run, with no chunking. 4500 bytes hold
    // all five.
    const std::vector<Case> cases = {
        {"999 bytes", 999, 5, {2, 2, 1},
         {"Unable to process cryptomatte 'CryptoObject' in one run as it would overflow the RAM (estimated decoding "
          "size 0.00GB). Splitting into 3 chunks",
          "Started processing chunk 1/3", "Started processing chunk 2/3", "Started processing chunk 3/3"},
         {}, 3},
        {"400 bytes", 400, 5, {1, 1, 1, 1, 1},
         {"Unable to process cryptomatte 'CryptoObject' in one run as it would overflow the RAM (estimated decoding "
          "size 0.00GB). Splitting into 5 chunks",
          "Started processing chunk 1/5", "Started processing chunk 2/5", "Started processing chunk 3/5",
          "Started processing chunk 4/5", "Started processing chunk 5/5"},
         {single}, 5},
        {"one entry, too little memory", 400, 1, {1}, {}, {single}, 0},
        {"enough memory", 4500, 5, {5}, {}, {}, 0},
    };
    // 10 x 10 pixels. Object i sits in rank i - 1 at the first and the last pixel, so
    // its box is the whole image: 400 bytes per matte.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DecodeSettings settings(false, false);
        AvailableMemory memory(c.available);
        Planes planes(2 * static_cast<size_t>(c.entries), std::vector<float>(100, 0.0f));
        for (int i = 1; i <= c.entries; ++i)
            for (const size_t pixel : {size_t{0}, size_t{99}})
            {
                // Object i is alone in pair i − 1, at pixels 0 and 99 (the top-left and
                // bottom-right corners), so its box covers the whole image.
                planes[2 * static_cast<size_t>(i - 1)][pixel] = objectId(i);
                planes[2 * static_cast<size_t>(i - 1) + 1][pixel] = 1.0f;
            }
        const Cryptomatte::Manifest manifest = objectManifest(c.entries);
        const Cryptomatte record = makeRecord(planes.size(), manifest);
        LogCapture log;
        ScopeRecorder scopes;
        const auto layers = record.decode_into_layers<uint8_t>(planes, kKey, 10, 10);

        EXPECT_EQ(messages(log, LogLevel::Info), c.infos);
        EXPECT_EQ(messages(log, LogLevel::Warning), c.warnings);
        EXPECT_EQ(scopes.count("Cryptomatte::decodeWithManifestChunked"), c.chunkedDecodes);

        // The runs take the manifest's entries in its iteration order and together hold each once.
        std::vector<std::string> order;
        // The expected runs follow the manifest's own iteration order.
        for (const auto& [id, name] : manifest)
            order.push_back(name);
        const std::vector<std::string> names = namesOf(layers);
        ASSERT_EQ(names.size(), order.size());
        size_t at = 0;
        for (const size_t runSize : c.runSizes)
        {
            // Layers come out run by run. Names are compared as sets inside each run, so their
            // order within a run is free.
            const std::set<std::string> run(names.begin() + at, names.begin() + at + runSize);
            const std::set<std::string> expected(order.begin() + at, order.begin() + at + runSize);
            EXPECT_EQ(run, expected) << "run starting at " << at;
            at += runSize;
        }
        EXPECT_EQ(at, order.size());
        for (const auto& entry : layers)
        {
            const auto mask = expandedMask(groupOf(entry));
            // Coverage 1 at two pixels gives exactly two samples of 255 in each uint8 mask.
            EXPECT_EQ(std::count(mask.begin(), mask.end(), uint8_t{255}), 2);
        }
    }
}

// The plan counts what the mattes allocate: their boxes, nothing for names that no
// pixel carries. Two small objects among 10,000 names of a 100 x 100 image (40,000
// bytes per full-image matte).
TEST(CryptomatteDecode, MemoryPlanCountsOnlyTheBoxes)
{
    struct Case
    {
        uint64_t available;
        std::vector<std::string> planInfos;
        int chunkedDecodes;
    };
    const std::vector<Case> cases = {
        {20, {}, 0}, // budget 18: boxes of 8 and 4 bytes fit in one run
        {10,         // budget 9: one box per run
         {"Unable to process cryptomatte 'CryptoObject' in one run as it would overflow the RAM (estimated decoding "
          "size 0.00GB). Splitting into 2 chunks",
          "Started processing chunk 1/2", "Started processing chunk 2/2"},
         2},
    };
    Planes planes(2, std::vector<float>(100 * 100, 0.0f));
    // Object 1 covers (10, 10) and (11, 10), a 2 × 1 box of 8 bytes. Object 2 covers (50, 60), a 1
    // × 1 box of 4 bytes. Together that is 12 bytes, which fits a budget of 18 but not of 9.
    for (const auto& [x, y, id] : {std::tuple{10, 10, 1}, std::tuple{11, 10, 1}, std::tuple{50, 60, 2}})
    {
        planes[0][static_cast<size_t>(y * 100 + x)] = objectId(id);
        planes[1][static_cast<size_t>(y * 100 + x)] = 1.0f;
    }
    // 10,000 entries, of which 9,998 have no pixel. Those allocate nothing and are each removed
    // with an Info line, because ClearEmptyCryptos is on.
    const Cryptomatte record = makeRecord(2, objectManifest(10000));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.available);
        DecodeSettings settings(true, false);
        AvailableMemory memory(c.available);
        LogCapture log;
        ScopeRecorder scopes;
        const auto layers = record.decode_into_layers<uint8_t>(planes, kKey, 100, 100);

        std::vector<std::string> planInfos;
        // Dropping the "Removed" lines leaves only the memory plan's messages.
        for (const auto& line : messages(log, LogLevel::Info))
            if (line.rfind("Removed Cryptomatte", 0) != 0)
                planInfos.push_back(line);
        EXPECT_EQ(planInfos, c.planInfos);
        EXPECT_EQ(log.count(LogLevel::Info, "Removed Cryptomatte"), 9998);
        EXPECT_TRUE(messages(log, LogLevel::Warning).empty());
        EXPECT_EQ(scopes.count("Cryptomatte::decodeWithManifestChunked"), c.chunkedDecodes);

        ASSERT_EQ(layers.size(), 2u);
        for (const auto& entry : layers)
        {
            const auto group = groupOf(entry);
            const bool first = group->m_LayerName == "object1";
            const auto& mask = *group->m_LayerMask;
            EXPECT_EQ(mask.defaultColor, 0);
            EXPECT_EQ(mask.channel->m_Width, first ? 2 : 1);
            EXPECT_EQ(mask.channel->m_Height, 1);
            EXPECT_EQ(group->m_Width, 100u);
            EXPECT_EQ(group->m_Height, 100u);
            std::vector<uint8_t> expected(100 * 100, 0);
            // The index is y × 100 + x: (10, 10) is 1010, (11, 10) is 1011 and (50, 60) is 6050.
            for (const size_t pixel : first ? std::vector<size_t>{1010, 1011} : std::vector<size_t>{6050})
                expected[pixel] = 255;
            EXPECT_EQ(expandedMask(group), expected) << group->m_LayerName;
        }
    }
}

TEST(CryptomatteDecode, UnknownAvailableMemoryPlansWithTheTotal)
{
    DecodeSettings settings(false, false);
    // An available amount of 0 is treated as unknown. A Debug line says so, the plan falls back to
    // the total and decodes in one run, and all five entries are kept because ClearEmptyCryptos is
    // off.
    AvailableMemory memory(0);
    Planes planes(2, std::vector<float>(100, 0.0f));
    planes[0][3] = objectId(1);
    planes[1][3] = 1.0f;
    const Cryptomatte record = makeRecord(2, objectManifest(5));
    LogCapture log;
    const auto layers = record.decode_into_layers<uint16_t>(planes, kKey, 10, 10);

    EXPECT_EQ(layers.size(), 5u);
    EXPECT_TRUE(messages(log, LogLevel::Warning).empty());
    EXPECT_TRUE(messages(log, LogLevel::Info).empty()); // one run: no chunk messages
    const auto debug = messages(log, LogLevel::Debug);
    EXPECT_TRUE(std::any_of(debug.begin(), debug.end(), [](const std::string& line) {
        return line.find("Unable to query the available physical memory") != std::string::npos;
    }));
}

TEST(CryptomatteDecode, SizeMismatchesRaise)
{
    struct Case
    {
        std::string what;
        bool manifest;
        bool safe;
        Planes planes;
        std::string error;
    };
    // A 10 × 10 image expects 100 samples. The pair errors name pair 1, which is channels 2 and 3,
    // and the chunked decoder words its message differently.
    const std::string sizeError =
        "Mismatch in provided width and height and cryptomatte data encountered. Expected 100 but instead got 99";
    const std::string pairError =
        "Mismatch in rank and coverage channels detected (channels 2 and 3), aborting parsing";
    const std::string chunkedPairError =
        "Mismatch in rank and coverage channel size detected (channels 2 and 3), aborting parsing";
    auto plane = [](size_t n, float value) { return std::vector<float>(n, value); };
    const std::vector<Case> cases = {
        {"short id plane, no manifest", false, false, {plane(99, 1), plane(99, 1)}, sizeError},
        {"short id plane, manifest", true, false, {plane(99, 1), plane(99, 1)}, sizeError},
        {"short id plane, safe decoding", true, true, {plane(99, 1), plane(99, 1)}, sizeError},
        {"short coverage of pair 1, no manifest", false, false,
         {plane(100, 1), plane(100, 1), plane(100, 1), plane(50, 1)}, pairError},
        {"short coverage of pair 1, manifest", true, false,
         {plane(100, 1), plane(100, 1), plane(100, 1), plane(50, 1)}, pairError},
        {"short coverage of pair 1, safe decoding", true, true,
         {plane(100, 1), plane(100, 1), plane(100, 1), plane(50, 1)}, chunkedPairError},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DecodeSettings settings(true, c.safe);
        AvailableMemory memory(uint64_t{1} << 30);
        const Cryptomatte record = c.manifest ? makeRecord(c.planes.size(), objectManifest(2))
                                              : makeRecord(c.planes.size());
        LogCapture log;
        // Each mismatch raises runtime_error and logs exactly one Error.
        EXPECT_THROW((record.decode_into_layers<uint16_t>(c.planes, kKey, 10, 10)), std::runtime_error);
        EXPECT_THAT(messages(log, LogLevel::Error), ElementsAre(c.error));
    }
}

// With Errors below the logger's threshold the logger does not throw; the checks must stop the decode anyway.
TEST(CryptomatteDecode, ChecksHoldWhateverTheLogThreshold)
{
    DecodeSettings settings(true, false);
    const Planes planes = {{1, 1, 1, 1}, {1, 1, 1, 1}};
    Logger& logger = Logger::getInstance();
    const int threshold = logger.threshold;
    // This threshold is set before the calls below, and the old value is restored at the end of
    // the test.
    logger.threshold = 3;
    // 4 samples cannot fill 3 × 3 = 9, so the decode must raise, both through decode_into_layers
    // and through decodeNoManifest called directly.
    EXPECT_THROW((makeRecord(2, objectManifest(2)).decode_into_layers<uint8_t>(planes, kKey, 3, 3)),
                 std::runtime_error);
    EXPECT_THROW((makeRecord(2).decodeNoManifest(planes, 3, 3)), std::runtime_error);
    // Refused planes give no layers, at any threshold.
    EXPECT_TRUE((makeRecord(3).decode_into_layers<uint8_t>(Planes{{1}, {1}, {1}}, kKey, 1, 1)).empty());
    logger.threshold = threshold;
}

// A mask that cannot be allocated inside the parallel preallocation reaches the
// caller as the decode's error; the process goes on and can decode again.
TEST(CryptomatteDecode, AllocationFailureInPreallocationReachesTheCaller)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "Under a sanitizer a failed allocation ends the process instead of throwing "
                    "std::bad_alloc, so an address-space limit cannot be tested here";
#endif
    DecodeSettings settings(true, false);
    const uint64_t width = 1024, height = 1024;
    // Object i at the top row in rank 0 and at the bottom row in rank 1: boxes the
    // height of the image, about 1 GiB of masks together.
    Planes planes(4, std::vector<float>(width * height, 0.0f));
    // Object i is on the top row in rank 0 and the bottom row in rank 1, so each of the 512 boxes
    // spans all 1024 rows.
    for (uint64_t i = 1; i <= 512; ++i)
    {
        planes[0][i - 1] = objectId(static_cast<int>(i));
        planes[1][i - 1] = 1.0f;
        planes[2][(height - 1) * width + (width - i)] = objectId(static_cast<int>(i));
        planes[3][(height - 1) * width + (width - i)] = 1.0f;
    }
    const Cryptomatte::Manifest manifest = objectManifest(512);
    const Cryptomatte record = makeRecord(4, manifest);
    // Warm up first: the worker threads and their heaps exist before the limit is set.
    EXPECT_EQ(record.decodeWithManifest(planes, objectManifest(2), width, height).size(), 2u);

    bool threw = false;
    {
        // Room for what is mapped now plus a little, far less than the masks need.
        PelloraTest::AddressSpaceLimit limit(uint64_t{512} << 20);
        ASSERT_TRUE(limit.active());
        try
        {
            (void)record.decodeWithManifest(planes, manifest, width, height);
        }
        catch (const std::bad_alloc&)
        {
            threw = true;
        }
    }
    EXPECT_TRUE(threw);

    // The same record still decodes after the failed allocation.
    const auto masks = record.decodeWithManifest(planes, objectManifest(2), width, height);
    EXPECT_EQ(masks.size(), 2u);
}

// ---- Through the render input: fixture files loaded with load_children ----------------------------

namespace
{
// Writes fixture files into a temporary folder and loads them through collect_image_files and
// load_children, checking that exactly one image file is found.
class CryptomatteLoad : public FactoryPreferences
{
protected:
    std::vector<LayerEntry<uint16_t>> load(const std::filesystem::path& file)
    {
        const auto files = collect_image_files<uint16_t>(file, false);
        EXPECT_EQ(files.size(), 1u);
        return files.at(0)->load_children();
    }

    // Objects (x + y) % n at rank 0 with 0.75 and the next one at rank 1 with 0.25.
    static Fixtures::CryptomatteLayer layer(std::string name, std::vector<std::string> objects, int rankGroups)
    {
        Fixtures::CryptomatteLayer crypto;
        crypto.name = std::move(name);
        crypto.objects = std::move(objects);
        crypto.rankGroups = rankGroups;
        const int n = static_cast<int>(crypto.objects.size());
        // At each pixel, object (x + y) % n has 0.75 and the next object has 0.25, so every pixel
        // carries two objects.
        crypto.coverage = [n](int x, int y) -> std::vector<std::pair<int, float>> {
            return {{(x + y) % n, 0.75f}, {(x + y + 1) % n, 0.25f}};
        };
        return crypto;
    }

    // The 16-bit mask the layer above gives object k.
    static std::vector<uint16_t> expectedMask(int k, int n, int width, int height)
    {
        std::vector<float> mask(static_cast<size_t>(width * height), 0.0f);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                float& sample = mask[static_cast<size_t>(y * width + x)];
                if ((x + y) % n == k)
                    sample += 0.75f;
                if ((x + y + 1) % n == k)
                    sample += 0.25f;
            }
        // The expectation goes through convertDepth, the same conversion a 16-bit document applies
        // to the decoded floats.
        return convertDepth<uint16_t, float>(mask, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    }

    PelloraTest::TempDir folder;
};
} // namespace

TEST_F(CryptomatteLoad, SeveralCryptomattesWithAwkwardNamesBecomeGroups)
{
    // The names hold non-ASCII letters, quotes, commas, slashes and a backslash. Each must come
    // back as the very same layer name.
    const std::vector<std::string> objects = {"Würfel_日本", "say \"cheese\"", "a,b,c", "/scene/geo/teapot",
                                              "back\\slash"};
    const std::vector<std::string> materials = {"steel", "glass"};
    const int width = 7, height = 5;
    Fixtures::Image image(width, height);
    // An RGBA half pass sits beside the cryptomattes, so the beauty and the mattes are loaded
    // together.
    image.addPass("", Fixtures::Layout::RGBA, Fixtures::Sample::Half);
    Fixtures::addCryptomatte(image, layer("CryptoObject", objects, 1));
    Fixtures::addCryptomatte(image, layer("CryptoMaterial", materials, 2));
    Fixtures::writeImage(folder / "shot.exr", image);

    LogCapture log;
    const auto layers = load(folder / "shot.exr");

    std::map<std::string, std::vector<uint16_t>> masks;
    for (const auto& entry : layers)
    {
        // Only group layers are checked. The other alternative is the RGBA pass.
        if (entry.layer.index() != 1)
            continue;
        EXPECT_EQ(entry.aovKey.type, Enum::AOVType::LrCryptomatte);
        const auto group = groupOf(entry);
        EXPECT_TRUE(group->m_Layers.empty());
        EXPECT_EQ(group->m_Width, static_cast<uint32_t>(width));
        EXPECT_EQ(group->m_Height, static_cast<uint32_t>(height));
        // emplace fails on a repeated name, so this also checks that each name is unique.
        EXPECT_TRUE(masks.emplace(group->m_LayerName, expandedMask(group)).second) << group->m_LayerName;
    }
    std::vector<std::string> expectedNames = objects;
    expectedNames.insert(expectedNames.end(), materials.begin(), materials.end());
    std::vector<std::string> names;
    for (const auto& [name, mask] : masks)
        names.push_back(name);
    EXPECT_THAT(names, UnorderedElementsAreArray(expectedNames));

    for (int k = 0; k < static_cast<int>(objects.size()); ++k)
        EXPECT_EQ(masks[objects[static_cast<size_t>(k)]], expectedMask(k, 5, width, height)) << objects[k];
    for (int k = 0; k < static_cast<int>(materials.size()); ++k)
        EXPECT_EQ(masks[materials[static_cast<size_t>(k)]], expectedMask(k, 2, width, height)) << materials[k];
    // The cryptomatte channels must not be misread as an AOV.
    EXPECT_EQ(log.count(LogLevel::Warning, "Unable to parse AOV"), 0);
}

// One rule names an object no manifest names, whatever the file holds: "Cryptomatte_" and its id
// as manifests write ids (8 lower-case hex digits).
TEST_F(CryptomatteLoad, ObjectsWithoutAManifestNameAreNamedByTheirHexId)
{
    const auto hexName = [](const char* object) {
        return "Cryptomatte_" + Fixtures::cryptomatteIdHex(Fixtures::cryptomatteId(object));
    };
    struct Case
    {
        std::string label;
        std::function<void(Fixtures::CryptomatteLayer&)> header;
        std::vector<std::string> names;
    };
    // There is no manifest, then a sidecar named in place of an embedded manifest, then a manifest
    // naming only bunny. Every object the manifest does not name gets its hex name.
    const std::vector<Case> cases = {
        {"no manifest", [](Fixtures::CryptomatteLayer& c) { c.writeManifest = false; },
         {hexName("bunny"), hexName("teapot")}},
        {"sidecar manifest",
         [](Fixtures::CryptomatteLayer& c) {
             c.writeManifest = false;
             c.sidecar = "objects.json";
         },
         {hexName("bunny"), hexName("teapot")}},
        {"partial manifest", [](Fixtures::CryptomatteLayer& c) { c.rawManifest = Fixtures::manifestJson({"bunny"}); },
         {"bunny", hexName("teapot")}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        Fixtures::CryptomatteLayer crypto = layer("CryptoObject", {"bunny", "teapot"}, 1);
        c.header(crypto);
        Fixtures::Image image(4, 2);
        Fixtures::addCryptomatte(image, crypto);
        const std::filesystem::path file = folder / (c.label + ".exr");
        Fixtures::writeImage(file, image);
        const std::vector<std::string> names = namesOf(load(file));
        EXPECT_THAT(names, UnorderedElementsAreArray(c.names));
        for (const std::string& name : names)
            if (name.starts_with("Cryptomatte_"))
                EXPECT_THAT(name, MatchesRegex("Cryptomatte_[0-9a-f]{8}"));
    }
}

// A half-float cryptomatte is refused with one Warning; the file's other passes still load.
TEST_F(CryptomatteLoad, HalfFloatCryptomatteIsSkipped)
{
    Fixtures::CryptomatteLayer crypto = layer("CryptoObject", {"bunny", "teapot"}, 1);
    crypto.type = Fixtures::Sample::Half;
    Fixtures::Image image(4, 2);
    image.addPass("", Fixtures::Layout::RGBA, Fixtures::Sample::Half);
    Fixtures::addCryptomatte(image, crypto);
    Fixtures::writeImage(folder / "shot.exr", image);

    LogCapture log;
    const auto layers = load(folder / "shot.exr");
    // Only the RGBA pass remains, as alternative 0. The cryptomatte gives no group.
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].layer.index(), 0u);
    // The Warning names the full path of the file that was written.
    EXPECT_EQ(log.count(LogLevel::Warning, "CryptoObject' of file"), 1);
    EXPECT_TRUE(log.has(LogLevel::Warning, "Cryptomatte 'CryptoObject' of file '" + (folder / "shot.exr").string() +
                                               "' is left out: it is stored as 16-bit half floats"));
    EXPECT_EQ(log.count(LogLevel::Error), 0);
}
