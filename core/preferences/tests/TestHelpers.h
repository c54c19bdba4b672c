/*
 * File and path helpers for the preferences tests: writing and reading whole files, locating the
 * shipped OCIO config, and resetting the process-wide preferences to factory values.
 */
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
    // Creates any missing parent folders first, so a fresh temporary folder can take nested paths.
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

// The file the factory "OCIOConfig" names: from the working directory when it is there.
inline std::filesystem::path factoryConfigFile()
{
    const std::string relative = "colormanagement/ocio/pellora.ocio";
    // The relative path is checked against the current working directory.
    return std::filesystem::exists(relative) ? std::filesystem::path(relative) : shippedConfig();
}

// The process-wide preferences with the factory values.
inline Preferences& factoryPreferences()
{
    // Resets the shared instance, so every user of Preferences::getInstance sees the factory
    // values afterwards.
    Preferences& preferences = Preferences::getInstance();
    preferences.reset();
    preferences.loadDefaults();
    return preferences;
}
} // namespace testing_support
