// When the frame loop draws: the frames that settle a change, the frames of work under way,
// frames asked for at a time, and the waits between them at rest.

#include "gui/app/FramePacer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using GUI::FramePacer;

namespace
{
    // Each kind is one call on the pacer, made by apply: Change calls Changed, Frame and BusyFrame
    // call FrameDrawn with false and true, and Want calls FrameWantedAt.
    enum class Kind
    {
        Change,
        Frame,
        BusyFrame,
        Want,
    };

    // One call made at `time`; a case's steps run in the order listed.
    struct Step
    {
        Kind kind;
        double time;
    };

    // At `time`, after the steps: whether a frame is due and how long the loop may wait.
    struct Expect
    {
        double time;
        bool due;
        double wait;
    };

    struct Case
    {
        std::string name;
        std::vector<Step> steps;
        std::vector<Expect> expects;
    };

    // The cases only hold if it lies between 0.5 and 2.5: a wanted frame at 3.0 gives a wait of
    // 0.5 at time 2.5, but kLong at time 0.5.
    constexpr double kLong = FramePacer::kLongestWait;

    void apply(FramePacer& pacer, const Step& step)
    {
        switch (step.kind)
        {
        case Kind::Change:
            pacer.Changed(step.time);
            break;
        case Kind::Frame:
            pacer.FrameDrawn(step.time, false);
            break;
        case Kind::BusyFrame:
            pacer.FrameDrawn(step.time, true);
            break;
        case Kind::Want:
            pacer.FrameWantedAt(step.time);
            break;
        }
    }
}

TEST(FramePacer, DrawsWhenSomethingChangedAndWaitsAtRest)
{
    // Each case runs its steps, then checks its expectations at rising times on the same pacer.
    // For example, frames at 0.3, 0.4 and 0.5 and then a want at 0.9 give nothing due at 0.6 with
    // a wait of 0.3, and the frame due at 0.9 and still due at 2.0.
    const std::vector<Case> cases = {
        {"the first frames are due at once", {}, {{0.0, true, 0.0}}},
        {"three quick frames do not settle a change: a while must pass",
         {{Kind::Frame, 0.01}, {Kind::Frame, 0.02}, {Kind::Frame, 0.03}},
         {{0.1, true, 0.0}, {0.3, false, kLong}}},
        {"a while without three frames does not settle it either",
         {{Kind::Frame, 0.3}, {Kind::Frame, 0.6}},
         {{0.7, true, 0.0}}},
        {"settled, then a change draws again",
         {{Kind::Frame, 0.3}, {Kind::Frame, 0.4}, {Kind::Frame, 0.5}, {Kind::Change, 5.0}},
         {{5.0, true, 0.0}, {5.2, true, 0.0}}},
        {"busy frames keep coming, then settle",
         {{Kind::Frame, 0.3}, {Kind::Frame, 0.4}, {Kind::Frame, 0.5}, {Kind::BusyFrame, 3.0}},
         {{10.0, true, 0.0}}},
        {"after the last busy frame the change settles as any other",
         {{Kind::BusyFrame, 3.0}, {Kind::Frame, 3.1}, {Kind::Frame, 3.2}, {Kind::Frame, 3.3}},
         {{3.24, true, 0.0}, {3.3, false, kLong}}},
        {"a wanted frame comes at its time, the wait runs up to it",
         {{Kind::Frame, 0.3}, {Kind::Frame, 0.4}, {Kind::Frame, 0.5}, {Kind::Want, 0.9}},
         {{0.6, false, 0.3}, {0.9, true, 0.0}, {2.0, true, 0.0}}},
        {"the earliest wanted frame counts, a far one waits the longest wait",
         {{Kind::Frame, 0.3}, {Kind::Frame, 0.4}, {Kind::Frame, 0.5}, {Kind::Want, 9.0}, {Kind::Want, 3.0},
          {Kind::Want, 7.0}},
         {{0.5, false, kLong}, {2.5, false, 0.5}, {3.0, true, 0.0}}},
        {"a wanted frame, once drawn, is forgotten",
         {{Kind::Frame, 0.3}, {Kind::Frame, 0.4}, {Kind::Frame, 0.5}, {Kind::Want, 0.9}, {Kind::Frame, 0.9}},
         {{1.0, false, kLong}}},
    };
    for (const Case& c : cases)
    {
        // Failures name the case and, through the inner trace, the time checked.
        SCOPED_TRACE(c.name);
        // A new pacer for each case, so no case's steps carry into the next.
        FramePacer pacer(0.0);
        for (const Step& step : c.steps)
            apply(pacer, step);
        for (const Expect& e : c.expects)
        {
            SCOPED_TRACE("at " + std::to_string(e.time));
            EXPECT_EQ(pacer.FrameDue(e.time), e.due);
            // Waits come from subtracting times, and 0.9 − 0.6 need not equal the literal 0.3
            // exactly, hence the tolerance.
            EXPECT_NEAR(pacer.WaitSeconds(e.time), e.wait, 1e-9);
        }
    }
}
