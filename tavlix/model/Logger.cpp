/*
 * Formats printf-style messages into single lines made of a time stamp, a module column and the
 * text, and sends them through emit to a sink, a deferred output or standard output. log passes
 * the caller's level on. error always uses level 2 and throws LoggedError even when the threshold
 * kept emit from throwing.
 */
#include "tavlix/model/Logger.h"

#include "shared/DeferredOutput.h"
#include "shared/EscapedText.h"
#include "shared/Padding.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <iostream>

namespace Tavlix
{
Logger& Logger::getInstance()
{
    // A function-local static is created once, on first call, even when several threads call at
    // the same time.
    static Logger instance;
    return instance;
}

std::string Logger::formatLine(const std::string& timestamp, const char* module, const std::string& message)
{
    std::string line = padRight(timestamp, 22);
    line += moduleColumn(module);
    line += message;
    return line;
}

std::string Logger::timestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64];
    // strftime returns 0 when the text does not fit, which gives an empty time stamp.
    const std::size_t length = std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %X", &local);
    return std::string(buffer, length);
}

namespace
{
// Bounded: longer messages are cut at 1023 characters. One line: control characters (a line
// break in a file name) are escaped.
std::string formatMessage(const char* format, va_list args)
{
    char buffer[1024];
    const int written = std::vsnprintf(buffer, sizeof(buffer), format, args);
    // A failed vsnprintf leaves an empty message instead of undefined buffer contents.
    if (written < 0)
        buffer[0] = '\0';
    return escapeControlCharacters(buffer);
}
} // namespace

void Logger::log(int level, const char* module, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string message = formatMessage(format, args);
    va_end(args);
    emit(level, module, message);
}

void Logger::error(const char* module, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string message = formatMessage(format, args);
    va_end(args);
    emit(2, module, message);
    const std::string line = formatLine(timestamp(), module, message);
    // This is reached only when the threshold hid the message. The second argument is the prefix
    // length, because the line is the prefix followed by the message.
    throw LoggedError(line, line.size() - message.size());
}

void Logger::emit(int level, const char* module, const std::string& message)
{
    // Below the threshold nothing is printed and nothing is thrown, not even for an error level.
    if (level < threshold)
        return;
    const std::string line = formatLine(timestamp(), module, message);
    if (sink)
    {
        // The sink's logger defers a task's lines itself.
        sink(level, module, message);
        if (level >= 2)
            throw LoggedError(line, line.size() - message.size());
        return;
    }
    if (DeferredOutput* output = DeferredOutput::current())
    {
        // Printed later, in its task's turn; an error still stops the task now.
        output->add([this, line] {
            std::lock_guard lock(m_Mutex);
            std::cout << line << '\n';
            std::cout.flush();
        });
        if (level >= 2)
            throw LoggedError(line, line.size() - message.size());
        return;
    }
    std::lock_guard lock(m_Mutex);
    std::cout << line << '\n';
    std::cout.flush();
    if (level >= 2)
        throw LoggedError(line, line.size() - message.size());
}
} // namespace Tavlix
