/*
 * Holds the thread-safe accessors of a payload that a task writes and a front end reads. The task
 * text and the part reader each sit behind their own mutex, while the counters are atomics.
 * Progress comes from two separate loads, so a pair read during an update can mismatch; a total
 * below the count, or a total of zero, reads as complete.
 */
#include "core/foundation/CallbackPayload.h"

#include "core/foundation/Logger.h"

std::string CallbackPayload::task() const
{
    std::lock_guard lock(m_TaskMutex);
    return m_Task;
}

void CallbackPayload::setTask(std::string text)
{
    std::lock_guard lock(m_TaskMutex);
    m_Task = std::move(text);
}

void CallbackPayload::setPart(std::function<Step()> reader)
{
    std::lock_guard lock(m_PartMutex);
    m_Part = std::move(reader);
}

std::optional<CallbackPayload::Step> CallbackPayload::part() const
{
    std::lock_guard lock(m_PartMutex);
    if (!m_Part)
        return std::nullopt;
    // The reader runs while m_PartMutex is held, so a setPart from the task waits until it
    // returns.
    return m_Part();
}

void CallbackPayload::beginStep(std::string text)
{
    setTask(std::move(text));
    count = 0;
    numElements = 1;
}

float CallbackPayload::progressSilent() const
{
    const uint64_t done = count.load();
    const uint64_t total = numElements.load();
    // For example, count 5 with numElements 0 gives 1.0, and count 3 with numElements 4 gives
    // 0.75.
    if (total < done || total == 0)
        return 1.0f;
    return static_cast<float>(done) / static_cast<float>(total);
}

float CallbackPayload::progress() const
{
    const uint64_t done = count.load();
    const uint64_t total = numElements.load();
    if (total < done)
    {
        Logger::getInstance().log(LogLevel::Debug, "CallbackPayload", "Count exceeds numElements, expected {} but got {}",
                                  total, done);
        return 1.0f;
    }
    if (total == 0)
        return 1.0f;
    return static_cast<float>(done) / static_cast<float>(total);
}
