#include "core/input/CryptomatteKernels.h"

#include "shared/Parallel.h"
#include "core/foundation/Utility.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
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

Chunk makeChunk(const std::vector<float>& ids, size_t samples)
{
    Chunk chunk;
    for (float id : ids)
    {
        chunk.masks.emplace(matteIdOf(id), std::vector<float>(samples, 0.0f));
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
        Chunk chunk = makeChunk({kA, kB}, 6);
        decodePair(chunk, 3, 2, c.rank, c.coverage);
        EXPECT_EQ(chunk.masks.at(matteIdOf(kA)), c.maskA);
        EXPECT_EQ(chunk.masks.at(matteIdOf(kB)), c.maskB);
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

    Chunk first = makeChunk({kA, kNaN}, 4);
    decodePair(first, 2, 2, rank0, cov0);
    decodePair(first, 2, 2, rank1, cov1);
    // Two pairs naming A at pixel 0 add both coverages; a NaN id is decoded like any other.
    EXPECT_EQ(first.masks.at(matteIdOf(kA)), (std::vector<float>{0.75f, 0.125f, 0, 0}));
    EXPECT_EQ(first.masks.at(matteIdOf(kNaN)), (std::vector<float>{0, 0, 0.25f, 0.5f}));
    EXPECT_DOUBLE_EQ(first.totals.at(matteIdOf(kA)), 0.875);

    // The pixel skipped above adds its coverage when the chunk that holds its id runs.
    Chunk second = makeChunk({kOther}, 4);
    decodePair(second, 2, 2, rank0, cov0);
    decodePair(second, 2, 2, rank1, cov1);
    EXPECT_EQ(second.masks.at(matteIdOf(kOther)), (std::vector<float>{0, 0.75f, 0, 0}));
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
        Chunk chunk = makeChunk({kA, kB}, rank.size());
        decodePair(chunk, width, height, rank, coverage);
        EXPECT_EQ(chunk.totals.at(matteIdOf(kA)), expectedA);
        EXPECT_EQ(chunk.totals.at(matteIdOf(kB)), expectedB);
    }
}
