#pragma once
// The strip along the bottom of the main viewport: memory, task progress, the newest log
// line and the "Write" button.

#include "core/foundation/CallbackPayload.h"
#include "gui/views/LogWindow.h"
#include "tavlix/model/ProgressCallback.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace GUI
{
    // Bar height, "Write" width and message width for a viewport of w x h at a scaling.
    struct StatusBarSizes
    {
        float barHeight;
        float writeWidth;
        float messageWidth;
    };
    StatusBarSizes ComputeStatusBarSizes(float viewportWidth, float viewportHeight, float scaling);

    // What the progress column shows: the load or batch while the payload is busy, else a
    // write under way; nothing otherwise.
    struct StatusBarProgress
    {
        std::string text;
        float fraction;
    };
    std::optional<StatusBarProgress> StatusBarProgressOf(const CallbackPayload& payload,
                                                         const Tavlix::ProgressCallback& writeProgress);

    // The message as it fits `width` (by `measure`, the drawn width of a text): a message too
    // wide loses the middle of its longest path (a quoted text, else a word with a slash) to
    // "...", so its reason stays; only when the path alone is not enough is the end cut.
    std::string FitStatusMessage(const std::string& text, float width,
                                 const std::function<float(std::string_view)>& measure);

    // "%.1f/%.1f GB": the process's private memory against the machine's physical memory.
    std::string MemoryText();

    // The newest log line shows while it is at most this many whole seconds old.
    inline constexpr float kStatusLineSeconds = 3.0f;

    // Draws the bar; a click on "Write" sets writeClicked (never clears it).
    void DrawStatusBar(const CallbackPayload& payload, const Tavlix::ProgressCallback& writeProgress, bool& writeClicked,
                       std::shared_ptr<LogWindowWidget> logWindow);
}
