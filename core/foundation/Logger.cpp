/*
 * Implements the process-wide logger. log routes each line one of three ways: it raises it
 * unprinted while an UnsaidErrors lives on the thread, queues it on the thread's DeferredOutput
 * for later delivery, or delivers it at once. deliver formats the line under the mutex, hands it
 * to every observer, prints it at or above the threshold and, for an immediate Error, throws it as
 * LoggedError. A thread-local guard turns a nested log call into std::logic_error. The file also
 * holds the verbosity lookup, the message extraction from a line, the out-of-memory raise and
 * runGuarded.
 */
#include "core/foundation/Logger.h"

#include "core/foundation/CallbackPayload.h"
#include "shared/DeferredOutput.h"
#include "core/foundation/Platform.h"
#include "shared/Cancellation.h"
#include "shared/ThreadStart.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <new>
#include <stdexcept>

const std::map<LogLevel, std::string> kLogLevelNames = {
    {LogLevel::Profile, "PROFILE"}, {LogLevel::Debug, "DEBUG"},     {LogLevel::Info, "INFO"},
    {LogLevel::Warning, "WARNING"}, {LogLevel::Error, "ERROR"},
};

std::optional<LogLevel> verbosityLevel(std::string_view name)
{
    // Linear, exact match: "Warnings" gives Warning, and "warnings" gives nullopt.
    const auto it = std::find_if(kVerbosities.begin(), kVerbosities.end(),
                                 [name](const Verbosity& verbosity) { return verbosity.name == name; });
    if (it == kVerbosities.end())
        return std::nullopt;
    return it->level;
}

namespace
{
// Set while this thread is inside Logger::log, to catch re-entry from an
// observer or the formatter, which would otherwise deadlock on the lock.
thread_local bool t_InsideLog = false;

// UnsaidErrors alive on this thread.
thread_local int t_UnsaidErrors = 0;

struct InsideLogGuard
{
    InsideLogGuard()
    {
        if (t_InsideLog)
            throw std::logic_error("Logger::log called from inside Logger::log (observer or formatter must not log)");
        t_InsideLog = true;
    }
    // Runs on a throw too, so a LoggedError raised by log leaves the thread able to log again.
    ~InsideLogGuard() { t_InsideLog = false; }
};

std::string memoryColumn()
{
    const auto bytes = Platform::processPrivateBytes();
    if (!bytes)
        return "0MB";
    // For example, 1572864 bytes is 1.5 MB and rounds to "2MB".
    const double mb = static_cast<double>(*bytes) / 1024.0 / 1024.0;
    return fmt::format("{}MB", static_cast<long long>(std::llround(mb)));
}
} // namespace

UnsaidErrors::UnsaidErrors()
{
    ++t_UnsaidErrors;
}

UnsaidErrors::~UnsaidErrors()
{
    --t_UnsaidErrors;
}

Logger& Logger::getInstance()
{
    static Logger instance;
    return instance;
}

std::string Logger::formatLine(const std::string& time, std::string_view module, std::string_view message,
                               LogLevel level) const
{
    // lineMessage looks for the module column at this same width of 22.
    std::string line = padRight(time, 22);
    if (showLevel)
        line += padRight(kLogLevelNames.at(level), 10);
    if (showProgress && progressSource)
        line += padRight(fmt::format("Progress: {:.2f}%", progressSource->progressSilent() * 100.0f), 20);
    if (showMemory)
        line += padRight(memoryColumn(), 10);
    line += moduleColumn(module);
    line += message;
    return line;
}

void Logger::log(LogLevel level, std::string_view module, std::string_view message)
{
    InsideLogGuard guard;
    std::string moduleText(module);
    std::string messageText(message);
    // The Error is raised before any printing, observer call or threshold check; the second
    // argument is where the message starts within the text.
    if (level == LogLevel::Error && t_UnsaidErrors > 0)
    {
        // The line without the level, progress and memory columns.
        const std::string time = Platform::formatLocalTime(std::time(nullptr), "%Y-%m-%d %X");
        const std::string columns = padRight(time, 22) + moduleColumn(moduleText);
        throw LoggedError(columns + messageText, columns.size());
    }
    if (DeferredOutput* output = DeferredOutput::current())
    {
        // Printed later, in its task's turn; an Error still stops the task now.
        if (level == LogLevel::Error && static_cast<int>(level) >= threshold)
        {
            const std::string time = Platform::formatLocalTime(std::time(nullptr), "%Y-%m-%d %X");
            std::string line;
            {
                std::lock_guard lock(m_Mutex);
                line = formatLine(time, moduleText, messageText, level);
            }
            // The texts are copied, not moved, because messageText is still measured for the throw
            // below.
            output->add([this, level, moduleText, messageText] { deliver(level, moduleText, messageText, false); });
            throw LoggedError(line, line.size() - messageText.size());
        }
        // Moved, since nothing reads them after this.
        output->add([this, level, moduleText = std::move(moduleText), messageText = std::move(messageText)] {
            deliver(level, moduleText, messageText, false);
        });
        return;
    }
    deliver(level, moduleText, messageText, true);
}

void Logger::deliver(LogLevel level, const std::string& moduleText, const std::string& messageText, bool throwError)
{
    std::lock_guard lock(m_Mutex);
    const std::string time = Platform::formatLocalTime(std::time(nullptr), "%Y-%m-%d %X");
    const std::string line = formatLine(time, moduleText, messageText, level);

    for (const auto& observer : observers)
        observer->update(LogEntry{formatLine(time, moduleText, messageText, level), static_cast<int>(level)});

    if (static_cast<int>(level) >= threshold)
    {
        std::cout << line << '\n';
        std::cout.flush();
        // Queued lines pass false, since their Error was already raised in log.
        if (level == LogLevel::Error && throwError)
            throw LoggedError(line, line.size() - messageText.size());
    }
}

void Logger::addObserver(std::shared_ptr<LogObserver> observer)
{
    std::lock_guard lock(m_Mutex);
    observers.push_back(std::move(observer));
}

void Logger::removeObserver(const std::shared_ptr<LogObserver>& observer)
{
    std::lock_guard lock(m_Mutex);
    // Removes every copy of that pointer; an observer not in the list leaves it unchanged.
    observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
}

void Logger::logBanner(std::string title)
{
    const std::string rule(97, '=');
    log(LogLevel::Info, "", "");
    log(LogLevel::Info, "", rule);
    log(LogLevel::Info, "", title);
    log(LogLevel::Info, "", rule);
    log(LogLevel::Info, "", "");
}

std::string lineMessage(std::string_view line)
{
    constexpr size_t kTimeColumn = 22;
    // The line must start with a digit and have '[' at index 22; if there is no ']' or only spaces
    // follow it, the whole line is returned.
    if (line.size() > kTimeColumn && line[kTimeColumn] == '[' && std::isdigit(static_cast<unsigned char>(line[0])))
    {
        const size_t close = line.find(']', kTimeColumn);
        const size_t start = close == std::string_view::npos ? close : line.find_first_not_of(' ', close + 1);
        if (start != std::string_view::npos)
            return std::string(line.substr(start));
    }
    return std::string(line);
}

void raiseOutOfMemory(std::string_view module, std::string_view doing)
{
    const std::string limit = Platform::memoryLimitText();
    Logger::getInstance().log(LogLevel::Error, module, "Not enough memory {}, {}", doing, limit);
    // With a threshold above Errors the logger does not raise.
    throw LoggedError(fmt::format("Not enough memory {}, {}", doing, limit));
}

bool runGuarded(const std::function<void()>& action, std::string_view module, std::string_view unloggedPrefix)
{
    const auto logUnlogged = [&](std::string_view text) {
        try
        {
            // Logging an Error here normally throws LoggedError itself, which the catch below
            // absorbs.
            Logger::getInstance().log(LogLevel::Error, module, "{}{}", unloggedPrefix, text);
        }
        catch (...)
        {
            // The line is out (or cannot be): the action has ended either way, and nothing escapes.
        }
    };
    try
    {
        action();
        // True only when the action returns normally; every caught exception falls through to
        // false.
        return true;
    }
    catch (const TaskCancelled&)
    {
    }
    catch (const LoggedError&)
    {
    }
    catch (const std::bad_alloc&)
    {
        // A bad_alloc is logged with the limit text instead of its own what() text.
        logUnlogged("Not enough memory to go on, " + Platform::memoryLimitText());
    }
    catch (const std::exception& e)
    {
        // A library that could not start its thread throws the system's bare reason.
        logUnlogged(errorText(e));
    }
    catch (...)
    {
        logUnlogged("unknown error");
    }
    return false;
}
