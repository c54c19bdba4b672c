#pragma once
// Letters of names that the embedded text fonts lack (a Chinese or Japanese layer name): noted
// while the names are drawn, looked up among the fonts the system has installed, and added to
// the next build of the font atlas. Only the glyphs drawn are added, so the atlas grows by what
// the names use, not by a whole CJK font. GUI thread only.

#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

namespace GUI
{
    // An installed font face and the code points taken from it, as Dear ImGui's glyph ranges.
    struct FallbackFace
    {
        std::filesystem::path file;
        int index = 0;
        std::vector<ImWchar> ranges;
    };

    // The installed face (fontconfig's choice among sans-serif faces Dear ImGui can read) that
    // has code point `c`, or none.
    struct InstalledFace
    {
        std::filesystem::path file;
        int index = 0;
    };
    using FaceLookup = std::function<std::optional<InstalledFace>(char32_t c)>;
    std::optional<InstalledFace> FindInstalledFace(char32_t c);

    class MissingGlyphs
    {
    public:
        // The program's: looks in the system's fonts.
        static MissingGlyphs& get();

        explicit MissingGlyphs(FaceLookup lookup = FindInstalledFace);

        // Notes the code points of UTF-8 `text` that `font` draws as its fallback glyph.
        void Note(const ImFont* font, std::string_view text);
        // Letters were noted that are not looked up yet.
        bool HasPending() const { return !m_Pending.empty(); }
        // Looks up the code points noted since the last call; true when an installed face has
        // one of them, so the atlas is to be built again. One no face has is not looked up again.
        bool TakeRebuild();
        // The faces and code points to merge into the text fonts at the next atlas build.
        std::span<const FallbackFace> Faces() const { return m_Shown; }

    private:
        struct Face
        {
            std::filesystem::path file;
            int index = 0;
            std::set<char32_t> codepoints;
        };

        FaceLookup m_Lookup;
        std::set<char32_t> m_Pending;
        std::set<char32_t> m_LookedUp;
        std::vector<Face> m_Faces;
        std::vector<FallbackFace> m_Shown;
    };
}
