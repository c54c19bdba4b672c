/*
 * Checks the channel codecs byte for byte. PackBits rows are compared against hand-worked
 * encodings and, for random rows, against a reference decoder and the row slot size. The remaining
 * tests cover integer and float prediction, a zlib stream of empty input, the RLE count table for
 * both file versions, and empty planes.
 */
#include "tavlix/file/Codecs.h"
#include "tavlix/file/tests/TestHelpers.h"

#include <libdeflate.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace Tavlix;
using Bytes = std::vector<uint8_t>;

namespace
{
Bytes packBits(const Bytes& row)
{
    uint32_t length = 0;
    // The length output is discarded, since the tests compare only the bytes.
    return CompressPackBitsScanline(row, length);
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes distinct(size_t n)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(i % 2 == 0 ? (i / 2) % 200 : 200 + (i / 2) % 50); // no two neighbours equal
    return out;
}

// Reference PackBits decoder for the property test.
Bytes unpack(const Bytes& data)
{
    Bytes out;
    for (size_t i = 0; i < data.size();)
    {
        // A header below 128 copies h + 1 literal bytes, and one above 128 repeats the next byte
        // 257 - h times (0xFF gives 2, 0x81 gives 128); 128 itself is skipped as a no-op.
        const uint8_t h = data[i++];
        if (h < 128)
        {
            out.insert(out.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + h + 1));
            i += h + 1;
        }
        else if (h > 128)
            out.insert(out.end(), 257 - h, data[i++]);
    }
    return out;
}
} // namespace

TEST(PackBits, EncodesRowsRunsAndLiteralsExactly)
{
    const Bytes d128 = distinct(128);
    const Bytes d129 = distinct(129);
    struct Case
    {
        const char* label;
        Bytes row;
        Bytes expected;
    };
    // A trailing 0x80 no-op pads odd-length encodings to an even size. A run of 129 becomes a
    // 128-run (0x81) plus a one-byte literal, and 129 literals split into blocks of 128 and 1.
    const Case cases[] = {
        {"one byte", {0x05}, {0x00, 0x05}},
        {"two literals", {1, 2}, {0x01, 1, 2, 0x80}},
        {"two equal", {1, 1}, {0xFF, 1}},
        {"literal then pair", {1, 2, 2}, {0x00, 1, 0xFF, 2}},
        {"pair then literal", {1, 1, 2}, {0xFF, 1, 0x00, 2}},
        {"three literals", {1, 2, 3}, {0x02, 1, 2, 3}},
        {"mixed", {1, 2, 3, 3, 3, 4}, {0x01, 1, 2, 0xFE, 3, 0x00, 4, 0x80}},
        {"run of 127", Bytes(127, 7), {0x82, 7}},
        {"run of 128", Bytes(128, 7), {0x81, 7}},
        {"run of 129", Bytes(129, 7), {0x81, 7, 0x00, 7}},
        {"run of 130", Bytes(130, 7), {0x81, 7, 0xFF, 7}},
        {"128 literals", d128, concat({{0x7F}, d128, {0x80}})},
        {"129 literals", d129, concat({{0x7F}, Bytes(d129.begin(), d129.begin() + 128), {0x00, d129[128], 0x80}})},
        {"127 literals", distinct(127), concat({{0x7E}, distinct(127)})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(packBits(c.row), c.expected) << c.label;
}

TEST(PackBits, EveryRowDecodesBackAndFitsItsSlot)
{
    std::mt19937 rng(7);
    for (int iteration = 0; iteration < 4000; ++iteration)
    {
        const size_t n = 1 + rng() % 400;
        const uint32_t alphabet = 1 + rng() % 4; // few symbols: many short runs
        Bytes row(n);
        for (auto& b : row)
            b = static_cast<uint8_t>(rng() % alphabet);
        // Each "x y y" triple encodes as a 1-byte literal and a 2-byte run, so 3 bytes take 4,
        // which is the largest growth.
        if (iteration % 3 == 0) // the worst pattern: a literal, then a pair
            for (size_t i = 0; i < n; ++i)
                row[i] = static_cast<uint8_t>(i % 3 == 0 ? 9 : (i / 3) % 2);
        // The 16 guard bytes past the slot reveal any write beyond it.
        Bytes slot(RleRowSlot(n) + 16, 0xEE);
        const auto encoded = CompressPackBitsRow(row, std::span<uint8_t>(slot).first(RleRowSlot(n)));
        ASSERT_LE(encoded.size(), RleRowSlot(n)) << n;
        ASSERT_EQ(encoded.size() % 2, 0u);
        ASSERT_EQ(slot[RleRowSlot(n)], 0xEE); // nothing written past the slot
        ASSERT_EQ(unpack(Bytes(encoded.begin(), encoded.end())), row);
    }
    // Slot sizes for short rows: 3 bytes need 4, 5 need 8 and 10 need 14.
    EXPECT_EQ(RleRowSlot(3), 4u);
    EXPECT_EQ(RleRowSlot(5), 8u);
    EXPECT_EQ(RleRowSlot(10), 14u);
}

TEST(ChannelCodecs, PredictionEncodesRowDifferences)
{
    std::vector<uint16_t> row{0x0100, 0x0101, 0x00FF};
    Bytes buffer(64);
    PredictionEncodeInteger<uint16_t>(row, buffer, 3, 1);
    // The first sample stays, and each later one becomes its difference from the previous one:
    // 0x0101 - 0x0100 = 1, and 0x00FF - 0x0101 wraps to 0xFFFE.
    EXPECT_EQ(row, (std::vector<uint16_t>{0x0100, 1, 0xFFFE}));

    std::vector<float> sample{1.0f};
    PredictionEncode(sample, buffer, 1, 1);
    uint8_t bytes[4];
    std::memcpy(bytes, sample.data(), 4);
    // 1.0f is 3F 80 00 00 split into byte planes, then each byte has the one before it subtracted:
    // 3F, 80 - 3F = 41, 00 - 80 = 80, 00 - 00 = 00.
    EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{0x3F, 0x41, 0x80, 0x00}));
}

TEST(ChannelCodecs, ZipStreamOfNothingIsAValidZlibStream)
{
    auto* compressor = libdeflate_alloc_compressor(4);
    Bytes buffer(libdeflate_zlib_compress_bound(compressor, 0));
    const auto out = CompressZIP<uint8_t>(std::span<const uint8_t>(), buffer, compressor);
    ASSERT_GE(out.size(), 6u);
    EXPECT_EQ(out[0], 0x78);
    EXPECT_EQ(out[1], 0x5E);
    // The stream ends with the Adler-32 of empty input, which is 1.
    EXPECT_EQ(Bytes(out.end() - 4, out.end()), (Bytes{0, 0, 0, 1}));
    auto* decompressor = libdeflate_alloc_decompressor();
    Bytes back(1);
    // Starting from a non-zero value shows that the decoder really reported zero bytes.
    size_t actual = 99;
    EXPECT_EQ(libdeflate_zlib_decompress(decompressor, out.data(), out.size(), back.data(), back.size(), &actual),
              LIBDEFLATE_SUCCESS);
    EXPECT_EQ(actual, 0u);
    libdeflate_free_decompressor(decompressor);
    libdeflate_free_compressor(compressor);
}

TEST(ChannelCodecs, RleCountsAreBigEndianAndPsdRefusesRowsItCannotCount)
{
    WriterTest::QuietLogger quiet;
    FileHeader psb;
    psb.m_Version = Version::Psb;
    std::vector<uint8_t> plane(2 * 300, 0);
    Bytes buffer(2 * (RleRowSlot(300) + 4));
    const auto out = CompressRLEChannel<uint8_t>(plane, buffer, psb, 300, 2);
    // Each row of 300 zeros encodes to 6 bytes: 0x81 0 twice for 256 bytes and 0xD5 0 for the
    // remaining 44. The version with 4-byte counts stores 6 as 0 0 0 6.
    EXPECT_EQ(out, (Bytes{0, 0, 0, 6, 0, 0, 0, 6, 0x81, 0, 0x81, 0, 0xD5, 0, 0x81, 0, 0x81, 0, 0xD5, 0}));

    // A row of "x y y" triples encodes to 4/3 of its length: 66,668 bytes for 50,001.
    FileHeader psd;
    psd.m_Version = Version::Psd;
    const uint32_t width = 50001;
    std::vector<uint8_t> row(width);
    for (uint32_t i = 0; i < width; ++i)
        row[i] = static_cast<uint8_t>(i % 3 == 0 ? 9 : (i / 3) % 2);
    Bytes big(RleRowSlot(width) + 4);
    // The second call gets its own copy of the same row.
    auto copy = row;
    // 66,668 is above 65,535, the largest 2-byte count, so the version with 2-byte counts refuses
    // the row while the other version accepts it.
    EXPECT_THAT([&] { CompressRLEChannel<uint8_t>(row, big, psd, width, 1); },
                testing::ThrowsMessage<std::runtime_error>(
                    testing::HasSubstr("Scanline size would exceed the size of a uint16_t, this is not valid")));
    EXPECT_NO_THROW(CompressRLEChannel<uint8_t>(copy, big, psb, width, 1));
}

TEST(ChannelCodecs, EmptyPlanesEncodeToNothing)
{
    FileHeader psd;
    auto* compressor = libdeflate_alloc_compressor(4);
    Bytes buffer(64);
    std::vector<uint8_t> empty;
    // With zero width and height, both RLE and raw produce no bytes, not even a count table.
    EXPECT_TRUE(CompressData<uint8_t>(empty, buffer, compressor, Compression::Rle, psd, 0, 0).empty());
    EXPECT_TRUE(CompressData<uint8_t>(empty, buffer, compressor, Compression::Raw, psd, 0, 0).empty());
    libdeflate_free_compressor(compressor);
}
