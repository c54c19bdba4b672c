/*
 * Turns the Settings section of the preferences into fields and back. fromJson runs in a fixed
 * order: fillMissingKeys adds absent keys with their defaults, checkTypes checks each key's JSON
 * type, then each value goes through a setter. The setters for extensions, bit depth and alpha
 * handling log a refused value and return without assigning, so the field keeps what it held. The
 * OCIO config is stored only after the process-wide ColorManager accepts it, and toJson writes
 * every field back under the same keys.
 */
#include "core/preferences/SettingsPreference.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Utility.h"
#include "core/color/ColorManager.h"

#include <fmt/ranges.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace
{
Logger& logger()
{
    return Logger::getInstance();
}

// The keys in the order in which missing ones are reported and types are checked.
const std::vector<std::string> kReadOrder = {
    "FileExtensions",     "InColorSpace",      "OCIOConfig",    "OutBitDepth", "OptimizeDifference",
    "ClearEmptyCryptos",  "SafeCryptoDecoding", "CombineBatchFiles", "AlphaHandling", "LayerName",
    "MatchFunction",      "MatchFunctionChannel", "Delimiters",
};

// The default a Settings key gets when the file lacks it. Every key not named earlier falls
// through to the Delimiters default, so a key added to kReadOrder needs its own branch here.
Json missingKeyDefault(const std::string& key)
{
    using namespace SettingsDefault;
    if (key == "FileExtensions")
        return Json::array({kFileExtension});
    if (key == "InColorSpace")
        return kInColorSpace;
    if (key == "OCIOConfig")
        return kOCIOConfig;
    if (key == "OutBitDepth")
        return kOutBitDepth;
    if (key == "OptimizeDifference")
        return kOptimizeDifference;
    if (key == "ClearEmptyCryptos")
        return kClearEmptyCryptos;
    if (key == "CombineBatchFiles")
        return kCombineBatchFilesWhenMissing;
    if (key == "SafeCryptoDecoding")
        return kSafeCryptoDecoding;
    // Stored by its name: checkTypes expects a string, and setAlphaHandling looks the name up.
    if (key == "AlphaHandling")
        return kAlphaHandlingToName.at(kAlphaHandling);
    if (key == "LayerName")
        return kLayerName;
    if (key == "MatchFunction")
        return kMatchFunction;
    if (key == "MatchFunctionChannel")
        return kMatchFunctionChannel;
    return Json::array({kDelimiter}); // Delimiters
}

// Every key not listed counts as a string, OutBitDepth included, which is why checkTypes handles
// OutBitDepth before calling this.
std::pair<Json::value_t, const char*> expectedType(const std::string& key)
{
    if (key == "FileExtensions" || key == "Delimiters")
        return {Json::value_t::array, "array"};
    if (key == "OptimizeDifference" || key == "ClearEmptyCryptos" || key == "CombineBatchFiles" ||
        key == "SafeCryptoDecoding")
        return {Json::value_t::boolean, "boolean"};
    return {Json::value_t::string, "string"};
}

// A bit depth outside the 32-bit range must not wrap into a valid one.
int32_t bitDepthFromJson(const Json& value)
{
    constexpr auto kMin = std::numeric_limits<int32_t>::min();
    constexpr auto kMax = std::numeric_limits<int32_t>::max();
    bool inRange = false;
    // Unsigned is tested first and compared as uint64_t, so a value above the int64_t range is
    // never read through int64_t.
    if (value.is_number_unsigned())
        inRange = value.get<uint64_t>() <= static_cast<uint64_t>(kMax);
    else if (value.is_number_integer())
        inRange = value.get<int64_t>() >= kMin && value.get<int64_t>() <= kMax;
    else if (value.is_number_float())
    {
        const double d = value.get<double>();
        inRange = std::isfinite(d) && std::trunc(d) >= kMin && std::trunc(d) <= kMax;
    }
    // 8.9 is no bit depth: refused rather than cut to 8.
    if (!inRange || (value.is_number_float() && std::trunc(value.get<double>()) != value.get<double>()))
    {
        // For example, 8.9 is finite and in range, but trunc gives 8, not 8.9, so it lands here.
        // 16.0 passes and returns 16, and 4294967304 is out of range rather than wrapping to 8.
        logger().log(LogLevel::Error, "Preferences", "Bitdepth: '{}' is not valid", value.dump());
        // 0 is no valid depth, so setBitDepth refuses it in turn and OutBitDepth keeps its value.
        return 0;
    }
    if (value.is_number_float())
        return static_cast<int32_t>(std::trunc(value.get<double>()));
    return static_cast<int32_t>(value.get<int64_t>());
}
} // namespace

// Absent keys are added to the caller's JSON itself, one Warning each in kReadOrder order. A
// Settings value that is not an object reports every key as missing.
void SettingsPreference::fillMissingKeys(Json& json)
{
    for (const auto& key : kReadOrder)
    {
        if (json.is_object() && json.contains(key))
            continue;
        logger().log(LogLevel::Warning, "Preferences",
                     "Missing key '" + key + "' from the 'Settings' dict, generating a default value.");
        json[key] = missingKeyDefault(key);
    }
}

void SettingsPreference::checkTypes(const Json& json)
{
    for (const auto& key : kReadOrder)
    {
        if (key == "OutBitDepth")
        {
            if (!json.at(key).is_number())
                logger().log(LogLevel::Error, "Preferences",
                             "Incorrect type for 'OutBitDepth' key, expected 'number' but got '{}'",
                             json.at(key).type_name());
            continue;
        }
        const auto [typeId, typeName] = expectedType(key);
        checkJsonType(json, key, typeId, typeName);
    }
}

void SettingsPreference::fromJson(Json& json)
{
    // Filling must come before checking, because checkTypes and the reads below call at() on every
    // key.
    fillMissingKeys(json);
    checkTypes(json);

    auto extensions = json.at("FileExtensions").get<std::vector<std::string>>();
    // No extension would make every load find nothing, with nothing pointing at the key.
    if (extensions.empty())
    {
        logger().log(LogLevel::Warning, "Preferences",
                     "'FileExtensions' is empty: no render file would be found. Using '{}'",
                     SettingsDefault::kFileExtension);
        // Replaced here rather than passed on: setFileExtensions refuses an empty list and would
        // keep whatever list it already held.
        extensions = {SettingsDefault::kFileExtension};
    }
    setFileExtensions(std::move(extensions));
    setBitDepth(bitDepthFromJson(json.at("OutBitDepth")));
    Delimiters = json.at("Delimiters").get<std::vector<std::string>>();
    // installOCIOConfig raises when the config is refused. The keys read after this line are then
    // left as they were, while extensions, bit depth and delimiters are already set.
    installOCIOConfig(json.at("OCIOConfig").get<std::string>(), json.at("InColorSpace").get<std::string>());
    OptimizeDifference = json.at("OptimizeDifference").get<bool>();
    ClearEmptyCryptos = json.at("ClearEmptyCryptos").get<bool>();
    CombineBatchFiles = json.at("CombineBatchFiles").get<bool>();
    SafeCryptoDecoding = json.at("SafeCryptoDecoding").get<bool>();
    setAlphaHandling(json.at("AlphaHandling").get<std::string>());


    std::string layerName = json.at("LayerName").get<std::string>();
    // An empty generator would name every layer '', with nothing pointing at the key.
    if (layerName.empty())
    {
        logger().log(LogLevel::Warning, "Preferences", "'LayerName' is empty: every layer would be nameless. Using '{}'",
                     SettingsDefault::kLayerName);
        layerName = SettingsDefault::kLayerName;
    }
    LayerName = LayerNameFormat::parse(std::move(layerName));
    MatchFunction = parseMatchFunction(json.at("MatchFunction").get<std::string>());
    MatchFunctionChannel = parseMatchFunction(json.at("MatchFunctionChannel").get<std::string>());
}

// Writes every key fromJson reads: AlphaHandling by its name, and LayerName and the match
// functions in their text forms, the forms fromJson parses.
Json SettingsPreference::toJson() const
{
    Json json = Json::object();
    json["FileExtensions"] = FileExtensions;
    json["InColorSpace"] = InColorSpace;
    json["OCIOConfig"] = OCIOConfig;
    json["OutBitDepth"] = OutBitDepth;
    json["OptimizeDifference"] = OptimizeDifference;
    json["ClearEmptyCryptos"] = ClearEmptyCryptos;
    json["CombineBatchFiles"] = CombineBatchFiles;
    json["SafeCryptoDecoding"] = SafeCryptoDecoding;
    json["AlphaHandling"] = kAlphaHandlingToName.at(AlphaHandling);
    json["LayerName"] = LayerName.toString();
    json["MatchFunction"] = matchFunctionToString(MatchFunction);
    json["MatchFunctionChannel"] = matchFunctionToString(MatchFunctionChannel);
    json["Delimiters"] = Delimiters;
    return json;
}

void SettingsPreference::setFileExtensions(std::vector<std::string> list)
{
    if (list.empty())
    {
        logger().log(LogLevel::Warning, "Preferences",
                     "The file extensions cannot be empty: no render file would be found. Keeping '{}'",
                     fmt::format("{}", fmt::join(FileExtensions, ", ")));
        return;
    }
    // All or nothing: one entry that is empty or lacks a leading '.' keeps the old list, so
    // {".exr", "png"} changes nothing even though ".exr" is fine.
    for (const auto& extension : list)
    {
        if (extension.empty() || extension.front() != '.')
        {
            logger().log(LogLevel::Error, "Preferences", "Extensions must start with a '.', got '{}'", extension);
            return;
        }
    }
    FileExtensions = std::move(list);
}

void SettingsPreference::setBitDepth(int32_t depth)
{
    // Only 8, 16 and 32 are taken; anything else leaves OutBitDepth unchanged.
    if (depth != 8 && depth != 16 && depth != 32)
    {
        logger().log(LogLevel::Error, "Preferences", "Bitdepth: '{}' is not valid", depth);
        return;
    }
    OutBitDepth = depth;
}

void SettingsPreference::setAlphaHandling(std::string name)
{
    const auto found = kAlphaHandlingByName.find(name);
    if (found == kAlphaHandlingByName.end())
    {
        logger().log(LogLevel::Warning, "Preferences",
                     "Unknown alpha handling type '{}' encountered. Valid types are ['ignore', 'alpha', 'mask', "
                     "'mask-disabled']",
                     name);
        return;
    }
    AlphaHandling = found->second;
}

void SettingsPreference::setDelimiters(std::vector<std::string> list)
{
    Delimiters = std::move(list);
}

void SettingsPreference::setMatchFunctions(::MatchFunction file, ::MatchFunction channel)
{
    MatchFunction = std::move(file);
    MatchFunctionChannel = std::move(channel);
}

std::filesystem::path SettingsPreference::resolveOCIOConfig(const std::string& configPath)
{
    // A failed existence query counts as missing.
    const std::filesystem::path asPath(configPath);
    std::error_code ec;
    // A relative path that exists from the working directory is used as given. Otherwise it is
    // taken from the program's directory, so "ocio/config.ocio" missing here becomes the
    // executable directory / "ocio/config.ocio". Absolute paths pass unchanged, present or not.
    if (asPath.is_relative() && !std::filesystem::exists(asPath, ec))
        return getExecutableDirectory() / asPath;
    return asPath;
}

void SettingsPreference::installOCIOConfig(std::string configPath, std::string colourSpace)
{
    try
    {
        // The fields are assigned only after this call returns, so a refused config leaves
        // OCIOConfig and InColorSpace as before. A LoggedError goes on untouched since its reason
        // was logged; any other exception is wrapped with the key and path.
        ColorManager::get_instance().set_config_and_input_space(resolveOCIOConfig(configPath), colourSpace);
    }
    catch (const LoggedError&)
    {
        throw;
    }
    catch (const std::exception& e)
    {
        // OpenColorIO's own errors: the key and the file go with its reason.
        throw std::runtime_error(fmt::format("'OCIOConfig' '{}' cannot be used: {}", configPath, e.what()));
    }
    // The unresolved text is kept, so toJson writes the path back as the user gave it.
    OCIOConfig = std::move(configPath);
    InColorSpace = std::move(colourSpace);
}

void SettingsPreference::setOCIOConfig(std::string configPath, std::string colourSpace)
{
    try
    {
        // The non-raising form: a LoggedError is dropped as already logged, any other failure
        // becomes a Warning, and in both cases the previous config stays.
        installOCIOConfig(std::move(configPath), std::move(colourSpace));
    }
    catch (const LoggedError&)
    {
        // The colour manager has logged its reason.
    }
    catch (const std::exception& e)
    {
        logger().log(LogLevel::Warning, "Preferences", "{}", e.what());
    }
}
