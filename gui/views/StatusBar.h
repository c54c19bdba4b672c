#pragma once
// The strip along the bottom of the main viewport: memory, task progress, the newest log
// line, the held stack's depth and the "Write" button.

#include "core/foundation/CallbackPayload.h"
#include "gui/views/LogWindow.h"
#include "tavlix/model/ProgressCallback.h"

#include <imgui.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace GUI
{
    // Bar height and "Write" width for a viewport of w x h at a scaling.
    struct StatusBarSizes
    {
        float barHeight;
        float writeWidth;
    };
    StatusBarSizes ComputeStatusBarSizes(float viewportWidth, float viewportHeight, float scaling);

    // Where the pieces go along a bar of width w from x = 0: the progress column after the memory
    // text (`memoryWidth` wide), the depth label (`depthWidth`, 0 for none) left of "Write", and
    // the message in all the width left between them and the progress column when it is shown.
    // The progress column takes at most half of that width.
    struct StatusBarColumns
    {
        float progressX;
        float progressWidth;
        float messageX;
        float messageWidth;
        float depthX;
    };
    StatusBarColumns ComputeStatusBarColumns(float w, float scaling, float memoryWidth, bool progressShown,
                                             float depthWidth, float spacing);

    // How a message of a log level is drawn on the bar: its text colour and, for a Warning or an
    // Error, the backdrop drawn behind it.
    struct StatusMessageLook
    {
        ImVec4 text;
        std::optional<ImVec4> backdrop;
    };
    StatusMessageLook StatusMessageLookOf(int level);

    // Beside "Write": the held stack's depth ("16-bit"), and the note that says the write is not
    // at the depth in force (drawn as a Warning, its text on hover); empty when none.
    struct StatusBarStack
    {
        std::string depth;
        std::string note;
        // "Write" takes clicks; drawn disabled otherwise.
        bool writable = true;
    };

    // A line the bar keeps once the newest log line has aged off: the last batch's Warning or
    // Error (the user may dismiss it), or that the program closes once its batch has ended.
    // An empty text is none.
    struct StatusBarNotice
    {
        std::string text;
        int level = 0;
        bool dismissable = false;
    };

    // What the message shows: the newest log line while it is recent (`recent`, empty once aged
    // off), else the notice; the notice's own line is the notice, with its dismiss control.
    StatusBarNotice StatusBarMessageOf(const LogWindowWidget::Message& recent, const StatusBarNotice& notice);

    // What the progress column shows: the load or batch while the payload is busy (a batch's
    // item under way: that item's read or write), else a write under way; nothing otherwise.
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

    // Draws the bar; a click on "Write" sets writeClicked, one on the notice's dismiss control
    // sets *dismissClicked (neither is ever cleared).
    void DrawStatusBar(const CallbackPayload& payload, const Tavlix::ProgressCallback& writeProgress, bool& writeClicked,
                       std::shared_ptr<LogWindowWidget> logWindow, const StatusBarStack& stack = {},
                       const StatusBarNotice& notice = {}, bool* dismissClicked = nullptr);
}
