/*
 * Checks how cryptomatte metadata is read from an image header. Helpers build in-memory
 * OpenImageIO specs from chosen channel names and string attributes, which go to
 * has_cryptomatte_attributes, has_unnamed_cryptomatte and parse_cryptomattes. The tests then check
 * the returned records, the channels reported as left out and the Warnings caught by a LogCapture,
 * which is created just before the call whose log is examined. Later tests cover the manifest
 * JSON, hex_to_uint32, manifest_chunk ranges, a fixture file written to a temporary folder and
 * reopened, and the fixture writer's id hashing.
 */
#include "core/input/Cryptomatte.h"

#include "fixtures/FixtureWriter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <OpenImageIO/imageio.h>

using PelloraTest::errorOf;
using PelloraTest::LogCapture;

namespace
{
// A spec holds no pixels, so a fixed 4 x 4 float size is enough for these header-only checks;
// every attribute is stored as a string.
OIIO::ImageSpec specWith(const std::vector<std::string>& channels,
                         const std::vector<std::pair<std::string, std::string>>& attributes)
{
    // The channel count is taken from the list so that it matches the names assigned just below.
    OIIO::ImageSpec spec(4, 4, static_cast<int>(channels.size()), OIIO::TypeDesc::FLOAT);
    spec.channelnames = channels;
    for (const auto& [name, value] : attributes)
        spec.attribute(name, value);
    return spec;
}

// Three preview channels, named without digits, and one rank/coverage group of four channels under
// 00. The record test expects them split exactly this way.
const std::vector<std::string> kCryptoChannels = {"CryptoObject.r",   "CryptoObject.g",   "CryptoObject.b",
                                                  "CryptoObject00.r", "CryptoObject00.g", "CryptoObject00.b",
                                                  "CryptoObject00.a"};

// Key abc1234 with the three attributes a record needs. The manifest attribute is added only when
// the text is non-empty, so the default call gives a record whose manifest is nullopt rather than
// an empty map.
std::vector<std::pair<std::string, std::string>> basicHeader(const std::string& manifest = "")
{
    std::vector<std::pair<std::string, std::string>> attributes = {
        {"cryptomatte/abc1234/name", "CryptoObject"},
        {"cryptomatte/abc1234/hash", "MurmurHash3_32"},
        {"cryptomatte/abc1234/conversion", "uint32_to_float32"}};
    if (!manifest.empty())
        attributes.emplace_back("cryptomatte/abc1234/manifest", manifest);
    return attributes;
}
// A second, whole cryptomatte of the header.
std::vector<std::pair<std::string, std::string>> assetHeader()
{
    // A key different from abc1234, so that both records can appear in one header and one can fail
    // while the other survives.
    return {{"cryptomatte/def5678/name", "CryptoAsset"},
            {"cryptomatte/def5678/hash", "MurmurHash3_32"},
            {"cryptomatte/def5678/conversion", "uint32_to_float32"}};
}
} // namespace

TEST(CryptomatteHeader, NoAttributesGiveNoRecords)
{
    // A header attribute outside the cryptomatte namespace is not enough: both the quick check and
    // the parser see nothing.
    const auto spec = specWith({"R", "G", "B"}, {{"comment", "cryptic"}});
    EXPECT_FALSE(has_cryptomatte_attributes(spec));
    EXPECT_TRUE(parse_cryptomattes(spec).empty());
}

TEST(CryptomatteHeader, RecordWithPreviewAndRankCoverageChannels)
{
    const auto spec = specWith(kCryptoChannels, basicHeader());
    EXPECT_TRUE(has_cryptomatte_attributes(spec));
    const auto records = parse_cryptomattes(spec);
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records[0];
    // The header key is the middle part of the attribute names, between the two slashes.
    EXPECT_EQ(r.header_key, "abc1234");
    EXPECT_EQ(r.name, "CryptoObject");
    EXPECT_EQ(r.hash, "MurmurHash3_32");
    EXPECT_EQ(r.conversion, "uint32_to_float32");
    // No manifest attribute gives nullopt. This is distinct from the empty Manifest that "{}" or
    // "null" produce in the manifest cases.
    EXPECT_FALSE(r.manifest.has_value());
    EXPECT_EQ(r.preview_channels, (std::vector<std::string>{"CryptoObject.r", "CryptoObject.g", "CryptoObject.b"}));
    EXPECT_EQ(r.rank_coverage_channels, (std::vector<std::string>{"CryptoObject00.r", "CryptoObject00.g",
                                                                  "CryptoObject00.b", "CryptoObject00.a"}));
}

// An attribute that names no cryptomatte is ignored with a Warning; the header's cryptomatte stays.
TEST(CryptomatteHeader, MalformedAttributeNameIsIgnored)
{
    // One name has no slash at all and the other has one part too many, so neither splits into
    // cryptomatte, key and attribute.
    for (const char* name : {"cryptomatte_version", "cryptomatte/abc1234/name/extra"})
    {
        SCOPED_TRACE(name);
        auto spec = specWith(kCryptoChannels, basicHeader());
        spec.attribute(name, "1.2.0");
        LogCapture log;
        // The second argument is the file name that the Warning quotes.
        const auto records = parse_cryptomattes(spec, "shot.exr");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].name, "CryptoObject");
        EXPECT_EQ(records[0].rank_coverage_channels.size(), 4u);
        EXPECT_EQ(log.count(LogLevel::Error), 0);
        EXPECT_EQ(log.count(LogLevel::Warning), 1);
        EXPECT_TRUE(log.has(LogLevel::Warning, fmt::format("Invalid Cryptomatte header attribute '{}' in file "
                                                           "'shot.exr', expected the format "
                                                           "'cryptomatte/<hash>/<attribute>', it is ignored",
                                                           name)));
    }
}

// A key without its name, hash or conversion (or with one empty) costs only its own record:
// one Warning naming the file, the key and what is missing; another cryptomatte of the file stays.
TEST(CryptomatteHeader, IncompleteKeyCostsOnlyItsRecord)
{
    // R, G and B belong to no cryptomatte. CryptoObject.r is a preview channel, while
    // CryptoObject00.r/g and CryptoAsset00.r/g are one rank/coverage pair each.
    const std::vector<std::string> channels = {"R",           "G",           "B",           "CryptoObject00.r",
                                               "CryptoObject00.g", "CryptoObject.r", "CryptoAsset00.r", "CryptoAsset00.g"};
    const auto asset = assetHeader();
    struct Case
    {
        const char* label;
        std::vector<std::pair<std::string, std::string>> object; // the attributes of key abc1234
        std::string missing;
        // Empty for the nameless cases, since without a name no channel can be tied to key
        // abc1234. Otherwise it is the preview channel followed by the pair, in file order.
        std::vector<std::string> leftOut; // the channels that go into no pass
    };
    const std::vector<Case> cases = {
        {"no name",
         {{"cryptomatte/abc1234/hash", "MurmurHash3_32"}, {"cryptomatte/abc1234/conversion", "uint32_to_float32"}},
         "has no 'name'",
         {}},
        {"no hash",
         {{"cryptomatte/abc1234/name", "CryptoObject"}, {"cryptomatte/abc1234/conversion", "uint32_to_float32"}},
         "has no 'hash'",
         {"CryptoObject.r", "CryptoObject00.r", "CryptoObject00.g"}},
        {"no conversion",
         {{"cryptomatte/abc1234/name", "CryptoObject"}, {"cryptomatte/abc1234/hash", "MurmurHash3_32"}},
         "has no 'conversion'",
         {"CryptoObject.r", "CryptoObject00.r", "CryptoObject00.g"}},
        {"empty name",
         {{"cryptomatte/abc1234/name", ""},
          {"cryptomatte/abc1234/hash", "MurmurHash3_32"},
          {"cryptomatte/abc1234/conversion", "uint32_to_float32"}},
         "has an empty 'name'",
         {}},
        {"empty hash, no conversion",
         {{"cryptomatte/abc1234/name", "CryptoObject"}, {"cryptomatte/abc1234/hash", ""}},
         "has an empty 'hash' and no 'conversion'",
         {"CryptoObject.r", "CryptoObject00.r", "CryptoObject00.g"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        auto attributes = c.object;
        // The broken abc1234 attributes are joined with the whole asset key, so only the asset
        // record should survive.
        attributes.insert(attributes.end(), asset.begin(), asset.end());
        const auto spec = specWith(channels, attributes);
        // Only a record without its name leaves channels that nothing can tell: discovery says no more of them.
        EXPECT_EQ(has_unnamed_cryptomatte(spec), c.leftOut.empty());

        LogCapture log;
        std::vector<std::string> leftOut;
        // The third argument collects the channels of records that were dropped.
        const auto records = parse_cryptomattes(spec, "shot.exr", &leftOut);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].name, "CryptoAsset");
        EXPECT_EQ(records[0].rank_coverage_channels,
                  (std::vector<std::string>{"CryptoAsset00.r", "CryptoAsset00.g"}));
        EXPECT_EQ(leftOut, c.leftOut);
        EXPECT_EQ(log.count(LogLevel::Error), 0);
        ASSERT_EQ(log.count(LogLevel::Warning), 1);
        const std::string line = log.lines(LogLevel::Warning).front();
        // The missing parts follow the key in one sentence; the last case shows that an empty hash
        // and an absent conversion are reported together in that single Warning.
        EXPECT_NE(line.find("of file 'shot.exr' is left out: header key 'abc1234' " + c.missing), std::string::npos)
            << line;
    }
}

// A rank channel without its coverage (or the reverse) cannot be decoded: the cryptomatte is left
// out with one Warning naming the channels it lacks, spelled as the file spells the others, and
// all its channels go into no pass; the other cryptomatte of the file stays.
TEST(CryptomatteHeader, ChannelWithoutItsPartnerCostsOnlyItsRecord)
{
    const auto asset = assetHeader();
    struct Case
    {
        const char* label;
        std::vector<std::string> object; // the channels of CryptoObject
        std::string lacks;               // empty: the record is whole
    };
    const std::vector<Case> cases = {
        {"no a", {"CryptoObject00.r", "CryptoObject00.g", "CryptoObject00.b"}, "its channel 'CryptoObject00.a'"},
        {"no r", {"CryptoObject00.g", "CryptoObject00.b", "CryptoObject00.a"}, "its channel 'CryptoObject00.r'"},
        {"second group without coverage",
         {"CryptoObject00.R", "CryptoObject00.G", "CryptoObject00.B", "CryptoObject00.A", "CryptoObject01.R",
          "CryptoObject01.B"},
         "its channels 'CryptoObject01.G', 'CryptoObject01.A'"},
        {"long names", {"CryptoObject00.red", "CryptoObject00.green", "CryptoObject00.blue"},
         "its channel 'CryptoObject00.alpha'"},
        {"one whole pair", {"CryptoObject00.r", "CryptoObject00.g"}, ""},
        {"whole", {"CryptoObject00.r", "CryptoObject00.g", "CryptoObject00.b", "CryptoObject00.a"}, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        std::vector<std::string> channels = {"R", "G", "B", "CryptoObject.r"};
        channels.insert(channels.end(), c.object.begin(), c.object.end());
        // The asset pair comes last, so its record is checked after the broken group has been
        // handled.
        channels.insert(channels.end(), {"CryptoAsset00.r", "CryptoAsset00.g"});
        auto attributes = basicHeader();
        attributes.insert(attributes.end(), asset.begin(), asset.end());

        LogCapture log;
        std::vector<std::string> leftOut;
        const auto records = parse_cryptomattes(specWith(channels, attributes), "shot.exr", &leftOut);
        EXPECT_EQ(log.count(LogLevel::Error), 0);
        if (c.lacks.empty())
        {
            EXPECT_EQ(records.size(), 2u);
            EXPECT_TRUE(leftOut.empty());
            EXPECT_EQ(log.count(LogLevel::Warning), 0);
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].name, "CryptoAsset");
        // The dropped record reports its preview channel first, then its group channels as listed.
        std::vector<std::string> expected = {"CryptoObject.r"};
        expected.insert(expected.end(), c.object.begin(), c.object.end());
        EXPECT_EQ(leftOut, expected);
        EXPECT_EQ(log.lines(LogLevel::Warning).size(), 1u);
        EXPECT_TRUE(log.has(LogLevel::Warning, "Cryptomatte 'CryptoObject' of file 'shot.exr' is left out: it lacks " +
                                                   c.lacks + ", rank and coverage channels come in pairs"));
    }
}

TEST(CryptomatteHeader, ManifestCases)
{
    struct Case
    {
        const char* label;
        std::string manifest;
        // nullopt means the whole manifest is dropped, even when other entries in it are valid, as
        // the seven-digit case with a good "a" entry shows.
        std::optional<Cryptomatte::Manifest> expected; // nullopt: dropped with the warning
        std::string reason = {};                        // what the warning says of a dropped one
    };
    // Worked cases: "duplicate id keeps last" maps id 1 to "second". For {"a":1,"a":3,"b":2}, a
    // takes its last id 3, giving {3:"a",2:"b"}. For {"a":1,"b":2,"a":2}, a's last id 2 is written
    // before b's, so b overwrites it and the result is {2:"b"}.
    const std::vector<Case> cases = {
        {"plain", R"({"bunny":"0000beef","Ünïcode \"q\", a/b":"3f800000"})",
         Cryptomatte::Manifest{{0xbeefu, "bunny"}, {0x3f800000u, "Ünïcode \"q\", a/b"}}},
        {"0x prefix", R"({"short":"0x00abcd"})", Cryptomatte::Manifest{{0xabcdu, "short"}}},
        {"duplicate id keeps last", R"({"first":"00000001","second":"00000001"})",
         Cryptomatte::Manifest{{1u, "second"}}},
        {"repeated name takes its last id", R"({"a":"00000001","a":"00000003","b":"00000002"})",
         Cryptomatte::Manifest{{3u, "a"}, {2u, "b"}}},
        {"repeated name keeps its first place", R"({"a":"00000001","b":"00000002","a":"00000002"})",
         Cryptomatte::Manifest{{2u, "b"}}},
        {"null", "null", Cryptomatte::Manifest{}},
        {"empty object", "{}", Cryptomatte::Manifest{}},
        {"empty array", "[]", Cryptomatte::Manifest{}},
        {"seven digits", R"({"a":"00000001","bunny":"0000001"})", std::nullopt,
         "the value '0000001' of object 'bunny' has 7 characters, not 8"},
        {"number value", R"({"bunny":12345678})", std::nullopt,
         "the value of object 'bunny' is 12345678, not a text of 8 hexadecimal digits"},
        {"no hex digit", R"({"bunny":"zzzzzzzz"})", std::nullopt,
         "the value 'zzzzzzzz' of object 'bunny' is not a hexadecimal number"},
        {"syntax error", R"({"a":"00000001",)", std::nullopt, "parse error"},
        {"array with elements", R"(["00000001"])", std::nullopt, "manifest is not a JSON object"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        LogCapture log;
        const auto records = parse_cryptomattes(specWith(kCryptoChannels, basicHeader(c.manifest)), "shot.exr");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].manifest, c.expected);
        // A manifest that is dropped says so in one Warning with its reason, and never with an Error.
        EXPECT_EQ(log.count(LogLevel::Error), 0);
        // Only Warnings starting with this prefix are counted, so the unrelated Warning count
        // stays unchecked here.
        const auto dropped = log.lines(LogLevel::Warning, "Invalid Cryptomatte manifest");
        EXPECT_EQ(dropped.size(), c.expected ? 0u : 1u);
        if (!c.expected && !dropped.empty())
        {
            const std::string& line = dropped.front();
            EXPECT_NE(line.find("Invalid Cryptomatte manifest encountered while parsing 'CryptoObject' in file "
                                "'shot.exr', ignoring this: "),
                      std::string::npos)
                << line;
            EXPECT_NE(line.find(c.reason), std::string::npos) << line;
            // The second search starts after the first tag, so any second occurrence means the
            // reason embedded a whole formatted log line.
            EXPECT_EQ(line.find("[Cryptomatte]", line.find("[Cryptomatte]") + 1), std::string::npos)
                << "a log line quoted inside another: " << line;
        }
    }
}

TEST(CryptomatteHeader, SidecarManifestReportedNotRead)
{
    auto attributes = basicHeader();
    // The sidecar file name is stored on the record but not opened, so the manifest stays nullopt
    // and a Warning says so.
    attributes.emplace_back("cryptomatte/abc1234/manif_file", "objects.json");
    LogCapture log;
    const auto records = parse_cryptomattes(specWith(kCryptoChannels, attributes));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].manif_file, std::optional<std::string>("objects.json"));
    EXPECT_FALSE(records[0].manifest.has_value());
    EXPECT_TRUE(log.has(LogLevel::Warning, "Found Cryptomatte sidecar manifest which is currently unsupported"));
}

TEST(CryptomatteHeader, HexToUint32)
{
    // Both upper and lower case digits are accepted, and a 0x prefix counts toward the eight
    // characters.
    EXPECT_EQ(hex_to_uint32("3f800000"), 0x3f800000u);
    EXPECT_EQ(hex_to_uint32("FFFFFFFF"), 0xffffffffu);
    EXPECT_EQ(hex_to_uint32("0x00abcd"), 0xabcdu);
    // Wrong length and non-hex digits throw different types; std::invalid_argument derives from
    // std::logic_error, not std::runtime_error, so a caller must catch both.
    EXPECT_THROW((void)hex_to_uint32("abc"), std::runtime_error);
    EXPECT_THROW((void)hex_to_uint32("zzzzzzzz"), std::invalid_argument);
}

TEST(CryptomatteHeader, ManifestChunkRanges)
{
    Cryptomatte::Manifest manifest;
    // Ten entries with keys 0, 17, ..., 153. The chunk bounds are positions in the manifest, not
    // ids.
    for (uint32_t i = 0; i < 10; ++i)
        manifest[i * 17] = "object" + std::to_string(i);

    // A range over all ten positions returns the whole manifest; begin equal to end inside the
    // range gives an empty chunk.
    EXPECT_EQ(manifest_chunk(manifest, 0, 10), manifest);
    EXPECT_TRUE(manifest_chunk(manifest, 4, 4).empty());
    // Consecutive ranges partition the manifest.
    auto a = manifest_chunk(manifest, 0, 3), b = manifest_chunk(manifest, 3, 7), c = manifest_chunk(manifest, 7, 10);
    EXPECT_EQ(a.size() + b.size() + c.size(), 10u);
    a.merge(b);
    a.merge(c);
    EXPECT_EQ(a, manifest);

    // Rejected ranges: begin == end == size (10, 10), unlike (4, 4) which is accepted; end past
    // the size (3, 11); and begin after end (5, 4). Each throws std::out_of_range with the same
    // message.
    for (auto [begin, end] : {std::pair<uint64_t, uint64_t>{10, 10}, {3, 11}, {5, 4}})
    {
        SCOPED_TRACE(begin);
        try
        {
            (void)manifest_chunk(manifest, begin, end);
            FAIL();
        }
        catch (const std::out_of_range& e)
        {
            EXPECT_STREQ(e.what(), "Invalid range for manifest chunk.");
        }
    }
}

// The fixture writer's cryptomatte goes through OpenImageIO and back into a record.
TEST(CryptomatteHeader, FixtureFileRoundTrip)
{
    PelloraTest::TempDir folder;
    Fixtures::Image image(8, 2);
    image.addPass("", Fixtures::Layout::RGBA, Fixtures::Sample::Half);
    Fixtures::CryptomatteLayer layer;
    layer.objects = {"bunny", "Ünïcode \"q\", a/b", "teapot"};
    // Two rank groups of four channels each should come back as eight rank/coverage channels.
    layer.rankGroups = 2;
    Fixtures::addCryptomatte(image, layer);
    Fixtures::writeImage(folder / "crypto.exr", image);

    auto in = OIIO::ImageInput::open((folder / "crypto.exr").string());
    ASSERT_TRUE(in);
    const auto records = parse_cryptomattes(in->spec());
    ASSERT_EQ(records.size(), 1u);
    // The fixture derives the header key from the layer name; the hash test below checks that it
    // has seven characters.
    EXPECT_EQ(records[0].header_key, Fixtures::cryptomatteKey("CryptoObject"));
    EXPECT_EQ(records[0].preview_channels.size(), 3u);
    EXPECT_EQ(records[0].rank_coverage_channels.size(), 8u);
    ASSERT_TRUE(records[0].manifest.has_value());
    EXPECT_EQ(records[0].manifest->size(), 3u);
    // Ids are looked up through the fixture's own hashing, so the manifest must map each hashed id
    // back to its name, including the escaped quotes and non-ASCII text.
    EXPECT_EQ(records[0].manifest->at(Fixtures::cryptomatteId("teapot")), "teapot");
    EXPECT_EQ(records[0].manifest->at(Fixtures::cryptomatteId("Ünïcode \"q\", a/b")), "Ünïcode \"q\", a/b");
}

TEST(FixtureWriter, MurmurHashAndCryptomatteConventions)
{
    // Reference values of MurmurHash3_x86_32 with seed 0.
    EXPECT_EQ(Fixtures::murmurHash3_32(""), 0u);
    EXPECT_EQ(Fixtures::murmurHash3_32("hello"), 0x248bfa47u);
    EXPECT_EQ(Fixtures::murmurHash3_32("The quick brown fox jumps over the lazy dog"), 0x2e4ff723u);
    EXPECT_EQ(Fixtures::murmurHash3_32("", 1), 0x514e28b7u);

    for (const char* name : {"", "bunny", "a", "teapot", "Ünïcode"})
    {
        const uint32_t id = Fixtures::cryptomatteId(name);
        // Bits 23 to 30 are the exponent of the id read as a 32-bit float. Ruling out 0 and 255
        // means the id, read as a float, is never zero, subnormal, infinite or NaN.
        const uint32_t exponent = (id >> 23) & 255u;
        EXPECT_NE(exponent, 0u) << name;
        EXPECT_NE(exponent, 255u) << name;
        // The id is either the raw hash or the hash with only bit 23 flipped, the lowest exponent
        // bit.
        EXPECT_EQ(id ^ Fixtures::murmurHash3_32(name), (id == Fixtures::murmurHash3_32(name)) ? 0u : (1u << 23));
    }
    EXPECT_EQ(Fixtures::cryptomatteKey("CryptoObject").size(), 7u);
    // Ids are written as eight zero-padded lowercase hex digits, the width the manifest parser
    // requires.
    EXPECT_EQ(Fixtures::cryptomatteIdHex(0xbeef), "0000beef");
}
