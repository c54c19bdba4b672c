#pragma once

#include <OpenColorIO/OpenColorIO.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

// The process-wide colour manager: an OpenColorIO configuration, the input colour
// space of the render passes and the two target spaces.
//
// The configuration and input space form one immutable state, swapped under a
// mutex; a conversion works on its own snapshot, so it sees either the old or the
// new pair and keeps its configuration alive until it ends.
class ColorManager
{
public:
    static ColorManager& get_instance();

    // Loads, validates and installs a configuration; raises on failure (see the .cpp).
    void set_config(std::filesystem::path path);
    // Installs the input space after checking that the current configuration knows it.
    void set_input_space(std::string name);
    // set_config then set_input_space, published together: a conversion never sees
    // the new configuration with the old input space. Fails exactly as the two calls would.
    void set_config_and_input_space(std::filesystem::path path, std::string name);

    // Whether a pass of `channels` interleaved channels can be converted: RGB and RGBA only.
    static constexpr bool converts_channels(uint64_t channels) { return channels == 3 || channels == 4; }

    // Converts interleaved RGB(A) samples in place. T is the document sample type
    // (uint8_t, uint16_t, float) and picks the default target; S is the file sample
    // type (float or half).
    template <typename T, typename S>
    void apply_color_transform(std::span<S> data, uint64_t channels, int32_t width, int32_t height,
                               std::optional<std::string> sourceOverride = std::nullopt,
                               std::optional<std::string> targetOverride = std::nullopt);

    // Converts the grey channel at position `grey` of interleaved samples in place, as an RGB
    // pixel of that grey is converted (the mean of the three results, which a grey keeps
    // equal); the other channels are left as they are.
    template <typename T, typename S>
    void apply_grey_transform(std::span<S> data, uint64_t channels, uint64_t grey, int32_t width, int32_t height);

    // Back to the start-up state: no configuration, no input space. For tests.
    void reset_for_testing();

    OCIO_NAMESPACE::ConstConfigRcPtr config() const;
    std::optional<std::string> input_space() const;

    const std::string srgb_space{"sRGB"};
    const std::string linear_space{"sRGB-linear"};

private:
    ColorManager() = default;

    struct State
    {
        OCIO_NAMESPACE::ConstConfigRcPtr config;
        std::optional<std::string> input_space;
    };

    std::shared_ptr<const State> snapshot() const;
    void publish(std::shared_ptr<const State> state);
    // Steps of set_config up to the check of the target spaces; returns the new configuration.
    OCIO_NAMESPACE::ConstConfigRcPtr loadConfig(const std::filesystem::path& path);

    mutable std::mutex m_Mutex;
    std::shared_ptr<const State> m_State = std::make_shared<const State>();
};

// Converts a four-channel float preview in place from linear_space to srgb_space.
// Preview has the fields width, height, channels and data (a span of float).
template <typename Preview>
void apply_preview_color_transform(Preview& preview)
{
    ColorManager& manager = ColorManager::get_instance();
    manager.apply_color_transform<uint8_t, float>(std::span<float>(preview.data.data(), preview.data.size()),
                                                  static_cast<uint64_t>(preview.channels),
                                                  static_cast<int32_t>(preview.width),
                                                  static_cast<int32_t>(preview.height), manager.linear_space,
                                                  manager.srgb_space);
}
