/*
 * Keeps release callbacks in a pending list until a submission claims them for a frame slot, then
 * runs that slot's list once its fence has been waited for. Callers must call attachPending after
 * each submission and runSlot after each fence wait; runAll drains every slot, then the pending
 * list.
 */
#include "gui/platform/ReleaseQueues.h"

#include <utility>

namespace GUI
{
    void FrameReleaseQueues::resize(size_t slots)
    {
        // Shrinking loses no releases: those of dropped slots rejoin the pending list and go to
        // the next slot attached.
        for (size_t i = slots; i < m_Queues.size(); ++i)
            for (Release& release : m_Queues[i])
                m_Pending.push_back(std::move(release));
        m_Queues.resize(slots);
    }

    void FrameReleaseQueues::defer(Release release)
    {
        if (release)
            m_Pending.push_back(std::move(release));
    }

    void FrameReleaseQueues::attachPending(uint32_t slot)
    {
        if (slot >= m_Queues.size())
            return; // stays pending until a slot exists
        std::vector<Release>& queue = m_Queues[slot];
        for (Release& release : m_Pending)
            queue.push_back(std::move(release));
        m_Pending.clear();
    }

    void FrameReleaseQueues::runSlot(uint32_t slot)
    {
        if (slot < m_Queues.size())
            run(m_Queues[slot]);
    }

    void FrameReleaseQueues::runAll()
    {
        for (std::vector<Release>& queue : m_Queues)
            run(queue);
        run(m_Pending);
    }

    void FrameReleaseQueues::run(std::vector<Release>& queue)
    {
        // A release may queue another one; take the list first so that one waits its turn.
        std::vector<Release> taken = std::move(queue);
        // A moved-from vector is valid but not surely empty, so it is cleared before any new
        // release can land in it.
        queue.clear();
        for (Release& release : taken)
            release();
    }
}
