#pragma once

#include "shared/LoggedError.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

// The system refused to start a thread (a pids limit, no memory left for a stack). What the
// program was doing cannot go on without it; the message says so, with the system's reason.
class ThreadStartFailed : public std::runtime_error
{
public:
    explicit ThreadStartFailed(const std::string& reason) : std::runtime_error("Unable to start a thread: " + reason) {}
};

// The system's reason when `error` is a refused thread start, nothing for any other error. The
// standard library (std::thread, std::async, and the libraries built on them) raises a
// system_error "resource unavailable, try again"; oneTBB a runtime_error "pthread_create has
// failed: <reason>".
inline std::optional<std::string> threadStartFailure(const std::exception& error)
{
    constexpr std::string_view kPoolPrefix = "pthread_create has failed";
    if (dynamic_cast<const ThreadStartFailed*>(&error))
        return std::nullopt; // says so already
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
    {
        // A file system call that says "try again" started no thread.
        if (dynamic_cast<const std::filesystem::filesystem_error*>(&error) ||
            system->code() != std::errc::resource_unavailable_try_again)
            return std::nullopt;
        return std::string(system->what()); // the bare reason, unless a library added its context
    }
    if (dynamic_cast<const std::runtime_error*>(&error))
    {
        const std::string_view what = error.what();
        if (!what.starts_with(kPoolPrefix))
            return std::nullopt;
        std::string_view reason = what.substr(kPoolPrefix.size());
        if (reason.starts_with(": "))
            reason.remove_prefix(2);
        return std::string(reason.empty() ? what : reason);
    }
    return std::nullopt;
}

// Whether `error` is a refused thread start, named so or not.
inline bool isThreadStartFailure(const std::exception& error)
{
    return dynamic_cast<const ThreadStartFailed*>(&error) || threadStartFailure(error);
}

// The text of an error for a line of its own: a refused thread start says so, a logged error
// gives its message without its line's columns.
inline std::string errorText(const std::exception& error)
{
    if (const auto reason = threadStartFailure(error))
        return ThreadStartFailed(*reason).what();
    return errorMessage(error);
}

// Rethrows the exception being handled, as ThreadStartFailed when it is a refused thread start.
[[noreturn]] inline void rethrowNamingThreadStart()
{
    try
    {
        throw;
    }
    catch (const std::exception& error)
    {
        if (const auto reason = threadStartFailure(error))
            throw ThreadStartFailed(*reason);
        throw;
    }
}

// Runs `start`, which starts threads (its own or a pool's); a refused start leaves it as
// ThreadStartFailed, anything else as it was thrown.
template <typename Start>
decltype(auto) startingThreads(Start&& start)
{
    try
    {
        return std::forward<Start>(start)();
    }
    catch (...)
    {
        rethrowNamingThreadStart();
    }
}
