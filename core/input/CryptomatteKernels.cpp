/*
 * Finds the pixel box that each matte id covers in the rank planes of a Cryptomatte, then adds
 * coverage into per-matte masks sized by those boxes, one row at a time. findMatteBoxes scans
 * blocks of rows in parallel, each block into its own map, and then merges the maps serially.
 * decodeChunkedRow expects masks already sized to those boxes and totals already holding an entry
 * per id. It changes neither map's keys, so rows can be decoded concurrently. Both functions treat
 * a rank sample equal to 0.0 as no matte.
 */
#include "core/input/CryptomatteKernels.h"

#include "shared/Parallel.h"

#include <algorithm>
#include <atomic>

namespace
{
// Rows per task of the box pass: enough work per task, few maps to merge.
constexpr uint64_t kBoxRows = 32;

// Extends box to cover the run [left, right) on row y; right and bottom are exclusive, so a box
// grown by one row has bottom = y + 1.
void grow(Cryptomatte::MatteBox& box, uint32_t left, uint32_t right, uint32_t y)
{
    // A right edge of 0 marks a box never grown, because any real run ends at an x of at least 1.
    if (box.right == 0)
    {
        box = {left, y, right, y + 1};
        return;
    }
    box.left = std::min(box.left, left);
    box.right = std::max(box.right, right);
    box.top = std::min(box.top, y);
    box.bottom = std::max(box.bottom, y + 1);
}
} // namespace

Cryptomatte::MatteBoxes findMatteBoxes(const std::vector<std::vector<float>>& planes, uint64_t width,
                                       uint64_t height, const Cryptomatte::Manifest* only)
{
    std::vector<const float*> ranks;
    // Planes alternate rank and coverage; only the rank plane of each pair of full size is kept,
    // and a trailing unpaired plane is ignored.
    for (size_t k = 0; 2 * k + 1 < planes.size(); ++k)
        if (planes[2 * k].size() == width * height && planes[2 * k + 1].size() == width * height)
            ranks.push_back(planes[2 * k].data());

    // Ceiling division: a height of 100 gives 4 blocks, the last covering rows 96 to 99.
    const uint64_t blocks = (height + kBoxRows - 1) / kBoxRows;
    // One map per block, so tasks never write to a map shared with another task.
    std::vector<Cryptomatte::MatteBoxes> found(blocks);
    parallelForEach(blocks, [&](size_t block) {
        Cryptomatte::MatteBoxes& boxes = found[block];
        const uint64_t yEnd = std::min<uint64_t>(height, (block + 1) * kBoxRows);
        for (uint64_t y = block * kBoxRows; y < yEnd; ++y)
            for (const float* rank : ranks)
            {
                const float* row = rank + y * width;
                // Runs of one id grow its box once.
                for (uint64_t x = 0; x < width;)
                {
                    if (row[x] == 0.0f)
                    {
                        ++x;
                        continue;
                    }
                    const uint32_t id = matteIdOf(row[x]);
                    const uint64_t start = x;
                    // A run ends at a zero sample, a different id or the row end; x is left on the
                    // first pixel after the run.
                    while (x < width && row[x] != 0.0f && matteIdOf(row[x]) == id)
                        ++x;
                    // x has already passed the run here, so skipping a filtered id still moves the
                    // scan forward.
                    if (only && !only->contains(id))
                        continue;
                    grow(boxes[id], static_cast<uint32_t>(start), static_cast<uint32_t>(x), static_cast<uint32_t>(y));
                }
            }
    });

    Cryptomatte::MatteBoxes boxes;
    for (const auto& part : found)
        for (const auto& [id, box] : part)
        {
            auto [at, inserted] = boxes.try_emplace(id, box);
            if (!inserted)
            {
                // Growing once with the top row and once with the last row of the block's box
                // covers both vertical extents and the horizontal span.
                grow(at->second, box.left, box.right, box.top);
                grow(at->second, box.left, box.right, box.bottom - 1);
            }
        }
    return boxes;
}

void decodeChunkedRow(uint64_t y, uint64_t width, const std::vector<float>& rank, Cryptomatte::MatteMap& masks,
                      const std::vector<float>& coverage, CoverageTotals& totals)
{
    // Neighbouring pixels mostly share an id: remember the last lookup and keep
    // the coverage of the current run locally until the id changes.
    uint32_t currentId = 0;
    float* currentRow = nullptr; // the box's row y
    uint64_t currentLeft = 0;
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
        // The first pixel always triggers a lookup, because currentRow starts out null.
        if (!currentRow || id != currentId)
        {
            auto matte = masks.find(id);
            // A skipped pixel leaves the previous run's state untouched, so a later pixel of that
            // earlier id still adds to it without a new lookup.
            if (matte == masks.end() || matte->second.mask.empty())
                continue;
            auto total = totals.find(id);
            if (total == totals.end())
                continue;
            // The finished run's sum goes to its own total before the pointers move to the new id.
            flush();
            const Cryptomatte::MatteBox& box = matte->second.box;
            currentId = id;
            // Row y of the mask, which holds box.width() floats per row; this relies on y not
            // lying above box.top and x not lying left of box.left.
            currentRow = matte->second.mask.data() + (y - box.top) * box.width();
            currentLeft = box.left;
            currentTotal = &total->second;
        }
        const float c = coverage[p];
        currentRow[x - currentLeft] += c;
        runSum += c;
    }
    // The row's last run is added to its total only here.
    flush();
}
