#pragma once

#include "shared/LoggedError.h"

#include <functional>
#include <mutex>
#include <string>

namespace Tavlix
{
// The document library's own logger: printf-style messages, one line per
// message on standard output, no observers. Levels are plain integers:
// -1 debug, 0 info, 1 warning, 2 error. An error at or above the threshold is
// printed and then thrown as LoggedError carrying the whole line.
//
// Outside text (layer names, paths) only ever goes in as an argument, never
// as the format. A message is one line: its control characters are escaped.
// An error this logger has printed (or the threshold hid): callers add no line of their own.
class LoggedError : public ::LoggedError
{
public:
    using ::LoggedError::LoggedError;
};

class Logger
{
public:
    static Logger& getInstance();

    void log(int level, const char* module, const char* format, ...) __attribute__((format(printf, 4, 5)));

    // An error that always stops its caller: logged as log(2, ...) would, and thrown
    // as LoggedError carrying the line even when the threshold hides it.
    [[noreturn]] void error(const char* module, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Time stamp padded to 22, "[module]" padded to 15, then the message.
    static std::string formatLine(const std::string& timestamp, const char* module, const std::string& message);

    // Local time as "%Y-%m-%d %X".
    static std::string timestamp();

    // Lowest level printed; set once by the front ends before any document work.
    int threshold = -1;

    // Where a message at or above the threshold goes instead of standard output, with its level
    // and module (a front end's own logger, which gives it the level and columns of its other
    // lines); set once before any document work. It must not throw: an error is still thrown
    // here as LoggedError carrying the line this logger formats.
    std::function<void(int level, const std::string& module, const std::string& message)> sink;

private:
    Logger() = default;
    // Prints the line (or hands the message to the sink) when level reaches the threshold; an
    // error that does is thrown.
    void emit(int level, const char* module, const std::string& message);
    std::mutex m_Mutex;
};
} // namespace Tavlix
