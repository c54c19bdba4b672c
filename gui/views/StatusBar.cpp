/*
 * Works out the status bar's model, apart from any drawing. It computes the bar height and "Write"
 * width from the viewport and scaling, and the columns from the right edge inward: "Write", the
 * depth label, the message, then the progress column after the memory text. It also picks the
 * message's colours by level, chooses between the newest log line and a standing notice, and
 * chooses which progress to show. A message too wide for its column first loses the middle of its
 * longest paths, and only then its end. The drawing code calls the sizes first, then the columns
 * with widths it has measured.
 */
#include "gui/views/StatusBar.h"

#include "core/foundation/Platform.h"
#include "gui/settings/Theme.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace GUI
{
    StatusBarSizes ComputeStatusBarSizes(float w, float h, float s)
    {
        StatusBarSizes sizes{};
        // The bar's height is the larger of 40*s and 3% of the viewport height, rounded down. For
        // example, h = 1440 at s = 1 gives max(40, 43.2) = 43.
        sizes.barHeight = std::floor(std::max(40.0f * s, 0.03f * h));
        // The width is 100*s while that exceeds 5% of w; otherwise it is 3% of w. For example, w =
        // 1920 at s = 1 gives 100 (100 > 96), but w = 2560 gives 76.8.
        sizes.writeWidth = 100.0f * s > 0.05f * w ? 100.0f * s : 0.03f * w;
        return sizes;
    }

    StatusBarColumns ComputeStatusBarColumns(float w, float s, float memoryWidth, bool progressShown, float depthWidth,
                                             float spacing)
    {
        StatusBarColumns columns{};
        // The height is passed as 0 because only the "Write" width is used here.
        const float writeX = w - ComputeStatusBarSizes(w, 0.0f, s).writeWidth;
        // With a depth label, the label ends one spacing left of "Write". Without one, depthX
        // equals writeX, so `right` still keeps one spacing clear of the button.
        columns.depthX = depthWidth > 0.0f ? writeX - spacing - depthWidth : writeX;
        const float right = columns.depthX - spacing;
        columns.progressX = 30.0f + memoryWidth;
        // The progress column takes the smaller of w/4 (times the scaling) and half the room up to
        // `right`, and never goes below zero. For w = 1920, s = 1, a memory width of 100, no depth
        // label and spacing 8: writeX = 1820, right = 1812, progressX = 130, half the room = 841,
        // so the width is 480.
        columns.progressWidth = std::max(0.0f, std::min(w * 0.25f * s, (right - columns.progressX) / 2.0f));
        // Continuing that example with progress shown: messageX = 130 + 480 + 16 = 626 and
        // messageWidth = 1812 − 626 = 1186. Without progress, the message starts at 130 and gets
        // 1682.
        columns.messageX = progressShown ? columns.progressX + columns.progressWidth + 2.0f * spacing : columns.progressX;
        columns.messageWidth = std::max(0.0f, right - columns.messageX);
        return columns;
    }

    // Level 2 or above gets the error backdrop and level 1 the warning backdrop. Every other
    // level, negatives included, gets no backdrop. The text stays white in all cases.
    StatusMessageLook StatusMessageLookOf(int level)
    {
        // White reads on the bar's green; the level shows in the backdrop.
        if (level >= 2)
            return {Theme::white, Theme::errorBackdrop};
        if (level == 1)
            return {Theme::white, Theme::warningBackdrop};
        return {Theme::white, std::nullopt};
    }

    StatusBarNotice StatusBarMessageOf(const LogWindowWidget::Message& recent, const StatusBarNotice& notice)
    {
        // The notice, including its dismiss control, is kept when no recent line exists or when
        // the recent line is the notice's own text. Any other recent line replaces it and cannot
        // be dismissed.
        if (recent.text.empty() || recent.text == notice.text)
            return notice;
        return {recent.text, recent.level, false};
    }

    std::optional<StatusBarProgress> StatusBarProgressOf(const CallbackPayload& payload,
                                                         const Tavlix::ProgressCallback& writeProgress)
    {
        if (payload.busy)
        {
            // A batch shows its item's own read and write, as a single load and write show theirs.
            if (const std::optional<CallbackPayload::Step> part = payload.part())
                return StatusBarProgress{part->task, part->fraction};
            return StatusBarProgress{payload.task(), payload.progress()};
        }
        if (!writeProgress.isInProgress())
            return std::nullopt;
        // Count and maximum read in one go would need the counter's lock twice; a write
        // finishing in between only shows its last step for one more frame.
        const uint64_t count = writeProgress.getCount();
        const uint64_t maximum = writeProgress.getMax();
        // A count equal to the maximum means the write has finished. A maximum of 0 would divide
        // by zero. In both cases nothing is shown.
        if (count == maximum || maximum == 0)
            return std::nullopt;
        return StatusBarProgress{writeProgress.getTask(), static_cast<float>(count) / static_cast<float>(maximum)};
    }

    namespace
    {
        constexpr std::string_view kEllipsis = "...";

        // The span of the message's longest path not cut yet: a quoted text, else a word with a slash.
        std::pair<size_t, size_t> longestPath(const std::string& text)
        {
            // A span counts only when it is longer than "..." (at least four bytes) and strictly
            // longer than the best so far, so the first of equal-length spans wins. For "Cannot
            // read 'C:/a/b/c.png': denied" the span is C:/a/b/c.png, without its quotes. A quote
            // with no closing partner ends the quoted search.
            std::pair<size_t, size_t> best{0, 0};
            auto consider = [&](size_t begin, size_t end) {
                if (end - begin > kEllipsis.size() && end - begin > best.second - best.first)
                    best = {begin, end};
            };
            for (size_t open = text.find('\''); open != std::string::npos;)
            {
                const size_t close = text.find('\'', open + 1);
                if (close == std::string::npos)
                    break;
                consider(open + 1, close);
                open = text.find('\'', close + 1);
            }
            if (best.second > best.first)
                return best;
            // Words are checked only when no quoted span qualified. A word counts when a slash
            // falls before its next space. A word that is exactly "..." is skipped.
            for (size_t begin = 0; begin < text.size();)
            {
                size_t end = text.find(' ', begin);
                if (end == std::string::npos)
                    end = text.size();
                const size_t slash = text.find('/', begin);
                if (slash < end && text.compare(begin, end - begin, kEllipsis) != 0)
                    consider(begin, end);
                begin = end + 1;
            }
            return best;
        }

        // Back to the start of the UTF-8 character at `at`.
        size_t characterStart(const std::string& text, size_t at)
        {
            // Steps back over UTF-8 continuation bytes (10xxxxxx), so a cut never splits a
            // character. Position 0 and positions at or past the end are returned unchanged.
            while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
                --at;
            return at;
        }

        // The largest n in [0, count] for which fits(n) holds, fits being monotone; 0 when none does.
        template <typename Fits>
        size_t largestFitting(size_t count, Fits&& fits)
        {
            // `middle` rounds up, so `low = middle` always moves forward and the loop ends. For
            // example, with count 10 and fits true up to 6, the middles tried are 5, 8 and 6,
            // giving low 5, then high 7, then low 6, then high 6, and the result is 6.
            size_t low = 0;
            size_t high = count;
            while (low < high)
            {
                const size_t middle = low + (high - low + 1) / 2;
                if (fits(middle))
                    low = middle;
                else
                    high = middle - 1;
            }
            return low;
        }
    }

    std::string FitStatusMessage(const std::string& text, float width,
                                 const std::function<float(std::string_view)>& measure)
    {
        // A message that already fits is returned as it is.
        if (measure(text) <= width)
            return text;
        std::string fitted = text;
        // The longest path first, then the next, each keeping as much of its head and tail as
        // fits around the ellipsis.
        for (auto [begin, end] = longestPath(fitted); end > begin; std::tie(begin, end) = longestPath(fitted))
        {
            const std::string head = fitted.substr(0, begin);
            const std::string tail = fitted.substr(end);
            const std::string path = fitted.substr(begin, end - begin);
            auto cut = [&](size_t kept) {
                // The front keeps ceil(kept/2) bytes and the back keeps floor(kept/2), each moved
                // to a character start. For path "abcdefghij" and kept 5, the front is "abc" and
                // the back starts at 8, giving "abc...ij".
                const size_t front = characterStart(path, (kept + 1) / 2);
                const size_t back = characterStart(path, path.size() - kept / 2);
                return head + path.substr(0, front) + std::string(kEllipsis) + path.substr(back) + tail;
            };
            const size_t kept =
                largestFitting(path.size() - kEllipsis.size() - 1, [&](size_t n) { return measure(cut(n)) <= width; });
            fitted = cut(kept);
            if (measure(fitted) <= width)
                return fitted;
        }
        // Still too wide: the end goes.
        const size_t kept = largestFitting(fitted.size(), [&](size_t n) {
            return measure(fitted.substr(0, characterStart(fitted, n)) + std::string(kEllipsis)) <= width;
        });
        return fitted.substr(0, characterStart(fitted, kept)) + std::string(kEllipsis);
    }

    std::string MemoryText()
    {
        constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
        // An absent private-bytes value counts as 0. Both figures are in GiB with one decimal, so
        // 1.5 GiB used of 32 reads "1.5/32.0 GB".
        const double process = static_cast<double>(Platform::processPrivateBytes().value_or(0)) / kGiB;
        const double total = static_cast<double>(Platform::totalPhysicalMemory()) / kGiB;
        return fmt::format("{:.1f}/{:.1f} GB", process, total);
    }
}
