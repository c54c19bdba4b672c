/*
 * Finds, among the installed fonts, faces for the code points the embedded fonts lack. Note
 * decodes UTF-8 text and queues each code point the given font has no glyph for and that was never
 * looked up. TakeRebuild asks the lookup (FindInstalledFace, through fontconfig, by default) once
 * per queued code point. It groups the hits by face file and index and, after any hit, rebuilds
 * m_Shown, the glyph ranges Faces() hands to the next atlas build. Once in m_LookedUp, a code
 * point is never asked for again, whether or not a face had it.
 */
#include "gui/settings/MissingGlyphs.h"

#include <fontconfig/fontconfig.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string>
#include <utility>

namespace GUI
{
    namespace
    {
        // Outline formats Dear ImGui's rasteriser reads, in the containers it opens.
        bool readableFace(FcPattern* font)
        {
            FcChar8* format = nullptr;
            // A face with no format entry is refused rather than guessed at.
            if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch)
                return false;
            const std::string_view f(reinterpret_cast<const char*>(format));
            if (f != "TrueType" && f != "CFF")
                return false;
            FcChar8* file = nullptr;
            if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch)
                return false;
            // The extension is lowercased before the comparison, so ".../Font.OTF" passes as
            // ".otf".
            std::string extension = std::filesystem::path(reinterpret_cast<const char*>(file)).extension().string();
            std::transform(extension.begin(), extension.end(), extension.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            constexpr std::array<std::string_view, 4> kExtensions{".ttf", ".otf", ".ttc", ".otc"};
            return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
        }

        // Inclusive pairs, then 0, as Dear ImGui reads glyph ranges.
        std::vector<ImWchar> rangesOf(const std::set<char32_t>& codepoints)
        {
            std::vector<ImWchar> ranges;
            for (const char32_t c : codepoints)
            {
                // The std::set yields ascending code points without duplicates, and the merge
                // depends on that order. Example: {0x41, 0x42, 0x43, 0x45} becomes the pair
                // 0x41..0x41, which grows to 0x43; then 0x45 opens a new pair, giving 0x41, 0x43,
                // 0x45, 0x45, 0.
                if (!ranges.empty() && ranges.back() + 1u == c)
                    ranges.back() = static_cast<ImWchar>(c);
                else
                {
                    ranges.push_back(static_cast<ImWchar>(c));
                    ranges.push_back(static_cast<ImWchar>(c));
                }
            }
            ranges.push_back(0);
            return ranges;
        }
    }

    std::optional<InstalledFace> FindInstalledFace(char32_t c)
    {
        // The system's configuration, read once and given back at exit: what the library
        // allocates while it parses the configuration files only FcConfigDestroy frees.
        static const std::unique_ptr<FcConfig, decltype(&FcConfigDestroy)> owned(FcInitLoadConfigAndFonts(),
                                                                                 &FcConfigDestroy);
        FcConfig* const config = owned.get();
        // None (no fontconfig files) finds nothing.
        if (!config)
            return std::nullopt;

        FcPattern* pattern = FcPatternCreate();
        // Asking for sans-serif makes fontconfig rank sans faces first; the charset adds the
        // letter as a wanted property.
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
        FcCharSet* wanted = FcCharSetCreate();
        FcCharSetAddChar(wanted, static_cast<FcChar32>(c));
        FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
        FcCharSetDestroy(wanted);
        // Configuration rules and defaults are filled into the pattern before FcFontSort ranks
        // fonts against it.
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);

        std::optional<InstalledFace> found;
        FcResult result = FcResultNoMatch;
        // In fontconfig's order of preference: the first readable face that has the letter.
        FcFontSet* sorted = FcFontSort(config, pattern, FcFalse, nullptr, &result);
        for (int i = 0; sorted && i < sorted->nfont && !found; ++i)
        {
            FcPattern* font = sorted->fonts[i];
            FcCharSet* has = nullptr;
            // The ranked list also holds faces without the letter, so each face's charset is
            // checked before its format.
            if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, c) ||
                !readableFace(font))
                continue;
            FcChar8* file = nullptr;
            FcPatternGetString(font, FC_FILE, 0, &file);
            int index = 0;
            FcPatternGetInteger(font, FC_INDEX, 0, &index);
            // The upper bits name an instance of a variable face; the face is the lower ones.
            found = InstalledFace{reinterpret_cast<const char*>(file), index & 0xFFFF};
        }
        // FcFontSort may return null, which the loop condition also tolerates.
        if (sorted)
            FcFontSetDestroy(sorted);
        FcPatternDestroy(pattern);
        return found;
    }

    MissingGlyphs& MissingGlyphs::get()
    {
        static MissingGlyphs glyphs;
        return glyphs;
    }

    MissingGlyphs::MissingGlyphs(FaceLookup lookup) : m_Lookup(std::move(lookup))
    {
    }

    void MissingGlyphs::Note(const ImFont* font, std::string_view text)
    {
        if (!font)
            return;
        const char* at = text.data();
        const char* const end = at + text.size();
        while (at < end)
        {
            unsigned int c = 0;
            // A length of zero or less ends the scan, so the loop always moves forward.
            const int length = ImTextCharFromUtf8(&c, at, end);
            if (length <= 0)
                break;
            at += length;
            // What Dear ImGui draws: control characters draw nothing, and a letter beyond the 16-bit
            // range it keeps becomes the replacement character before it reaches the font.
            if (c < 0x20 || c > IM_UNICODE_CODEPOINT_MAX)
                continue;
            // m_Pending is a set, so "光光" queues one code point.
            if (!font->FindGlyphNoFallback(static_cast<ImWchar>(c)) && !m_LookedUp.contains(c))
                m_Pending.insert(c);
        }
    }

    bool MissingGlyphs::TakeRebuild()
    {
        bool found = false;
        for (const char32_t c : m_Pending)
        {
            // The code point is marked before the lookup, so one that no face has is not asked for
            // on a later call.
            m_LookedUp.insert(c);
            const std::optional<InstalledFace> face = m_Lookup(c);
            if (!face)
                continue;
            // Faces are matched on file and index together, so two faces of one .ttc collection
            // stay separate entries.
            auto same = [&](const Face& f) { return f.file == face->file && f.index == face->index; };
            auto it = std::find_if(m_Faces.begin(), m_Faces.end(), same);
            // A new face goes at the end, so m_Faces, and through it m_Shown, keeps the order in
            // which faces were first found.
            if (it == m_Faces.end())
                it = m_Faces.insert(m_Faces.end(), Face{face->file, face->index, {}});
            it->codepoints.insert(c);
            found = true;
        }
        m_Pending.clear();
        // m_Shown is rebuilt from each face's whole accumulated set, so earlier letters keep their
        // ranges; with no hit it stays as it was.
        if (found)
        {
            m_Shown.clear();
            for (const Face& face : m_Faces)
                m_Shown.push_back(FallbackFace{face.file, face.index, rangesOf(face.codepoints)});
        }
        return found;
    }
}
