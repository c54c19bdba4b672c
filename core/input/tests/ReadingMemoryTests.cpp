// What reading a pass holds, measured on the heap, against what the load's memory budget
// counts for it.

#include "core/input/ImageFile.h"

#include "core/input/Cryptomatte.h"

#include "core/input/tests/InputTestSupport.h"
#include "fixtures/FixtureWriter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

namespace
{
// Bytes of the heap in use since counting began, and their peak.
std::atomic<bool> g_Counting{false};
std::atomic<int64_t> g_Live{0};
std::atomic<int64_t> g_Peak{0};

// The largest amount of heap that fn held at once.
int64_t peakHeapOf(const std::function<void()>& fn)
{
    g_Live = 0;
    g_Peak = 0;
    g_Counting = true;
    fn();
    g_Counting = false;
    return g_Peak.load();
}

using Fixtures::Layout;
using Fixtures::Sample;
namespace fs = std::filesystem;

class ReadingMemory : public FactoryPreferences
{
protected:
    PelloraTest::TempDir folder;
};
} // namespace

// A sanitizer keeps the heap itself (and the race detector would see the image library's
// threads hand blocks over through these functions): nothing is counted there.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace
{
void* countedAllocation(std::size_t size)
{
    void* pointer = std::malloc(size == 0 ? 1 : size);
    if (!pointer)
        throw std::bad_alloc();
    if (g_Counting.load(std::memory_order_relaxed))
    {
        const int64_t live = g_Live += static_cast<int64_t>(malloc_usable_size(pointer));
        int64_t peak = g_Peak.load();
        while (live > peak && !g_Peak.compare_exchange_weak(peak, live))
        {
        }
    }
    return pointer;
}

void countedRelease(void* pointer)
{
    if (!pointer)
        return;
    if (g_Counting.load(std::memory_order_relaxed))
        g_Live -= static_cast<int64_t>(malloc_usable_size(pointer));
    std::free(pointer);
}
} // namespace

void* operator new(std::size_t size)
{
    return countedAllocation(size);
}

void operator delete(void* pointer) noexcept
{
    countedRelease(pointer);
}
#endif

// A file is read with at most what its passes are counted for, for plain passes and for
// cryptomattes (whose decode allocates masks beyond the planes) at every depth.
TEST_F(ReadingMemory, APassHoldsNoMoreThanItIsCountedFor)
{
    if (PelloraTest::kSanitized)
        GTEST_SKIP() << "the heap is the sanitizer's";
    const int size = 512;
    struct Case
    {
        std::string name;
        std::function<void(const fs::path&)> write;
    };
    auto cryptomatte = [size](int rankGroups, bool manifest) {
        return [=](const fs::path& path) {
            Fixtures::Image image(size, size);
            Fixtures::CryptomatteLayer crypto;
            crypto.objects = {"chair", "table", "lamp", "floor"};
            crypto.rankGroups = rankGroups;
            crypto.writeManifest = manifest;
            crypto.preview = false;
            // Every pixel is shared by two objects: the mattes overlap.
            crypto.coverage = [=](int x, int) {
                const int object = x * 4 / size;
                return std::vector<std::pair<int, float>>{{object, 0.75f}, {(object + 1) % 4, 0.25f}};
            };
            Fixtures::addCryptomatte(image, crypto);
            Fixtures::writeImage(path, image);
        };
    };
    const std::vector<Case> cases = {
        {"RGB half", [&](const fs::path& path) { Fixtures::writePass(path.parent_path(), path.filename().string(), size,
                                                                      size, Layout::RGB, Sample::Half); }},
        {"RGB half, tiled",
         [&](const fs::path& path) {
             Fixtures::Image image(size, size);
             image.addPass("", Layout::RGB, Sample::Half);
             image.tileSize = 64;
             Fixtures::writeImage(path, image);
         }},
        {"RGBA float", [&](const fs::path& path) { Fixtures::writePass(path.parent_path(), path.filename().string(),
                                                                        size, size, Layout::RGBA, Sample::Float); }},
        {"cryptomatte with a manifest", cryptomatte(1, true)},
        {"cryptomatte of six ranks", cryptomatte(3, true)},
        {"cryptomatte without a manifest", cryptomatte(1, false)},
    };
    auto check = [&]<typename T>(const Case& c) {
        SCOPED_TRACE(testing::Message() << c.name << " at " << sizeof(T) * 8 << " bits");
        const fs::path path = folder / ("shot" + std::to_string(sizeof(T)) + ".exr");
        c.write(path);
        const auto files = collect_image_files<T>(path, false);
        ASSERT_EQ(files.size(), 1u);
        ASSERT_EQ(files[0]->children.size(), 1u);
        const ImageAOV<T>& aov = files[0]->children[0];
        const uint64_t counted = passReadingBytes(aov) + passDecodingBytes(aov);
        std::vector<LayerEntry<T>> entries;
        const int64_t held = peakHeapOf([&] { entries = files[0]->load_children(); });
        EXPECT_FALSE(entries.empty());
        EXPECT_LE(held, static_cast<int64_t>(counted));

    };
    for (const Case& c : cases)
    {
        check.template operator()<uint8_t>(c);
        check.template operator()<uint16_t>(c);
        check.template operator()<float>(c);
    }
}

// The decode of a cryptomatte holds no more than it is counted for: when every pixel names as
// many objects as it has ranks, and when far more objects than ranks each span the image.
TEST_F(ReadingMemory, ACryptomatteDecodeHoldsNoMoreThanItIsCountedFor)
{
    if (PelloraTest::kSanitized)
        GTEST_SKIP() << "the heap is the sanitizer's";
    const uint64_t size = 256;
    struct Case
    {
        std::string name;
        uint64_t ranks;
        uint64_t objects;
    };
    const std::vector<Case> cases = {
        {"six objects over six ranks", 6, 6},
        {"a hundred objects spanning the image over two ranks", 2, 100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OIIO::ImageSpec spec(static_cast<int>(size), static_cast<int>(size), static_cast<int>(2 * c.ranks),
                             OIIO::TypeDesc::FLOAT);
        Cryptomatte record;
        record.name = "CryptoObject";
        record.manifest = Cryptomatte::Manifest{};
        spec.channelnames.clear();
        for (uint64_t i = 0; i < 2 * c.ranks; ++i)
        {
            spec.channelnames.push_back(fmt::format("CryptoObject{:02}.{}", i / 4, "RGBA"[i % 4]));
            record.rank_coverage_channels.push_back(spec.channelnames.back());
        }
        std::vector<float> ids(c.objects);
        for (uint64_t k = 0; k < c.objects; ++k)
        {
            const std::string name = fmt::format("object{}", k);
            record.manifest->emplace(Fixtures::cryptomatteId(name), name);
            ids[k] = Fixtures::cryptomatteIdFloat(name);
        }
        std::vector<std::vector<float>> planes(2 * c.ranks, std::vector<float>(size * size));
        for (uint64_t rank = 0; rank < c.ranks; ++rank)
            for (uint64_t p = 0; p < size * size; ++p)
            {
                // Rank r of pixel p names object (p + r) % objects: every object has pixels in
                // every row, so its box is the whole image.
                planes[2 * rank][p] = ids[(p + rank) % c.objects];
                planes[2 * rank + 1][p] = 1.0f / static_cast<float>(c.ranks);
            }
        auto check = [&]<typename T>() {
            SCOPED_TRACE(testing::Message() << sizeof(T) * 8 << " bits");
            const ImageAOV<T> aov(AOVKey{Enum::AOVType::LrCryptomatte, "Cryptomatte"}, "shot.CryptoObject.exr",
                                  "shot", ChannelStructure::Unknown, spec.channelnames, record, spec);
            std::vector<LayerEntry<T>> layers;
            const int64_t held = peakHeapOf([&] {
                layers = record.decode_into_layers<T, float>(planes, aov.aov_key, size, size);
            });
            EXPECT_EQ(layers.size(), c.objects);
            EXPECT_LE(held, static_cast<int64_t>(passDecodingBytes(aov)));
        };
        check.template operator()<uint8_t>();
        check.template operator()<uint16_t>();
        check.template operator()<float>();
    }
}
