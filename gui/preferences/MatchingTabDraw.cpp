// Drawing of the Matching page; its logic is in MatchingTab.cpp.

#include "gui/preferences/MatchingTab.h"

#include "core/preferences/Preferences.h"
#include "gui/platform/ImGuiCompat.h"
#include "gui/preferences/PageWidgets.h"
#include "gui/settings/StyleGuards.h"
#include "gui/settings/Theme.h"
#include "gui/widgets/CustomWidgets.h"

#include <imgui_stdlib.h>

#include <array>

namespace GUI
{
    namespace
    {
        // Pairs of a menu entry and the text it inserts, handed to TokenMenu under each match
        // function field.
        const std::array<TokenEntry, 12> kMatchTokens = {{
            {"Insert filename <file>", "<file>"},
            {"Insert optional filename <opt:file>", "<opt:file>"},
            {"Insert delimiter <delim>", "<delim>"},
            {"Insert optional delimiter <opt:delim>", "<opt:delim>"},
            {"Insert AOV name <aov>", "<aov>"},
            {"Insert optional AOV name <opt:aov>", "<opt:aov>"},
            {"Insert channel name <channel>", "<channel>"},
            {"Insert optional channel name <opt:channel>", "<opt:channel>"},
            {"Insert frame number <frame>", "<frame>"},
            {"Insert optional frame number <opt:frame>", "<opt:frame>"},
            {"Insert extension <extension>", "<extension>"},
            {"Insert optional extension <opt:extension>", "<opt:extension>"},
        }};
    }

    // Draws the delimiter row and then both function rows, all sharing one label column width.
    void MatchingTab::Draw(bool locked)
    {
        FrameColours frames;
        ScopedStyleColor popup(ImGuiCol_PopupBg, Theme::grey30);
        HeaderColours headers;

        const float w = LabelColumnWidth({"Delimiters: ", "Match Function:", "Channel Match Function:", "Preview:"},
                                         0.33f * ImGui::GetContentRegionAvail().x);
        ImGui::Dummy(ImVec2(0, 6));

        RowLabel("Delimiters: ", w);
        ImGui::SameLine(w);
        ImGui::SetNextItemWidth(-1);
        ImGui::InputTextWithHint("##delimiters", "<.>, <;>, <,>", &m_DelimitersText);
        // The text is taken only when the field loses focus after an edit, not on each keystroke.
        // While locked, the typed text is kept but neither parsed nor applied.
        if (ImGui::IsItemDeactivatedAfterEdit() && !locked)
        {
            ParseDelimiters();
            Apply(Preferences::getInstance().settings);
        }
        // The tooltip also shows when the page is drawn disabled.
        if (Compat::IsItemHoveredDelayed(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("The delimiters separating the matching strings.\nThis is what will be used in place of <delim>");

        ImGui::Dummy(ImVec2(0, 6));
        DrawMatchFunction(false, m_MatchFunctionText, m_MatchFunctionPreview, w, locked);
        ImGui::Dummy(ImVec2(0, 6));
        DrawMatchFunction(true, m_ChannelMatchFunctionText, m_ChannelMatchFunctionPreview, w, locked);
    }

    // Draws one match function row: its field, the token menu and the preview below them.
    void MatchingTab::DrawMatchFunction(bool isChannel, std::string& text, const std::string& preview, float w,
                                        bool locked)
    {
        const char* label = isChannel ? "Channel Match Function:" : "Match Function:";
        const char* id = isChannel ? "##matchfunc" : "##channelmatchfunc";
        const char* hint = isChannel ? "<opt:aov><opt:delim><channel>" : "<file><opt:delim><opt:aov><delim><extension>";

        RowLabel(label, w);
        ImGui::SameLine(w);
        ImGui::SetNextItemWidth(-1);
        ImGui::InputTextWithHint(id, hint, &text);
        // Read before TokenMenu draws, because IsItemDeactivatedAfterEdit refers to the last item
        // drawn, which must still be the field.
        const bool edited = ImGui::IsItemDeactivatedAfterEdit();
        // TokenMenu changes `text` in place. An insertion is taken just as a finished edit is.
        const bool inserted = TokenMenu(text, kMatchTokens);
        if ((edited || inserted) && !locked)
        {
            ParseMatchFunction(isChannel);
            Apply(Preferences::getInstance().settings);
        }
        // The failure text is passed along with the preview, which is either that text or a sample
        // rendering.
        PreviewRow(w, preview, kMatchPreviewFailure);
    }
}
