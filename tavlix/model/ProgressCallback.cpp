/*
 * A thread-safe progress counter: every accessor and mutator takes the one mutex, so the writer's
 * threads and a polling GUI see consistent values. setMax starts a run, and increment advances it
 * without ever passing the maximum. The destructor warns when a run ends short.
 */
#include "tavlix/model/ProgressCallback.h"

#include "tavlix/model/Logger.h"

namespace Tavlix
{
ProgressCallback::~ProgressCallback()
{
    std::lock_guard lock(m_Mutex);
    // With the default maximum of 1 and no steps taken, a callback that was never used also warns
    // here.
    if (m_Count < m_Max)
    {
        // A warning never throws, so the destructor stays quiet on the way out.
        Logger::getInstance().log(
            1, "Progress",
            "Counter was deleted before it was able to complete, only managed to reach %zu/%zu. Stopped on task: '%s'",
            static_cast<std::size_t>(m_Count), static_cast<std::size_t>(m_Max), m_Task.c_str());
    }
}

void ProgressCallback::increment()
{
    std::lock_guard lock(m_Mutex);
    // For example, with maximum 3 and count 3, 4 > 3, so the step is refused and the count stays
    // at 3.
    if (m_Count + 1 > m_Max)
    {
        Logger::getInstance().log(
            1, "Progress", "Incrementing the counter would exceed the maximum value of %zu, ignoring this increment",
            static_cast<std::size_t>(m_Max));
        return;
    }
    ++m_Count;
}

void ProgressCallback::setTask(std::string text)
{
    std::lock_guard lock(m_Mutex);
    m_Task = std::move(text);
}

void ProgressCallback::setMax(uint64_t maximum)
{
    std::lock_guard lock(m_Mutex);
    m_Max = maximum;
    m_InProgress = true;
}

void ProgressCallback::resetCount()
{
    std::lock_guard lock(m_Mutex);
    m_Count = 0;
}

uint64_t ProgressCallback::getCount() const
{
    std::lock_guard lock(m_Mutex);
    return m_Count;
}

uint64_t ProgressCallback::getMax() const
{
    std::lock_guard lock(m_Mutex);
    return m_Max;
}

bool ProgressCallback::isInProgress() const
{
    std::lock_guard lock(m_Mutex);
    return m_InProgress;
}

std::string ProgressCallback::getTask() const
{
    std::lock_guard lock(m_Mutex);
    return m_Task;
}
} // namespace Tavlix
