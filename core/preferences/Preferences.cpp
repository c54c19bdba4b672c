#include "core/preferences/Preferences.h"

#include "core/preferences/JsonParse.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Platform.h"
#include "core/foundation/Profiler.h"
#include "core/preferences/MatchFunction.h"
#include "core/preferences/Matching.h"

#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace
{
Logger& logger()
{
    return Logger::getInstance();
}

// The names the factory Beauty definition matches at 1.3.0; a file written before may take
// neither (the factory Beauty definition of 1.2.0 matched nothing before its last release).
const std::vector<std::string> kFactoryBeautyMatch = {"Beauty", "beauty"};
constexpr const char* kFactoryBeautyName = "Beauty";
constexpr PreferencesVersion kFactoryBeautyMatchSince{1, 3, 0};

// A piece of a version as earlier releases read it: leading blanks and a sign allowed, the
// digits after them read, anything after the digits ignored. A piece without digits there, or
// whose value does not fit, is an Error naming it.
int32_t parseVersionPiece(const std::string& text, const std::string& piece)
{
    std::string why;
    size_t at = 0;
    while (at < piece.size() && std::isspace(static_cast<unsigned char>(piece[at])))
        ++at;
    if (at < piece.size() && (piece[at] == '+' || piece[at] == '-'))
        ++at;
    if (piece.empty())
        why = "one of its pieces is empty";
    else if (at == piece.size() || !std::isdigit(static_cast<unsigned char>(piece[at])))
        why = fmt::format("its piece '{}' is not a number", piece);
    else
        try
        {
            return std::stoi(piece);
        }
        catch (const std::out_of_range&)
        {
            why = fmt::format("its piece '{}' is too large", piece);
        }
    const std::string message = fmt::format("Unable to pass version '{}', {}: expected three numbers joined by "
                                            "'.', such as '{}'",
                                            text, why, PreferencesVersion{}.toString());
    logger().log(LogLevel::Error, "Preferences", "{}", message);
    throw std::invalid_argument(message); // the logger raises only at its threshold
}
} // namespace

PreferencesVersion PreferencesVersion::parse(const std::string& text)
{
    // Split at ".": a final "." adds no empty piece, an empty piece elsewhere counts.
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size())
    {
        const size_t dot = text.find('.', start);
        if (dot == std::string::npos)
        {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }

    std::vector<int32_t> values;
    for (const auto& piece : pieces)
        values.push_back(parseVersionPiece(text, piece));
    if (values.size() != 3)
    {
        logger().log(LogLevel::Error, "Preferences", "Unable to pass version '{}', expected 3 segments not {}", text,
                     values.size());
        return {};
    }
    return PreferencesVersion{values[0], values[1], values[2]};
}

std::string PreferencesVersion::toString() const
{
    return fmt::format("{}.{}.{}", major, minor, patch);
}

Preferences& Preferences::getInstance()
{
    static Preferences instance;
    return instance;
}

namespace
{
// Why the file could not be used, for the one line that says so: the reading raises its errors
// unsaid, so their message is the cause.
std::string failureCause(std::exception_ptr error)
{
    try
    {
        std::rethrow_exception(error);
    }
    catch (const std::exception& e)
    {
        return errorMessage(e);
    }
    catch (...)
    {
        return "unknown error";
    }
}
} // namespace

void Preferences::read(std::filesystem::path path)
{
    PROFILE_SCOPE("Preferences::read");
    refused.reset();
    try
    {
        // The file beside the program falls back: its fault is a Warning, never an Error line.
        const UnsaidErrors unsaid;
        readFile(path);
    }
    catch (...)
    {
        const std::string cause = failureCause(std::current_exception());
        logger().log(LogLevel::Warning, "Preferences", "Unable to parse preferences file '{}', reverting to defaults: {}",
                     path.string(), cause);
        reset();
        loadDefaults();
        // A file that is not there loses nothing when one is written.
        std::error_code ec;
        if (std::filesystem::exists(path, ec))
        {
            refused = RefusedFile{path, cause, std::nullopt};
            if (std::string text; !Platform::readRegularFile(path, text))
                refused->bytes = std::move(text);
        }
    }
}

void Preferences::readRequired(std::filesystem::path path)
{
    PROFILE_SCOPE("Preferences::read");
    try
    {
        // One Error names the file and the reason: the reason's own Error is not said.
        const UnsaidErrors unsaid;
        readFile(path);
    }
    catch (...)
    {
        const std::string cause = failureCause(std::current_exception());
        reset();
        loadDefaults();
        logger().log(LogLevel::Error, "Preferences", "Unable to use preferences file '{}': {}", path.string(), cause);
    }
}

void Preferences::readFile(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        logger().log(LogLevel::Error, "Preferences", "Unable to read 'Settings.json' from '{}'. Was the file moved?",
                     path.string());
    if (path.extension() != ".json")
        logger().log(LogLevel::Error, "Preferences", "File is not a valid json: '{}'", path.string());

    std::string text;
    if (const auto reason = Platform::readRegularFile(path, text))
        logger().log(LogLevel::Error, "Preferences", "{}", *reason);
    Json json = parseJson(text);

    for (const char* section : {"Version", "Settings", "AOVs", "Layers"})
        if (!json.is_object() || !json.contains(section))
            logger().log(LogLevel::Error, "Preferences", "Missing '{}' section", section);

    const std::string versionText = json.at("Version").get<std::string>();
    const PreferencesVersion fileVersion = PreferencesVersion::parse(versionText);
    if (fileVersion.major < PreferencesVersion{}.major)
        logger().log(LogLevel::Error, "Preferences",
                     "Invalid version encountered while parsing preferences, expected version '{}' but instead "
                     "got '{}'. Please consider using a more recent config",
                     PreferencesVersion{}.toString(), fileVersion.toString());

    settings.fromJson(json.at("Settings"));
    aovs.fromJson(json.at("AOVs"));
    if (const auto missing = missingAOVDefinition())
        logger().log(LogLevel::Error, "Preferences", "it {}", *missing);
    layers.fromJson(json.at("Layers"));

    // A file kept from before 1.3.0 finds the beauty its release found: a pass named as the factory
    // Beauty definition now matches, that none of the file's own entries takes, is the beauty where
    // the stack has no other. Whatever its entries take stays theirs. Where they take both names
    // already, the file means what it would at 1.3.0 and is held as such.
    const std::vector<std::string> untaken =
        fileVersion < kFactoryBeautyMatchSince ? untakenBeautyNames() : std::vector<std::string>{};
    version = untaken.empty() ? PreferencesVersion{} : fileVersion;

    // Said once the file is in use: a file that fails is the fall-back's line alone.
    if (fileVersion.toString() != versionText)
        logger().log(LogLevel::Warning, "Preferences", "Preferences file '{}': version '{}' is read as {}",
                     path.string(), versionText, fileVersion.toString());
    if (!(fileVersion < kFactoryBeautyMatchSince))
        return;
    // Which definition takes each name, so that a beauty gone elsewhere is seen to.
    std::vector<std::string> taken;
    for (const std::string& name : kFactoryBeautyMatch)
        if (const auto key = findAOVMatch(aovs, name))
            taken.push_back(fmt::format("'{}' (AOV definition '{}')", name, key->AOVName));
    if (!untaken.empty())
        logger().log(LogLevel::Info, "Preferences",
                     "Preferences file '{}' of version {}: a pass named {} that none of its Match entries takes is "
                     "the beauty (AOV definition '{}') where no other pass of its stack is{}",
                     path.string(), fileVersion.toString(), fmt::format("'{}'", fmt::join(untaken, "' or '")),
                     beautyByName(untaken.front())->AOVName,
                     taken.empty() ? "" : fmt::format("; its entries take {}", fmt::join(taken, " and ")));
    else
        logger().log(LogLevel::Info, "Preferences",
                     "Preferences file '{}' of version {} read as version {}: its Match entries take {} already",
                     path.string(), fileVersion.toString(), version.toString(), fmt::join(taken, " and "));
}

std::vector<std::string> Preferences::untakenBeautyNames() const
{
    std::vector<std::string> untaken;
    for (const std::string& name : kFactoryBeautyMatch)
        if (!findAOVMatch(aovs, name))
            untaken.push_back(name);
    return untaken;
}

std::optional<AOVKey> Preferences::beautyByName(std::string_view name) const
{
    if (!(version < kFactoryBeautyMatchSince) ||
        std::find(kFactoryBeautyMatch.begin(), kFactoryBeautyMatch.end(), name) == kFactoryBeautyMatch.end())
        return std::nullopt;
    return beautyKey();
}

std::optional<AOVKey> Preferences::beautyKey() const
{
    // A beauty definition of the user's own listed before the factory one keeps what its entries take.
    if (const auto factory = aovs.find(kFactoryBeautyName);
        factory != aovs.end() && factory->second.Type == Enum::AOVType::LrBeauty)
        return AOVKey{Enum::AOVType::LrBeauty, factory->first};
    return aovs.findKey(Enum::AOVType::LrBeauty);
}

std::optional<std::string> Preferences::missingAOVDefinition() const
{
    // Without these a beauty, or every pass no other definition matches, could not be read.
    struct Required
    {
        Enum::AOVType type;
        const char* factoryName;
        const char* without;
    };
    const Required required[] = {
        {Enum::AOVType::LrBeauty, "Beauty", "the beauty"},
        {Enum::AOVType::LrNone, "Rest", "every pass that no other definition matches"},
    };
    for (const auto& [type, factoryName, without] : required)
    {
        const bool defined = std::any_of(aovs.begin(), aovs.end(),
                                         [&](const auto& entry) { return entry.second.Type == type; });
        if (!defined)
            return fmt::format("has no AOV definition of type '{}' (the factory preferences call it '{}'): {} "
                               "could not be read",
                               kAOVTypeToName.at(type), factoryName, without);
    }
    return std::nullopt;
}

bool Preferences::write(std::filesystem::path path, std::string* failure)
{
    // A file without extensions would make every later load, of either program, find nothing.
    if (settings.FileExtensions.empty())
    {
        logger().log(LogLevel::Warning, "Preferences", "Unable to write preferences file '{}': no file extension is set",
                     path.string());
        if (failure)
            *failure = "no file extension is set";
        return false;
    }
    // Nor would one without the definitions every load needs: the next start would refuse it.
    if (const auto missing = missingAOVDefinition())
    {
        logger().log(LogLevel::Warning, "Preferences", "Unable to write preferences file '{}': it {}", path.string(),
                     *missing);
        if (failure)
            *failure = "it " + *missing;
        return false;
    }
    // Preferences held at an earlier version whose entries now take both names mean the same at
    // this version: nothing of theirs is read by name alone any more.
    const PreferencesVersion writtenVersion =
        version < kFactoryBeautyMatchSince && untakenBeautyNames().empty() ? PreferencesVersion{} : version;
    std::string text;
    try
    {
        Json json = Json::object();
        json["Version"] = writtenVersion.toString();
        json["Settings"] = settings.toJson();
        json["AOVs"] = aovs.toJson();
        json["Layers"] = layers.toJson(aovs);
        text = json.dump(4) + "\n";
    }
    catch (const std::exception& e)
    {
        // The layer writer has logged the reason, or the JSON library refused a text.
        logger().log(LogLevel::Warning, "Preferences", "Failed to write out preferences, please check the log for information");
        logger().log(LogLevel::Debug, "Preferences", "Caught exception: {}", errorMessage(e));
        if (failure)
            *failure = "the layers or AOVs cannot be written, see the log";
        return false;
    }

    // Write beside the target and rename over it, so a failed write never truncates the old file.
    // A link is written through to its file, and the file keeps its permissions.
    std::error_code ec;
    std::filesystem::path target = path;
    if (std::filesystem::is_symlink(path, ec))
    {
        const auto resolved = std::filesystem::weakly_canonical(path, ec);
        if (!ec)
            target = resolved;
    }
    const auto previous = std::filesystem::status(target, ec);
    std::filesystem::path temporary = target;
    temporary += fmt::format(".{}.tmp", static_cast<long>(::getpid()));
    bool written = false;
    // The system's reason for a failure, said with it.
    std::string reason;
    {
        errno = 0;
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        if (stream)
        {
            stream << text;
            stream.close();
            written = !stream.fail();
        }
        if (!written)
            reason = errno != 0 ? std::strerror(errno) : "unknown error";
    }
    if (written && std::filesystem::is_regular_file(previous))
        std::filesystem::permissions(temporary, previous.permissions(), ec);
    if (written)
    {
        std::filesystem::rename(temporary, target, ec);
        written = !ec;
        if (ec)
            reason = ec.message();
    }
    if (!written)
    {
        std::filesystem::remove(temporary, ec);
        logger().log(LogLevel::Warning, "Preferences", "Unable to write preferences file '{}': {}", path.string(),
                     reason);
        if (failure)
            *failure = fmt::format("'{}': {}", path.string(), reason);
        return false;
    }
    version = writtenVersion;
    if (refused && refused->path == path)
        refused.reset();
    logger().log(LogLevel::Info, "Preferences", "Successfully wrote out preferences file '{}'", path.string());
    return true;
}

void Preferences::reset()
{
    settings = SettingsPreference();
    aovs.clear();
    layers.clear();
}

void Preferences::loadDefaults()
{
    using namespace SettingsDefault;
    version = PreferencesVersion{};
    settings.setFileExtensions({kFileExtension});
    settings.setOCIOConfig(kOCIOConfig, kInColorSpace);
    settings.setBitDepth(kOutBitDepth);
    settings.OptimizeDifference = kOptimizeDifference;
    settings.ClearEmptyCryptos = kClearEmptyCryptos;
    settings.AlphaHandling = kAlphaHandling;
    settings.MatchFunctionChannel = SettingsPreference::parseMatchFunction(kMatchFunctionChannel);
    settings.MatchFunction = SettingsPreference::parseMatchFunction(kMatchFunction);
    settings.LayerName = LayerNameFormat::parse(kLayerName);
    settings.Delimiters = {kDelimiter};

    struct Definition
    {
        const char* name;
        const char* type;
        const char* blend;
        bool colorManage;
        std::vector<std::string> match;
    };
    const std::vector<Definition> definitions = {
        {"Beauty", "LrBeauty", "BlNormal", true, kFactoryBeautyMatch},
        {"Difference", "LrDifference", "BlNormal", false, {}},
        {"DiffuseLighting", "LrDiffuse", "BlAdd", true, {"Diff", "Diffuse", "DiffuseLighting"}},
        {"GlobalIllumination", "LrGlobalIllumination", "BlAdd", true, {"GI", "GlobalIllum", "GlobalIllumination"}},
        {"Reflection", "LrReflect", "BlAdd", true, {"Refl", "Reflect", "Reflections"}},
        {"Specular", "LrSpecular", "BlAdd", true, {"Spec", "Specular", "SpecularLighting"}},
        {"Refraction", "LrRefract", "BlAdd", true, {"Refr", "Refract", "Refraction"}},
        {"Cryptomatte", "LrCryptomatte", "BlNormal", false, {"Crypto", "Cryptomatte", "Cryptomatte_ID"}},
        {"Rest", "...", "BlNormal", true, {}},
    };
    aovs.clear();
    for (const auto& d : definitions)
        aovs.insert_or_assign(d.name, makeAOVPreference(d.type, d.blend, d.colorManage, d.match, d.name));

    layers.clear();
    layers.emplace_back("Render");
    LayerPreference& render = layers.back();
    auto bindLeaf = [this](LayerPreference& group, const std::string& aovName) {
        LayerPreference& leaf = group.addChild(aovName);
        const AOVPreference& definition = aovs.at(aovName);
        leaf.AOVName = aovName;
        leaf.AOVType = definition.Type;
        leaf.BlendMode = definition.Blend;
    };
    {
        LayerPreference& aovGroup = render.addChild("AOV");
        bindLeaf(aovGroup.addChild("Beauties"), "Beauty");
        bindLeaf(aovGroup.addChild("Extra"), "Rest");
    }
    const std::vector<std::pair<const char*, const char*>> groups = {
        {"Cryptomatte", "Cryptomatte"}, {"Difference", "Difference"},   {"Reflect", "Reflection"},
        {"Specular", "Specular"},       {"Refract", "Refraction"},      {"GI", "GlobalIllumination"},
        {"Diffuse", "DiffuseLighting"},
    };
    for (const auto& [group, leaf] : groups)
        bindLeaf(render.addChild(group), leaf);
}
