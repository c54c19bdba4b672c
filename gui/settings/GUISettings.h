#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

namespace GUI
{
    // The display scalings the GUI takes. At the largest, the fonts' atlas still fits the
    // 4096-pixel images every Vulkan device can hold.
    inline constexpr float kMinScaling = 0.5f;
    inline constexpr float kMaxScaling = 4.0f;
    // The scaling within those bounds; 1 for a value that is not a number.
    float BoundScaling(float scaling);

    // The GUI program's own settings, apart from the processing preferences. GUI thread only,
    // except `Resolution`, which a load task reads while the preferences window may change it.
    class GUISettings
    {
    public:
        static GUISettings& get();

        // Fills the members from the file, the scaling brought within its bounds. A missing key
        // keeps its member (with a warning); a missing file, a wrong extension, nesting too deep
        // and a key of the wrong type (Errors naming the file, and the key) and other invalid
        // JSON raise.
        void read(const std::filesystem::path& path);
        // Writes all five keys in their fixed order, the scaling within its bounds; a file that
        // cannot be written is not reported. Returns whether it was written.
        bool write(const std::filesystem::path& path) const;

        // Start-up: like read, but a file that is missing or cannot be read logs its error and
        // leaves every member as it was before. Returns whether the file was read.
        bool readAtStartup(const std::filesystem::path& path);
        // Close: like write, but a file that cannot be written is logged as a Warning with the reason.
        void writeAtClose(const std::filesystem::path& path) const;

        std::string Path = "Preferences/GUISettings.json";
        std::atomic<int32_t> Resolution{1920};
        float Scaling = 1.0f;
        bool ShowPreferences = false;
        bool ShowLog = false;

        GUISettings();
        GUISettings(const GUISettings&) = delete;
        GUISettings& operator=(const GUISettings&) = delete;
    };
}
