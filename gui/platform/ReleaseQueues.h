#pragma once
// Deferred releases of GPU objects, one queue per swap-chain frame slot.
//
// A release queued while a frame is being built may be needed by every frame submitted up to
// and including the next one. So it waits in the pending list until the next submission, then
// joins the queue of the slot that submission used, and runs after that slot's fence has been
// waited for (a fence covers everything submitted before it on the queue).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace GUI
{
    class FrameReleaseQueues
    {
    public:
        using Release = std::function<void()>;

        // Number of frame slots. Queued releases of dropped slots move to the pending list.
        void resize(size_t slots);
        size_t slots() const { return m_Queues.size(); }

        void defer(Release release);
        // After a submission into `slot`: everything pending so far belongs to it.
        void attachPending(uint32_t slot);
        // After the fence of `slot` was waited for: runs its queue in the order queued.
        void runSlot(uint32_t slot);
        // With the device idle: runs every queue, slot by slot, then the pending list.
        void runAll();

        size_t pendingCount() const { return m_Pending.size(); }
        size_t queuedCount(uint32_t slot) const { return slot < m_Queues.size() ? m_Queues[slot].size() : 0; }

    private:
        static void run(std::vector<Release>& queue);

        std::vector<std::vector<Release>> m_Queues;
        std::vector<Release> m_Pending;
    };
}
