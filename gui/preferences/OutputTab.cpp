#include "gui/preferences/OutputTab.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Platform.h"
#include "core/color/ColorManager.h"
#include "core/preferences/Preferences.h"

#include <OpenColorIO/OpenColorIO.h>
#include <OpenImageIO/imageio.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>

namespace GUI
{
    namespace
    {
        Logger& logger()
        {
            return Logger::getInstance();
        }

        const std::string& displaySpaceFor(int bitDepthIndex)
        {
            const ColorManager& manager = ColorManager::get_instance();
            return bitDepthIndex == 3 ? manager.linear_space : manager.srgb_space;
        }

        MatchResult sampleFileMatch()
        {
            MatchResult sample;
            sample.segments = {{Enum::MatchSegment::AOV, "Diffuse"},
                               {Enum::MatchSegment::Extension, "exr"},
                               {Enum::MatchSegment::File, "Render_01"},
                               {Enum::MatchSegment::Frame, "1001"},
                               {Enum::MatchSegment::Channel, "R"}};
            sample.source = "Diffuse.Render_01.1001.exr.R";
            return sample;
        }
    }

    std::string GenerateLayerNamePreview(const std::string& text, LayerNameFormat& format)
    {
        LayerNameFormat parsed;
        try
        {
            parsed = LayerNameFormat::parse(text);
        }
        catch (const std::exception&)
        {
            // The parser has logged its Error.
            return kLayerNamePreviewFailure;
        }
        format = std::move(parsed);
        return format.generate(sampleFileMatch(), {});
    }

    std::vector<std::string> ReadableExtensions(std::string_view extensionList)
    {
        // "format:ext,ext;format:ext": the names before a colon are formats, not extensions.
        std::vector<std::string> extensions;
        for (const std::string& format : splitByDelimiters(extensionList, {";"}, false))
        {
            const size_t colon = format.find(':');
            if (colon == std::string::npos)
                continue;
            for (std::string& extension : splitByDelimiters(std::string_view(format).substr(colon + 1), {","}, false))
                if (!extension.empty())
                    extensions.push_back(std::move(extension));
        }
        return extensions;
    }

    OutputTab::OutputTab() = default;

    bool OutputTab::ParseExtensions()
    {
        // A blank separates entries as a comma does.
        std::string text = m_ExtensionsText;
        std::replace_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }, ',');
        const auto pieces = splitByDelimiters(text, {",", "."}, false);
        const std::vector<std::string> readable = ReadableExtensions(OIIO::get_string_attribute("extension_list"));

        const std::string inForce = fmt::format("{}", fmt::join(m_Extensions, ", "));
        std::vector<std::string> extensions;
        bool refused = false;
        for (const auto& piece : pieces)
        {
            if (piece.empty())
                continue;
            // The image library lists its extensions in lower case; "EXR" names the same format.
            std::string lower = piece;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (std::find(readable.begin(), readable.end(), lower) != readable.end())
            {
                extensions.push_back("." + piece);
                logger().log(LogLevel::Debug, "Preferences", "Identified file extension '{}'", piece);
            }
            else
            {
                refused = true;
                m_Refused.push_back(fmt::format("File Extension '{}'", piece));
                logger().log(LogLevel::Warning, "Preferences",
                             "File format '{}' is not valid for read operations; the file extensions stay '{}'", piece,
                             inForce);
            }
        }
        if (!refused && extensions.empty())
            m_Refused.emplace_back("File Extension (no entry)");
        if (!refused && extensions.empty())
            logger().log(LogLevel::Warning, "Preferences",
                         "The file extensions cannot be empty: no render file would be found. Keeping '{}'", inForce);
        // A refused text gives way to the list in force: the field shows what loads look for.
        if (!refused && !extensions.empty())
            m_Extensions = std::move(extensions);
        m_ExtensionsText = fmt::format("{}", fmt::join(m_Extensions, ", "));
        return !refused && m_ExtensionsText != inForce;
    }

    void OutputTab::LoadOCIOConfig(bool install)
    {
        // The field keeps the path as typed; the file is looked up as the settings look it up.
        const std::filesystem::path path = SettingsPreference::resolveOCIOConfig(m_OCIOConfig);
        // Nothing but a regular file reaches OpenColorIO, which would wait on a FIFO.
        if (const auto reason = Platform::notRegularFileReason(path))
            logger().log(LogLevel::Error, "Preferences", "Provided ocio config file '{}' cannot be read: {}",
                         m_OCIOConfig, *reason);
        if (path.extension() != ".ocio")
            logger().log(LogLevel::Error, "Preferences", "Provided file '{}' is not a ocio config file", m_OCIOConfig);

        OCIO_NAMESPACE::ConstConfigRcPtr config;
        try
        {
            config = OCIO_NAMESPACE::Config::CreateFromFile(path.c_str());
        }
        catch (const std::exception& e)
        {
            // OpenColorIO's reason (the file's syntax, its line and column) has no line of its own.
            logger().log(LogLevel::Error, "Preferences", "Unable to read ocio config file '{}': {}", m_OCIOConfig,
                         e.what());
        }
        try
        {
            config->validate();
            if (install)
                ColorManager::get_instance().set_config(path);
        }
        catch (const LoggedError&)
        {
            // The colour manager's failures: the spaces are still listed.
        }
        catch (const std::exception& e)
        {
            // OpenColorIO's: the spaces are still listed. Without install the caller's Apply hands
            // the file to the colour manager, which names the reason.
            if (install)
                logger().log(LogLevel::Warning, "Preferences", "Unable to validate ocio config file '{}': {}",
                             m_OCIOConfig, e.what());
        }

        m_OCIORenderingTransforms.clear();
        const auto reference = OCIO_NAMESPACE::SEARCH_REFERENCE_SPACE_SCENE;
        const auto visibility = OCIO_NAMESPACE::COLORSPACE_ALL;
        const ColorManager& manager = ColorManager::get_instance();
        for (int i = 0; i < config->getNumColorSpaces(reference, visibility); ++i)
        {
            const std::string name = config->getColorSpaceNameByIndex(reference, visibility, i);
            if (name != manager.linear_space && name != manager.srgb_space)
                m_OCIORenderingTransforms.push_back(name);
        }
        m_RenderingTransformIndex = 0;
        if (m_OCIORenderingTransforms.empty())
            m_OCIORenderingTransforms.emplace_back("##m_OCIORenderingTransforms");
    }

    void OutputTab::TakeTypedTexts(SettingsPreference& settings)
    {
        if (m_ExtensionsText != fmt::format("{}", fmt::join(m_Extensions, ", ")) && ParseExtensions())
            Apply(settings);
        if (m_LayerNameText != m_LayerName.text)
        {
            ParseLayerName();
            Apply(settings);
        }
        if (m_OCIOConfig != settings.OCIOConfig)
        {
            try
            {
                LoadOCIOConfig();
                Apply(settings);
            }
            catch (const std::exception&)
            {
                // Already in the log; KeepOCIOConfigInForce records the refusal.
            }
            KeepOCIOConfigInForce(settings);
        }
    }

    void OutputTab::ParseLayerName()
    {
        // An empty generator would name every layer '' (its field shows the factory text as a
        // hint, so it looks set): refused as an empty extension list is.
        if (m_LayerNameText.empty())
        {
            m_Refused.emplace_back("Layer Name Generator (empty)");
            logger().log(LogLevel::Warning, "Preferences",
                         "The layer name generator cannot be empty: every layer would be nameless. Keeping '{}'",
                         m_LayerName.text);
        }
        else
        {
            m_LayerNamePreview = GenerateLayerNamePreview(m_LayerNameText, m_LayerName);
            if (m_LayerNamePreview != kLayerNamePreviewFailure)
                return;
            m_Refused.push_back(fmt::format("Layer Name Generator '{}'", m_LayerNameText));
        }
        // Said why above, or by the parser; m_LayerName is still the pattern in force.
        m_LayerNameText = m_LayerName.text;
        m_LayerNamePreview = GenerateLayerNamePreview(m_LayerNameText, m_LayerName);
    }

    bool OutputTab::KeepOCIOConfigInForce(SettingsPreference& settings)
    {
        if (m_OCIOConfig == settings.OCIOConfig)
            return false;
        // The refusal's reason is in the log already.
        m_Refused.push_back(fmt::format("OCIO Config '{}'", m_OCIOConfig));
        m_OCIOConfig = settings.OCIOConfig;
        m_OCIORenderingTransforms = {"##m_OCIORenderingTransforms"};
        m_RenderingTransformIndex = 0;
        if (!m_OCIOConfig.empty())
        {
            try
            {
                LoadOCIOConfig(false);
            }
            catch (const std::exception&)
            {
                // Already in the log; the list stays empty.
            }
        }
        const auto space = std::find(m_OCIORenderingTransforms.begin(), m_OCIORenderingTransforms.end(),
                                     settings.InColorSpace);
        if (space != m_OCIORenderingTransforms.end())
            m_RenderingTransformIndex = static_cast<size_t>(space - m_OCIORenderingTransforms.begin());
        // A configuration that loaded but was refused afterwards may have been installed.
        settings.setOCIOConfig(settings.OCIOConfig, settings.InColorSpace);
        return true;
    }

    void OutputTab::SetBitDepthIndex(int index)
    {
        m_DisplaySpace = displaySpaceFor(index);
        m_BitDepthIndex = index;
    }

    void OutputTab::Apply(SettingsPreference& settings) const
    {
        settings.setFileExtensions(m_Extensions);
        settings.setOCIOConfig(m_OCIOConfig, m_OCIORenderingTransforms.at(m_RenderingTransformIndex));
        settings.setBitDepth(m_BitDepthIndex == 3 ? 32 : m_BitDepthIndex == 2 ? 16 : 8);
        settings.LayerName = m_LayerName;
        settings.setAlphaHandling(kAlphaHandlingNames.at(m_AlphaHandlingIndex));
        settings.OptimizeDifference = m_OptimizeDifference;
        settings.ClearEmptyCryptos = m_ClearEmptyCryptos;
        settings.CombineBatchFiles = m_CombineBatchFiles;
        settings.SafeCryptoDecoding = m_SafeCryptoDecoding;
    }

    void OutputTab::Load(const SettingsPreference& settings, bool install)
    {
        m_Extensions = settings.FileExtensions;
        m_ExtensionsText = fmt::format("{}", fmt::join(m_Extensions, ", "));

        // A configuration that fails still leaves the rest of the page loaded, then raises:
        // a page half refilled would hand its stale values to the next Apply.
        std::exception_ptr configError;
        m_OCIOConfig = settings.OCIOConfig;
        if (!m_OCIOConfig.empty())
        {
            try
            {
                LoadOCIOConfig(install);
            }
            catch (...)
            {
                configError = std::current_exception();
            }
        }

        const auto space = std::find(m_OCIORenderingTransforms.begin(), m_OCIORenderingTransforms.end(),
                                     settings.InColorSpace);
        if (space != m_OCIORenderingTransforms.end())
            m_RenderingTransformIndex = static_cast<size_t>(space - m_OCIORenderingTransforms.begin());

        const auto alpha = std::find(kAlphaHandlingNames.begin(), kAlphaHandlingNames.end(),
                                     kAlphaHandlingToName.at(settings.AlphaHandling));
        m_AlphaHandlingIndex = static_cast<size_t>(alpha - kAlphaHandlingNames.begin());

        SetBitDepthIndex(settings.OutBitDepth == 32 ? 3 : settings.OutBitDepth == 16 ? 2 : 1);

        m_LayerName = settings.LayerName;
        m_LayerNameText = m_LayerName.text;
        ParseLayerName();

        m_OptimizeDifference = settings.OptimizeDifference;
        m_CombineBatchFiles = settings.CombineBatchFiles;
        m_ClearEmptyCryptos = settings.ClearEmptyCryptos;
        m_SafeCryptoDecoding = settings.SafeCryptoDecoding;
        if (configError)
            std::rethrow_exception(configError);
    }
}
