#include "core/input/CryptomatteKernels.h"

#include "shared/Parallel.h"
#include "core/foundation/Utility.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace
{
const float kA = 1.0f;   // id 1065353216
const float kB = -2.5f;  // a negative id sample is an id too
const float kOther = 3.0f; // not in the chunk
const float kNaN = std::bit_cast<float>(0x7fc00001u);

struct Chunk
{
    Cryptomatte::MatteMap masks;
    CoverageTotals totals;
};

// Every id's box is the whole image.
Chunk makeChunk(const std::vector<float>& ids, uint32_t width, uint32_t height)
{
    Chunk chunk;
    for (float id : ids)
    {
        chunk.masks.emplace(matteIdOf(id), Cryptomatte::Matte{{0, 0, width, height},
                                                              std::vector<float>(uint64_t{width} * height, 0.0f)});
        chunk.totals.emplace(matteIdOf(id), 0.0);
    }
    return chunk;
}

// Runs every row of one pair through the kernel in parallel, as the decoder does.
void decodePair(Chunk& chunk, uint64_t width, uint64_t height, const std::vector<float>& rank,
                const std::vector<float>& coverage)
{
    const auto rows = makeIndexRange(height);
    parallelForEachItem(rows,
                        [&](uint64_t y) { decodeChunkedRow(y, width, rank, chunk.masks, coverage, chunk.totals); });
}
} // namespace

TEST(CryptomatteRowKernel, OnePairOfTwoRows)
{
    struct Case
    {
        std::string what;
        std::vector<float> rank;     // 3 x 2
        std::vector<float> coverage; // 3 x 2
        std::vector<float> maskA;
        std::vector<float> maskB;
        double totalA;
        double totalB;
    };
    const std::vector<Case> cases = {
        {"all background", {0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0, 0},
        {"negative zero is background", {-0.0f, 0, 0, 0, 0, -0.0f}, {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0}, 0, 0},
        {"two ids on two rows", {kA, kA, kB, kB, 0, kA}, {0.5f, 0.25f, 1, 0.75f, 1, 0.125f},
         {0.5f, 0.25f, 0, 0, 0, 0.125f}, {0, 0, 1, 0.75f, 0, 0}, 0.875, 1.75},
        {"id outside the chunk changes nothing", {kOther, kA, kOther, kOther, kOther, kOther}, {1, 0.5f, 1, 1, 1, 1},
         {0, 0.5f, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0.5, 0},
        {"coverage zero leaves the total at zero", {kA, kA, kA, kA, kA, kA}, {0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Chunk chunk = makeChunk({kA, kB}, 3, 2);
        decodePair(chunk, 3, 2, c.rank, c.coverage);
        EXPECT_EQ(chunk.masks.at(matteIdOf(kA)).mask, c.maskA);
        EXPECT_EQ(chunk.masks.at(matteIdOf(kB)).mask, c.maskB);
        EXPECT_DOUBLE_EQ(chunk.totals.at(matteIdOf(kA)), c.totalA);
        EXPECT_DOUBLE_EQ(chunk.totals.at(matteIdOf(kB)), c.totalB);
        EXPECT_EQ(chunk.masks.size(), 2u);
        EXPECT_EQ(chunk.totals.size(), 2u);
    }
}

TEST(CryptomatteRowKernel, PairsAccumulateAndOtherChunksPickUpTheirIds)
{
    const std::vector<float> rank0 = {kA, kOther, kNaN, 0};
    const std::vector<float> cov0 = {0.5f, 0.75f, 0.25f, 1};
    const std::vector<float> rank1 = {kA, kA, 0, kNaN};
    const std::vector<float> cov1 = {0.25f, 0.125f, 1, 0.5f};

    Chunk first = makeChunk({kA, kNaN}, 2, 2);
    decodePair(first, 2, 2, rank0, cov0);
    decodePair(first, 2, 2, rank1, cov1);
    // Two pairs naming A at pixel 0 add both coverages; a NaN id is decoded like any other.
    EXPECT_EQ(first.masks.at(matteIdOf(kA)).mask, (std::vector<float>{0.75f, 0.125f, 0, 0}));
    EXPECT_EQ(first.masks.at(matteIdOf(kNaN)).mask, (std::vector<float>{0, 0, 0.25f, 0.5f}));
    EXPECT_DOUBLE_EQ(first.totals.at(matteIdOf(kA)), 0.875);

    // The pixel skipped above adds its coverage when the chunk that holds its id runs.
    Chunk second = makeChunk({kOther}, 2, 2);
    decodePair(second, 2, 2, rank0, cov0);
    decodePair(second, 2, 2, rank1, cov1);
    EXPECT_EQ(second.masks.at(matteIdOf(kOther)).mask, (std::vector<float>{0, 0.75f, 0, 0}));
    EXPECT_DOUBLE_EQ(second.totals.at(matteIdOf(kOther)), 0.75);
}

TEST(CryptomatteRowKernel, TotalsLoseNoAdditionAcrossConcurrentRows)
{
    // Every row holds both ids in alternating runs, so all rows add to both totals at once.
    const uint64_t width = 512, height = 2048;
    std::vector<float> rank(width * height), coverage(width * height);
    for (uint64_t i = 0; i < rank.size(); ++i)
    {
        rank[i] = (i / 3) % 2 ? kA : kB;
        coverage[i] = 0.25f;
    }
    double expectedA = 0, expectedB = 0;
    for (uint64_t i = 0; i < rank.size(); ++i)
        (rank[i] == kA ? expectedA : expectedB) += 0.25;

    for (int repeat = 0; repeat < 5; ++repeat)
    {
        Chunk chunk = makeChunk({kA, kB}, width, height);
        decodePair(chunk, width, height, rank, coverage);
        EXPECT_EQ(chunk.totals.at(matteIdOf(kA)), expectedA);
        EXPECT_EQ(chunk.totals.at(matteIdOf(kB)), expectedB);
    }
}

using Box = Cryptomatte::MatteBox;

void PrintTo(const Box& box, std::ostream* out)
{
    *out << "[" << box.left << ", " << box.right << ") x [" << box.top << ", " << box.bottom << ")";
}

TEST(CryptomatteBoxes, EachIdGetsTheBoxOfItsPixels)
{
    // 5 x 70: rows cross the box pass's blocks of 32 rows.
    const uint64_t width = 5, height = 70;
    auto at = [&](uint64_t x, uint64_t y) { return y * width + x; };
    std::vector<float> rank0(width * height, 0.0f), rank1(width * height, 0.0f), ones(width * height, 1.0f);
    rank0[at(1, 2)] = kA;
    rank0[at(3, 40)] = kA;     // A spans two blocks
    rank1[at(0, 69)] = kA;     // and two ranks
    rank0[at(2, 31)] = kB;
    rank0[at(3, 31)] = kB;     // a run of B
    rank1[at(4, 0)] = kNaN;    // a NaN id is an id
    rank1[at(4, 1)] = -0.0f;   // background
    rank0[at(2, 10)] = kOther;

    const std::vector<std::vector<float>> planes = {rank0, ones, rank1, ones};
    const auto all = findMatteBoxes(planes, width, height, nullptr);
    EXPECT_EQ(all.size(), 4u);
    EXPECT_EQ(all.at(matteIdOf(kA)), (Box{0, 2, 4, 70}));
    EXPECT_EQ(all.at(matteIdOf(kB)), (Box{2, 31, 4, 32}));
    EXPECT_EQ(all.at(matteIdOf(kNaN)), (Box{4, 0, 5, 1}));
    EXPECT_EQ(all.at(matteIdOf(kOther)), (Box{2, 10, 3, 11}));

    // Only the ids asked for.
    const Cryptomatte::Manifest only = {{matteIdOf(kB), "b"}, {matteIdOf(7.0f), "absent"}};
    const auto some = findMatteBoxes(planes, width, height, &only);
    ASSERT_EQ(some.size(), 1u);
    EXPECT_EQ(some.at(matteIdOf(kB)), (Box{2, 31, 4, 32}));

    // A pair of the wrong size is passed over (the decoders refuse it).
    const std::vector<std::vector<float>> shortPair = {rank0, ones, std::vector<float>(3, kOther), ones};
    EXPECT_EQ(findMatteBoxes(shortPair, width, height, nullptr).at(matteIdOf(kA)), (Box{1, 2, 4, 41}));
}

TEST(CryptomatteRowKernel, WritesInsideTheBoxOnly)
{
    // 4 x 3 image, A at (1, 1), (2, 1) and (2, 2): its box is [1, 3) x [1, 3).
    const std::vector<float> rank = {0, 0, 0, 0, 0, kA, kA, kOther, 0, 0, kA, 0};
    const std::vector<float> coverage = {1, 1, 1, 1, 1, 0.5f, 0.25f, 1, 1, 1, 0.75f, 1};
    const auto boxes = findMatteBoxes({rank, coverage}, 4, 3, nullptr);
    Chunk chunk;
    chunk.masks.emplace(matteIdOf(kA), Cryptomatte::Matte{boxes.at(matteIdOf(kA)), std::vector<float>(4, 0.0f)});
    chunk.totals.emplace(matteIdOf(kA), 0.0);
    decodePair(chunk, 4, 3, rank, coverage);
    EXPECT_EQ(chunk.masks.at(matteIdOf(kA)).mask, (std::vector<float>{0.5f, 0.25f, 0, 0.75f}));
    EXPECT_DOUBLE_EQ(chunk.totals.at(matteIdOf(kA)), 1.5);
}
