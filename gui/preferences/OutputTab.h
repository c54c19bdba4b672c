#pragma once
// The "Output" page: file extensions, OpenColorIO configuration and rendering
// space, bit depth, layer-name generator, alpha handling and the four flags.

#include "core/preferences/LayerNameFormat.h"
#include "core/preferences/SettingsPreference.h"

#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

namespace GUI
{
    inline constexpr const char* kLayerNamePreviewFailure =
        "Unable to parse layer name generator, check the log for details";

    // Parses `text` into `format` and renders it for the sample name
    // "Diffuse.Render_01.1001.exr.R"; on a parse failure returns the failure text
    // and leaves `format` as it was.
    std::string GenerateLayerNamePreview(const std::string& text, LayerNameFormat& format);

    // The file extensions of the image library's "extension_list" attribute
    // ("format:ext,ext;format:ext"), without the format names.
    std::vector<std::string> ReadableExtensions(std::string_view extensionList);

    // A labelled combo over `items`; returns the (possibly new) index. Raises
    // std::out_of_range when `index` is not an entry of `items`.
    size_t LabelledCombo(const char* label, const char* id, const std::vector<std::string>& items, size_t index,
                         float columnWidth);

    class OutputTab
    {
    public:
        OutputTab();

        // `locked`: a task is running, the page is drawn disabled and applies nothing.
        void Draw(bool locked = false);
        void Apply(SettingsPreference& settings) const;
        // `install` false leaves the colour manager alone (a task is reading it). A configuration
        // that cannot be loaded raises after the rest of the page is filled.
        void Load(const SettingsPreference& settings, bool install = true);

        // The extension text was edited: its entries, apart at commas, dots and blanks, each one a
        // format the image library reads (in any case, kept as typed). A text with an entry refused,
        // or with none, gives way to the list in force: the field shows what loads look for. True
        // when the list changed.
        bool ParseExtensions();
        // Save: each text not yet taken (its field still being edited, or left for another page)
        // is taken as its Enter takes it; a refusal is added to m_Refused.
        void TakeTypedTexts(SettingsPreference& settings);
        // Checks and loads m_OCIOConfig and lists its scene-referred spaces; `install`
        // false only lists them. Raises when the path is missing or not an ".ocio" file.
        void LoadOCIOConfig(bool install = true);
        // The layer-name text was edited. An empty text, or one the parser refuses, gives way to
        // the pattern in force: the field shows what Save writes.
        void ParseLayerName();
        // After m_OCIOConfig was offered to `settings`: a path they did not take gives way to the
        // one in force, with its spaces and the colour manager back on it, so the field shows
        // what Save writes. True when the path was refused.
        bool KeepOCIOConfigInForce(SettingsPreference& settings);
        // A bit-depth button was clicked: 1 = 8-bit, 2 = 16-bit, 3 = 32-bit.
        void SetBitDepthIndex(int index);

        // The page's composite rows; `gap` is the page's vertical gap. Nothing is applied when `locked`.
        float DrawOCIOConfig(float columnWidth, ImVec2 pageSize, float gap, bool locked = false);
        void DrawColorSpaces(float columnWidth, float gap, bool locked = false);
        void DrawBitDepth(float columnWidth, float rowHeight, bool locked = false);
        void DrawLayerNameGenerator(float columnWidth, bool locked = false);
        void DrawAlphaHandling(float columnWidth, float gap);

        std::string m_ExtensionsText;
        std::vector<std::string> m_Extensions;
        std::string m_OCIOConfig;
        std::vector<std::string> m_OCIORenderingTransforms{"##m_OCIORenderingTransforms"};
        size_t m_RenderingTransformIndex = 0;
        std::string m_DisplaySpace;
        size_t m_AlphaHandlingIndex = 0;
        std::string m_LayerNameText;
        std::string m_LayerNamePreview;
        LayerNameFormat m_LayerName;
        int m_BitDepthIndex = 1;
        bool m_OptimizeDifference = true;
        bool m_CombineBatchFiles = true;
        bool m_ClearEmptyCryptos = true;
        bool m_SafeCryptoDecoding = false;
        // The typed entries refused since the window last forgot them ("File Extension 'exrr'").
        std::vector<std::string> m_Refused;
    };
}
