#pragma once

#include "core/foundation/Logger.h"
#include "core/preferences/Preferences.h"
#include "tavlix/model/LayeredFile.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace StackTest
{
// Collects every line of the application logger while alive.
class LogCapture : public LogObserver
{
public:
    static std::shared_ptr<LogCapture> attach()
    {
        auto capture = std::make_shared<LogCapture>();
        Logger::getInstance().observers.push_back(capture);
        return capture;
    }
    static void detach(const std::shared_ptr<LogCapture>& capture)
    {
        auto& observers = Logger::getInstance().observers;
        observers.erase(std::remove(observers.begin(), observers.end(), capture), observers.end());
    }

    void update(LogEntry entry) override
    {
        std::lock_guard lock(m_Mutex);
        m_Entries.push_back(std::move(entry));
    }

    // Lines of `level` that contain `text`.
    int count(int level, const std::string& text) const
    {
        std::lock_guard lock(m_Mutex);
        return static_cast<int>(std::count_if(m_Entries.begin(), m_Entries.end(), [&](const LogEntry& e) {
            return e.level == level && e.line.find(text) != std::string::npos;
        }));
    }

    // The lines of `level` that contain `text`.
    std::vector<std::string> lines(int level, const std::string& text) const
    {
        std::lock_guard lock(m_Mutex);
        std::vector<std::string> out;
        for (const LogEntry& e : m_Entries)
            if (e.level == level && e.line.find(text) != std::string::npos)
                out.push_back(e.line);
        return out;
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<LogEntry> m_Entries;
};

// Factory preferences, as both programs start with when no file is read.
inline void useFactoryPreferences()
{
    Preferences& prefs = Preferences::getInstance();
    prefs.reset();
    prefs.loadDefaults();
}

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
