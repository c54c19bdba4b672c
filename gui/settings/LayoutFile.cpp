/*
 * Moves Dear ImGui's window layout between a file and the current context. Load reads the file
 * with a size cap and hands the text to Dear ImGui. SaveIfWanted and Save take Dear ImGui's
 * serialised settings and write them through WriteTextFile. m_Loaded, set by Load, lets Save run.
 * m_LastWriteFailed lets SaveIfWanted log only the first of a run of failed writes, while Save
 * always logs.
 */
#include "gui/settings/LayoutFile.h"

#include "gui/settings/TextFile.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Platform.h"

#include <imgui.h>

#include <string>
#include <system_error>

namespace GUI
{
    namespace
    {
        constexpr const char* kModule = "GUIPreferences";
    }

    void LayoutFile::Load()
    {
        // This is set before the read, so Save still writes at close when the file was missing,
        // unreadable or too large; what it writes then is the first-use layout.
        m_Loaded = true;
        // Read one byte past the limit, so that a file growing meanwhile is caught as well.
        std::string text;
        std::error_code missing;
        // A reason comes back only when the read failed.
        if (const auto reason = Platform::readRegularFile(m_Path, text, kMaxBytes + 1))
        {
            // A file that does not exist is a first start and is not logged. The error_code
            // overload does not throw, and an error there also counts as missing.
            if (std::filesystem::exists(m_Path, missing))
                Logger::getInstance().log(LogLevel::Warning, kModule,
                                          "Ignoring window layout file '{}': {}; the windows start at their first-use "
                                          "places",
                                          m_Path.string(), *reason);
            return;
        }
        if (text.size() > kMaxBytes)
        {
            std::error_code error;
            // Logs the file's real size when it can be measured, otherwise the kMaxBytes + 1 bytes
            // read; for example, a 1 MiB file logs 1048576, not 65537.
            const uintmax_t size = std::filesystem::file_size(m_Path, error);
            Logger::getInstance().log(LogLevel::Warning, kModule,
                                      "Ignoring window layout file '{}': {} bytes is more than a layout needs "
                                      "(at most {}); the windows start at their first-use places",
                                      m_Path.string(), error ? text.size() : size, kMaxBytes);
            return;
        }
        ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
    }

    void LayoutFile::SaveIfWanted()
    {
        ImGuiIO& io = ImGui::GetIO();
        if (!io.WantSaveIniSettings)
            return;
        // The flag stays raised until cleared here, which marks this request as handled.
        io.WantSaveIniSettings = false;
        // After a failure reportFailure is false, so a run of failures logs once; a successful
        // write clears m_LastWriteFailed and turns the report on again.
        Write(!m_LastWriteFailed);
    }

    void LayoutFile::Save()
    {
        if (m_Loaded)
            Write(true);
    }

    void LayoutFile::Write(bool reportFailure)
    {
        size_t size = 0;
        // The buffer belongs to Dear ImGui. Its length comes back through `size`, which the
        // string_view uses rather than a terminator.
        const char* text = ImGui::SaveIniSettingsToMemory(&size);
        const std::string reason = WriteTextFile(m_Path, std::string_view(text, size));
        m_LastWriteFailed = !reason.empty();
        if (m_LastWriteFailed && reportFailure)
            Logger::getInstance().log(LogLevel::Warning, kModule, "Unable to write window layout file '{}': {}",
                                      m_Path.string(), reason);
    }
}
