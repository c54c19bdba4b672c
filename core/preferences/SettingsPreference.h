#pragma once

#include "core/preferences/AOVPreference.h"
#include "core/preferences/Enums.h"
#include "core/preferences/LayerNameFormat.h"
#include "core/preferences/MatchFunction.h"

#include <cstdint>
#include <string>
#include <vector>

// The "Settings" section of the preferences file.
class SettingsPreference
{
public:
    std::vector<std::string> FileExtensions{".exr"};
    std::string OCIOConfig;
    std::string InColorSpace{"scene-linear Rec.709-sRGB"};
    int32_t OutBitDepth = 16;
    bool CombineBatchFiles = false;
    bool OptimizeDifference = true;
    bool ClearEmptyCryptos = true;
    bool SafeCryptoDecoding = false;
    Enum::AlphaHandling AlphaHandling = Enum::AlphaHandling::Alpha;
    LayerNameFormat LayerName;
    ::MatchFunction MatchFunction;
    ::MatchFunction MatchFunctionChannel;
    std::vector<std::string> Delimiters{"."};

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
    // Installs the configuration and input space in the colour manager; never raises.
    void setOCIOConfig(std::string configPath, std::string colourSpace);

    LayerNameFormat getLayerName() const { return LayerName; }

    // Raises (module "Preferences") on any fault of the pattern text.
    static ::MatchFunction parseMatchFunction(std::string text);
};
