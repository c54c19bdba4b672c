/*
 * Writes small documents to temporary files and reads them back. The smallest RGB document is
 * compared byte for byte with the expected header, resources, layer section and merged image. A
 * parameterised round trip covers every file version, depth and compression, checking bounds,
 * compression codes and every sample through a dump of the written file. A profiler test pins down
 * the set of timing scope names the writer emits.
 */
#include "tavlix/file/DocumentFile.h"
#include "tavlix/file/tests/TestHelpers.h"
#include "tavlix/model/LayeredFile.h"
#include "tavlix/model/Profiler.h"

#include "tests/support/PsdDump.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <regex>
#include <set>
#include <sstream>

using namespace Tavlix;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

namespace
{
void append(Bytes& out, std::initializer_list<int> values)
{
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
}
void appendText(Bytes& out, const char* text)
{
    out.insert(out.end(), text, text + std::strlen(text));
}

template <typename T>
void writeDocument(LayeredFile<T>& document, const fs::path& path)
{
    ProgressCallback progress;
    document.write(path, progress, true);
}

// One 1 x 1 layer "a" (R 10, G 20, B 30, raw) on a 1 x 1 canvas.
LayeredFile<uint8_t> smallestDocument()
{
    LayeredFile<uint8_t> document(ColorMode::RGB, 1, 1);
    std::unordered_map<int16_t, std::vector<uint8_t>> data{{0, {10}}, {1, {20}}, {2, {30}}};
    LayerParams<uint8_t> params;
    params.name = "a";
    params.width = 1;
    params.height = 1;
    params.compression = Compression::Raw;
    document.addLayer(std::make_shared<ImageLayer<uint8_t>>(std::move(data), params));
    return document;
}

Bytes expectedStart(int version)
{
    Bytes out;
    appendText(out, "8BPS");
    // The signature, the version, six reserved bytes, then 3 channels, height 1, width 1, depth 8
    // and the colour mode.
    append(out, {0, version, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 8, 0, 3});
    append(out, {0, 0, 0, 0});                 // colour mode data
    // 82 bytes in all: the resolution block is 12 + 16 = 28, and the version block is 12 + 41 + 1
    // pad = 54.
    append(out, {0, 0, 0, 0x52});              // image resources
    appendText(out, "8BIM");
    // A resolution block with 16 bytes of data; 0x0048 0000 is 72 as 16.16 fixed point, which is
    // checked as 72.0 below.
    append(out, {0x03, 0xED, 0, 0, 0, 0, 0, 0x10, 0, 0x48, 0, 0, 0, 1, 0, 2, 0, 0x48, 0, 0, 0, 1, 0, 2});
    // Version info: 41 bytes of data (version 1, no real merged data, writer and
    // reader name, file version 1) and one pad byte.
    appendText(out, "8BIM");
    append(out, {0x04, 0x21, 0, 0, 0, 0, 0, 41, 0, 0, 0, 1, 0});
    for (int name = 0; name < 2; ++name)
    {
        append(out, {0, 0, 0, 6});
        for (const char c : std::string("Tavlix"))
            append(out, {0, c});
    }
    // File version 1, then the pad byte that makes the 41 bytes even.
    append(out, {0, 0, 0, 1, 0});
    return out;
}

bool sameBits(float a, float b)
{
    // A bitwise comparison, so NaN matches NaN and -0.0 is told apart from 0.0.
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

template <typename T>
void expectSamples(const std::vector<T>& actual, const std::vector<T>& expected, const std::string& label)
{
    ASSERT_EQ(actual.size(), expected.size()) << label;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        if constexpr (std::is_same_v<T, float>)
            ASSERT_TRUE(sameBits(actual[i], expected[i])) << label << " sample " << i << ": " << actual[i] << " vs " << expected[i];
        else
            ASSERT_EQ(actual[i], expected[i]) << label << " sample " << i;
    }
}
} // namespace

TEST(DocumentWriter, SmallestDocumentHasGoldenBytes)
{
    WriterTest::QuietLogger quiet;
    for (const int version : {1, 2})
    {
        PelloraTest::TempDir dir;
        const fs::path path = dir.path() / (version == 1 ? "small.psd" : "small.psb");
        auto document = smallestDocument();
        writeDocument(document, path);
        const Bytes bytes = WriterTest::readBytes(path);
        const Bytes start = expectedStart(version);
        ASSERT_GE(bytes.size(), start.size());
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(start.size())), start) << "version " << version;

        if (version == 1)
        {
            // The whole layer section and merged image of the PSD, byte for byte.
            Bytes rest;
            // The layer and mask section length is 160 = 4 + 152 + 4, the layer info length is
            // 152, and there is one layer.
            append(rest, {0, 0, 0, 160, 0, 0, 0, 152, 0, 1});
            append(rest, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1}); // top, left, bottom, right
            // Three channels, each with an id and a length of 3: a 2-byte compression code and one
            // raw sample.
            append(rest, {0, 3, 0, 0, 0, 0, 0, 3, 0, 1, 0, 0, 0, 3, 0, 2, 0, 0, 0, 3});
            appendText(rest, "8BIMnorm");
            // Opacity 255, clipping, flags and filler, then 88 bytes of extra data: a 4-byte empty
            // mask, 4 + 40 bytes of blending ranges, the 4-byte padded name, luni at 20 and lspf
            // at 16.
            append(rest, {255, 0, 0, 0, 0, 0, 0, 88, 0, 0, 0, 0, 0, 0, 0, 0x28});
            for (int i = 0; i < 10; ++i)
                append(rest, {0, 0, 0xFF, 0xFF});
            // Pascal name "a": the length byte, one character and two pad bytes to reach a
            // multiple of 4.
            append(rest, {1, 'a', 0, 0});
            appendText(rest, "8BIMluni");
            // Length 8, one UTF-16 unit, 'a' big-endian and two pad bytes.
            append(rest, {0, 0, 0, 8, 0, 0, 0, 1, 0, 'a', 0, 0});
            appendText(rest, "8BIMlspf");
            append(rest, {0, 0, 0, 4, 0, 0, 0, 0});
            // Each channel is its 2-byte compression code followed by its one sample; 142 bytes of
            // count and record plus 9 bytes of data make 151, padded to 152.
            append(rest, {0, 0, 10, 0, 0, 20, 0, 0, 30, 0}); // channel data, then the pad to 4
            append(rest, {0, 0, 0, 0});                      // global layer mask info
            // The merged image: compression code 1, three 2-byte row counts of 2, and each row as
            // 0 0, which is a one-byte literal of zero.
            append(rest, {0, 1, 0, 2, 0, 2, 0, 2, 0, 0, 0, 0, 0, 0});
            EXPECT_EQ(Bytes(bytes.begin() + static_cast<long>(start.size()), bytes.end()), rest);
        }

        const auto dump = PelloraTest::dumpPsd(path);
        EXPECT_EQ(dump.header()["version"], version);
        ASSERT_EQ(dump.records().size(), 1u);
        EXPECT_EQ(dump.records()[0]["name"], "a");
        // Layer 0, channel 2 holds the blue sample, 30.
        EXPECT_EQ(dump.pixels<uint8_t>(0, 2), std::vector<uint8_t>{30});
        EXPECT_EQ(dump.json["merged"]["all_zero"], true);
        EXPECT_EQ(dump.json["resources"]["resolution"]["horizontal"], 72.0);
        // The blank merged image is declared as such.
        EXPECT_EQ(dump.json["resources"]["version_info"],
                  nlohmann::json({{"version", 1}, {"has_composite", false}, {"writer", "Tavlix"},
                                  {"reader", "Tavlix"}, {"file_version", 1}}));
    }
}

struct CodecCase
{
    const char* extension;
    int depth;
    Compression compression;
};

class CodecRoundTrip : public testing::TestWithParam<CodecCase>
{
protected:
    template <typename T>
    void run()
    {
        WriterTest::QuietLogger quiet;
        const CodecCase c = GetParam();
        PelloraTest::TempDir dir;
        const fs::path path = dir.path() / (std::string("doc") + c.extension);

        LayeredFile<T> document(ColorMode::RGB, 40, 24);
        // Layer "A": 37 x 23 with transparency and a mask; layer "B": 16 x 9, colour only.
        std::map<int16_t, std::vector<T>> expectedA, expectedB;
        std::unordered_map<int16_t, std::vector<T>> dataA, dataB;
        // Channel -1 is transparency, and the mask is expected back as channel -2.
        for (int16_t ch = -1; ch < 3; ++ch)
            dataA[ch] = expectedA[ch] = WriterTest::makeSamples<T>(37, 23, 10 + static_cast<uint32_t>(ch));
        for (int16_t ch = 0; ch < 3; ++ch)
            dataB[ch] = expectedB[ch] = WriterTest::makeSamples<T>(16, 9, 20 + static_cast<uint32_t>(ch));
        // Float runs put edge values in B's first channel, including NaN, infinity, a subnormal
        // and -0.0, and expectSamples compares them bitwise.
        if constexpr (std::is_same_v<T, float>)
        {
            const float specials[] = {-0.0f, 1e-40f, std::numeric_limits<float>::max(), -std::numeric_limits<float>::infinity(),
                                      std::numeric_limits<float>::quiet_NaN(), 1.0f, -1.0f, 65504.0f};
            for (size_t i = 0; i < std::size(specials); ++i)
                dataB[0][i] = expectedB[0][i] = specials[i];
        }
        const std::vector<T> mask = WriterTest::makeSamples<T>(37, 23, 99);
        expectedA[-2] = mask;

        LayerParams<T> pa;
        pa.name = "A";
        pa.width = 37;
        pa.height = 23;
        pa.centerX = 1;
        pa.compression = c.compression;
        pa.mask = mask;
        document.addLayer(std::make_shared<ImageLayer<T>>(std::move(dataA), pa));
        LayerParams<T> pb;
        pb.name = "B";
        pb.width = 16;
        pb.height = 9;
        pb.centerX = -5;
        pb.centerY = 3;
        pb.compression = c.compression;
        document.addLayer(std::make_shared<ImageLayer<T>>(std::move(dataB), pb));
        writeDocument(document, path);

        const auto dump = PelloraTest::dumpPsd(path);
        EXPECT_EQ(dump.header()["version"], std::string(c.extension) == ".psb" ? 2 : 1);
        EXPECT_EQ(dump.header()["depth"], c.depth);
        EXPECT_EQ(dump.header()["channels"], 3);
        ASSERT_EQ(dump.records().size(), 2u);
        // Records run bottom-most first: the first root layer is written last.
        const auto& recB = dump.records()[0];
        const auto& recA = dump.records()[1];
        EXPECT_EQ(recA["name"], "A");
        EXPECT_EQ(recB["name"], "B");
        // The canvas centre is (20, 12). A's left edge is 20 + 1 - 18.5 = 2.5, floored to 2, and
        // its right is 2 + 37 = 39; its top is 12 - 11.5 = 0.5, floored to 0.
        EXPECT_EQ(std::vector<int>({recA["left"], recA["top"], recA["right"], recA["bottom"]}),
                  std::vector<int>({2, 0, 39, 23}));
        // For B, left is 20 - 5 - 8 = 7 and right is 23; top is 12 + 3 - 4.5 = 10.5, floored to
        // 10, and bottom is 19.
        EXPECT_EQ(std::vector<int>({recB["left"], recB["top"], recB["right"], recB["bottom"]}),
                  std::vector<int>({7, 10, 23, 19}));
        // 32-bit Zip channels are expected with code 3, the ZipPrediction position in
        // codecCaseName's list, while every other case keeps its own enum value.
        const int expectedCode = (c.depth == 32 && c.compression == Compression::Zip) ? 3 : static_cast<int>(c.compression);
        for (const auto& record : dump.records())
            for (const auto& channel : record["channels"])
                EXPECT_EQ(channel["compression"], expectedCode);
        for (const auto& [ch, samples] : expectedA)
            expectSamples(dump.pixels<T>(1, ch), samples, "A channel " + std::to_string(ch));
        for (const auto& [ch, samples] : expectedB)
            expectSamples(dump.pixels<T>(0, ch), samples, "B channel " + std::to_string(ch));
        EXPECT_EQ(dump.json["merged"]["all_zero"], true);
        // Only 32-bit documents carry colour mode data, 112 bytes of it.
        EXPECT_EQ(dump.json["color_mode_data_length"], c.depth == 32 ? 112 : 0);
    }
};

TEST_P(CodecRoundTrip, PsdToolsReadsEverySampleBack)
{
    switch (GetParam().depth)
    {
    case 8: run<uint8_t>(); break;
    case 16: run<uint16_t>(); break;
    // Any other depth, which here is 32, runs as float.
    default: run<float>(); break;
    }
}

namespace
{
std::vector<CodecCase> allCodecCases()
{
    std::vector<CodecCase> cases;
    // 2 x 3 x 4 = 24 cases.
    for (const char* extension : {".psd", ".psb"})
        for (const int depth : {8, 16, 32})
            for (const auto compression : {Compression::Raw, Compression::Rle, Compression::Zip, Compression::ZipPrediction})
                cases.push_back({extension, depth, compression});
    return cases;
}
} // namespace

std::string codecCaseName(const testing::TestParamInfo<CodecCase>& info)
{
    static const char* const names[] = {"Raw", "Rle", "Zip", "ZipPrediction"};
    // extension + 1 drops the dot, giving names such as psd_8_Raw, and the names array must follow
    // the enum order of Compression.
    return std::string(info.param.extension + 1) + "_" + std::to_string(info.param.depth) + "_" +
           names[static_cast<int>(info.param.compression)];
}

INSTANTIATE_TEST_SUITE_P(AllFormats, CodecRoundTrip, testing::ValuesIn(allCodecCases()), codecCaseName);

TEST(DocumentWriter, TimesItsScopesUnderTheLibrarysNames)
{
    WriterTest::QuietLogger quiet;
    PelloraTest::TempDir dir;
    auto small = smallestDocument();
    // Between them, the three documents use raw, Zip, RLE and Zip with prediction at 8, 32 and 16
    // bits, with an ICC profile on the float one.
    LayeredFile<float> document(ColorMode::RGB, 8, 4);
    document.addLayer(WriterTest::makeImageLayer<float>("f", 8, 4, 0, 0, Compression::Zip, 1));
    document.addLayer(WriterTest::makeImageLayer<float>("r", 8, 4, 0, 0, Compression::Rle, 2));
    document.m_ICCProfile = {1, 2, 3, 4};
    LayeredFile<uint16_t> deep(ColorMode::RGB, 8, 4);
    deep.addLayer(WriterTest::makeImageLayer<uint16_t>("p", 8, 4, 0, 0, Compression::ZipPrediction, 3));

    std::ostringstream trace;
    Tavlix::Profiler::getInstance().setSinkForTesting(&trace);
    writeDocument(small, dir.path() / "small.psd");
    writeDocument(document, dir.path() / "float.psb");
    writeDocument(deep, dir.path() / "deep.psd");
    // The sink is cleared after the writes, so later tests record nothing.
    Tavlix::Profiler::getInstance().setSinkForTesting(nullptr);

    // Whole functions share one literal name; inner steps are named after the step.
    const std::set<std::string> allowed{"__FUNCTION__",
                                        "Zip Insert buffer",
                                        "32-bit binary prediction encode",
                                        "32-bit binary de-interleave",
                                        "Allocate channel buffer",
                                        "Allocate compression buffer"};
    std::set<std::string> seen;
    const std::string events = trace.str();
    const std::regex name(R"re("name":"([^"]*)")re");
    for (std::sregex_iterator it(events.begin(), events.end(), name), end; it != end; ++it)
        seen.insert((*it)[1]);
    // Set equality fails on a missing name as well as on an extra one.
    EXPECT_EQ(seen, allowed);
}
