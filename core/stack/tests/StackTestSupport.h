#pragma once

#include "core/foundation/Logger.h"
#include "core/preferences/Preferences.h"
#include "tavlix/model/LayeredFile.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace StackTest
{
// Factory preferences, as both programs start with when no file is read.
inline void useFactoryPreferences()
{
    Preferences& prefs = Preferences::getInstance();
    prefs.reset();
    prefs.loadDefaults();
}

// Each test starts and ends with the factory preferences and records the log in between.
class StackFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useFactoryPreferences();
        log.emplace();
    }
    void TearDown() override
    {
        log.reset();
        useFactoryPreferences();
    }

    std::optional<PelloraTest::LogCapture> log;
};

template <typename T>
std::shared_ptr<Tavlix::ImageLayer<T>> imageLayer(const std::string& name, uint32_t width, uint32_t height,
                                                  T value = T{0})
{
    const std::vector<T> plane(static_cast<std::size_t>(width) * height, value);
    std::unordered_map<int16_t, std::vector<T>> data{{0, plane}, {1, plane}, {2, plane}};
    Tavlix::LayerParams<T> params;
    params.name = name;
    params.width = width;
    params.height = height;
    return std::make_shared<Tavlix::ImageLayer<T>>(std::move(data), params);
}

template <typename T>
std::shared_ptr<Tavlix::GroupLayer<T>> group(const std::string& name)
{
    Tavlix::LayerParams<T> params;
    params.name = name;
    params.blendMode = Tavlix::BlendMode::Passthrough;
    return std::make_shared<Tavlix::GroupLayer<T>>(params, false);
}

// A group with a mask, as a cryptomatte matte is made.
template <typename T>
std::shared_ptr<Tavlix::GroupLayer<T>> maskedGroup(const std::string& name, uint32_t width, uint32_t height)
{
    Tavlix::LayerParams<T> params;
    params.name = name;
    params.blendMode = Tavlix::BlendMode::Passthrough;
    params.width = width;
    params.height = height;
    params.mask = std::vector<T>(static_cast<std::size_t>(width) * height, T{0});
    return std::make_shared<Tavlix::GroupLayer<T>>(params, false);
}

// The tree as "name" lines, two blanks of indent per level.
template <typename T>
void describe(const std::vector<std::shared_ptr<Tavlix::Layer<T>>>& layers, std::vector<std::string>& out,
              int depth = 0)
{
    for (const auto& layer : layers)
    {
        out.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + layer->m_LayerName);
        if (const auto g = std::dynamic_pointer_cast<Tavlix::GroupLayer<T>>(layer))
            describe<T>(g->m_Layers, out, depth + 1);
    }
}

template <typename T>
std::vector<std::string> describe(const Tavlix::LayeredFile<T>& file)
{
    std::vector<std::string> out;
    describe<T>(file.m_Layers, out);
    return out;
}

// The first layer of that name anywhere in the tree.
template <typename T>
std::shared_ptr<Tavlix::Layer<T>> findLayer(const std::vector<std::shared_ptr<Tavlix::Layer<T>>>& layers,
                                            const std::string& name)
{
    for (const auto& layer : layers)
    {
        if (layer->m_LayerName == name)
            return layer;
        if (const auto g = std::dynamic_pointer_cast<Tavlix::GroupLayer<T>>(layer))
            if (auto found = findLayer<T>(g->m_Layers, name))
                return found;
    }
    return nullptr;
}
} // namespace StackTest
