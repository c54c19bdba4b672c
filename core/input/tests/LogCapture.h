/*
 * Collects log entries for as long as the object lives. The constructor adds a shared observer to
 * the Logger singleton's observer list, and the destructor takes it off again. The observer
 * appends each entry under its own mutex, and count, has and entries read under that same lock.
 * Copying is deleted, so each registration is undone exactly once.
 */
#pragma once

#include "core/foundation/Logger.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Records every log line while alive.
class LogCapture
{
public:
    LogCapture() : m_Observer(std::make_shared<Observer>())
    {
        Logger::getInstance().observers.push_back(m_Observer);
    }
    ~LogCapture()
    {
        auto& observers = Logger::getInstance().observers;
        // Erase-remove drops every copy of this observer's pointer and leaves the other observers
        // in their order.
        observers.erase(std::remove(observers.begin(), observers.end(), m_Observer), observers.end());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines at `level` containing `text`.
    int count(LogLevel level, const std::string& text) const
    {
        std::lock_guard lock(m_Observer->mutex);
        return static_cast<int>(std::count_if(m_Observer->entries.begin(), m_Observer->entries.end(), [&](const LogEntry& e) {
            // The entry stores its level as an int. An empty text matches every line at that
            // level.
            return e.level == static_cast<int>(level) && e.line.find(text) != std::string::npos;
        }));
    }
    bool has(LogLevel level, const std::string& text) const { return count(level, text) > 0; }
    std::vector<LogEntry> entries() const
    {
        std::lock_guard lock(m_Observer->mutex);
        // Returns a copy taken under the lock, so the caller can go through it while logging goes
        // on.
        return m_Observer->entries;
    }

private:
    struct Observer : LogObserver
    {
        void update(LogEntry entry) override
        {
            std::lock_guard lock(mutex);
            entries.push_back(std::move(entry));
        }
        mutable std::mutex mutex;
        std::vector<LogEntry> entries;
    };
    std::shared_ptr<Observer> m_Observer;
};
