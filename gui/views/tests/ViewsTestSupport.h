#pragma once
// Small documents built in memory for the view tests.

#include "core/renderpass/ColorManager.h"
#include "gui/testing/ProgramFonts.h"
#include "tavlix/model/GroupLayer.h"
#include "tavlix/model/ImageLayer.h"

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

    // An image layer whose red, green and blue planes are filled by fn(channel, x, y).
    template <typename T, typename Fn>
    std::shared_ptr<Tavlix::ImageLayer<T>> imageLayer(const std::string& name, uint32_t width, uint32_t height, Fn fn,
                                                      bool withAlpha = false)
    {
        std::unordered_map<int16_t, std::vector<T>> data;
        for (int16_t c = 0; c < 3; ++c)
        {
            std::vector<T>& plane = data[c];
            plane.resize(std::size_t(width) * height);
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                    plane[std::size_t(y) * width + x] = fn(c, x, y);
        }
        if (withAlpha)
            data[-1] = std::vector<T>(std::size_t(width) * height, T(0));
        Tavlix::LayerParams<T> params;
        params.name = name;
        params.width = width;
        params.height = height;
        return std::make_shared<Tavlix::ImageLayer<T>>(std::move(data), params);
    }

    template <typename T>
    std::shared_ptr<Tavlix::ImageLayer<T>> flatLayer(const std::string& name, uint32_t width, uint32_t height, T value)
    {
        return imageLayer<T>(name, width, height, [value](int, uint32_t, uint32_t) { return value; });
    }

    // A group, with a mask of that size and value when one is given.
    template <typename T>
    std::shared_ptr<Tavlix::GroupLayer<T>> groupLayer(const std::string& name, std::optional<T> maskValue = std::nullopt,
                                                      uint32_t width = 0, uint32_t height = 0)
    {
        Tavlix::LayerParams<T> params;
        params.name = name;
        if (maskValue)
        {
            params.mask = std::vector<T>(std::size_t(width) * height, *maskValue);
            params.width = width;
            params.height = height;
        }
        return std::make_shared<Tavlix::GroupLayer<T>>(params, false);
    }

    // The shipped colour configuration, as the float previews need it.
    inline void useShippedColorConfig()
    {
        ColorManager::get_instance().set_config_and_input_space(
            std::filesystem::path(PELLORA_SOURCE_DIR) / "resources/colormanagement/ocio/pellora.ocio",
            "scene-linear Rec.709-sRGB");
    }
}
