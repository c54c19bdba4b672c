/*
 * Collects every log entry under one mutex, filled from any thread by AddMessage through
 * GUIObserver and read by the GUI thread. Display rows are split from the entries incrementally
 * and cached per minimum level, so a frame only processes entries added since the last call.
 * Saving writes all entries with a level prefix to a timestamped file and reports the outcome
 * through the logger, which is why those log calls are made with the mutex released.
 * GetLatestMessage gives the status bar the newest entry, trimmed of its module column and aged by
 * a clock that tests can replace.
 */
#include "gui/views/LogWindow.h"

#include "core/foundation/Platform.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace GUI
{
    namespace
    {
        // Also the colour of every empty answer of GetLatestMessage.
        const ImVec4 kInfoColour(1.0f, 1.0f, 1.0f, 1.0f);
    }

    // Levels -1 to 2 have colours; any other level, such as the Profile level -2, is absent from
    // the map.
    LogWindowWidget::LogWindowWidget()
        : m_LastMessageTime(Clock::now()),
          m_LevelColours{
              {-1, ImVec4(0.788f, 0.788f, 0.788f, 1.0f)},
              {0, kInfoColour},
              {1, ImVec4(1.0f, 0.655f, 0.149f, 1.0f)},
              {2, ImVec4(0.957f, 0.263f, 0.212f, 1.0f)},
          },
          m_Clock([] { return Clock::now(); })
    {
    }

    void LogWindowWidget::AddMessage(LogEntry entry)
    {
        std::lock_guard lock(m_Mutex);
        m_Entries.push_back(std::move(entry));
        // Timed with m_Clock, the same clock GetLatestMessage ages the message with.
        m_LastMessageTime = m_Clock();
    }

    void LogWindowWidget::Clear()
    {
        std::lock_guard lock(m_Mutex);
        m_Entries.clear();
        m_Rows.clear();
        // Resetting the row cache together with the entries keeps m_RowsEntries within
        // m_Entries.size().
        m_RowsEntries = 0;
    }

    void LogWindowWidget::UpdateRows(int minimumLevel)
    {
        // A new level makes the cached rows wrong, so they are rebuilt from entry 0.
        if (minimumLevel != m_RowsLevel)
        {
            m_Rows.clear();
            m_RowsEntries = 0;
            m_RowsLevel = minimumLevel;
        }
        for (; m_RowsEntries < m_Entries.size(); ++m_RowsEntries)
        {
            const LogEntry& entry = m_Entries[m_RowsEntries];
            // A skipped entry still advances m_RowsEntries, so it is not looked at again until the
            // level changes.
            if (entry.level < minimumLevel)
                continue;
            std::size_t begin = 0;
            while (true)
            {
                // For example "a\nb" gives rows [0, 1) and [2, 3), and "a\n" gives [0, 1) and an
                // empty [2, 2); an empty line gives one empty row.
                const std::size_t end = entry.line.find('\n', begin);
                if (end == std::string::npos)
                {
                    m_Rows.push_back({m_RowsEntries, begin, entry.line.size()});
                    break;
                }
                m_Rows.push_back({m_RowsEntries, begin, end});
                begin = end + 1;
            }
        }
    }

    std::vector<LogWindowWidget::Row> LogWindowWidget::Rows(int minimumLevel)
    {
        std::lock_guard lock(m_Mutex);
        UpdateRows(minimumLevel);
        // A copy, so the caller reads it after the lock is released.
        return m_Rows;
    }

    std::vector<LogEntry> LogWindowWidget::Entries() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Entries;
    }

    int LogWindowWidget::MinimumLevelOf(const std::string& verbosity)
    {
        // A name that is no verbosity falls back to Info, level 0.
        return static_cast<int>(verbosityLevel(verbosity).value_or(LogLevel::Info));
    }

    const char* LogWindowWidget::SavePrefix(int level)
    {
        switch (level)
        {
        case 0: return "Info:    ";
        case 1: return "Warning: ";
        case 2: return "Error:   ";
        case -2: return "Profile: ";
        case -1: return "Debug:   ";
        default: return "";
        }
    }

    std::string LogWindowWidget::SaveFileName(std::time_t time)
    {
        return "Pellora_log_" + Platform::formatLocalTime(time, "%Y%m%d") + "_" +
               Platform::formatLocalTime(time, "%H%M%S") + ".txt";
    }

    void LogWindowWidget::SaveLog(const std::filesystem::path& folder)
    {
        // Named by the system clock, not by the clock tests set.
        const std::filesystem::path path = folder / SaveFileName(Clock::to_time_t(Clock::now()));
        // Cleared so reason() reports this open's failure, not an earlier one.
        errno = 0;
        std::ofstream file(path, std::ios::out | std::ios::trunc);
        auto reason = [] { return std::string(errno != 0 ? std::strerror(errno) : "unknown error"); };
        // Failures are logged with the mutex released: the logger calls back into AddMessage.
        if (!file)
        {
            Logger::getInstance().log(LogLevel::Error, "Log", "Unable to open file '{}' for writing: {}", path.string(),
                                      reason());
            return;
        }
        {
            // Held only while writing the entries, and released before the log calls below.
            std::lock_guard lock(m_Mutex);
            for (const LogEntry& entry : m_Entries)
                file << SavePrefix(entry.level) << entry.line << '\n';
        }
        errno = 0;
        // close() sets the stream's failbit when the buffered lines cannot be flushed, which the
        // next check sees.
        file.close();
        if (!file)
            Logger::getInstance().log(LogLevel::Error, "Log", "Unable to write the log to '{}': {}", path.string(),
                                      reason());
        Logger::getInstance().log(LogLevel::Info, "Log", "Saved the log to '{}'", path.string());
    }

    void LogWindowWidget::SaveLogToPickedFolder()
    {
        std::string folder;
        const FileDialog::Result picked = m_PickFolder(folder);
        try
        {
            // A cancelled picker is neither Error nor Okay and saves nothing.
            if (picked == FileDialog::Result::Error)
                Logger::getInstance().log(LogLevel::Error, "Log", "Error encountered when picking folder: {}",
                                          FileDialog::GetError());
            else if (picked == FileDialog::Result::Okay)
                SaveLog(folder);
        }
        catch (const LoggedError&)
        {
            // Its line is in the log already; the window goes on.
        }
    }

    ImVec4 LogWindowWidget::ColourOf(int level)
    {
        // operator[] inserts a default ImVec4 for a level absent from the map, so the map can grow
        // here.
        return m_LevelColours[level];
    }

    LogWindowWidget::Message LogWindowWidget::GetLatestMessage(int minimumLevel, bool fullLine, float maximumAge)
    {
        std::lock_guard lock(m_Mutex);
        // No entry gives the white colour, an empty text and level 0.
        if (m_Entries.empty())
            return {kInfoColour, {}};
        const LogEntry& last = m_Entries.back();
        std::string text = last.line;
        if (!fullLine)
        {
            // The message follows the module, the line's first bracketed column: a bracket in
            // the message (a path, a list) is the message's own.
            const size_t open = text.find('[');
            // For example "[Log] Saved [a]" becomes " Saved [a]" and then "Saved [a]"; a line with
            // '[' but no ']' is kept whole.
            const size_t close = open == std::string::npos ? open : text.find(']', open);
            if (close != std::string::npos)
                text = text.substr(close + 1);
            const size_t first = text.find_first_not_of(" \t\r\n");
            text = first == std::string::npos ? std::string() : text.substr(first);
        }
        // Truncated to whole seconds: a message 2.9 seconds old counts as 2 and still passes a
        // maximumAge of 2.
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(m_Clock() - m_LastMessageTime).count();
        if (maximumAge >= static_cast<float>(age) && last.level >= minimumLevel)
            return {ColourOf(last.level), std::move(text), last.level};
        return {kInfoColour, {}};
    }

    void LogWindowWidget::SetClockForTesting(std::function<Clock::time_point()> clock)
    {
        std::lock_guard lock(m_Mutex);
        // Under the mutex, since AddMessage and GetLatestMessage call m_Clock while holding it.
        m_Clock = std::move(clock);
    }

    void GUIObserver::update(LogEntry entry)
    {
        m_LogWindow->AddMessage(std::move(entry));
    }
}
