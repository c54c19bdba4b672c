#include "gui/settings/Fonts.h"

#include "core/foundation/Logger.h"
#include "gui/settings/EmbeddedFonts.h"
#include "gui/settings/GUISettings.h"
#include "gui/settings/MissingGlyphs.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <list>
#include <vector>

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

        // The letters of the text fonts: Latin with its extensions and combining accents, Greek,
        // Cyrillic, with punctuation and currency signs. The atlas takes only the glyphs a font
        // has of these; polytonic Greek, phonetic and other symbol blocks stay out to keep the
        // atlas within a device's textures at the largest scaling.
        const ImWchar kTextRanges[] = {
            0x0020, 0x052F, // Basic Latin to Cyrillic Supplement
            0x1C80, 0x1C8F, // Cyrillic Extended-C
            0x1E00, 0x1EFF, // Latin Extended Additional (Vietnamese among others)
            0x2000, 0x206F, // General Punctuation
            0x20A0, 0x20CF, // Currency Symbols
            0x2C60, 0x2C7F, // Latin Extended-C
            0x2DE0, 0x2DFF, // Cyrillic Extended-A
            0xA640, 0xA69F, // Cyrillic Extended-B
            0xA720, 0xA7FF, // Latin Extended-D
            0,
        };

        // The installed faces' files, kept while the atlas refers to them (it copies none); read
        // once for both text fonts. A list: a file's bytes never move.
        struct FaceFile
        {
            std::filesystem::path path;
            std::vector<unsigned char> bytes;
        };
        std::list<FaceFile>& fallbackData()
        {
            static std::list<FaceFile> files;
            return files;
        }

        const std::vector<unsigned char>& fallbackFile(const std::filesystem::path& path)
        {
            std::list<FaceFile>& files = fallbackData();
            for (const FaceFile& file : files)
                if (file.path == path)
                    return file.bytes;
            std::ifstream in(path, std::ios::binary);
            std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!in.good() && !in.eof())
                bytes.clear();
            files.push_back(FaceFile{path, std::move(bytes)});
            return files.back().bytes;
        }

        // Merges the glyphs of names the text font lacks from the installed faces that have them;
        // a face that cannot be read is left out (its letters stay the fallback glyph).
        void mergeFallbackFaces(ImFontAtlas& atlas, float size, int oversample, const MissingGlyphs& missing)
        {
            for (const FallbackFace& face : missing.Faces())
            {
                const std::vector<unsigned char>& data = fallbackFile(face.file);
                if (data.empty())
                    continue;
                ImFontConfig config;
                config.MergeMode = true;
                config.FontNo = face.index;
                config.FontDataOwnedByAtlas = false;
                config.OversampleH = oversample;
                atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data.data()), static_cast<int>(data.size()), size,
                                           &config, face.ranges.data());
            }
        }
    }

    float FontSizeForScaling(float scaling)
    {
        // Truncated in floating point: no integer conversion of a huge scaling.
        return std::max(1.0f, std::trunc(14.0f * scaling));
    }

    void LoadFonts(Theme& theme, const MissingGlyphs& missing)
    {
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        atlas.Clear();
        fallbackData().clear();
        atlas.AddFontDefault();

        const float size = FontSizeForScaling(GUISettings::get().Scaling);
        ImFontConfig text;
        text.GlyphRanges = kTextRanges;
        // Glyphs this large need no sub-pixel copies: the atlas of the largest scaling stays
        // well within the 4096 pixels a side every device takes.
        const int oversample = size >= 28.0f ? 1 : text.OversampleH;
        text.OversampleH = oversample;
        atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;

        theme.regularFont = addFont(atlas, EmbeddedFonts::InterRegular, size, text);
        mergeFallbackFaces(atlas, size, oversample, missing);

        ImFontConfig icons;
        icons.MergeMode = true;
        icons.GlyphMinAdvanceX = 13.0f;
        icons.GlyphRanges = kIconRanges;
        icons.OversampleH = oversample;
        theme.iconFont = addFont(atlas, EmbeddedFonts::FaSolid, size, icons);
        theme.iconRegularFont = addFont(atlas, EmbeddedFonts::FaRegular, size, icons);

        theme.semiBoldFont = addFont(atlas, EmbeddedFonts::InterSemiBold, size, text);
        mergeFallbackFaces(atlas, size, oversample, missing);
        theme.monoFont = addFont(atlas, EmbeddedFonts::JetBrainsMonoMedium, size, text);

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
