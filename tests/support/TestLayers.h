#pragma once

// Small documents built in memory: image layers filled by a function or one value, and
// groups with or without a mask.
//
//   auto beauty = PelloraTest::flatLayer<uint8_t>("beauty", 8, 6, 128);
//   auto matte = PelloraTest::groupLayer<uint8_t>("matte", uint8_t(0), 8, 6);

#include "tavlix/model/GroupLayer.h"
#include "tavlix/model/ImageLayer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace PelloraTest
{

// An image layer whose red, green and blue planes hold fn(channel, x, y); with `withAlpha`
// an alpha plane of zeros too.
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

// An image layer holding `value` in every sample of its red, green and blue planes.
template <typename T>
std::shared_ptr<Tavlix::ImageLayer<T>> flatLayer(const std::string& name, uint32_t width, uint32_t height,
                                                 T value = T(0))
{
    return imageLayer<T>(name, width, height, [value](int, uint32_t, uint32_t) { return value; });
}

// A group, with a mask of width x height holding `maskValue` when one is given.
template <typename T>
std::shared_ptr<Tavlix::GroupLayer<T>> groupLayer(const std::string& name, std::optional<T> maskValue = std::nullopt,
                                                  uint32_t width = 0, uint32_t height = 0,
                                                  Tavlix::BlendMode blendMode = Tavlix::BlendMode::Normal)
{
    Tavlix::LayerParams<T> params;
    params.name = name;
    params.blendMode = blendMode;
    if (maskValue)
    {
        params.mask = std::vector<T>(std::size_t(width) * height, *maskValue);
        params.width = width;
        params.height = height;
    }
    return std::make_shared<Tavlix::GroupLayer<T>>(params, false);
}

} // namespace PelloraTest
