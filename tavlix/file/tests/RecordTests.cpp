/*
 * Checks the layer-record side of writing: tagged blocks and LayerRecord must write their exact
 * bytes, LayerRecord must refuse values the format cannot hold, and toFileRecords must turn image,
 * group and divider layers into a record plus its channel data. Expected bytes are built with
 * withKey, which puts "8BIM", the four-character key and a 4-byte big-endian length before a block
 * body. Actual bytes come from written(), which writes through a File with a header of the chosen
 * version and reads them back.
 */
#include "tavlix/file/LayerRecord.h"
#include "tavlix/file/LayerToRecords.h"
#include "tavlix/file/TaggedBlock.h"
#include "tavlix/file/tests/TestHelpers.h"

#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace Tavlix;
using Bytes = std::vector<uint8_t>;
using testing::HasSubstr;
using testing::ThrowsMessage;

namespace
{
// The header carries only the version, which decides field widths such as the 8-byte Psb channel
// lengths below.
Bytes written(const std::function<void(File&, const FileHeader&, ProgressCallback&)>& fn, Version version = Version::Psd)
{
    PelloraTest::TempDir dir;
    const auto path = dir.path() / "out.bin";
    FileHeader header;
    header.m_Version = version;
    ProgressCallback progress;
    {
        File file(path, File::FileParams{});
        fn(file, header, progress);
        file.commit();
    }
    return WriterTest::readBytes(path);
}

// Lets expected bytes be written as small ints, each cast to one byte.
Bytes bytesOf(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

Bytes withKey(const char* key, Bytes body)
{
    Bytes out{'8', 'B', 'I', 'M'};
    out.insert(out.end(), key, key + 4);
    const uint32_t length = static_cast<uint32_t>(body.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(length >> shift));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A record with bounds 1, 2, 3, 4, one Red entry per channel, Multiply, opacity 200, clipping 0
// and a single unlocked lspf block, so its bytes can be spelled out below.
LayerRecord makeRecord(uint16_t channels, std::optional<LayerRecords::LayerMaskData> mask = std::nullopt)
{
    std::vector<LayerRecords::ChannelInformation> info(channels, {ChannelKey{ChannelID::Red, 0}, 0});
    std::vector<std::shared_ptr<TaggedBlock>> blocks{std::make_shared<ProtectedSettingTaggedBlock>(false)};
    return LayerRecord(PascalString("n", 4), 1, 2, 3, 4, channels, info, BlendMode::Multiply, 200, 0,
                       LayerRecords::BitFlags(true, true, false), std::move(mask), LayerRecords::LayerBlendingRanges(),
                       AdditionalLayerInfo(TaggedBlockStorage(blocks)));
}
} // namespace

TEST(TaggedBlocks, WriteTheirExactBytes)
{
    struct Case
    {
        const char* label;
        std::shared_ptr<TaggedBlock> block;
        Bytes expected;
    };
    double one = 1.0;
    uint8_t oneBytes[8];
    std::memcpy(oneBytes, &one, 8);
    // lspf sets 0x80 in its first byte when locked. lsct writes the divider type in 4 bytes and
    // adds "8BIM" and the blend key only when a blend mode is given. The reference point is two
    // big-endian doubles, 1.0 then -2.0.
    const Case cases[] = {
        {"locked", std::make_shared<ProtectedSettingTaggedBlock>(true), withKey("lspf", bytesOf({0x80, 0, 0, 0}))},
        {"unlocked", std::make_shared<ProtectedSettingTaggedBlock>(false), withKey("lspf", bytesOf({0, 0, 0, 0}))},
        {"open folder", std::make_shared<LrSectionTaggedBlock>(SectionDividerType::OpenFolder, std::nullopt),
         withKey("lsct", bytesOf({0, 0, 0, 1}))},
        {"pass-through folder", std::make_shared<LrSectionTaggedBlock>(SectionDividerType::ClosedFolder, BlendMode::Passthrough),
         withKey("lsct", bytesOf({0, 0, 0, 2, '8', 'B', 'I', 'M', 'p', 'a', 's', 's'}))},
        {"divider", std::make_shared<LrSectionTaggedBlock>(SectionDividerType::BoundingSectionDivider, std::nullopt),
         withKey("lsct", bytesOf({0, 0, 0, 3}))},
        {"empty name", std::make_shared<UnicodeLayerNameTaggedBlock>("", 4), withKey("luni", bytesOf({0, 0, 0, 0}))},
        {"reference point", std::make_shared<ReferencePointTaggedBlock>(1.0, -2.0),
         withKey("fxrp", bytesOf({0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0}))},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(written([&](File& f, const FileHeader& h, ProgressCallback& p) { c.block->write(f, h, p, 1); }), c.expected)
            << c.label;
        // getTotalSize() must equal the full written length, with the signature, key and length
        // fields included.
        EXPECT_EQ(c.block->getTotalSize(), c.expected.size()) << c.label;
    }
}

TEST(LayerRecords, MaskDataBlendingRangesAndPaddingFollowTheLayout)
{
    // Without mask data: bounds, channel entries, "8BIM" key, opacity, clipping,
    // flags, filler, extra length, 4 zero bytes, ranges, name, blocks.
    const Bytes plain = written([](File& f, const FileHeader& h, ProgressCallback& p) {
        auto record = makeRecord(1);
        record.write(f, h, p, {{ChannelKey{ChannelID::Red, 0}, 77}});
    });
    // 16 bytes of bounds, the channel count 1, then the Red entry: ID 0 and a 4-byte length of 77,
    // the value passed to write rather than the record's own entry of 0.
    Bytes expected = bytesOf({0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 1, 0, 0, 0, 0, 0, 77});
    for (const char* key : {"8BIM", "mul "})
        expected.insert(expected.end(), key, key + 4);
    // Opacity 200, clipping 0, flags 3 and filler 0 come next. Then the extra length 68 = 4 for
    // the mask length + 4 for the ranges length + 40 of ranges + 4 of padded name + 16 of lspf.
    // Then the empty mask length and the ranges length 0x28 = 40.
    const Bytes tail = bytesOf({200, 0, 3, 0, 0, 0, 0, 68, 0, 0, 0, 0, 0, 0, 0, 0x28});
    expected.insert(expected.end(), tail.begin(), tail.end());
    // Ten 4-byte ranges of 0, 0, 0xFF, 0xFF make the 40 bytes.
    for (int i = 0; i < 10; ++i)
        for (int b : {0, 0, 0xFF, 0xFF})
            expected.push_back(static_cast<uint8_t>(b));
    const Bytes name = bytesOf({1, 'n', 0, 0});
    expected.insert(expected.end(), name.begin(), name.end());
    const Bytes lspf = withKey("lspf", bytesOf({0, 0, 0, 0}));
    expected.insert(expected.end(), lspf.begin(), lspf.end());
    EXPECT_EQ(plain, expected);

    // PSB: every channel entry takes 2 + 8 bytes.
    const Bytes psb = written([](File& f, const FileHeader& h, ProgressCallback& p) {
        auto record = makeRecord(1);
        record.write(f, h, p, {{ChannelKey{ChannelID::Red, 0}, 77}});
    }, Version::Psb);
    // Only the one channel length grows, from 4 bytes to 8.
    EXPECT_EQ(psb.size(), plain.size() + 4);

    // A mask with only a feather makes the extra data odd: one pad byte, even length.
    LayerRecords::LayerMask mask;
    mask.m_HasMaskParams = mask.m_HasUserMaskFeather = true;
    mask.m_UserMaskFeather = 2.5;
    LayerRecords::LayerMaskData maskData;
    maskData.m_LayerMask = mask;
    EXPECT_EQ(maskData.calculateSize(), 4u + 27u);
    const Bytes feathered = written([&](File& f, const FileHeader& h, ProgressCallback& p) {
        auto record = makeRecord(1, maskData);
        record.write(f, h, p, {{ChannelKey{ChannelID::Red, 0}, 77}});
    });
    EXPECT_EQ(feathered.size(), plain.size() + 27 + 1);
    EXPECT_EQ(feathered.back(), 0);
    // The extra length field follows 24 bytes of bounds and channel, 8 of "8BIM" and blend key,
    // and 4 of opacity, clipping, flags and filler. Its low byte becomes 68 + 27 + 1 = 96.
    const size_t lengthAt = 24 + 8 + 4;
    EXPECT_EQ(feathered[lengthAt + 3], 68 + 27 + 1);

    mask.m_HasUserMaskDensity = true;
    mask.m_UserMaskDensity = 128;
    maskData.m_LayerMask = mask;
    // With the density added, the mask data is 28 bytes, an even size.
    EXPECT_EQ(maskData.calculateSize() - 4, 28u);

    // A plain pixel mask: length 20, the 18 bytes of fields, then two zero bytes.
    LayerRecords::LayerMask plainMask;
    plainMask.m_Top = 1;
    plainMask.m_Left = 2;
    plainMask.m_Bottom = 3;
    plainMask.m_Right = 4;
    plainMask.m_DefaultColor = 255;
    plainMask.m_Disabled = true;
    LayerRecords::LayerMaskData single;
    single.m_LayerMask = plainMask;
    // 4 length bytes, 16 of bounds, default colour 255, flags 2 for the disabled mask and 2 zeros:
    // 24 in all.
    EXPECT_EQ(single.calculateSize(), 24u);
    EXPECT_EQ(written([&](File& f, const FileHeader&, ProgressCallback&) { single.write(f); }),
              bytesOf({0, 0, 0, 20, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 255, 2, 0, 0}));

    // Two masks are not supported: the block is its length and zeros.
    LayerRecords::LayerMaskData both;
    both.m_LayerMask = plainMask;
    both.m_VectorMask = plainMask;
    WriterTest::QuietLogger quiet;
    Bytes zeros(44, 0);
    zeros[3] = 40;
    EXPECT_EQ(written([&](File& f, const FileHeader&, ProgressCallback&) { both.write(f); }), zeros);
}

TEST(LayerRecords, RefuseWhatTheFormatCannotHold)
{
    WriterTest::QuietLogger quiet;
    // 56 channels is the largest count accepted and 57 throws. The channel list passed to write
    // must also match the count, and clipping must be 0 or 1.
    EXPECT_NO_THROW(written([](File& f, const FileHeader& h, ProgressCallback& p) {
        auto record = makeRecord(56);
        record.write(f, h, p, record.m_ChannelInformation);
    }));
    EXPECT_THAT([] {
        written([](File& f, const FileHeader& h, ProgressCallback& p) {
            auto record = makeRecord(57);
            record.write(f, h, p, record.m_ChannelInformation);
        });
    },
                ThrowsMessage<std::runtime_error>(HasSubstr("Maximum channel count is 56 for a given layer, got 57")));
    EXPECT_THAT([] {
        written([](File& f, const FileHeader& h, ProgressCallback& p) {
            auto record = makeRecord(2);
            record.write(f, h, p, {});
        });
    },
                ThrowsMessage<std::runtime_error>(HasSubstr("expected 2 but got 0 instead")));
    EXPECT_THAT([] {
        written([](File& f, const FileHeader& h, ProgressCallback& p) {
            auto record = makeRecord(1);
            record.m_Clipping = 2;
            record.write(f, h, p, record.m_ChannelInformation);
        });
    },
                ThrowsMessage<std::runtime_error>(HasSubstr("'Clipping' variable must be 0 or 1, not 2")));
}

TEST(LayerToRecords, LayersBecomeTheirRecords)
{
    WriterTest::QuietLogger quiet;
    FileHeader header;
    header.m_Width = 1000;
    header.m_Height = 500;

    // A hidden, locked RGB layer with transparency and a mask: 5 channels, mask first.
    std::unordered_map<int16_t, std::vector<uint8_t>> data;
    // Four channels keyed -1 to 2, each filled with its own value ch + 2 so they stay distinct.
    for (int16_t ch = -1; ch < 3; ++ch)
        data[ch] = std::vector<uint8_t>(100 * 50, static_cast<uint8_t>(ch + 2));
    LayerParams<uint8_t> params;
    params.name = "layer";
    params.width = 100;
    params.height = 50;
    params.mask = std::vector<uint8_t>(100 * 50, 9);
    params.visible = false;
    params.locked = true;
    ImageLayer<uint8_t> image(std::move(data), params);
    image.m_ReferencePointX = 3.0; // only x: no "fxrp"
    auto [record, channels] = toFileRecords<uint8_t>(image, ColorMode::RGB, header);
    // The layer is centred in the document: top (500 - 50) / 2 = 225, left (1000 - 100) / 2 = 450,
    // bottom 225 + 50 = 275, right 450 + 100 = 550.
    EXPECT_EQ(std::vector<int>({record.m_Top, record.m_Left, record.m_Bottom, record.m_Right}), std::vector<int>({225, 450, 275, 550}));
    EXPECT_EQ(record.m_ChannelCount, 5);
    ASSERT_EQ(record.m_ChannelInformation.size(), 5u);
    EXPECT_EQ(record.m_ChannelInformation[0].m_ChannelID.index, -2);
    EXPECT_EQ(record.m_BitFlags.toByte(), 3);
    std::vector<std::string> keys;
    for (const auto& block : record.m_AdditionalLayerInfo->m_TaggedBlocks.m_TaggedBlocks)
        keys.push_back(block->m_Key);
    // luni carries the name and lspf the lock; fxrp is left out because only the x reference point
    // was set.
    EXPECT_EQ(keys, (std::vector<std::string>{"luni", "lspf"}));
    // The mask and pixel data end up in channels, 5 entries, and the layer's own are empty
    // afterwards.
    EXPECT_FALSE(image.m_LayerMask.has_value());
    EXPECT_TRUE(image.m_ImageData.empty());
    EXPECT_EQ(channels.m_ImageData.size(), 5u);

    // Groups and dividers carry the empty default channels of the colour mode.
    struct Case
    {
        ColorMode mode;
        size_t channels;
    };
    // The default channel count depends on the mode: 4 for RGB, 5 for CMYK, 2 for Grayscale and 0
    // for Lab.
    for (const auto& c : {Case{ColorMode::RGB, 4}, Case{ColorMode::CMYK, 5}, Case{ColorMode::Grayscale, 2}, Case{ColorMode::Lab, 0}})
    {
        LayerParams<uint8_t> groupParams;
        groupParams.blendMode = BlendMode::Passthrough;
        GroupLayer<uint8_t> group(groupParams, false);
        auto [groupRecord, groupChannels] = toFileRecords<uint8_t>(group, c.mode, header);
        EXPECT_EQ(groupRecord.m_ChannelCount, c.channels);
        // A pass-through group is still written with Normal in the record's own blend mode field.
        EXPECT_EQ(groupRecord.m_BlendMode, BlendMode::Normal);
        SectionDividerLayer<uint8_t> divider;
        auto [dividerRecord, dividerChannels] = toFileRecords<uint8_t>(divider, c.mode, header);
        EXPECT_EQ(dividerRecord.m_ChannelCount, c.channels);
        // Dividers are written with an empty name.
        EXPECT_EQ(dividerRecord.m_LayerName.getString(), "");
    }
}
