#pragma once
// Small documents built in memory for the view tests.

#include "core/color/ColorManager.h"
#include "gui/testing/ProgramFonts.h"
#include "tavlix/model/GroupLayer.h"
#include "tests/support/TestLayers.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ViewsTest
{
    using GUI::Testing::ProgramFonts;
    using PelloraTest::flatLayer;
    using PelloraTest::groupLayer;
    using PelloraTest::imageLayer;

    // A group of groupWidth x groupHeight whose mask is a box of boxWidth x boxHeight with its
    // top-left corner at (left, top) of the group; box pixels hold fn(x, y).
    template <typename T, typename Fn>
    std::shared_ptr<Tavlix::GroupLayer<T>> boxMaskGroup(uint32_t groupWidth, uint32_t groupHeight, uint32_t boxWidth,
                                                        uint32_t boxHeight, int64_t left, int64_t top, uint8_t outside, Fn fn)
    {
        Tavlix::LayerParams<T> params;
        params.name = "Box";
        params.width = boxWidth;
        params.height = boxHeight;
        params.mask = std::vector<T>(std::size_t(boxWidth) * boxHeight);
        for (uint32_t y = 0; y < boxHeight; ++y)
            for (uint32_t x = 0; x < boxWidth; ++x)
                (*params.mask)[std::size_t(y) * boxWidth + x] = fn(x, y);
        auto group = std::make_shared<Tavlix::GroupLayer<T>>(params, false);
        group->m_Width = groupWidth;
        group->m_Height = groupHeight;
        group->m_CenterX = 0.0f;
        group->m_CenterY = 0.0f;
        Tavlix::LayerMaskChannel& mask = *group->m_LayerMask;
        mask.defaultColor = outside;
        // Centres are relative to the group's centre.
        mask.channel->m_CenterX = static_cast<float>(static_cast<double>(left) + boxWidth / 2.0 - groupWidth / 2.0);
        mask.channel->m_CenterY = static_cast<float>(static_cast<double>(top) + boxHeight / 2.0 - groupHeight / 2.0);
        return group;
    }

    // The shipped colour configuration, as the float previews need it.
    inline void useShippedColorConfig()
    {
        ColorManager::get_instance().set_config_and_input_space(
            std::filesystem::path(PELLORA_SOURCE_DIR) / "resources/colormanagement/ocio/pellora.ocio",
            "scene-linear Rec.709-sRGB");
    }
}
