/*
 * Tests ImageChannel, which stores one plane of samples split into compressed chunks of at most 8
 * MiB of uncompressed data. Pattern data of each sample type is round-tripped across a chunk
 * boundary, read from several threads at once, and checked against the chunk count and last-chunk
 * size its byte size implies. Further cases cover the constructor's size checks, the one-shot
 * extractData that frees the store, an empty channel, a buffer of the wrong element type, and
 * chunks damaged in place through Internal::TestAccess. Errors are read as text through
 * quietErrorOf under a ThresholdGuard from the test helpers.
 */
#include "tavlix/model/ImageChannel.h"
#include "tavlix/model/tests/TestHelpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

using namespace Tavlix;
using namespace TavlixTest;

namespace
{
// Smooth ramps with noise, so every chunk differs and a swapped or shifted chunk shows.
template <typename T>
std::vector<T> pattern(std::size_t count)
{
    std::vector<T> data(count);
    // A fixed seed makes every run build the same data, so expected and decoded vectors can be
    // compared directly.
    uint32_t state = 12345;
    for (std::size_t i = 0; i < count; ++i)
    {
        state = state * 1664525u + 1013904223u;
        // The top four bits of the state give noise from 0 to 15.
        const uint32_t noise = state >> 28;
        // Floats ramp through i % 4099 / 4099 in [0, 1) plus at most 0.015 of noise; integers step
        // once per 7 samples, so i = 14 gives 2 plus noise, wrapping for uint8_t.
        if constexpr (std::is_floating_point_v<T>)
            data[i] = static_cast<float>(i % 4099) / 4099.0f + static_cast<float>(noise) * 1e-3f;
        else
            data[i] = static_cast<T>((i / 7) + noise);
    }
    return data;
}

// One key serves every channel here; no test depends on which channel it is.
const ChannelKey kRed{ChannelID::Red, 0};
} // namespace

// An empty fixture; TYPED_TEST_SUITE runs each typed test once for uint8_t, uint16_t and float.
template <typename T>
class ImageChannelRoundTrip : public testing::Test
{
};
using SampleTypes = testing::Types<uint8_t, uint16_t, float>;
TYPED_TEST_SUITE(ImageChannelRoundTrip, SampleTypes);

TYPED_TEST(ImageChannelRoundTrip, PixelsSurviveAcrossAChunkBoundary)
{
    using T = TypeParam;
    // Just over 8 MiB, so the last chunk is a short one.
    const int32_t width = static_cast<int32_t>(8 * 1024 * 1024 / sizeof(T) / 1024) + 1;
    // With 1024 rows the extra column adds 1024 * sizeof(T) bytes past 8 MiB: 8193 x 1024 uint8_t
    // samples are 8 MiB plus 1024 bytes, which the second, short chunk holds.
    const int32_t height = 1024;
    const std::vector<T> data = pattern<T>(static_cast<std::size_t>(width) * height);
    ImageChannel channel(Compression::Rle, data, kRed, width, height, 1.5f, -2.0f);

    // m_OrigByteSize records the uncompressed size in bytes, not the sample count.
    EXPECT_EQ(channel.m_OrigByteSize, data.size() * sizeof(T));
    EXPECT_EQ(channel.numChunks(), 2u);
    // Decoding must give the same pixels whatever thread count is passed, including 0.
    for (uint64_t threads : {0u, 1u, 3u})
        EXPECT_EQ(channel.template getData<T>(threads), data) << threads;

    // The span overload fills a caller buffer that holds exactly the sample count, instead of
    // returning a new vector.
    std::vector<T> buffer(data.size());
    channel.getData(std::span<T>(buffer), 2);
    EXPECT_EQ(buffer, data);

    // extractData returns the pixels and frees the channel's store, which isFreed then reports.
    EXPECT_EQ(channel.template extractData<T>(0), data);
    EXPECT_TRUE(channel.isFreed());
}

// Four threads read the same const channel at once, and each must decode the whole, identical
// plane.
TEST(ImageChannel, ConcurrentReadersSeeTheSamePixels)
{
    const int32_t width = 2049, height = 4096; // 16 MiB and a little more: three chunks
    const std::vector<uint16_t> data = pattern<uint16_t>(static_cast<std::size_t>(width) * height);
    const ImageChannel channel(Compression::Raw, data, kRed, width, height, 0, 0);
    EXPECT_EQ(channel.numChunks(), 3u);
    // Each reader writes only its own slot, and all are joined before comparing, so the results
    // need no lock.
    std::vector<std::vector<uint16_t>> results(4);
    std::vector<std::thread> readers;
    for (std::size_t r = 0; r < results.size(); ++r)
        readers.emplace_back([&, r] { results[r] = channel.getData<uint16_t>(2); });
    for (auto& reader : readers)
        reader.join();
    for (const auto& result : results)
        EXPECT_EQ(result, data);
}

// 2048 x 2048 bytes is 4 MiB in one chunk, 2048 x 4096 fills exactly one 8 MiB chunk, 2049 x 4096
// spills 4096 bytes into a second, and 0 x 0 has no chunks.
TEST(ImageChannel, ChunkCountFollowsByteSize)
{
    struct Case
    {
        int32_t width, height;
        std::size_t chunks;
        std::size_t lastChunkBytes;
    };
    const Case cases[] = {
        {2048, 2048, 1, 4 * 1024 * 1024},
        {2048, 4096, 1, 8 * 1024 * 1024},
        {2049, 4096, 2, 4096},
        {0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        const std::vector<uint8_t> data(static_cast<std::size_t>(c.width) * c.height, 7);
        ImageChannel channel(Compression::Raw, data, kRed, c.width, c.height, 0, 0);
        EXPECT_EQ(channel.numChunks(), c.chunks) << c.width << "x" << c.height;
        // The last chunk's size is asked for only when a chunk exists.
        if (c.chunks > 0)
        {
            EXPECT_EQ(Tavlix::Internal::TestAccess::superChunk(channel)->chunkSize(c.chunks - 1), c.lastChunkBytes);
        }
    }
    // 4096 x 4096 floats are 64 MiB, eight full chunks, and must still read back equal.
    const std::vector<float> large(4096u * 4096u, 0.25f);
    ImageChannel floats(Compression::Raw, large, kRed, 4096, 4096, 0, 0);
    EXPECT_EQ(floats.numChunks(), 8u);
    EXPECT_EQ(floats.getData<float>(), large);
}

// Each side is limited to 300,000 and the sample count must equal width times height; an empty
// message marks a case that must succeed.
TEST(ImageChannel, SizeChecks)
{
    ThresholdGuard guard(2);
    struct Case
    {
        int32_t width, height;
        std::size_t samples;
        const char* message; // empty: accepted
    };
    // A height of -1 is reported as 4294967295, its value as an unsigned 32-bit number, so a
    // negative side fails the limit check.
    const Case cases[] = {
        {300000, 1, 300000, ""},
        {1, 300000, 300000, ""},
        {300001, 1, 300001,
         "Invalid width parsed to image channel. Photoshop channels can be 300,000 pixels wide, got 300001 instead"},
        {4, -1, 0,
         "Invalid height parsed to image channel. Photoshop channels can be 300,000 pixels high, got 4294967295 instead"},
        {3, 2, 5, "provided imageData does not match the expected size of 6 but is instead 5"},
        {3, 2, 7, "provided imageData does not match the expected size of 6 but is instead 7"},
        // A 32-bit product would wrap to 65536 and accept far too little data.
        {65536, 65537, 65536, "provided imageData does not match the expected size of 4295032832 but is instead 65536"},
    };
    for (const Case& c : cases)
    {
        const std::vector<uint8_t> data(c.samples, 1);
        std::string message;
        message = quietErrorOf([&] { ImageChannel channel(Compression::Raw, data, kRed, c.width, c.height, 0, 0); });
        // Accepted sizes must log no error at all, so any message fails those rows.
        if (std::strlen(c.message) == 0)
        {
            EXPECT_EQ(message, "") << c.width << "x" << c.height;
            continue;
        }
        EXPECT_NE(message.find(std::string("[ImageChannel] ") + c.message), std::string::npos)
            << c.width << "x" << c.height << ": " << message;
    }
}

// After one extraction the data is gone: every later getData or extractData fails with the same
// freed message, and a second getData fails just like the first.
TEST(ImageChannel, ExtractReleasesDataOnce)
{
    ThresholdGuard guard(2);
    const std::vector<uint16_t> data = pattern<uint16_t>(64 * 32);
    ImageChannel channel(Compression::Zip, data, kRed, 64, 32, 0, 0);
    EXPECT_EQ(channel.extractData<uint16_t>(), data);

    for (int attempt = 0; attempt < 2; ++attempt)
    {
        std::string message;
        message = quietErrorOf([&] { channel.getData<uint16_t>(); });
        EXPECT_NE(message.find("Data was already freed, cannot extract it anymore"), std::string::npos) << message;
    }
    std::string message;
    message = quietErrorOf([&] { channel.extractData<uint16_t>(); });
    EXPECT_NE(message.find("Data was already freed, cannot extract it anymore"), std::string::npos) << message;
}

// A 0 x 0 channel has no chunks; reading into an empty span succeeds, and extractData returns
// empty without freeing, so getData still works afterwards.
TEST(ImageChannel, EmptyChannelStaysReadable)
{
    ImageChannel channel(Compression::Raw, std::vector<float>{}, kRed, 0, 0, 0, 0);
    EXPECT_EQ(channel.numChunks(), 0u);
    channel.getData(std::span<float>(), 4);
    EXPECT_TRUE(channel.extractData<float>().empty());
    EXPECT_FALSE(channel.isFreed());
    EXPECT_TRUE(channel.getData<float>().empty());
}

// Sixteen uint8_t slots match the sample count of sixteen uint16_t samples, but not the byte size,
// so the element size alone must cause the refusal.
TEST(ImageChannel, BufferOfWrongElementSizeIsRefused)
{
    ThresholdGuard guard(2);
    const std::vector<uint16_t> data(16, 3);
    ImageChannel channel(Compression::Raw, data, kRed, 4, 4, 0, 0);
    std::vector<uint8_t> bytes(16);
    std::string message;
    message = quietErrorOf([&] { channel.getData(std::span<uint8_t>(bytes)); });
    EXPECT_NE(message.find("[ImageChannel] getData() buffer must be exactly the size of m_OrigByteSize / sizeof(T)"),
              std::string::npos)
        << message;
}

// Damaged bytes in chunk 1 must surface as a decompression error naming the chunk and its expected
// 4096 bytes, not as wrong pixels.
TEST(ImageChannel, CorruptChunkIsAnErrorNotPixels)
{
    ThresholdGuard guard(2);
    const int32_t width = 2049, height = 4096; // two chunks
    const std::vector<uint8_t> data = pattern<uint8_t>(static_cast<std::size_t>(width) * height);

    struct Case
    {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    const Case cases[] = {
        {"truncated", [](std::vector<uint8_t>& bytes) { bytes.resize(bytes.size() / 2); }},
        // The header claims fewer bytes than the slice holds: decompresses "successfully" but short.
        {"short header",
         [](std::vector<uint8_t>& bytes) {
             const uint32_t nbytes = 100;
             std::memcpy(bytes.data() + 4, &nbytes, sizeof(nbytes));
         }},
        {"emptied", [](std::vector<uint8_t>& bytes) { bytes.clear(); }},
    };
    for (const Case& c : cases)
    {
        // Each case builds a new channel, because each damage function changes the stored chunk in
        // place.
        ImageChannel channel(Compression::Raw, data, kRed, width, height, 0, 0);
        c.damage(Tavlix::Internal::TestAccess::chunkBytes(*Tavlix::Internal::TestAccess::superChunk(channel), 1));
        std::string message;
        message = quietErrorOf([&] { channel.getData<uint8_t>(); });
        EXPECT_NE(message.find("[ImageChannel] Failed to decompress chunk 1 of the channel: expected 4096 bytes"),
                  std::string::npos)
            << c.name << ": " << message;
    }
}
