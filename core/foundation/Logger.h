#pragma once

#include "shared/EscapedText.h"
#include "shared/LoggedError.h"
#include "shared/Padding.h"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct CallbackPayload;

// Log levels: -2 Profile, -1 Debug, 0 Info, 1 Warning, 2 Error.
enum class LogLevel : int
{
    Profile = -2,
    Debug = -1,
    Info = 0,
    Warning = 1,
    Error = 2,
};

extern const std::map<LogLevel, std::string> kLogLevelNames;

// The verbosities a user chooses from (the console program's "-v", the log window's list),
// quietest first, each with the lowest level it shows.
struct Verbosity
{
    std::string_view name;
    LogLevel level;
};
inline constexpr std::array<Verbosity, 4> kVerbosities = {{
    {"Errors", LogLevel::Error},
    {"Warnings", LogLevel::Warning},
    {"Info", LogLevel::Info},
    {"Debug", LogLevel::Debug},
}};

// The lowest level a verbosity shows; none for a name that is not one (names are exact).
std::optional<LogLevel> verbosityLevel(std::string_view name);

// Errors, everywhere in both programs:
// - A failure is reported by logging an Error. The logger prints the line, hands it to the
//   observers and raises it as LoggedError (shared/LoggedError.h) carrying the line; the
//   document library's logger raises its Tavlix::LoggedError the same way. Whoever catches a
//   LoggedError has nothing left to print; any other exception has no line yet.
// - Code that can go on after a failure catches it and goes on; code that cannot lets it travel.
// - TaskCancelled ends work that was asked to stop: no failure, no line.
// - Where an action of a program starts (a console run, a GUI command), runGuarded ends
//   whatever has travelled that far: it adds the line an exception still lacks.
// Runs `action`; true when it ran to its end. Nothing escapes. A LoggedError has its line
// already; a TaskCancelled needs none; any other exception is logged as an Error of `module`:
// `unloggedPrefix` followed by its text, and memory that ran short as such, with the limit.
bool runGuarded(const std::function<void()>& action, std::string_view module, std::string_view unloggedPrefix = {});

// The message of a line that starts with the time padded to 22 characters and "[module]" (the
// document library's lines, or this logger's without the level, progress and memory columns);
// any other text as it is. A raised failure gives its message through LoggedError::message.
std::string lineMessage(std::string_view line);

// Logs the Error that memory ran short `doing` something ("to write 'comp.psb'"), naming the
// limit it ran into, and raises it.
[[noreturn]] void raiseOutOfMemory(std::string_view module, std::string_view doing);

struct LogEntry
{
    std::string line;
    int level = 0;
};

namespace LoggerDetail
{
// A text argument goes into a log line escaped, so that a name holding a line break (a file
// name may) cannot start a line of its own; other arguments go in as they are.
template <typename T>
decltype(auto) lineSafe(const T& value)
{
    if constexpr (std::is_convertible_v<const T&, std::string_view>)
        return escapeControlCharacters(std::string_view(value));
    else
        return (value);
}

template <typename... Values>
std::string formatLine(fmt::string_view format, const Values&... values)
{
    return fmt::vformat(format, fmt::make_format_args(values...));
}
} // namespace LoggerDetail

// While one lives on a thread, an Error logged there is raised as LoggedError carrying its line
// without being printed or handed to the observers, whatever the threshold: for a caller that
// reports the failure itself at a lower level (preferences that fall back with a Warning).
class UnsaidErrors
{
public:
    UnsaidErrors();
    ~UnsaidErrors();
    UnsaidErrors(const UnsaidErrors&) = delete;
    UnsaidErrors& operator=(const UnsaidErrors&) = delete;
};

class LogObserver
{
public:
    virtual void update(LogEntry entry) = 0;
    virtual ~LogObserver() = default;
};

// The process-wide application logger.
//
// The lock is not recursive: observers and everything the formatter calls run
// while it is held and must never log through this logger. A nested call is
// detected and raises std::logic_error instead of deadlocking.
class Logger
{
public:
    static Logger& getInstance();

    // Logs one line; an Error at or above the threshold is printed, then thrown
    // as LoggedError whose text is the line.
    void log(LogLevel level, std::string_view module, std::string_view message);

    // The same for a formatted message; text arguments have their control characters escaped.
    template <typename... Args>
        requires(sizeof...(Args) > 0)
    void log(LogLevel level, std::string_view module, fmt::format_string<Args...> format, Args&&... args)
    {
        log(level, module,
            std::string_view(LoggerDetail::formatLine(fmt::string_view(format), LoggerDetail::lineSafe(args)...)));
    }

    void logBanner(std::string title);

    std::string formatLine(const std::string& time, std::string_view module, std::string_view message,
                           LogLevel level) const;

    // Adds or removes an observer while other threads may be logging.
    void addObserver(std::shared_ptr<LogObserver> observer);
    void removeObserver(const std::shared_ptr<LogObserver>& observer);

    // Settings: written at start-up, before other threads log.
    int threshold = -1;
    bool showMemory = false;
    bool showLevel = false;
    bool showProgress = false;
    std::vector<std::shared_ptr<LogObserver>> observers;
    std::shared_ptr<CallbackPayload> progressSource;

private:
    Logger() = default;
    // Prints the line and hands it to the observers; throws an Error when asked to.
    void deliver(LogLevel level, const std::string& module, const std::string& message, bool throwError);
    std::mutex m_Mutex;
};
