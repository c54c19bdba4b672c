#pragma once

// Records the application log for a test:
//
//   PelloraTest::LogCapture log;                      // records while alive
//   EXPECT_TRUE(log.has(LogLevel::Warning, "Unable to"));
//   EXPECT_EQ(log.count(LogLevel::Error), 0);

#include "core/foundation/CallbackPayload.h"
#include "core/foundation/Logger.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace PelloraTest
{

// Records every line of the application logger from construction to destruction.
// Safe to read while other threads log.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line recorded so far, in order.
    std::vector<LogEntry> entries() const;
    // The lines of `level` that contain `text` (all lines of `level` when it is empty).
    std::vector<std::string> lines(LogLevel level, std::string_view text = {}) const;
    // How many lines of `level` contain `text` (all lines of `level` when it is empty).
    int count(LogLevel level, std::string_view text = {}) const;
    bool has(LogLevel level, std::string_view text) const { return find(level, text) >= 0; }
    // Index in entries() of the first line at or after `from` of `level` containing `text`; -1 when none.
    int find(LogLevel level, std::string_view text, int from = 0) const;

private:
    struct Observer;
    std::shared_ptr<Observer> m_Observer;
};

// Asks `payload` to stop once a line containing one of `texts` is given out, while alive.
class StopOnLines
{
public:
    StopOnLines(CallbackPayload& payload, std::vector<std::string> texts);
    ~StopOnLines();
    StopOnLines(const StopOnLines&) = delete;
    StopOnLines& operator=(const StopOnLines&) = delete;

private:
    struct Observer;
    std::shared_ptr<Observer> m_Observer;
};

} // namespace PelloraTest
