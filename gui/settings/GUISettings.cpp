#include "gui/settings/GUISettings.h"

#include "gui/settings/TextFile.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Platform.h"
#include "core/foundation/Utility.h"
#include "core/preferences/JsonParse.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <limits>
#include <system_error>

namespace GUI
{
    namespace
    {
        constexpr const char* kModule = "GUIPreferences";

        void warnMissing(const char* key)
        {
            Logger::getInstance().log(LogLevel::Warning, kModule,
                                      "Unable to read '{}' key from the preferences, reverting to defaults", key);
        }

        // A JSON number or boolean as a double; any other type raises the library's type error 302.
        double numberOf(const Json& value)
        {
            if (value.is_boolean())
                return value.get<bool>() ? 1.0 : 0.0;
            if (value.is_number())
                return value.get<double>();
            return value.get<int>(); // throws "type must be number, but is ..."
        }

        // Truncation toward zero, saturated to the 32-bit range so that a huge value is not undefined.
        int32_t toInt32(const Json& value)
        {
            if (value.is_number_integer() && !value.is_number_unsigned())
            {
                const int64_t v = value.get<int64_t>();
                return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                                std::numeric_limits<int32_t>::max()));
            }
            if (value.is_number_unsigned())
            {
                const uint64_t v = value.get<uint64_t>();
                return v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                           ? std::numeric_limits<int32_t>::max()
                           : static_cast<int32_t>(v);
            }
            const double v = std::trunc(numberOf(value));
            if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
                return std::numeric_limits<int32_t>::max();
            if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
                return std::numeric_limits<int32_t>::min();
            return static_cast<int32_t>(v);
        }

        float toFloat(const Json& value)
        {
            const double v = numberOf(value);
            const double limit = std::numeric_limits<float>::max();
            return static_cast<float>(std::clamp(v, -limit, limit));
        }

        // The JSON library's text without its "[json.exception.type_error.302] " tag.
        std::string_view reasonOf(const nlohmann::json::exception& e)
        {
            std::string_view reason = e.what();
            if (const size_t tagEnd = reason.find("] "); reason.starts_with('[') && tagEnd != reason.npos)
                reason.remove_prefix(tagEnd + 2);
            return reason;
        }

        // Hands the key's value to `apply`; a missing key warns, a value of the wrong type is an
        // Error naming the file and the key.
        template <typename Apply>
        void readKey(const Json& root, const char* key, const std::filesystem::path& path, Apply&& apply)
        {
            if (!root.is_object() || !root.contains(key))
            {
                warnMissing(key);
                return;
            }
            try
            {
                apply(root.at(key));
            }
            catch (const nlohmann::json::type_error& e)
            {
                Logger::getInstance().log(LogLevel::Error, kModule, "Unable to read '{}' key from '{}': {}", key,
                                          path.string(), reasonOf(e));
            }
        }

        // The file's text: the keys in their fixed order, 4-space indent, one newline.
        std::string textOf(const GUISettings& settings)
        {
            Json root = Json::object();
            root["Version"] = "0.1.0";
            root["Resolution"] = settings.Resolution.load();
            root["Scaling"] = static_cast<double>(BoundScaling(settings.Scaling));
            root["ShowPreferences"] = settings.ShowPreferences;
            root["ShowLog"] = settings.ShowLog;
            root["WriteFormat"] = settings.WriteFormat;
            return root.dump(4) + '\n';
        }
    }

    bool IsWriteFormat(std::string_view format)
    {
        return format == "psb" || format == "psd";
    }

    float BoundScaling(float scaling)
    {
        if (std::isnan(scaling))
            return 1.0f;
        return std::clamp(scaling, kMinScaling, kMaxScaling);
    }

    GUISettings& GUISettings::get()
    {
        static GUISettings settings;
        return settings;
    }

    GUISettings::GUISettings() : Path((getExecutableDirectory() / "Preferences" / "GUISettings.json").string())
    {
    }

    bool GUISettings::read(const std::filesystem::path& path)
    {
        Logger& logger = Logger::getInstance();
        std::error_code error;
        const bool exists = std::filesystem::exists(path, error);
        if (error)
        {
            // A path that cannot even be looked at (rights on a parent): whether a file is there is unknown.
            logger.log(LogLevel::Error, kModule, "Unable to read 'GUISettings.json' from '{}': {}", path.string(),
                       error.message());
            return false;
        }
        // No file is what a first start finds: the members keep their values.
        if (!exists)
        {
            logger.log(LogLevel::Info, kModule, "No 'GUISettings.json' at '{}', the GUI starts with its defaults",
                       path.string());
            return false;
        }
        if (path.extension() != ".json")
        {
            logger.log(LogLevel::Error, kModule, "File is not a valid json: '{}'", path.string());
            return false;
        }

        std::string text;
        if (const auto reason = Platform::readRegularFile(path, text))
        {
            // Unreadable (rights, a folder, a FIFO that would never end): the reason, not a parse error of nothing.
            logger.log(LogLevel::Error, kModule, "Unable to read 'GUISettings.json' from '{}': {}", path.string(),
                       *reason);
            return false;
        }
        Json root;
        try
        {
            root = parseJson(text);
        }
        catch (const std::invalid_argument& e)
        {
            // Nesting too deep; the JSON library's own parse errors pass on as they are.
            logger.log(LogLevel::Error, kModule, "File is not a valid json: '{}': {}", path.string(), e.what());
        }

        readKey(root, "Resolution", path, [&](const Json& value) { Resolution.store(toInt32(value)); });
        readKey(root, "Scaling", path, [&](const Json& value) { Scaling = BoundScaling(toFloat(value)); });
        readKey(root, "ShowPreferences", path, [&](const Json& value) { ShowPreferences = value.get<bool>(); });
        readKey(root, "ShowLog", path, [&](const Json& value) { ShowLog = value.get<bool>(); });
        // Younger than the other keys: a file without it is no fault.
        if (root.is_object() && root.contains("WriteFormat"))
            readKey(root, "WriteFormat", path, [&](const Json& value) {
                const std::string format = value.get<std::string>();
                if (IsWriteFormat(format))
                    WriteFormat = format;
                else
                    logger.log(LogLevel::Warning, kModule, "Unknown 'WriteFormat' '{}' in '{}', keeping '{}'", format,
                               path.string(), WriteFormat);
            });
        return true;
    }

    bool GUISettings::write(const std::filesystem::path& path) const
    {
        return WriteTextFile(path, textOf(*this)).empty();
    }

    bool GUISettings::writeOrWarn(const std::filesystem::path& path, std::string* failure) const
    {
        const std::string reason = WriteTextFile(path, textOf(*this));
        if (reason.empty())
            return true;
        Logger::getInstance().log(LogLevel::Warning, kModule, "Unable to write GUI settings file '{}': {}",
                                  path.string(), reason);
        if (failure)
            *failure = fmt::format("'{}': {}", path.string(), reason);
        return false;
    }

    bool GUISettings::readAtStartup(const std::filesystem::path& path)
    {
        const int32_t resolution = Resolution.load();
        const float scaling = Scaling;
        const bool showPreferences = ShowPreferences;
        const bool showLog = ShowLog;
        const std::string writeFormat = WriteFormat;
        auto restore = [&] {
            Resolution.store(resolution);
            Scaling = scaling;
            ShowPreferences = showPreferences;
            ShowLog = showLog;
            WriteFormat = writeFormat;
        };
        try
        {
            return read(path);
        }
        catch (const nlohmann::json::exception& e)
        {
            restore();
            // The JSON library's errors are not logged by read; the Error line raises, and is caught here.
            try
            {
                if (dynamic_cast<const nlohmann::json::parse_error*>(&e))
                    Logger::getInstance().log(LogLevel::Error, kModule, "File is not a valid json: '{}': {}",
                                              path.string(), reasonOf(e));
                else
                    Logger::getInstance().log(LogLevel::Error, kModule, std::string_view(e.what()));
            }
            catch (const LoggedError&)
            {
            }
        }
        catch (const LoggedError&)
        {
            // Already logged as an Error.
            restore();
        }
        catch (const std::exception& e)
        {
            restore();
            Logger::getInstance().log(LogLevel::Warning, kModule, "Unable to read GUI settings file '{}': {}",
                                      path.string(), e.what());
        }
        return false;
    }
}
