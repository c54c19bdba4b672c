#pragma once
// The "Matching" page: delimiters and the file and channel match functions, each
// with a live preview rendered for the sample name "Diffuse.Render_01.1001.exr.R".

#include "core/preferences/MatchFunction.h"
#include "core/preferences/SettingsPreference.h"

#include <string>
#include <vector>

namespace GUI
{
    inline constexpr const char* kMatchPreviewFailure = "Unable to parse match function, check the log for details";

    // Parses `text` into `function` and renders it with one sample value per segment;
    // on a parse failure returns the failure text and leaves `function` as it was.
    std::string GenerateMatchPreview(MatchFunction& function, const std::string& text);

    class MatchingTab
    {
    public:
        // `locked`: a task is running, the page is drawn disabled and applies nothing.
        void Draw(bool locked = false);
        void Apply(SettingsPreference& settings) const;
        void Load(const SettingsPreference& settings);

        // The delimiter text was edited: take the bracketed items as the delimiters.
        void ParseDelimiters();
        // The file (isChannel false) or channel function text was edited; a text the parser
        // refuses is added to m_Refused.
        void ParseMatchFunction(bool isChannel);
        // Save: each text not yet taken is taken as its Enter takes it.
        void TakeTypedTexts();

        std::string m_DelimitersText;
        std::vector<std::string> m_Delimiters;
        std::string m_MatchFunctionText;
        std::string m_MatchFunctionPreview;
        MatchFunction m_MatchFunction;
        std::string m_ChannelMatchFunctionText;
        std::string m_ChannelMatchFunctionPreview;
        MatchFunction m_ChannelMatchFunction;
        // The typed entries refused since the window last forgot them.
        std::vector<std::string> m_Refused;

    private:
        void DrawMatchFunction(bool isChannel, std::string& text, const std::string& preview, float columnWidth,
                               bool locked);
    };
}
