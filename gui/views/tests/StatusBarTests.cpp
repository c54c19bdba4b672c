/*
 * Tests the status bar's pure helpers, with no drawing: sizes from the viewport and scale, the x
 * ranges of its columns, the choice between the newest log line and a notice, which progress
 * source is shown, fitting a long message into a width, contrast of each level's colours, and the
 * memory text's form. Each helper takes plain values and returns a plain result, so the tables
 * give inputs and expected outputs directly. Two local helpers, validUtf8 and Contrast, supply the
 * checks the library does not have.
 */
#include "gui/views/StatusBar.h"

#include "gui/settings/Theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <string_view>

namespace
{
    // The table's numbers fit this rule: bar height is 40 x scale unless 3% of the height is
    // larger (2000 -> 60), and the write column is 100 x scale while that exceeds 5% of the width,
    // else 3% of the width (2500 -> 75, 7000 -> 210).
    TEST(StatusBarModel, SizesFollowViewportAndScaling)
    {
        struct Case
        {
            float w, h, s;
            float bar, write;
        };
        const Case cases[] = {
            {1540, 866, 1, 40, 100},
            {1540, 2000, 1, 60, 100},
            {2000, 866, 1, 40, 60},   // 100 is not above 0.05 x 2000
            {2500, 866, 1, 40, 75},
            {7000, 866, 1, 40, 210},
            {1540, 866, 2, 80, 200},
        };
        for (const Case& c : cases)
        {
            const auto sizes = GUI::ComputeStatusBarSizes(c.w, c.h, c.s);
            EXPECT_FLOAT_EQ(sizes.barHeight, c.bar) << c.w << "x" << c.h << " @" << c.s;
            EXPECT_FLOAT_EQ(sizes.writeWidth, c.write) << c.w << "x" << c.h << " @" << c.s;
        }
    }

    // The message has all the width the other pieces leave, in order and without overlap; the
    // progress column never takes more than half of it, even where its own width would fill the bar.
    TEST(StatusBarModel, TheMessageTakesTheFreeWidthBetweenTheOtherPieces)
    {
        struct Case
        {
            float w, s;
            bool progress;
            float depth;
            // A lower bound only: the test checks the message gets at least this much, not an
            // exact width.
            float atLeast; // message width
        };
        // Fixed widths for the memory text and the gap between columns, so only the viewport,
        // scale, progress flag and depth width vary.
        const float memory = 100;
        const float spacing = 8;
        const Case cases[] = {
            {1540, 1, false, 0, 1250}, {1540, 1, true, 0, 850},   {1540, 1, true, 50, 800},
            {1540, 4, true, 200, 350}, {900, 1, false, 50, 600},  {2500, 1, true, 50, 1300},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.w << " @" << c.s << " progress " << c.progress << " depth " << c.depth);
            const auto col = GUI::ComputeStatusBarColumns(c.w, c.s, memory, c.progress, c.depth, spacing);
            // The x where the write column begins; 866 is any height, since the cases show the
            // write width depends only on width and scale.
            const float write = c.w - GUI::ComputeStatusBarSizes(c.w, 866, c.s).writeWidth;
            EXPECT_GE(col.progressX, memory);
            // Without progress the message may start where the progress column would have begun.
            const float messageStart = c.progress ? col.progressX + col.progressWidth : col.progressX;
            EXPECT_GE(col.messageX, messageStart);
            // The 0.01 allows for float rounding in the column sums.
            EXPECT_LE(col.messageX + col.messageWidth, col.depthX - spacing + 0.01f);
            EXPECT_LE(col.depthX + c.depth, write);
            EXPECT_GE(col.messageWidth, c.atLeast);
            if (c.progress)
            {
                EXPECT_GT(col.progressWidth, 0.0f);
                // The progress column is at most the message's width plus two gaps, which keeps it
                // to about half of the span the two share.
                EXPECT_LE(col.progressWidth, col.messageWidth + 2 * spacing + 0.01f);
            }
        }
    }

    // The newest line while recent, else the notice; the notice's own line keeps its dismiss control.
    TEST(StatusBarModel, TheNoticeShowsOnceTheNewestLineHasAgedOff)
    {
        // Level 2 and dismissable; the cases check that dismissable survives only when the notice
        // itself is shown.
        const GUI::StatusBarNotice notice{"Batch processing of '/shots' finished, 1 of 2 items failed: '/shots/b'", 2,
                                          true};
        struct Case
        {
            const char* what;
            GUI::LogWindowWidget::Message recent;
            GUI::StatusBarNotice notice;
            GUI::StatusBarNotice shown;
        };
        const Case cases[] = {
            {"nothing", {GUI::Theme::white, "", 0}, {}, {}},
            {"the notice alone", {GUI::Theme::white, "", 0}, notice, notice},
            {"a newer line first", {GUI::Theme::white, "Loading layer stack", 0}, notice, {"Loading layer stack", 0, false}},
            {"the notice's own line", {GUI::Theme::white, notice.text, 2}, notice, notice},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            const GUI::StatusBarNotice shown = GUI::StatusBarMessageOf(c.recent, c.notice);
            EXPECT_EQ(shown.text, c.shown.text);
            EXPECT_EQ(shown.level, c.shown.level);
            EXPECT_EQ(shown.dismissable, c.shown.dismissable);
        }
    }

    TEST(StatusBarModel, ProgressOfLoadThenWriteThenNothing)
    {
        CallbackPayload payload;
        Tavlix::ProgressCallback write;
        // An idle payload and an empty write callback give no progress at all.
        EXPECT_FALSE(GUI::StatusBarProgressOf(payload, write).has_value());

        payload.beginStep("Generating Layer Stack");
        payload.numElements = 8;
        payload.count = 3;
        payload.busy = true;
        auto load = GUI::StatusBarProgressOf(payload, write);
        ASSERT_TRUE(load.has_value());
        EXPECT_EQ(load->text, "Generating Layer Stack");
        // While busy, the payload's own step and count over elements are shown: 3 / 8 = 0.375.
        EXPECT_FLOAT_EQ(load->fraction, 0.375f);

        // Once the payload is idle, the write callback's task and fraction are shown: 10 of 20 =
        // 0.5.
        payload.busy = false;
        write.setMax(20);
        write.setTask("Compressing Layer: Beauty");
        for (int i = 0; i < 10; ++i)
            write.increment();
        auto writing = GUI::StatusBarProgressOf(payload, write);
        ASSERT_TRUE(writing.has_value());
        EXPECT_EQ(writing->text, "Compressing Layer: Beauty");
        EXPECT_FLOAT_EQ(writing->fraction, 0.5f);

        for (int i = 0; i < 10; ++i)
            write.increment();
        // At 20 of 20 the write is done, so nothing is shown.
        EXPECT_FALSE(GUI::StatusBarProgressOf(payload, write).has_value());
    }

    // A batch counts items; while one runs, the bar shows that item's own step and fraction,
    // and the count of items again once the item let go of the payload.
    TEST(StatusBarModel, BatchShowsTheProgressOfItsItemUnderWay)
    {
        CallbackPayload batch;
        Tavlix::ProgressCallback write;
        batch.busy = true;
        batch.numElements = 4;
        batch.count = 1;
        batch.setTask("Processing: /renders/b");
        // The part callback supplies an item's own step; it captures step by reference, so the
        // assignment below is seen by the next call.
        CallbackPayload::Step step{"Batch 2/4: Generating Layer Stack", 0.25f};
        batch.setPart([&step] { return step; });
        auto item = GUI::StatusBarProgressOf(batch, write);
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->text, "Batch 2/4: Generating Layer Stack");
        EXPECT_FLOAT_EQ(item->fraction, 0.25f);

        step = {"Batch 2/4: Compressing Layer: Beauty", 0.5f};
        item = GUI::StatusBarProgressOf(batch, write);
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->text, "Batch 2/4: Compressing Layer: Beauty");
        EXPECT_FLOAT_EQ(item->fraction, 0.5f);

        // An empty part leaves the batch's own task and count: 1 / 4 = 0.25.
        batch.setPart({});
        item = GUI::StatusBarProgressOf(batch, write);
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->text, "Processing: /renders/b");
        EXPECT_FLOAT_EQ(item->fraction, 0.25f);
    }

    // Checks only the byte structure: a lead byte below 0x80 is one byte, 110xxxxx two, 1110xxxx
    // three and 11110xxx four; any other lead byte, a continuation byte that is not 10xxxxxx, or a
    // sequence running past the end fails.
    bool validUtf8(const std::string& text)
    {
        for (size_t i = 0; i < text.size();)
        {
            const auto c = static_cast<unsigned char>(text[i]);
            const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
            if (length == 0 || i + length > text.size())
                return false;
            for (size_t k = 1; k < length; ++k)
                if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                    return false;
            i += length;
        }
        return true;
    }

    // A message too wide loses the middle of its path, never its reason; only a reason too
    // long by itself loses its end.
    TEST(StatusBarModel, LongMessagesLoseTheMiddleOfTheirPath)
    {
        // One unit a byte, so widths are lengths.
        const auto measure = [](std::string_view text) { return static_cast<float>(text.size()); };
        // Long enough that every quoted-path case must be cut.
        const std::string folder = "/home/artist/projects/feature/sequences/sq010/shot010/comp/v003/logs";
        struct Case
        {
            const char* name;
            std::string text;
            float width;
            std::string starts; // the fitted text starts and ends so
            std::string ends;
        };
        // starts and ends say what must survive the cut: the reason after the last quote stays
        // whole, and where a path is cut its head and tail stay on either side of "...".
        const Case cases[] = {
            {"fits", "Unable to write: Permission denied", 40, "Unable to write: Permission denied",
             "Unable to write: Permission denied"},
            {"quoted path", "Unable to open file '" + folder + "/Pellora_log.txt' for writing: Permission denied", 80,
             "Unable to open file '/home", "log.txt' for writing: Permission denied"},
            {"longest of two quoted", "Unable to copy 'a.txt' to '" + folder + "/b.txt': No space left on device", 70,
             "Unable to copy 'a.txt' to '/home", "b.txt': No space left on device"},
            {"a path in the reason too", "Unable to read '" + folder + "': cannot open " + folder + "/x.exr: No such file",
             70, "Unable to read '...': cannot open /home", "No such file"},
            {"bare path", "Successfully wrote out file: " + folder + "/shot010.psd", 60,
             "Successfully wrote out file: /home", "shot010.psd"},
            {"reason alone too long", "Failed '" + folder + "': a reason that is far longer than the bar itself", 30,
             "Failed '", "..."},
            {"no path at all", "A warning without any path but with many words in it", 20, "A warning without", "..."},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            const std::string fitted = GUI::FitStatusMessage(c.text, c.width, measure);
            EXPECT_LE(measure(fitted), c.width) << fitted;
            EXPECT_EQ(fitted.rfind(c.starts, 0), 0u) << fitted;
            ASSERT_GE(fitted.size(), c.ends.size());
            EXPECT_EQ(fitted.substr(fitted.size() - c.ends.size()), c.ends) << fitted;
            if (c.text != fitted)
            {
                EXPECT_NE(fitted.find("..."), std::string::npos) << fitted;
                // As much as fits is kept: one more character would not.
                EXPECT_GT(measure(fitted) + 2, c.width) << fitted;
            }
        }

        // Cut between characters, never inside one.
        const std::string accented = "Unable to open file '/tÃ©lÃ©/Ã©tÃ©/Ã©Ã©Ã©"
                                     "Ã©Ã©Ã©Ã©/log.txt' for writing: Permission denied";
        // Each width from 60 to 89 moves the cut to another byte, so every position inside a
        // multi-byte character is tried.
        for (float width = 60; width < 90; ++width)
        {
            const std::string fitted = GUI::FitStatusMessage(accented, width, measure);
            EXPECT_TRUE(validUtf8(fitted)) << fitted;
            EXPECT_LE(measure(fitted), width);
        }
    }

    // WCAG's contrast of two opaque colours.
    double Contrast(const ImVec4& a, const ImVec4& b)
    {
        // Each channel is linearised from its encoded value, then weighted into a relative
        // luminance; the ratio of the lighter to the darker (each plus 0.05) runs from 1 to 21.
        auto luminance = [](const ImVec4& c) {
            auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * linear(c.x) + 0.7152 * linear(c.y) + 0.0722 * linear(c.z);
        };
        const double la = luminance(a);
        const double lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    }

    // A message of every level reads on the bar and on its backdrop.
    TEST(StatusBarModel, MessagesOfEveryLevelHaveReadableContrast)
    {
        // White on black must give 21 exactly, which confirms the formula and that Theme::white is
        // pure white.
        ASSERT_NEAR(Contrast(GUI::Theme::white, ImVec4(0, 0, 0, 1)), 21.0, 1e-9);
        struct Case
        {
            int level;
            bool backdrop;
        };
        // Levels -1 and 0 have no backdrop and need 4.5 against the bar's accent colour; levels 1
        // and 2 have a backdrop and need 4.5 against both.
        for (const Case c : {Case{-1, false}, Case{0, false}, Case{1, true}, Case{2, true}})
        {
            SCOPED_TRACE(c.level);
            const GUI::StatusMessageLook look = GUI::StatusMessageLookOf(c.level);
            EXPECT_GE(Contrast(look.text, GUI::Theme::accent), 4.5);
            ASSERT_EQ(look.backdrop.has_value(), c.backdrop);
            if (look.backdrop)
            {
                EXPECT_GE(Contrast(look.text, *look.backdrop), 4.5);
            }
        }
    }

    TEST(StatusBarModel, MemoryTextShape)
    {
        // Used and total memory, each with one decimal, followed by GB.
        EXPECT_TRUE(std::regex_match(GUI::MemoryText(), std::regex(R"(\d+\.\d/\d+\.\d GB)"))) << GUI::MemoryText();
    }
}
