// Drawing of the log window; the model is in LogWindow.cpp.
#include "gui/views/LogWindow.h"

#include "gui/platform/FileDialog.h"
#include "gui/platform/ImGuiCompat.h"
#include "gui/settings/GUISettings.h"
#include "gui/settings/StyleGuards.h"
#include "gui/settings/Theme.h"
#include "gui/widgets/CustomWidgets.h"
#include "gui/widgets/FloatingWindow.h"

#include <algorithm>
#include <stdexcept>

namespace GUI
{
    // Runs every frame while the window is shown. The style guards above it stay in force until
    // the function returns, so the window, the combo popup and the log child all use these
    // colours. A "Save Log" request from the button or from the context menu only sets `save`. The
    // file dialog opens at the end, once the mutex is released and the child is closed.
    void LogWindowWidget::Draw()
    {
        // Pixel sizes below are multiplied by `s`, so at 1.5 the 100-wide combo becomes 150.
        const float s = GUISettings::get().Scaling;
        // The log's own colours: its marked lines, its combo's frame and popup.
        HeaderColours headers;
        FrameColours frames(Theme::grey44, Theme::grey44);
        ScopedStyleColor popupBg(ImGuiCol_PopupBg, Theme::grey44);
        ScopedStyleVar windowPadding(ImGuiStyleVar_WindowPadding, ImVec2(6 * s, 6 * s));

        const ImGuiStyle& style = ImGui::GetStyle();
        const float verbosityWidth = ImGui::CalcTextSize("Verbosity").x;
        // The button's width includes its frame padding on both sides. The label is bare text, so
        // it needs only its text width.
        const float saveWidth = ImGui::CalcTextSize("Save Log").x + 2 * style.FramePadding.x;
        // Used the first time, before "Pellora.ini" remembers the user's layout.
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        // Only on first use: the window's top-left corner goes to 62% across and down the work
        // area. Its size is 38% of each dimension, less 40*s in height. For a 1000 x 800 work area
        // at the origin and s = 1, that gives (620, 496) and 380 x 264, which leaves 40 pixels
        // free at the bottom edge.
        ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x * 0.62f,
                                       viewport->WorkPos.y + viewport->WorkSize.y * 0.62f),
                                ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x * 0.38f, viewport->WorkSize.y * 0.38f - 40 * s),
                                 ImGuiCond_FirstUseEver);
        // The size passed after the flags leaves room for the button, the label, a 100-wide combo
        // and four item spacings on one row, with a fixed height of 125.
        const FloatingWindow window(kTitle, &m_Visible, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse,
                                    ImVec2(saveWidth + verbosityWidth + 100 + 4 * style.ItemSpacing.x, 125));
        if (window)
        {
            ImGui::Dummy(ImVec2(0, 5));
            const float w = ImGui::GetWindowWidth();
            bool save = false;
            {
                ButtonColours buttons(Theme::greenGrey, Theme::accentDark);
                save = ImGui::Button("Save Log");
            }
            ImGui::SameLine();
            // Right-aligned, inside the part of the window that is not clipped.
            const float comboX = std::min(w - 100 * s - style.ItemSpacing.x,
                                          ImGui::GetWindowContentRegionMax().x - 100 * s);
            // The label is placed one spacing plus its own width to the left of the combo, so it
            // ends just before the combo starts.
            ImGui::SetCursorPosX(comboX - style.ItemSpacing.x - verbosityWidth);
            ImGui::TextUnformatted("Verbosity");
            ImGui::SameLine(comboX);
            ImGui::SetNextItemWidth(100 * s);
            {
                // Only the combo's popup window reads this padding.
                ScopedStyleVar comboPadding(ImGuiStyleVar_WindowPadding, ImVec2(4 * s, 4 * s));
                // The combo's preview is the current verbosity name. Clicking an entry stores that
                // entry's name. The selected entry gets default focus, so keyboard navigation in
                // the popup starts there.
                if (BeginIconCombo("##combo", m_Verbosity.c_str(), ImGuiComboFlags_HeightRegular))
                {
                    for (const Verbosity& verbosity : kVerbosities)
                    {
                        const std::string item(verbosity.name);
                        const bool selected = m_Verbosity == item;
                        if (ImGui::Selectable(item.c_str(), selected))
                            m_Verbosity = item;
                        if (selected)
                            ImGui::SetItemDefaultFocus();
                    }
                    ImGui::EndCombo();
                }
            }
            // Recomputed every frame from the stored name, whether or not the selection changed
            // this frame.
            m_MinimumLevel = MinimumLevelOf(m_Verbosity);

            ImGui::Dummy(ImVec2(0, 5 * s));
            // The push here and the pop at the end test the same condition, so they always pair
            // up.
            if (Theme::monoFont)
                ImGui::PushFont(Theme::monoFont);
            {
                ScopedStyleVar childPadding(ImGuiStyleVar_WindowPadding, ImVec2(6 * s, 6 * s));
                Compat::BeginChild("LogText", ImVec2(0, 0), Compat::ChildAlwaysUseWindowPadding,
                                   ImGuiWindowFlags_HorizontalScrollbar);
                // A right-click in the log area opens this menu. "Clear Log" acts at once, while
                // "Save Log" only sets the flag.
                if (ImGui::BeginPopupContextWindow())
                {
                    if (ImGui::MenuItem("Save Log"))
                        save = true;
                    if (ImGui::MenuItem("Clear Log"))
                        Clear();
                    ImGui::EndPopup();
                }
                {
                    // Only the rows in view are drawn: the frame costs the same whatever the log's length.
                    std::lock_guard lock(m_Mutex);
                    // The lock covers the row rebuild and the whole draw loop, because both read
                    // `m_Rows` and `m_Entries`. Each row is a [begin, end) byte span of one
                    // entry's line, drawn in that entry's level colour.
                    UpdateRows(m_MinimumLevel);
                    ImGuiListClipper clipper;
                    clipper.Begin(static_cast<int>(m_Rows.size()));
                    std::size_t drawn = 0;
                    std::size_t end = 0;
                    // The clipper can step more than once per frame. `drawn` adds up the rows of
                    // every step, and `end` keeps the highest index past the last row drawn.
                    while (clipper.Step())
                    {
                        drawn += static_cast<std::size_t>(clipper.DisplayEnd - clipper.DisplayStart);
                        end = std::max(end, static_cast<std::size_t>(clipper.DisplayEnd));
                        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
                        {
                            const Row& row = m_Rows[static_cast<std::size_t>(i)];
                            const LogEntry& entry = m_Entries[row.entry];
                            ImGui::PushStyleColor(ImGuiCol_Text, ColourOf(entry.level));
                            ImGui::TextUnformatted(entry.line.c_str() + row.begin, entry.line.c_str() + row.end);
                            ImGui::PopStyleColor();
                        }
                    }
                    m_LastDrawnRows = {drawn, end};
                }
                // When the view is within 30 pixels of the bottom, it is pinned there so new lines
                // stay in sight. When the user has scrolled further up, the view is left where it
                // is.
                if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 30.0f)
                    ImGui::SetScrollHereY(1.0f);
                ImGui::EndChild();
                // Saving logs, so it runs with no lock of ours held and after the frame's child is closed.
                if (save)
                    SaveLogToPickedFolder();
            }
            if (Theme::monoFont)
                ImGui::PopFont();
        }
    }
}
