/*
 * Keeps the frame loop's pacing state: Changed and a busy FrameDrawn restart the settle window,
 * idle frames count toward kSettleFrames, and FrameWantedAt keeps the earliest time asked for
 * until the next drawn frame clears it.
 */
#include "gui/app/FramePacer.h"

#include <algorithm>

namespace GUI
{
    FramePacer::FramePacer(double now) : m_ChangedAt(now) {}

    void FramePacer::Changed(double now)
    {
        m_ChangedAt = now;
        m_FramesSinceChange = 0;
    }

    void FramePacer::FrameDrawn(double now, bool busy)
    {
        m_WantedAt.reset();
        m_Busy = busy;
        if (busy)
            Changed(now); // the frames after it settle what it showed last
        else
            ++m_FramesSinceChange;
    }

    void FramePacer::FrameWantedAt(double time)
    {
        m_WantedAt = m_WantedAt ? std::min(*m_WantedAt, time) : time;
    }

    bool FramePacer::FrameDue(double now) const
    {
        // Both settle rules must pass before the loop may rest: at least three frames and a
        // quarter second since the change.
        return m_Busy || m_FramesSinceChange < kSettleFrames || now < m_ChangedAt + kSettleSeconds ||
               (m_WantedAt && now >= *m_WantedAt);
    }

    double FramePacer::WaitSeconds(double now) const
    {
        if (FrameDue(now))
            return 0.0;
        // A wanted time already passed makes the frame due, so this difference is positive; wanted
        // at 2.3 with now at 2.0 waits 0.3 seconds.
        return m_WantedAt ? std::min(kLongestWait, *m_WantedAt - now) : kLongestWait;
    }
}
