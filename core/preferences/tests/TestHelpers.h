#pragma once

#include "core/foundation/Logger.h"
#include "core/foundation/Utility.h"
#include "core/preferences/Preferences.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support
{
inline void writeText(const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

inline std::string readText(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    std::stringstream buffer;
    buffer << stream.rdbuf();
    return buffer.str();
}

inline std::filesystem::path shippedConfig()
{
    return getExecutableDirectory() / "colormanagement/ocio/pellora.ocio";
}

// What the factory "OCIOConfig" resolves to: kept when it exists from the working directory.
inline std::string factoryConfigText()
{
    const std::string relative = "colormanagement/ocio/pellora.ocio";
    return std::filesystem::exists(relative) ? relative : shippedConfig().string();
}

// The process-wide preferences with the factory values.
inline Preferences& factoryPreferences()
{
    Preferences& preferences = Preferences::getInstance();
    preferences.reset();
    preferences.loadDefaults();
    return preferences;
}
} // namespace testing_support
