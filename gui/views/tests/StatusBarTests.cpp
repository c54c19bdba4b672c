#include "gui/views/StatusBar.h"

#include <gtest/gtest.h>

#include <regex>

namespace
{
    TEST(StatusBarModel, SizesFollowViewportAndScaling)
    {
        struct Case
        {
            float w, h, s;
            float bar, write, message;
        };
        const Case cases[] = {
            {1540, 866, 1, 40, 100, 300},
            {1540, 2000, 1, 60, 100, 300},
            {2000, 866, 1, 40, 60, 300},   // 100 is not above 0.05 x 2000
            {2500, 866, 1, 40, 75, 300},
            {7000, 866, 1, 40, 210, 210},  // 0.05 x 7000 = 350 >= 300
            {1540, 866, 2, 80, 200, 600},
        };
        for (const Case& c : cases)
        {
            const auto sizes = GUI::ComputeStatusBarSizes(c.w, c.h, c.s);
            EXPECT_FLOAT_EQ(sizes.barHeight, c.bar) << c.w << "x" << c.h << " @" << c.s;
            EXPECT_FLOAT_EQ(sizes.writeWidth, c.write) << c.w << "x" << c.h << " @" << c.s;
            EXPECT_FLOAT_EQ(sizes.messageWidth, c.message) << c.w << "x" << c.h << " @" << c.s;
        }
    }

    TEST(StatusBarModel, ProgressOfLoadThenWriteThenNothing)
    {
        CallbackPayload payload;
        Tavlix::ProgressCallback write;
        EXPECT_FALSE(GUI::StatusBarProgressOf(payload, write).has_value());

        payload.beginStep("Generating Layer Stack");
        payload.numElements = 8;
        payload.count = 3;
        payload.busy = true;
        auto load = GUI::StatusBarProgressOf(payload, write);
        ASSERT_TRUE(load.has_value());
        EXPECT_EQ(load->text, "Generating Layer Stack");
        EXPECT_FLOAT_EQ(load->fraction, 0.375f);

        payload.busy = false;
        write.setMax(20);
        write.setTask("Compressing Layer: Beauty");
        for (int i = 0; i < 10; ++i)
            write.increment();
        auto writing = GUI::StatusBarProgressOf(payload, write);
        ASSERT_TRUE(writing.has_value());
        EXPECT_EQ(writing->text, "Compressing Layer: Beauty");
        EXPECT_FLOAT_EQ(writing->fraction, 0.5f);

        for (int i = 0; i < 10; ++i)
            write.increment();
        EXPECT_FALSE(GUI::StatusBarProgressOf(payload, write).has_value());
    }

    TEST(StatusBarModel, MemoryTextShape)
    {
        EXPECT_TRUE(std::regex_match(GUI::MemoryText(), std::regex(R"(\d+\.\d/\d+\.\d GB)"))) << GUI::MemoryText();
    }
}
