#include "gui/views/StatusBar.h"

#include "core/foundation/Platform.h"

#include <fmt/format.h>

#include <cmath>

namespace GUI
{
    StatusBarSizes ComputeStatusBarSizes(float w, float h, float s)
    {
        StatusBarSizes sizes{};
        sizes.barHeight = std::floor(std::max(40.0f * s, 0.03f * h));
        sizes.writeWidth = 100.0f * s > 0.05f * w ? 100.0f * s : 0.03f * w;
        sizes.messageWidth = 0.05f * w < 300.0f * s ? 300.0f * s : 0.03f * w;
        return sizes;
    }

    std::optional<StatusBarProgress> StatusBarProgressOf(const CallbackPayload& payload,
                                                         const Tavlix::ProgressCallback& writeProgress)
    {
        if (payload.busy)
            return StatusBarProgress{payload.task(), payload.progress()};
        if (!writeProgress.isInProgress())
            return std::nullopt;
        // Count and maximum read in one go would need the counter's lock twice; a write
        // finishing in between only shows its last step for one more frame.
        const uint64_t count = writeProgress.getCount();
        const uint64_t maximum = writeProgress.getMax();
        if (count == maximum || maximum == 0)
            return std::nullopt;
        return StatusBarProgress{writeProgress.getTask(), static_cast<float>(count) / static_cast<float>(maximum)};
    }

    std::string MemoryText()
    {
        constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
        const double process = static_cast<double>(Platform::processPrivateBytes().value_or(0)) / kGiB;
        const double total = static_cast<double>(Platform::totalPhysicalMemory()) / kGiB;
        return fmt::format("{:.1f}/{:.1f} GB", process, total);
    }
}
