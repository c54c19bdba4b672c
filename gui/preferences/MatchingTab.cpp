/*
 * Holds the Matching page's delimiters and its file and channel match functions, each kept both as
 * typed text and as its parsed form. Load renders stored settings into text and parses it back to
 * fill the previews. The Parse functions turn edited text into parsed values, and a refused text
 * is logged in m_Refused. Apply writes the parsed values, never the raw text, into the settings.
 * TakeTypedTexts re-parses only the texts that differ from what is in force.
 */
#include "gui/preferences/MatchingTab.h"

#include "core/preferences/LayerNameFormat.h"
#include "core/preferences/Preferences.h"

#include <fmt/format.h>

namespace GUI
{
    namespace
    {
        // One sample value per segment kind. An unlisted kind contributes nothing.
        const char* sampleValue(Enum::MatchSegment segment)
        {
            switch (segment)
            {
            case Enum::MatchSegment::AOV: return "Diffuse";
            case Enum::MatchSegment::Delim: return ".";
            case Enum::MatchSegment::Extension: return "exr";
            case Enum::MatchSegment::File: return "Render_01";
            case Enum::MatchSegment::Frame: return "1001";
            case Enum::MatchSegment::Channel: return "R";
            }
            return "";
        }
    }

    // Parses into a local first, so a throw leaves `function` as it was. With tokens File, Delim,
    // AOV, Delim, Extension the preview is "Render_01.Diffuse.exr".
    std::string GenerateMatchPreview(MatchFunction& function, const std::string& text)
    {
        MatchFunction parsed;
        try
        {
            parsed = SettingsPreference::parseMatchFunction(text);
        }
        catch (const std::exception&)
        {
            // The parser has logged its Error.
            return kMatchPreviewFailure;
        }
        function = std::move(parsed);
        std::string preview;
        for (const auto& token : function)
            preview += sampleValue(token.segment);
        return preview;
    }

    void MatchingTab::Apply(SettingsPreference& settings) const
    {
        settings.setDelimiters(m_Delimiters);
        settings.setMatchFunctions(m_MatchFunction, m_ChannelMatchFunction);
    }

    // The delimiters {".", "_"} become the text "<.>, <_>". Both functions are rendered to text
    // and parsed back, so their previews match what is stored.
    void MatchingTab::Load(const SettingsPreference& settings)
    {
        m_Delimiters = settings.Delimiters;
        m_DelimitersText.clear();
        for (size_t i = 0; i < m_Delimiters.size(); ++i)
            m_DelimitersText += fmt::format("{}<{}>", i == 0 ? "" : ", ", m_Delimiters[i]);

        m_MatchFunctionText = matchFunctionToString(settings.MatchFunction);
        m_MatchFunctionPreview = GenerateMatchPreview(m_MatchFunction, m_MatchFunctionText);
        m_ChannelMatchFunctionText = matchFunctionToString(settings.MatchFunctionChannel);
        m_ChannelMatchFunctionPreview = GenerateMatchPreview(m_ChannelMatchFunction, m_ChannelMatchFunctionText);
    }

    void MatchingTab::ParseDelimiters()
    {
        m_Delimiters = tokenizeBrackets(m_DelimitersText, false);
    }

    void MatchingTab::ParseMatchFunction(bool isChannel)
    {
        std::string& text = isChannel ? m_ChannelMatchFunctionText : m_MatchFunctionText;
        std::string& preview = isChannel ? m_ChannelMatchFunctionPreview : m_MatchFunctionPreview;
        preview = GenerateMatchPreview(isChannel ? m_ChannelMatchFunction : m_MatchFunction, text);
        // A refusal is detected by comparing against the failure text itself.
        if (preview == kMatchPreviewFailure)
            m_Refused.push_back(fmt::format("{} '{}'", isChannel ? "Channel Match Function" : "Match Function", text));
    }

    void MatchingTab::TakeTypedTexts()
    {
        // The delimiters are re-parsed every time. A function is re-parsed only when its text
        // differs from the rendering of the function in force.
        ParseDelimiters();
        if (m_MatchFunctionText != matchFunctionToString(m_MatchFunction))
            ParseMatchFunction(false);
        if (m_ChannelMatchFunctionText != matchFunctionToString(m_ChannelMatchFunction))
            ParseMatchFunction(true);
    }
}
