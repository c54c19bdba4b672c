#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace GUI
{
    // The display scalings the GUI takes. At the largest, the fonts' atlas still fits the
    // 4096-pixel images every Vulkan device can hold.
    inline constexpr float kMinScaling = 0.5f;
    inline constexpr float kMaxScaling = 4.0f;
    // The scaling within those bounds; 1 for a value that is not a number.
    float BoundScaling(float scaling);
    // The document formats a write can remember: "psb" and "psd".
    bool IsWriteFormat(std::string_view format);

    // The GUI program's own settings, apart from the processing preferences. GUI thread only,
    // except `Resolution`, which a load task reads while the preferences window may change it.
    class GUISettings
    {
    public:
        static GUISettings& get();

        // Fills the members from the file, the scaling brought within its bounds; returns whether
        // there was a file. No file (a first start) keeps every member, with an Info line. A
        // missing key keeps its member (with a warning, except WriteFormat; an unknown format
        // warns too); a file that cannot be read, a wrong extension, nesting too deep and a key of
        // the wrong type (Errors naming the file, and the key) and other invalid JSON raise.
        bool read(const std::filesystem::path& path);
        // Writes every key in its fixed order, the scaling within its bounds; a file that
        // cannot be written is not reported. Returns whether it was written.
        bool write(const std::filesystem::path& path) const;

        // Start-up: like read, but a file that cannot be read logs its error and leaves every
        // member as it was before. Returns whether the file was read.
        bool readAtStartup(const std::filesystem::path& path);
        // The close and the preferences' Save: like write, but a file that cannot be written is
        // logged as a Warning with the reason, also put in `failure` when given.
        bool writeOrWarn(const std::filesystem::path& path, std::string* failure = nullptr) const;

        std::string Path = "Preferences/GUISettings.json";
        std::atomic<int32_t> Resolution{1920};
        float Scaling = 1.0f;
        bool ShowPreferences = false;
        bool ShowLog = false;
        // The format of the last document written, where the save dialog's format question starts.
        std::string WriteFormat = "psb";

        GUISettings();
        GUISettings(const GUISettings&) = delete;
        GUISettings& operator=(const GUISettings&) = delete;
    };
}
