/*
 * Drives the log window and the status bar through an ImGui test fixture and checks them against
 * ImGui's internal window state and draw lists. Each test builds a widget and renders a few frames
 * with a draw lambda so layout and scroll settle. It then moves or clicks the mouse through the
 * fixture and reads scroll positions, hovered IDs, popup windows or vertex colours. The log tests
 * cover following the end, drawing only the rows in view, and the right-click menu's Clear and
 * Save Log items. The status bar tests cover message colours, fitting long messages, notices and
 * the Write button.
 */
#include "gui/views/LogWindow.h"
#include "gui/views/StatusBar.h"

#include "gui/settings/Theme.h"
#include "gui/testing/ImGuiFixture.h"
#include "gui/views/tests/ViewsTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <imgui_internal.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <tuple>

namespace
{
    using GUI::Testing::ImGuiTest;

    // Scans every ImGui window for one whose name starts with the prefix and also contains
    // "LogText"; rfind at position 0 is a starts-with test. It returns the first match in
    // GImGui->Windows order, or null if the child was not created, which each caller asserts
    // against.
    ImGuiWindow* ChildOf(const char* parentPrefix)
    {
        for (ImGuiWindow* window : GImGui->Windows)
            if (std::string(window->Name).rfind(parentPrefix, 0) == 0 &&
                std::string(window->Name).find("LogText") != std::string::npos)
                return window;
        return nullptr;
    }

    TEST_F(ImGuiTest, LogFollowsTheEndUnlessScrolledUp)
    {
        GUI::LogWindowWidget log;
        log.m_Visible = true;
        // Two hundred lines make the text taller than the child, so ScrollMax.y is above zero and
        // following the end can be seen.
        for (int i = 0; i < 200; ++i)
            log.AddMessage({fmt::format("line {}", i), 0});
        auto draw = [&] { log.Draw(); };
        // Three frames let the child window size itself and apply its scroll before the scroll
        // state is read.
        ui.frames(3, draw);
        ImGuiWindow* text = ChildOf("\xef\x9e\xa4 Log");
        ASSERT_NE(text, nullptr);
        EXPECT_GT(text->ScrollMax.y, 0.0f);
        EXPECT_FLOAT_EQ(text->Scroll.y, text->ScrollMax.y);

        // A new line while at the end must leave the view pinned to the new, larger ScrollMax.
        log.AddMessage({"one more", 0});
        ui.frames(2, draw);
        EXPECT_FLOAT_EQ(text->Scroll.y, text->ScrollMax.y);

        // Scrolled up by more than 30 pixels: new lines leave the view where it is.
        ImGui::SetScrollY(text, text->ScrollMax.y - 200.0f);
        // The extra frames make SetScrollY take effect before the kept position is recorded.
        ui.frames(2, draw);
        const float kept = text->Scroll.y;
        log.AddMessage({"and another", 0});
        ui.frames(2, draw);
        EXPECT_FLOAT_EQ(text->Scroll.y, kept);
        // Sitting 200 pixels above the end is well past the 30-pixel margin, so the view stays put
        // rather than snapping back.
        EXPECT_LT(text->Scroll.y, text->ScrollMax.y - 30.0f);
    }

    // A long log costs a frame only the rows in view, at the end and after a scroll to the top,
    // and the list still scrolls over every row.
    TEST_F(ImGuiTest, LogDrawsOnlyTheRowsInView)
    {
        GUI::LogWindowWidget log;
        log.m_Visible = true;
        // One hundred thousand lines make drawing every row per frame measurable, so the test can
        // check that rows are clipped.
        constexpr std::size_t kLines = 100000;
        for (std::size_t i = 0; i < kLines; ++i)
            log.AddMessage({fmt::format("line {}", i), i % 2 == 0 ? 0 : -1});
        auto draw = [&] { log.Draw(); };
        ui.frames(3, draw);
        ImGuiWindow* text = ChildOf("\xef\x9e\xa4 Log");
        ASSERT_NE(text, nullptr);
        // "Info" shows every other line.
        const std::size_t rows = kLines / 2;
        const float lineHeight = ImGui::GetTextLineHeightWithSpacing();
        // The content height must match the filtered row count within two lines, e.g. 50000 rows ×
        // line height.
        EXPECT_NEAR(text->ContentSize.y, rows * lineHeight, 2 * lineHeight);
        // Rows that fit the child's height, plus three for partial rows at its top and bottom
        // edges.
        const std::size_t inView = static_cast<std::size_t>(text->Size.y / lineHeight) + 3;
        // Returns how many rows the last frame drew and the index just past the last one; at the
        // bottom that index equals the row count.
        auto [drawn, end] = log.LastDrawnRows();
        EXPECT_LE(drawn, inView);
        EXPECT_EQ(end, rows);
        EXPECT_FLOAT_EQ(text->Scroll.y, text->ScrollMax.y);

        // After jumping to the top, an end index no larger than inView shows that only the first
        // rows were drawn.
        ImGui::SetScrollY(text, 0.0f);
        ui.frames(2, draw);
        std::tie(drawn, end) = log.LastDrawnRows();
        EXPECT_LE(drawn, inView);
        EXPECT_LE(end, inView);

        // A verbosity that shows every line.
        log.m_Verbosity = "Debug";
        // Three frames give the changed verbosity time to refilter and relayout before the content
        // size is read.
        ui.frames(3, draw);
        EXPECT_NEAR(text->ContentSize.y, kLines * lineHeight, 2 * lineHeight);
        std::tie(drawn, end) = log.LastDrawnRows();
        // With twice the rows, the number drawn must still be bounded by the view, not by the
        // log's length.
        EXPECT_LE(drawn, inView);
    }

    TEST_F(ImGuiTest, LogContextMenuClears)
    {
        GUI::LogWindowWidget log;
        log.m_Visible = true;
        log.AddMessage({"first", 0});
        // Two entries at different levels, so Clear must remove more than a single level's lines.
        log.AddMessage({"second", 2});
        auto draw = [&] { log.Draw(); };
        ui.frames(2, draw);
        ImGuiWindow* text = ChildOf("\xef\x9e\xa4 Log");
        ASSERT_NE(text, nullptr);
        // A point 20 pixels in from the left and 10 pixels above the bottom of the text child,
        // inside its area.
        const ImVec2 inside(text->Pos.x + 20, text->Pos.y + text->Size.y - 10);
        // Button 1 is the right mouse button, which opens the text's context menu.
        ui.click(inside, draw, 1);
        ImVec2 clearItem;
        bool found = false;
        // The last active popup is taken as the menu. Its second item's centre is the top padding
        // plus one and a half frame heights, one item per frame height.
        for (ImGuiWindow* window : GImGui->Windows)
            if (window->Active && (window->Flags & ImGuiWindowFlags_Popup))
            {
                // Second menu item of the popup.
                clearItem = ImVec2(window->Pos.x + 20, window->Pos.y + window->WindowPadding.y +
                                                           ImGui::GetFrameHeight() * 1.5f);
                found = true;
            }
        ASSERT_TRUE(found);
        ui.click(clearItem, draw);
        // Clear empties the entries, not just the filtered view.
        EXPECT_TRUE(log.Entries().empty());
    }

    // "Save Log", the window's button or the first item of the text's right-click menu, writes only
    // into a folder chosen, and an Info line says where.
    TEST_F(ImGuiTest, SaveLogWritesOnlyIntoAChosenFolder)
    {
        namespace fs = std::filesystem;
        using GUI::FileDialog::Result;
        // One run of the dialog: the answer the folder picker returns and whether a file should
        // appear.
        struct Case
        {
            Result answer;
            bool saved;
        };
        PelloraTest::TempDir dir{"pellora-save-log"};
        fs::create_directories(dir / "cwd");
        fs::create_directories(dir / "chosen");
        // A file written without a folder lands in the working directory: it is watched here.
        const PelloraTest::WorkingDirectory workingDirectory(dir / "cwd");
        // Both ways in, the button and the menu, are crossed with all three answers, giving six
        // runs.
        for (const bool button : {true, false})
            for (const Case c : {Case{Result::Cancel, false}, Case{Result::Error, false}, Case{Result::Okay, true}})
            {
                SCOPED_TRACE(fmt::format("{} {}", button ? "button" : "menu", static_cast<int>(c.answer)));
                // The chosen folder is emptied each run, so the checks below see only this run's
                // file.
                for (const auto& item : fs::directory_iterator(dir / "chosen"))
                    fs::remove(item.path());
                // Collects the log lines emitted during this run so their levels and texts can be
                // counted.
                PelloraTest::LogCapture capture;
                GUI::LogWindowWidget log;
                log.m_Visible = true;
                log.AddMessage({"first", 0});
                int picks = 0;
                // Replaces the folder dialog: it counts its calls and fills the folder only for
                // Okay, so Cancel and Error leave it unset.
                log.m_PickFolder = [&](std::string& folder) {
                    ++picks;
                    if (c.answer == Result::Okay)
                        folder = (dir / "chosen").string();
                    return c.answer;
                };
                auto draw = [&] { log.Draw(); };
                ui.frames(2, draw);
                if (button)
                {
                    ImGuiWindow* window = ImGui::FindWindowByName("\xef\x9e\xa4 Log");
                    ASSERT_NE(window, nullptr);
                    const ImGuiID id = window->GetID("Save Log");
                    std::optional<ImVec2> at;
                    // The test sweeps a 150 × 80 area at the window's top left in 5 × 3 pixel
                    // steps, hovering each point for one frame. It stops when ImGui reports the
                    // Save Log button's ID as hovered, so the test does not depend on the exact
                    // layout.
                    for (float y = window->Pos.y; !at && y < window->Pos.y + 80; y += 3)
                        for (float x = window->Pos.x; !at && x < window->Pos.x + 150; x += 5)
                        {
                            ui.moveMouse(ImVec2(x, y));
                            ui.frame(draw);
                            if (GImGui->HoveredId == id)
                                at = ImVec2(x, y);
                        }
                    ASSERT_TRUE(at.has_value()) << "no Save Log button";
                    ui.click(*at, draw);
                }
                else
                {
                    ImGuiWindow* text = ChildOf("\xef\x9e\xa4 Log");
                    ASSERT_NE(text, nullptr);
                    // A right-click inside the text child opens the same menu as in the Clear
                    // test.
                    ui.click(ImVec2(text->Pos.x + 20, text->Pos.y + text->Size.y - 10), draw, 1);
                    ImGuiWindow* menu = nullptr;
                    for (ImGuiWindow* window : GImGui->Windows)
                        if (window->Active && (window->Flags & ImGuiWindowFlags_Popup))
                            menu = window;
                    ASSERT_NE(menu, nullptr);
                    // "Save Log", the first item.
                    ui.click(
                        ImVec2(menu->Pos.x + 20, menu->Pos.y + menu->WindowPadding.y + ImGui::GetFrameHeight() * 0.5f),
                        draw);
                }
                // Two more frames let the click reach the picker and the write finish.
                ui.frames(2, draw);
                // The picker runs exactly once per click, whatever it answers.
                EXPECT_EQ(picks, 1);
                // Nothing may be written into the working directory, even when the picker fails or
                // is cancelled.
                EXPECT_TRUE(fs::is_empty(dir / "cwd"));
                EXPECT_EQ(fs::is_empty(dir / "chosen"), !c.saved);
                // Only the Error answer logs the picking error, once; Cancel logs nothing.
                EXPECT_EQ(capture.count(LogLevel::Error, "Error encountered when picking folder"),
                          c.answer == Result::Error ? 1 : 0);
                // In a saved run the chosen folder holds a single file, and its path is what the
                // Info line must name.
                const std::string saved = c.saved ? fs::directory_iterator(dir / "chosen")->path().string() : "";
                EXPECT_EQ(capture.count(LogLevel::Info, "Saved the log to '" + saved + "'"), c.saved ? 1 : 0);
                // The shorter text also counts one, so no second "Saved the log" line is logged.
                EXPECT_EQ(capture.count(LogLevel::Info, "Saved the log"), c.saved ? 1 : 0);
            }
    }

    // The newest line shows in the bar while recent, its text white on the bar's green: a
    // Warning or an Error on a backdrop of its level's colour, nothing in the log's red.
    TEST_F(ImGuiTest, StatusBarMarksWarningsAndErrorsBehindWhiteText)
    {
        CallbackPayload payload;
        Tavlix::ProgressCallback writeProgress;
        // The log's red, as the heading names it, built from fixed float components; the bar must
        // draw no vertex in it.
        const ImU32 logRed = ImGui::ColorConvertFloat4ToU32(ImVec4(0.957f, 0.263f, 0.212f, 1.0f));
        const ImU32 white = ImGui::ColorConvertFloat4ToU32(GUI::Theme::white);
        const ImU32 warning = ImGui::ColorConvertFloat4ToU32(GUI::Theme::warningBackdrop);
        const ImU32 error = ImGui::ColorConvertFloat4ToU32(GUI::Theme::errorBackdrop);
        struct Case
        {
            int level;
            ImU32 backdrop; // 0: none
        };
        // Levels 2, 1 and 0 expect the error backdrop, the warning backdrop and no backdrop.
        for (const Case c : {Case{2, error}, Case{1, warning}, Case{0, 0}})
        {
            SCOPED_TRACE(c.level);
            auto log = std::make_shared<GUI::LogWindowWidget>();
            bool writeClicked = false;
            // Counts the Status Bar draw list's vertices of one colour. A colour of 0 always
            // counts zero, so the no-backdrop case reads as absent for both colours.
            auto count = [](ImU32 colour) {
                int n = 0;
                for (const ImDrawVert& vertex : ImGui::FindWindowByName("Status Bar")->DrawList->VtxBuffer)
                    n += colour != 0 && vertex.col == colour;
                return n;
            };
            ui.frames(2, [&] { GUI::DrawStatusBar(payload, writeProgress, writeClicked, log); });
            // The white vertices present before the message, so only the message's own glyphs are
            // counted.
            const int whiteBefore = count(white);
            log->AddMessage({"2026-12-14 12:00:00   [Log]          Unable to open file '/tmp/x' for writing", c.level});
            ui.frames(2, [&] { GUI::DrawStatusBar(payload, writeProgress, writeClicked, log); });
            // ImGui draws each glyph as a quad of four vertices, so more than 40 new white
            // vertices means over ten white glyphs.
            EXPECT_GT(count(white), whiteBefore + 40) << "the message's glyphs in white";
            EXPECT_EQ(count(logRed), 0);
            // The warning backdrop must appear exactly when it is the expected one, and the next
            // line checks the same for the error backdrop.
            EXPECT_EQ(count(warning) > 0, c.backdrop == warning);
            EXPECT_EQ(count(error) > 0, c.backdrop == error);
        }
    }

    // Reasons the bar used to cut stay whole in the program's font, with the progress column
    // and the depth shown at the window's first size.
    TEST_F(ImGuiTest, StatusBarMessagesKeepTheirReasons)
    {
        ViewsTest::ProgramFonts fonts;
        // One empty frame runs before the measuring frame.
        ui.frame([] {});
        const std::string folder = "/home/artist/projects/feature/sequences/sq010/shot010/comp";
        // Each pair is a long message and the tail that must still be visible after fitting.
        const std::pair<std::string, std::string> messages[] = {
            {"Unable to open file '" + folder + "/Pellora_log_2026-12-14_12-00-00.txt' for writing: Operation not "
             "permitted",
             "' for writing: Operation not permitted"},
            {"Written to '" + folder + "/shot010_v003.psd'; load the folder again to write another document",
             "'; load the folder again to write another document"},
        };
        ui.frame([&] {
            ImGui::PushFont(GUI::Theme::semiBoldFont);
            // Measures the width of a string in the font currently pushed, the bar's semi-bold
            // font.
            const auto measure = [](std::string_view text) {
                return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
            };
            // Column widths for a 1540-pixel bar, using the measured widths of the progress text
            // and the depth label.
            const auto columns = GUI::ComputeStatusBarColumns(1540, 1, measure("99.9/128.1 GB"), true,
                                                              measure("16-bit") + 8, ImGui::GetStyle().ItemSpacing.x);
            for (const auto& [message, reason] : messages)
            {
                // Fits the message into the message column less 8 pixels. The test requires that
                // the end, which carries the reason, survives shortening.
                const std::string shown = GUI::FitStatusMessage(message, columns.messageWidth - 8, measure);
                EXPECT_TRUE(shown.ends_with(reason)) << shown;
            }
            ImGui::PopFont();
        });
    }

    // A notice stays on the bar with no recent line; its dismiss control reports a click, and
    // "Write" drawn disabled takes none.
    TEST_F(ImGuiTest, StatusBarKeepsANoticeUntilDismissed)
    {
        CallbackPayload payload;
        Tavlix::ProgressCallback writeProgress;
        auto log = std::make_shared<GUI::LogWindowWidget>();
        // A level-1 notice, so it must sit on the warning backdrop.
        const GUI::StatusBarNotice notice{"Batch stopped, 1 of 2 items not done: '/shots/b'", 1, true};
        GUI::StatusBarStack stack;
        // A non-writable stack draws Write disabled, and the click below checks that it takes no
        // input.
        stack.writable = false;
        bool writeClicked = false;
        bool dismissed = false;
        auto draw = [&] { GUI::DrawStatusBar(payload, writeProgress, writeClicked, log, stack, notice, &dismissed); };
        ui.frames(2, draw);
        ImGuiWindow* bar = ImGui::FindWindowByName("Status Bar");
        ASSERT_NE(bar, nullptr);
        const ImU32 warning = ImGui::ColorConvertFloat4ToU32(GUI::Theme::warningBackdrop);
        EXPECT_TRUE(std::any_of(bar->DrawList->VtxBuffer.begin(), bar->DrawList->VtxBuffer.end(),
                                [&](const ImDrawVert& v) { return v.col == warning; }))
            << "the notice on its level's backdrop";

        const ImVec2 display = ImGui::GetIO().DisplaySize;
        const auto sizes = GUI::ComputeStatusBarSizes(display.x, display.y, 1.0f);
        const float middle = display.y - sizes.barHeight / 2;
        // Centre of the Write area at the bar's right end, at the bar's vertical middle.
        ui.click(ImVec2(display.x - sizes.writeWidth / 2, middle), draw);
        EXPECT_FALSE(writeClicked) << "a disabled Write took a click";

        // The control lies along the middle of the bar, after the text.
        const ImGuiID id = bar->GetID("x##Dismiss");
        std::optional<float> x;
        // Sweeps the bar's middle in 4-pixel steps, hovering for one frame each, until the dismiss
        // control's ID is hovered.
        for (float at = 0; at < display.x && !x; at += 4)
        {
            ui.moveMouse(ImVec2(at, middle));
            ui.frame(draw);
            if (GImGui->HoveredId == id)
                x = at;
        }
        ASSERT_TRUE(x.has_value()) << "no dismiss control";
        EXPECT_FALSE(dismissed);
        // Clicking where it was hovered must set the flag passed by pointer.
        ui.click(ImVec2(*x, middle), draw);
        EXPECT_TRUE(dismissed);
    }

    TEST_F(ImGuiTest, StatusBarSitsAtTheBottomAndReportsWrite)
    {
        CallbackPayload payload;
        Tavlix::ProgressCallback writeProgress;
        auto log = std::make_shared<GUI::LogWindowWidget>();
        bool writeClicked = false;
        auto draw = [&] { GUI::DrawStatusBar(payload, writeProgress, writeClicked, log); };
        ui.frames(2, draw);
        ImGuiWindow* bar = ImGui::FindWindowByName("Status Bar");
        ASSERT_NE(bar, nullptr);
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        const auto sizes = GUI::ComputeStatusBarSizes(display.x, display.y, 1.0f);
        // The bar's top sits exactly one bar height above the bottom of the display.
        EXPECT_FLOAT_EQ(bar->Pos.y, display.y - sizes.barHeight);
        // The window is one pixel taller than the computed bar height.
        EXPECT_FLOAT_EQ(bar->Size.y, sizes.barHeight + 1);
        EXPECT_FALSE(writeClicked);

        // A click at the centre of the Write area reports the click through writeClicked.
        ui.click(ImVec2(display.x - sizes.writeWidth / 2, display.y - sizes.barHeight / 2), draw);
        EXPECT_TRUE(writeClicked);
    }
}
