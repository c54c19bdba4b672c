#include "gui/settings/Fonts.h"

#include "core/foundation/Logger.h"
#include "gui/settings/EmbeddedFonts.h"
#include "gui/settings/GUISettings.h"

#include <algorithm>
#include <cmath>

namespace GUI
{
    namespace
    {
        // Icon glyphs of both icon fonts.
        const ImWchar kIconRanges[] = {0xE005, 0xF8FF, 0};

        ImFont* addFont(ImFontAtlas& atlas, const EmbeddedFonts::Font& font, float size, const ImFontConfig& config)
        {
            // The atlas decompresses into a buffer of its own.
            return atlas.AddFontFromMemoryCompressedTTF(font.data, static_cast<int>(font.size), size, &config,
                                                        config.GlyphRanges);
        }

        bool usable(const ImFont* font)
        {
            return font != nullptr && font->IsLoaded();
        }
    }

    float FontSizeForScaling(float scaling)
    {
        // Truncated in floating point: no integer conversion of a huge scaling.
        return std::max(1.0f, std::trunc(14.0f * scaling));
    }

    void LoadFonts(Theme& theme)
    {
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        atlas.Clear();
        atlas.AddFontDefault();

        const float size = FontSizeForScaling(GUISettings::get().Scaling);

        theme.regularFont = addFont(atlas, EmbeddedFonts::InterRegular, size, ImFontConfig());

        ImFontConfig icons;
        icons.MergeMode = true;
        icons.GlyphMinAdvanceX = 13.0f;
        icons.GlyphRanges = kIconRanges;
        theme.iconFont = addFont(atlas, EmbeddedFonts::FaSolid, size, icons);
        theme.iconRegularFont = addFont(atlas, EmbeddedFonts::FaRegular, size, icons);

        theme.semiBoldFont = addFont(atlas, EmbeddedFonts::InterSemiBold, size, ImFontConfig());
        theme.monoFont = addFont(atlas, EmbeddedFonts::JetBrainsMonoMedium, size, ImFontConfig());

        atlas.Build();

        const std::pair<const ImFont*, const char*> checks[] = {
            {theme.regularFont, "Inter-Regular"},   {theme.semiBoldFont, "Inter-SemiBold"},
            {theme.monoFont, "JetBrainsMono-Medium"}, {theme.iconFont, "fa-solid"},
            {theme.iconRegularFont, "fa-regular"},
        };
        for (const auto& [font, name] : checks)
        {
            if (!usable(font))
            {
                Logger::getInstance().log(LogLevel::Error, "Gui", "Unable to load font '{}' from memory", name);
                return;
            }
        }
    }
}
