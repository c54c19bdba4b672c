#pragma once
// When the frame loop draws. A window at rest draws nothing and waits for events. After each
// change (input, a wake-up from another thread, an upload) a few frames follow for a short
// while, as Dear ImGui needs them to settle (hover, key release, window moves, a modal's
// darkening); frames keep coming while something runs (a task, a held key); and a frame
// something time-bound asks for (a hover delay, a status line that ages) comes at its time.
// Only bookkeeping: the loop passes in the seconds of its monotonic clock.

#include <optional>

namespace GUI
{
    class FramePacer
    {
    public:
        // After a change: at least this many frames, for at least this long.
        static constexpr int kSettleFrames = 3;
        static constexpr double kSettleSeconds = 0.25;
        // The longest wait before the loop looks at its state again, were a wake-up lost.
        static constexpr double kLongestWait = 1.0;

        // The first frames are due at once.
        explicit FramePacer(double now);

        // Something changed at `now`.
        void Changed(double now);
        // A frame was drawn at `now`; `busy` keeps frames coming. Frames asked for by
        // FrameWantedAt are forgotten: ask again after every frame.
        void FrameDrawn(double now, bool busy);
        // A frame is wanted at `time`; the earliest of these counts.
        void FrameWantedAt(double time);

        bool FrameDue(double now) const;
        // How long the loop may wait for events: 0 while a frame is due.
        double WaitSeconds(double now) const;

    private:
        double m_ChangedAt;
        int m_FramesSinceChange = 0;
        bool m_Busy = false;
        std::optional<double> m_WantedAt;
    };
}
