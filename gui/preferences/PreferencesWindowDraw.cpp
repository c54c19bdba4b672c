// Drawing of the preferences window and its GUI page; the logic is in PreferencesWindow.cpp.

#include "gui/preferences/PreferencesWindow.h"

#include "core/preferences/Preferences.h"
#include "gui/platform/ImGuiCompat.h"
#include "gui/preferences/PageWidgets.h"
#include "gui/settings/GUISettings.h"
#include "gui/settings/StyleGuards.h"
#include "gui/settings/Theme.h"
#include "gui/widgets/CustomWidgets.h"
#include "gui/widgets/FloatingWindow.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace GUI
{
    namespace
    {
        constexpr const char* kWindowTitle = "\xef\x9e\xa4 Preferences"; // U+F7A4

        struct PageButton
        {
            const char* label;
            PreferencesTab tab;
        };
        constexpr std::array<PageButton, 5> kPages = {{
            {"Output", PreferencesTab::Output},
            {"Matching", PreferencesTab::Matching},
            {"AOV Detection", PreferencesTab::AOVDetection},
            {"Layer Setup", PreferencesTab::LayerSetup},
            {"GUI", PreferencesTab::GUI},
        }};

        float scaling()
        {
            return GUISettings::get().Scaling;
        }
    }

    void GUITab::Draw(bool locked)
    {
        FrameColours frames;
        ScopedStyleColor popup(ImGuiCol_PopupBg, Theme::grey30);
        HeaderColours headers;

        const float pageWidth = ImGui::GetContentRegionAvail().x;
        const float w = LabelColumnWidth({"Preview Resolution: ", "Display scaling: "}, 0.33f * pageWidth);
        ImGui::Dummy(ImVec2(0, 6));

        RowLabel("Preview Resolution: ", w);
        ImGui::SameLine(w);
        ImGui::SetNextItemWidth(-1);
        const auto clicked = PageCombo(
            "##inspace", ResolutionLabel(), m_Resolutions.size(), [&](size_t i) { return m_Resolutions[i].second; },
            [&](size_t i) { return m_Resolutions[i].first == m_Resolution; });
        if (clicked && m_Resolutions[*clicked].first != m_Resolution && !locked)
        {
            m_Resolution = m_Resolutions[*clicked].first;
            ApplyToSettings();
        }

        ScopedStyleColor grabActive(ImGuiCol_SliderGrabActive, Theme::accent);
        ScopedStyleColor grab(ImGuiCol_SliderGrab, Theme::greenGrey);
        RowLabel("Display scaling: ", w);
        ImGui::SameLine(w);
        ImGui::SetNextItemWidth(pageWidth * 0.67f * 0.3f);
        // A typed value is taken when the field is left or Enter pressed, not at every keystroke:
        // on its way to "2.5" the field holds "2." and may hold "0". The slider is for dragging.
        ImGui::InputFloat("##scalinginput", &m_Scaling, 0.0f, 0.0f, "%.2f");
        if (ImGui::IsItemDeactivatedAfterEdit() && !locked)
        {
            m_Scaling = BoundScaling(m_Scaling);
            ApplyToSettings();
        }
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-1);
        if (ImGui::SliderFloat("##scalingslider", &m_Scaling, kMinScaling, kMaxScaling, "",
                               ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput) &&
            !locked)
            ApplyToSettings();
    }

    void PreferencesWindow::Draw()
    {
        const bool locked = IsLocked();
        const float s = scaling();
        ScopedStyleVar padding(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
        ScopedStyleVar spacing(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
        // As wide as the pages need at this scaling, as far as the room goes: a window of an
        // earlier, smaller scaling grows.
        const FloatingWindow window(kWindowTitle, &m_Visible, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse,
                                    ImVec2(std::min(kLeastWidth * s, m_Room.x), std::min(200 * s, m_Room.y)));
        m_WindowId = ImGui::GetCurrentWindow()->ID;

        const PreferencesTab previous = m_CurrentTab;
        DrawLeftPane();
        ImGui::SameLine();
        DrawContent(previous, locked);
        DrawButtons(locked);
        ForgetRefusals();
    }

    void PreferencesWindow::DrawLeftPane()
    {
        const float s = scaling();
        ScopedStyleVar padding(ImGuiStyleVar_WindowPadding, ImVec2(3, 3));
        ScopedStyleVar spacing(ImGuiStyleVar_ItemSpacing, ImVec2(3, 6));
        ImGui::PushFont(Theme::semiBoldFont);
        // Wide enough for every page's name, whatever the font's size.
        float widest = 0.0f;
        for (const auto& page : kPages)
            widest = std::max(widest, ImGui::CalcTextSize(page.label).x);
        const float paneWidth = std::max(100 * s, std::ceil(widest + 2 * ImGui::GetStyle().FramePadding.x + 2 * 3) + 1);
        Compat::BeginChild("Left Pane", ImVec2(paneWidth, -30 * s), Compat::ChildAlwaysUseWindowPadding);
        {
            const ImGuiStyle& style = ImGui::GetStyle();
            // Lower buttons where the pane is short (a large scaling), so that every page's shows.
            const float fit = (ImGui::GetContentRegionAvail().y - (kPages.size() - 1) * style.ItemSpacing.y) / kPages.size();
            const float h = std::max(std::min(35 * s, std::floor(fit)), ImGui::GetFrameHeight());
            const float buttonWidth = ImGui::GetWindowWidth() - 2 * style.WindowPadding.x;
            for (size_t row = 0; row < kPages.size(); ++row)
            {
                if (kPages[row].tab != m_CurrentTab)
                    continue;
                const ImVec2 origin = ImGui::GetWindowPos();
                const ImVec2 cursor = ImGui::GetCursorPos();
                const ImVec2 min(origin.x + cursor.x, origin.y + cursor.y + (h + style.ItemSpacing.y) * row);
                ImGui::GetWindowDrawList()->AddRectFilled(min, ImVec2(min.x + buttonWidth, min.y + h),
                                                          ImGui::GetColorU32(Theme::greenGrey));
            }
            ScopedStyleColor button(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
            ScopedStyleColor buttonActive(ImGuiCol_ButtonActive, ImVec4(0, 0, 0, 0));
            ScopedStyleColor buttonHovered(ImGuiCol_ButtonHovered, Theme::greenGrey);
            ScopedStyleVar align(ImGuiStyleVar_ButtonTextAlign, ImVec2(0, 0.5f));
            for (const auto& page : kPages)
            {
                LabelRoom::ReportButton(page.label, ImVec2(buttonWidth, h));
                if (ImGui::Button(page.label, ImVec2(buttonWidth, h)))
                    m_CurrentTab = page.tab;
            }
        }
        ImGui::EndChild();
        ImGui::PopFont();
    }

    void PreferencesWindow::DrawContent(PreferencesTab previous, bool locked)
    {
        const float s = scaling();
        // The page's room at the window's least width; in a narrower window (no room for that
        // width) the page keeps it and scrolls sideways, so no label or field is squeezed.
        const float leastPage = kLeastWidth * s - ImGui::GetCursorPosX() - ImGui::GetStyle().WindowPadding.x;
        ImGuiWindowFlags flags = ImGuiWindowFlags_None;
        ScopedStyleVar padding(ImGuiStyleVar_WindowPadding, ImVec2(3, 3));
        ScopedStyleVar spacing(ImGuiStyleVar_ItemSpacing, ImVec2(3, 6));
        ScopedStyleColor childBg(ImGuiCol_ChildBg, Theme::grey44);
        if (ImGui::GetContentRegionAvail().x < leastPage)
        {
            ImGui::SetNextWindowContentSize(ImVec2(leastPage - 2 * ImGui::GetStyle().WindowPadding.x, 0.0f));
            flags = ImGuiWindowFlags_HorizontalScrollbar;
        }
        Compat::BeginChild("Preferences", ImVec2(0, -30 * s), Compat::ChildAlwaysUseWindowPadding, flags);
        {
            ScopedStyleVar align(ImGuiStyleVar_ButtonTextAlign, ImVec2(0.5f, 0.5f));
            // Nothing a task reads may change under it: the pages are shown but take no input,
            // and a field that held the keyboard lets go of it.
            Compat::BeginDisabled(locked);
            Preferences& preferences = Preferences::getInstance();
            switch (m_CurrentTab)
            {
            case PreferencesTab::Output: m_OutputTab.Draw(locked); break;
            case PreferencesTab::Matching: m_MatchingTab.Draw(locked); break;
            case PreferencesTab::AOVDetection:
                m_AOVTab.Draw(locked);
                if (!locked && !m_AOVTab.m_LayerActions->empty())
                {
                    m_LayerTab.SyncFromAOVTab(m_AOVTab.m_LayerActions);
                    m_LayerTab.Apply(preferences.layers, preferences.aovs, false);
                }
                break;
            case PreferencesTab::LayerSetup:
                EnterTab(previous);
                m_LayerTab.Draw(locked);
                break;
            case PreferencesTab::GUI: m_GUITab.Draw(locked); break;
            default: ImGui::Button("Error", ImVec2(200, 200)); break;
            }
            ImGui::EndDisabled();
        }
        ImGui::EndChild();
    }

    void PreferencesWindow::DrawButtons(bool locked)
    {
        const float s = scaling();
        ButtonColours buttons(Theme::greenGrey, Theme::accentDark);
        ImGui::BeginChild("Buttons", ImVec2(0, 30 * s), false, ImGuiWindowFlags_NoScrollbar);
        // Right-aligned; narrower when the window is, so that neither is cut.
        const float width = std::min(100 * s, ImGui::GetContentRegionAvail().x / 2);
        ImGui::SetCursorPosX(ImGui::GetContentRegionAvail().x - 2 * width);
        ImGui::BeginDisabled(locked);
        // Save acts on the press, in the frame where the press ends an edit: a refusal of what
        // was typed is still there for Save to see.
        LabelRoom::ReportButton("Save", ImVec2(width, 30 * s));
        const bool save = ImGui::ButtonEx("Save", ImVec2(width, 30 * s), ImGuiButtonFlags_PressedOnClick);
        ImGui::SameLine();
        LabelRoom::ReportButton("Revert", ImVec2(width, 30 * s));
        const bool revert = ImGui::Button("Revert", ImVec2(width, 30 * s));
        ImGui::EndDisabled();
        ImGui::EndChild();
        if (save)
            Save();
        if (revert)
            Revert();
    }
}
