#include "core/input/CryptomatteKernels.h"

#include <atomic>

void decodeChunkedRow(uint64_t y, uint64_t width, const std::vector<float>& rank, Cryptomatte::MatteMap& masks,
                      const std::vector<float>& coverage, CoverageTotals& totals)
{
    // Neighbouring pixels mostly share an id: remember the last lookup and keep
    // the coverage of the current run locally until the id changes.
    uint32_t currentId = 0;
    float* currentMask = nullptr;
    double* currentTotal = nullptr;
    double runSum = 0.0;

    const auto flush = [&]() {
        if (currentTotal && runSum != 0.0)
            std::atomic_ref<double>(*currentTotal).fetch_add(runSum, std::memory_order_relaxed);
        runSum = 0.0;
    };

    const uint64_t rowStart = y * width;
    for (uint64_t x = 0; x < width; ++x)
    {
        const uint64_t p = rowStart + x;
        const float r = rank[p];
        if (r == 0.0f)
            continue;
        const uint32_t id = matteIdOf(r);
        if (!currentMask || id != currentId)
        {
            auto mask = masks.find(id);
            if (mask == masks.end())
                continue;
            auto total = totals.find(id);
            if (total == totals.end())
                continue;
            flush();
            currentId = id;
            currentMask = mask->second.data();
            currentTotal = &total->second;
        }
        const float c = coverage[p];
        currentMask[p] += c;
        runSum += c;
    }
    flush();
}
