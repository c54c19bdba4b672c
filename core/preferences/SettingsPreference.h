#pragma once

#include "core/preferences/AOVPreference.h"
#include "core/preferences/Enums.h"
#include "core/preferences/LayerNameFormat.h"
#include "core/preferences/MatchFunction.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The default values of the settings, written out once: the constructor, the keys a
// reader inserts when they are missing and the factory defaults all take them from here.
namespace SettingsDefault
{
inline constexpr const char* kFileExtension = ".exr";
inline constexpr const char* kInColorSpace = "scene-linear Rec.709-sRGB";
inline constexpr const char* kOCIOConfig = "colormanagement/ocio/pellora.ocio";
inline constexpr int32_t kOutBitDepth = 16;
inline constexpr bool kCombineBatchFiles = false;
// A file without the key combines its batches; a new object and the factory do not.
inline constexpr bool kCombineBatchFilesWhenMissing = true;
inline constexpr bool kOptimizeDifference = true;
inline constexpr bool kClearEmptyCryptos = true;
inline constexpr bool kSafeCryptoDecoding = false;
inline constexpr Enum::AlphaHandling kAlphaHandling = Enum::AlphaHandling::Alpha;
inline constexpr const char* kLayerName = "<file>.<aov>.<extension>";
inline constexpr const char* kMatchFunction = "<file><opt:delim><opt:aov><delim><extension>";
inline constexpr const char* kMatchFunctionChannel = "<opt:aov><opt:delim><channel>";
inline constexpr const char* kDelimiter = ".";
} // namespace SettingsDefault

// The "Settings" section of the preferences file.
class SettingsPreference
{
public:
    std::vector<std::string> FileExtensions{SettingsDefault::kFileExtension};
    std::string OCIOConfig;
    std::string InColorSpace{SettingsDefault::kInColorSpace};
    int32_t OutBitDepth = SettingsDefault::kOutBitDepth;
    bool CombineBatchFiles = SettingsDefault::kCombineBatchFiles;
    bool OptimizeDifference = SettingsDefault::kOptimizeDifference;
    bool ClearEmptyCryptos = SettingsDefault::kClearEmptyCryptos;
    bool SafeCryptoDecoding = SettingsDefault::kSafeCryptoDecoding;
    Enum::AlphaHandling AlphaHandling = SettingsDefault::kAlphaHandling;
    LayerNameFormat LayerName;
    ::MatchFunction MatchFunction;
    ::MatchFunction MatchFunctionChannel;
    std::vector<std::string> Delimiters{SettingsDefault::kDelimiter};

    // Completes `json` with the missing keys, checks their types and applies them.
    void fromJson(Json& json);
    void fillMissingKeys(Json& json);
    void checkTypes(const Json& json);
    Json toJson() const;

    void setFileExtensions(std::vector<std::string> list);
    void setBitDepth(int32_t depth);
    void setAlphaHandling(std::string name);
    void setDelimiters(std::vector<std::string> list);
    void setMatchFunctions(::MatchFunction file, ::MatchFunction channel);
    // Installs the configuration and input space in the colour manager; never raises: a
    // failure is logged with its reason and the settings keep their configuration.
    // `OCIOConfig` keeps the path as given, so that a relative one is written back relative.
    void setOCIOConfig(std::string configPath, std::string colourSpace);
    // The same, but a failure raises: a LoggedError, or OpenColorIO's reason with the key and file.
    void installOCIOConfig(std::string configPath, std::string colourSpace);
    // The file a configuration path names: a relative path missing from the working directory
    // is taken beside the executable.
    static std::filesystem::path resolveOCIOConfig(const std::string& configPath);

    LayerNameFormat getLayerName() const { return LayerName; }

    // Raises (module "Preferences") on any fault of the pattern text.
    static ::MatchFunction parseMatchFunction(std::string text);
};
