// Drawing of the Output page; its logic is in OutputTab.cpp.

#include "gui/preferences/OutputTab.h"

#include "core/foundation/Logger.h"
#include "core/preferences/Preferences.h"
#include "gui/platform/FileDialog.h"
#include "gui/platform/ImGuiCompat.h"
#include "gui/preferences/PageWidgets.h"
#include "gui/settings/GUISettings.h"
#include "gui/settings/StyleGuards.h"
#include "gui/settings/Theme.h"
#include "gui/widgets/CustomWidgets.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <array>

namespace GUI
{
    namespace
    {
        // Read on every call, so a scaling change takes effect on the next frame.
        float scaling()
        {
            return GUISettings::get().Scaling;
        }

        // A zero-width Dummy is an item, so the cursor moves down by `gap` plus ImGui's vertical
        // item spacing.
        void gapOf(float gap)
        {
            ImGui::Dummy(ImVec2(0, gap));
        }

        // The live settings that each committed edit on the page is applied to.
        SettingsPreference& settings()
        {
            return Preferences::getInstance().settings;
        }

        // The five colours of the combo rows.
        struct ComboColours
        {
            // Each member pushes its colours when the struct is built and restores them when the
            // scope holding it ends, so an instance must outlive the combo it colours.
            FrameColours frames;
            ScopedStyleColor popup{ImGuiCol_PopupBg, Theme::grey30};
            ScopedStyleColor text{ImGuiCol_Text, Theme::grey201};
        };

        // The tooltip belongs to the label, because IsItemHovered asks about the last item, which
        // is the one RowLabel drew. ImGui still flips `flag` while locked; only the Apply is
        // skipped.
        void checkboxRow(const char* label, const char* id, bool& flag, const char* tooltip, float w,
                         const OutputTab& page, bool locked)
        {
            RowLabel(label, w);
            if (tooltip && ImGui::IsItemHovered())
                ImGui::SetTooltip("%s", tooltip);
            // Places the checkbox at x = w, the start of the value column.
            ImGui::SameLine(w);
            if (ImGui::Checkbox(id, &flag) && !locked)
                page.Apply(settings());
        }
    }

    // Draws the label before the lookup of the current entry, so an out-of-range index throws
    // after the label is drawn. Every entry whose text equals the current one is marked. When
    // nothing is clicked, the old index comes back, e.g. index 2 stays 2.
    size_t LabelledCombo(const char* label, const char* id, const std::vector<std::string>& items, size_t index,
                         float w)
    {
        ComboColours colours;
        RowLabel(label, w);
        ImGui::SameLine(w);
        // Setting a width here keeps PageCombo from applying its own minimum width, so the combo
        // reaches the right edge.
        ImGui::SetNextItemWidth(-1);
        const std::string& current = items.at(index);
        const auto clicked = PageCombo(
            id, current, items.size(), [&](size_t i) { return items[i]; }, [&](size_t i) { return items[i] == current; });
        return clicked.value_or(index);
    }

    // The row order matters: DrawOCIOConfig returns the height of the config field, and
    // DrawBitDepth uses it so its cells match that field.
    void OutputTab::Draw(bool locked)
    {
        FrameColours frames;
        ButtonColours buttons(Theme::greenGrey, Theme::accentDark);
        HeaderColours headers;
        ScopedStyleColor checkMark(ImGuiCol_CheckMark, Theme::white);
        ScopedStyleColor scrollbar(ImGuiCol_ScrollbarBg, Theme::grey30);

        // Six pixels at scaling 1; at scaling 1.5 the gap is 9.
        const float gap = 6.0f * scaling();
        const ImVec2 pageSize = ImGui::GetContentRegionAvail();
        // Width of the label column, worked out from these labels and a third of the page width.
        const float w = LabelColumnWidth({"File Extension: ", "OCIO Config: ", "\tRendering Space: ", "\tDisplay Space: ",
                                          "Read/Write Bitdepth: ", "Layer Name Generator:", "Preview:", "Alpha Handling",
                                          "Optimize Difference: ", "Combine Batch Files: ", "Remove empty Cryptomattes: ",
                                          "Safe Cryptomatte Loading: "},
                                         0.33f * pageSize.x);

        gapOf(gap);
        RowLabel("File Extension: ", w);
        ImGui::SameLine(w);
        ImGui::SetNextItemWidth(-1);
        ImGui::InputTextWithHint("##extension", ".exr, .tiff", &m_ExtensionsText);
        // Acts only once the field loses focus after an edit. Apply runs only when ParseExtensions
        // reports a changed list; a refused text goes back to the list in force without an Apply.
        if (ImGui::IsItemDeactivatedAfterEdit() && !locked && ParseExtensions())
            Apply(settings());
        gapOf(gap);

        const float h = DrawOCIOConfig(w, pageSize, gap, locked);
        DrawColorSpaces(w, gap, locked);
        DrawBitDepth(w, h, locked);
        gapOf(gap);
        DrawLayerNameGenerator(w, locked);
        DrawAlphaHandling(w, gap);

        checkboxRow("Optimize Difference: ", "##optimizediff", m_OptimizeDifference, nullptr, w, *this, locked);
        checkboxRow("Combine Batch Files: ", "##combine_files", m_CombineBatchFiles,
                    "Combine all the files from the batch processes into a single one holding\n the result of all the "
                    "subfolders. All the root groups in the individual stacks\n will be renamed to match the name of "
                    "the folder they originated from.",
                    w, *this, locked);
        checkboxRow("Remove empty Cryptomattes: ", "##clearemptycryptos", m_ClearEmptyCryptos, nullptr, w, *this,
                    locked);
        checkboxRow("Safe Cryptomatte Loading: ", "##safecryptoloading", m_SafeCryptoDecoding,
                    "Enable a safer but slightly slower Cryptomatte loading algorithm.\nEnable this only if you "
                    "haveexperienced crashes using the Pellora while loading cryptomattes.",
                    w, *this, locked);
    }

    // The field stops 30 px short of the right edge, which leaves room for the 25-px (scaled)
    // browse button drawn after it.
    float OutputTab::DrawOCIOConfig(float w, ImVec2 pageSize, float /*gap*/, bool locked)
    {
        RowLabel("OCIO Config: ", w);
        ImGui::SameLine(w);
        ImGui::SetNextItemWidth(-30.0f);
        ImGui::InputText("##ocioconfig", &m_OCIOConfig);
        // If LoadOCIOConfig throws, Apply is skipped. KeepOCIOConfigInForce runs either way, so a
        // path the settings did not take is put back to the one in force.
        if (ImGui::IsItemDeactivatedAfterEdit() && !locked)
        {
            try
            {
                LoadOCIOConfig();
                Apply(settings());
            }
            catch (const std::exception&)
            {
                // Already in the log; the page keeps its previous spaces.
            }
            KeepOCIOConfigInForce(settings());
        }
        const float s = scaling();
        ImGui::SameLine(pageSize.x - 25.0f * s);
        // Taken after SameLine, so the last item is still the text field; its height becomes the
        // button height and the return value.
        const float h = ImGui::GetItemRectSize().y;
        if (ImGui::Button("...", ImVec2(25.0f * s, h)) && !locked)
        {
            // The dialog offers only ".ocio" files.
            const std::array<FileDialog::FilterItem, 1> filters{{{"OCIO config", "ocio"}}};
            std::string chosen;
            // A cancelled dialog leaves both the path and the colour spaces as they were.
            if (FileDialog::OpenDialogU8(chosen, filters) == FileDialog::Result::Okay)
            {
                m_OCIOConfig = chosen;
                try
                {
                    LoadOCIOConfig();
                    Apply(settings());
                }
                catch (const LoggedError&)
                {
                    // Already in the log.
                }
                catch (const std::exception& e)
                {
                    // Any exception that is not a LoggedError gets a warning line here; both catch
                    // paths then fall through to KeepOCIOConfigInForce.
                    Logger::getInstance().log(LogLevel::Warning, "OCIO", "Unhandled exception: {}", e.what());
                }
                KeepOCIOConfigInForce(settings());
            }
        }
        return h;
    }

    void OutputTab::DrawColorSpaces(float w, float gap, bool locked)
    {
        ComboColours colours;
        const size_t index =
            LabelledCombo("\tRendering Space: ", "##inspace", m_OCIORenderingTransforms, m_RenderingTransformIndex, w);
        // Settings are written only when the selection changes. While locked, the index is left
        // alone, so the combo keeps showing the old space on the next frame.
        if (index != m_RenderingTransformIndex && !locked)
        {
            m_RenderingTransformIndex = index;
            Apply(settings());
        }
        RowLabel("\tDisplay Space: ", w);
        // The display space is plain text, not a combo, set off from the column by the inner item
        // spacing.
        ImGui::SameLine(w + ImGui::GetStyle().ItemInnerSpacing.x);
        ImGui::Text("%s", m_DisplaySpace.c_str());
        gapOf(gap);
    }

    // The three cells a third wide each, with item spacing at zero so they touch: if a = 300, each
    // cell is 100 wide. They sit over one rectangle of width a and height h. The loop runs i from
    // 1 to 3, matching SetBitDepthIndex's 1 = 8-bit through 3 = 32-bit.
    void OutputTab::DrawBitDepth(float w, float h, bool locked)
    {
        RowLabel("Read/Write Bitdepth: ", w);
        ScopedStyleVar spacing(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
        ScopedStyleVar align(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
        ImGui::SameLine(w);
        const float a = ImGui::GetContentRegionAvail().x;
        const ImVec2 start = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddRectFilled(start, ImVec2(start.x + a, start.y + h),
                                                  ImGui::GetColorU32(Theme::greenGrey));
        const char* labels[] = {"8-bit", "16-bit", "32-bit"};
        for (int i = 1; i <= 3; ++i)
        {
            if (i > 1)
                ImGui::SameLine();
            LabelRoom::Report(labels[i - 1], ImGui::CalcTextSize(labels[i - 1]).x, a / 3.0f);
            if (ImGui::Selectable(labels[i - 1], m_BitDepthIndex == i, 0, ImVec2(a / 3.0f, h)) && !locked)
            {
                SetBitDepthIndex(i);
                Apply(settings());
            }
        }
    }

    void OutputTab::DrawLayerNameGenerator(float w, bool locked)
    {
        RowLabel("Layer Name Generator:", w);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Generator for how the Photoshop layers are to be named. This is similar to the Match "
                              "function\nbut doesnt take optional items. Any <> enclosed items will get replaced with "
                              "the\nsegment associated with it. If none is found in the file or channelnames it will "
                              "be left empty");
        ImGui::SameLine(w);
        ImGui::SetNextItemWidth(-1);
        ImGui::InputTextWithHint("##layergenerator", "<file>.<aov>.<extension>", &m_LayerNameText);
        static const std::array<TokenEntry, 5> tokens = {{
            {"Insert filename <file>", "<file>"},
            {"Insert AOV name <aov>", "<aov>"},
            {"Insert channel name <channel>", "<channel>"},
            {"Insert frame number <frame>", "<frame>"},
            {"Insert extension <extension>", "<extension>"},
        }};
        // Read before TokenMenu, because the menu's items would otherwise become the last item
        // that this query asks about.
        const bool edited = ImGui::IsItemDeactivatedAfterEdit();
        const bool inserted = TokenMenu(m_LayerNameText, tokens);
        if ((edited || inserted) && !locked)
        {
            ParseLayerName();
            Apply(settings());
        }
        // The preview turns red only when it is exactly the failure text GenerateLayerNamePreview
        // returns.
        PreviewRow(w, m_LayerNamePreview, kLayerNamePreviewFailure);
    }

    // Takes no `locked` flag, and `.at` throws if the stored index is past the end of
    // kAlphaHandlingNames.
    void OutputTab::DrawAlphaHandling(float w, float gap)
    {
        ComboColours colours;
        ScopedStyleColor text(ImGuiCol_Text, Theme::white);
        gapOf(gap);
        RowLabel("Alpha Handling", w);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip(
                "Dictates how the alpha channel is handled on each aov that has an alpha channel.\n\n'ignore': Ignores "
                "the alpha channel and won't write it out\n'alpha': Writes the alpha channel to the layer "
                "directly\n'mask': Writes the alpha as a mask on the layer instead of in the alpha "
                "channel\n'mask-disabled': Writes the alpha as a mask on the layer instead of in the alpha channel and "
                "disables it\n");
        ImGui::SameLine(w);
        ImGui::SetNextItemWidth(-1);
        // Reaches the settings only through the window's Save.
        m_AlphaHandlingIndex =
            PageCombo(
                "##Alpha_Handling", kAlphaHandlingNames.at(m_AlphaHandlingIndex), kAlphaHandlingNames.size(),
                [](size_t i) { return kAlphaHandlingNames[i]; }, [&](size_t i) { return i == m_AlphaHandlingIndex; })
                .value_or(m_AlphaHandlingIndex);
    }
}
