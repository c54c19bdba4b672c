#pragma once

#include "core/foundation/Logger.h"
#include "core/foundation/Utility.h"
#include "core/preferences/Preferences.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support
{
// Records every log line while alive.
class LogCapture
{
public:
    struct Line
    {
        std::string text;
        int level = 0;
    };

    LogCapture()
    {
        m_Observer = std::make_shared<Observer>();
        Logger::getInstance().observers.push_back(m_Observer);
    }
    ~LogCapture()
    {
        auto& observers = Logger::getInstance().observers;
        observers.erase(std::remove(observers.begin(), observers.end(), m_Observer), observers.end());
    }

    std::vector<Line> lines() const
    {
        std::lock_guard lock(m_Observer->mutex);
        return m_Observer->lines;
    }

    // Index of the first line at or after `from` containing `text` with `level`; -1 when none.
    int find(const std::string& text, LogLevel level, int from = 0) const
    {
        const auto all = lines();
        for (int i = from; i < static_cast<int>(all.size()); ++i)
            if (all[i].level == static_cast<int>(level) && all[i].text.find(text) != std::string::npos)
                return i;
        return -1;
    }
    bool has(const std::string& text, LogLevel level) const { return find(text, level) >= 0; }
    int count(LogLevel level) const
    {
        const auto all = lines();
        return static_cast<int>(std::count_if(all.begin(), all.end(),
                                              [&](const Line& l) { return l.level == static_cast<int>(level); }));
    }

private:
    struct Observer : LogObserver
    {
        void update(LogEntry entry) override
        {
            std::lock_guard lock(mutex);
            lines.push_back(Line{entry.line, entry.level});
        }
        std::mutex mutex;
        std::vector<Line> lines;
    };
    std::shared_ptr<Observer> m_Observer;
};

// A fresh folder removed at the end of the test.
class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pellora-prefs-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        if (!made)
            throw std::runtime_error("mkdtemp failed");
        m_Path = made;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::permissions(m_Path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_Path, ec);
    }
    const std::filesystem::path& path() const { return m_Path; }
    std::filesystem::path operator/(const std::string& name) const { return m_Path / name; }

private:
    std::filesystem::path m_Path;
};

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
