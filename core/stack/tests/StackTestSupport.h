#pragma once

#include "core/foundation/Logger.h"
#include "core/preferences/Preferences.h"
#include "tavlix/model/LayeredFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestLayers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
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

using PelloraTest::flatLayer;

// A pass-through group, as the template's groups are made.
template <typename T>
std::shared_ptr<Tavlix::GroupLayer<T>> group(const std::string& name)
{
    return PelloraTest::groupLayer<T>(name, std::nullopt, 0, 0, Tavlix::BlendMode::Passthrough);
}

// A pass-through group with a mask of zeros, as a cryptomatte matte is made.
template <typename T>
std::shared_ptr<Tavlix::GroupLayer<T>> maskedGroup(const std::string& name, uint32_t width, uint32_t height)
{
    return PelloraTest::groupLayer<T>(name, T{0}, width, height, Tavlix::BlendMode::Passthrough);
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
