#pragma once
// The log window: every line of the application logger, coloured by level, filtered by a
// verbosity choice, saved to a file on request; the status bar asks it for the newest line.

#include "core/foundation/Logger.h"
#include "gui/platform/FileDialog.h"

#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace GUI
{
    class LogWindowWidget
    {
    public:
        using Clock = std::chrono::system_clock;

        LogWindowWidget();

        // Any thread; called by the logger's observer under the logger's mutex.
        void AddMessage(LogEntry entry);

        // The window's title.
        static constexpr const char* kTitle = "\xef\x9e\xa4 Log";

        // GUI thread, once a frame while visible.
        void Draw();

        // Writes every entry, whatever the verbosity, to "Pellora_log_<date>_<time>.txt" in `folder`
        // and says where with an Info line; a file that cannot be written is an Error with the
        // system's reason.
        void SaveLog(const std::filesystem::path& folder);
        // "Save Log" (the window's button, the log's right-click menu): the folder picker, then
        // SaveLog. A cancelled picker saves nothing; a failing one, or a failed save, has its line
        // and the window goes on.
        void SaveLogToPickedFolder();

        struct Message
        {
            ImVec4 colour;
            std::string text;
            int level = 0;
        };
        // The newest entry when it is at least `minimumLevel` and at most `maximumAge` whole
        // seconds old; otherwise white and an empty text.
        Message GetLatestMessage(int minimumLevel, bool fullLine, float maximumAge);

        void Clear();
        // Copy of the entries, oldest first.
        std::vector<LogEntry> Entries() const;

        // The lowest level a verbosity shows; Info's for a name that is none.
        static int MinimumLevelOf(const std::string& verbosity);
        // The nine-character prefix of a saved line, empty for an unknown level.
        static const char* SavePrefix(int level);
        // Name of the saved file for a local time.
        static std::string SaveFileName(std::time_t time);

        // Tests set the clock that ages the newest message.
        void SetClockForTesting(std::function<Clock::time_point()> clock);

        // The folder picker of "Save Log"; tests put their own answers in.
        std::function<FileDialog::Result(std::string&)> m_PickFolder = [](std::string& folder) {
            return FileDialog::PickFolderU8(folder);
        };

        // One text line on show: a line of an entry (an entry with line breaks gives several),
        // as the offsets of its text in the entry's line.
        struct Row
        {
            std::size_t entry;
            std::size_t begin;
            std::size_t end;
        };
        // The rows on show at `minimumLevel`, oldest first.
        std::vector<Row> Rows(int minimumLevel);
        // How many rows the last Draw drew (only those in view, and the one the list clipper
        // measures) and the end of the last of them.
        std::pair<std::size_t, std::size_t> LastDrawnRows() const { return m_LastDrawnRows; }

        bool m_Visible = false;
        std::string m_Verbosity = "Info";
        int m_MinimumLevel = 0;

    private:
        ImVec4 ColourOf(int level);
        // Brings m_Rows up to the entries at `minimumLevel`; the mutex is held.
        void UpdateRows(int minimumLevel);

        Clock::time_point m_LastMessageTime;
        std::vector<LogEntry> m_Entries;
        mutable std::mutex m_Mutex;
        std::unordered_map<int, ImVec4> m_LevelColours;
        std::function<Clock::time_point()> m_Clock;
        // Rows of the first m_RowsEntries entries at m_RowsLevel, kept between frames so a
        // frame only splits the entries added since the last one.
        std::vector<Row> m_Rows;
        std::size_t m_RowsEntries = 0;
        int m_RowsLevel = 0;
        std::pair<std::size_t, std::size_t> m_LastDrawnRows{0, 0};
    };

    // Hands every log line to the log window.
    class GUIObserver : public LogObserver
    {
    public:
        explicit GUIObserver(std::shared_ptr<LogWindowWidget> logWindow) : m_LogWindow(std::move(logWindow)) {}
        void update(LogEntry entry) override;

    private:
        std::shared_ptr<LogWindowWidget> m_LogWindow;
    };
}
