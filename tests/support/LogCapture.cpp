/*
 * Records application log entries for tests by registering an observer with the Logger singleton
 * on construction and removing it on destruction. Queries copy the recorded entries under the
 * observer's mutex, then filter the copy by level and text. StopOnLines uses the same observer
 * hook to ask a CallbackPayload to cancel when a logged line contains any of the given texts.
 */
#include "tests/support/LogCapture.h"

#include <algorithm>
#include <mutex>

namespace PelloraTest
{

struct LogCapture::Observer : LogObserver
{
    // The logger may call this from several threads, so appends are serialised by the mutex.
    void update(LogEntry entry) override
    {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    // The mutex is mutable so the const queries can lock it.
    mutable std::mutex mutex;
    std::vector<LogEntry> entries;
};

LogCapture::LogCapture() : m_Observer(std::make_shared<Observer>())
{
    Logger::getInstance().addObserver(m_Observer);
}

LogCapture::~LogCapture()
{
    // A task of the test may still log.
    Logger::getInstance().removeObserver(m_Observer);
}

std::vector<LogEntry> LogCapture::entries() const
{
    std::lock_guard lock(m_Observer->mutex);
    // A copy is returned, so callers read it without holding the lock.
    return m_Observer->entries;
}

std::vector<std::string> LogCapture::lines(LogLevel level, std::string_view text) const
{
    std::vector<std::string> out;
    // An empty text matches every line of the level, since find of an empty string returns 0.
    for (const LogEntry& e : entries())
        if (e.level == static_cast<int>(level) && e.line.find(text) != std::string::npos)
            out.push_back(e.line);
    return out;
}

int LogCapture::count(LogLevel level, std::string_view text) const
{
    return static_cast<int>(lines(level, text).size());
}

int LogCapture::find(LogLevel level, std::string_view text, int from) const
{
    const auto all = entries();
    // A negative from is treated as 0.
    for (int i = std::max(from, 0); i < static_cast<int>(all.size()); ++i)
        if (all[i].level == static_cast<int>(level) && all[i].line.find(text) != std::string::npos)
            return i;
    return -1;
}

struct StopOnLines::Observer : LogObserver
{
    Observer(CallbackPayload& payload, std::vector<std::string> texts) : payload(payload), texts(std::move(texts)) {}
    void update(LogEntry entry) override
    {
        // Each matching text calls requestCancel, so a line containing two of the texts asks
        // twice.
        for (const std::string& text : texts)
            if (entry.line.find(text) != std::string::npos)
                payload.requestCancel();
    }
    CallbackPayload& payload;
    const std::vector<std::string> texts;
};

StopOnLines::StopOnLines(CallbackPayload& payload, std::vector<std::string> texts)
    : m_Observer(std::make_shared<Observer>(payload, std::move(texts)))
{
    Logger::getInstance().addObserver(m_Observer);
}

StopOnLines::~StopOnLines()
{
    Logger::getInstance().removeObserver(m_Observer);
}

} // namespace PelloraTest
