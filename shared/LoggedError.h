#pragma once

#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

// An exception whose line is in the log already: whoever catches it has nothing left to print.
// Only the loggers raise it (the core's and the document library's, each its own kind); any other
// exception, std::runtime_error and its kin from the standard library or OpenColorIO included,
// still lacks its line.
class LoggedError : public std::runtime_error
{
public:
    // A text that is its own message.
    explicit LoggedError(const std::string& text) : std::runtime_error(text) {}
    explicit LoggedError(const char* text) : std::runtime_error(text) {}
    // A logger's line, whose message starts at `messageStart` (after the time, level and module
    // columns).
    LoggedError(const std::string& line, std::size_t messageStart)
        : std::runtime_error(line), m_MessageStart(messageStart < line.size() ? messageStart : line.size())
    {
    }

    // The message alone, for a line that reports the failure again in other words: a message
    // never carries another line inside it.
    std::string_view message() const noexcept { return std::string_view(what()).substr(m_MessageStart); }

private:
    std::size_t m_MessageStart = 0;
};

// The text an exception gives a line of its own: a logged error's message, any other's what().
inline std::string errorMessage(const std::exception& error)
{
    if (const auto* logged = dynamic_cast<const LoggedError*>(&error))
        return std::string(logged->message());
    return error.what();
}
