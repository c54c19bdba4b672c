/*
 * Keeps the process-wide OpenColorIO configuration and input space as one immutable State behind a
 * shared_ptr. The pointer is replaced whole under m_Mutex and read through snapshot. Loading
 * configurations and fetching processors also go through a second, process-wide mutex. Applying a
 * fetched CPU processor runs unlocked, row by row in parallel. Each setter builds a new State from
 * the current one, so a failed step keeps the other half. apply_grey_transform spreads one channel
 * into a temporary RGB buffer, converts it through apply_color_transform and writes the result
 * back.
 */
#include "core/color/ColorManager.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Platform.h"
#include "shared/Parallel.h"
#include "core/foundation/Profiler.h"
#include "core/foundation/Utility.h"

#include <Imath/half.h>

#include <algorithm>
#include <mutex>
#include <vector>
#include <system_error>
#include <type_traits>

namespace OCIO = OCIO_NAMESPACE;

namespace
{
Logger& logger()
{
    return Logger::getInstance();
}

// OpenColorIO 2.1 reads the environment through a static string that every call resolving
// a configuration's context writes, so loading configurations and fetching processors are
// serialised across threads. Applying a fetched processor needs no lock.
std::mutex& configCallMutex()
{
    // A function-local static, so every caller in the process shares this one mutex, whichever
    // ColorManager call takes it.
    static std::mutex mutex;
    return mutex;
}
} // namespace

ColorManager& ColorManager::get_instance()
{
    // The constructor is private, so this instance is the only ColorManager.
    static ColorManager instance;
    return instance;
}

std::shared_ptr<const ColorManager::State> ColorManager::snapshot() const
{
    // Only the pointer copy is locked. The caller then reads its State without a lock, and that
    // State lives on even after publish replaces m_State.
    std::lock_guard lock(m_Mutex);
    return m_State;
}

void ColorManager::publish(std::shared_ptr<const State> state)
{
    std::lock_guard lock(m_Mutex);
    m_State = std::move(state);
}

void ColorManager::reset_for_testing()
{
    // A default State has a null config and no input space.
    publish(std::make_shared<const State>());
}

OCIO::ConstConfigRcPtr ColorManager::config() const
{
    return snapshot()->config;
}

std::optional<std::string> ColorManager::input_space() const
{
    return snapshot()->input_space;
}

OCIO::ConstConfigRcPtr ColorManager::loadConfig(const std::filesystem::path& path)
{
    // OpenColorIO would wait on a FIFO for as long as nothing writes into it.
    if (const auto reason = Platform::notRegularFileReason(path))
    {
        // Returning before any lock is taken leaves the installed state untouched.
        logger().log(LogLevel::Error, "OCIO", "Invalid config path '{}' provided: {}", path.string(), *reason);
        return nullptr;
    }

    // OpenColorIO's own load errors pass to the caller; the installed state stays as it was.
    std::unique_lock configCall(configCallMutex());
    // configCall is held through validation and the colour-space checks. If CreateFromFile throws,
    // the unique_lock releases it and m_State is unchanged.
    OCIO::ConstConfigRcPtr loaded = OCIO::Config::CreateFromFile(path.string().c_str());

    // From here a failure leaves the manager without a configuration, input space kept.
    auto dropConfig = [this] {
        std::lock_guard lock(m_Mutex);
        m_State = std::make_shared<const State>(State{nullptr, m_State->input_space});
    };
    try
    {
        loaded->validate();
    }
    catch (const std::exception& e)
    {
        configCall.unlock();
        dropConfig();
        logger().log(LogLevel::Error, "OCIO", "Unable to validate config: {}", e.what());
        return nullptr;
    }
    // Both spaces are required because apply_color_transform converts to one of them by default.
    if (!loaded->getColorSpace(srgb_space.c_str()) || !loaded->getColorSpace(linear_space.c_str()))
    {
        configCall.unlock();
        dropConfig();
        logger().log(LogLevel::Error, "OCIO", "Config file must have both '{}' and '{}' colour spaces defined",
                     srgb_space, linear_space);
        return nullptr;
    }
    return loaded;
}

void ColorManager::set_config(std::filesystem::path path)
{
    auto loaded = loadConfig(path);
    if (!loaded)
        return; // reached only when errors do not raise
    std::lock_guard lock(m_Mutex);
    // m_State is read and replaced under the same lock, so a concurrent set_input_space cannot be
    // lost between the read and the write.
    m_State = std::make_shared<const State>(State{std::move(loaded), m_State->input_space});
}

void ColorManager::set_input_space(std::string name)
{
    // m_Mutex stays held for the whole call, keeping the lock order m_Mutex before
    // configCallMutex.
    std::lock_guard lock(m_Mutex);
    const auto& current = m_State->config;
    std::unique_lock configCall(configCallMutex());
    const bool known = current && current->getColorSpace(name.c_str());
    configCall.unlock();
    if (!known)
    {
        logger().log(LogLevel::Error, "OCIO", "Color Space '{}' is not a valid color space for the given config", name);
        return;
    }
    // make_shared copies the config out of `current` before the assignment releases the old State
    // that `current` points into.
    m_State = std::make_shared<const State>(State{current, std::move(name)});
}

void ColorManager::set_config_and_input_space(std::filesystem::path path, std::string name)
{
    auto loaded = loadConfig(path);
    // A failed load returns here, so the requested name is never installed.
    if (!loaded)
        return;
    std::lock_guard lock(m_Mutex);
    std::unique_lock configCall(configCallMutex());
    // The name is checked against the new configuration, not the installed one.
    const bool known = loaded->getColorSpace(name.c_str()) != nullptr;
    configCall.unlock();
    if (!known)
    {
        // As set_config followed by a failing set_input_space: the new configuration stays.
        m_State = std::make_shared<const State>(State{std::move(loaded), m_State->input_space});
        logger().log(LogLevel::Error, "OCIO", "Color Space '{}' is not a valid color space for the given config", name);
        return;
    }
    m_State = std::make_shared<const State>(State{std::move(loaded), std::move(name)});
}

template <typename T, typename S>
void ColorManager::apply_color_transform(std::span<S> data, uint64_t channels, int32_t width, int32_t height,
                                         std::optional<std::string> sourceOverride,
                                         std::optional<std::string> targetOverride)
{
    static_assert(std::is_same_v<S, float> || std::is_same_v<S, Imath::half>);
    // One snapshot for the whole call: the configuration stays alive until the conversion ends.
    const std::shared_ptr<const State> state = snapshot();

    // The checks run in order: input space, channel count, then configuration. An unset input
    // space is reported even when no configuration is loaded.
    if (!state->input_space)
    {
        logger().log(LogLevel::Error, "OCIO", "Cannot perform color space conversion without having set both source space");
        return;
    }
    PROFILE_SCOPE("ColorManager::apply_color_transform");
    if (!converts_channels(channels))
    {
        logger().log(LogLevel::Error, "OCIO", "Unable to apply color transforms to non-rgb/rgba image data");
        return;
    }
    if (!state->config)
    {
        logger().log(LogLevel::Error, "OCIO", "No OCIO config detected, skipping color management of image");
        return;
    }
    const OCIO::ConstConfigRcPtr& config = state->config;

    std::string source = *state->input_space;
    // T picks the default target. float documents get linear_space; uint8_t and uint16_t get
    // srgb_space.
    std::string target = std::is_same_v<T, float> ? linear_space : srgb_space;
    // The same depth in and out lets the processor write over its input in place.
    constexpr OCIO::BitDepth bitDepth = std::is_same_v<S, float> ? OCIO::BIT_DEPTH_F32 : OCIO::BIT_DEPTH_F16;
    constexpr ptrdiff_t sampleBytes = sizeof(S);
    OCIO::ConstCPUProcessorRcPtr cpu;
    {
        std::unique_lock configCall(configCallMutex());
        // Overrides apply only as a pair. If only one is given, it is ignored without a warning.
        // If either name is unknown, the defaults stand.
        if (sourceOverride && targetOverride)
        {
            if (config->getColorSpace(sourceOverride->c_str()) && config->getColorSpace(targetOverride->c_str()))
            {
                source = *sourceOverride;
                target = *targetOverride;
            }
            else
            {
                // The lock is dropped while logging and retaken before getProcessor, which still
                // needs it.
                configCall.unlock();
                logger().log(LogLevel::Warning, "OCIO", "Unable to find color space '{}' or '{}'", *sourceOverride,
                             *targetOverride);
                configCall.lock();
            }
        }
        const OCIO::ConstProcessorRcPtr processor = config->getProcessor(source.c_str(), target.c_str());
        cpu = processor->getOptimizedCPUProcessor(bitDepth, bitDepth, OCIO::OPTIMIZATION_DEFAULT);
    }

    // A negative height converts nothing.
    const auto rows = makeIndexRange(height > 0 ? static_cast<uint64_t>(height) : 0);
    // Worked example: width 160 with 4 channels gives 640 samples per row, so row y starts at
    // sample y*640.
    const uint64_t rowSamples = static_cast<uint64_t>(width) * channels;
    parallelForEachItem(rows, [&](uint64_t y) {
        // Each row is described as a one-row image with strides in bytes. For half RGBA that is 2
        // per channel, 8 per pixel and width*8 per row.
        OCIO::PackedImageDesc row(data.data() + y * rowSamples, width, 1, static_cast<long>(channels), bitDepth,
                                  sampleBytes, static_cast<ptrdiff_t>(channels) * sampleBytes,
                                  static_cast<ptrdiff_t>(rowSamples) * sampleBytes);
        cpu->apply(row);
    });
}

template <typename T, typename S>
void ColorManager::apply_grey_transform(std::span<S> data, uint64_t channels, uint64_t grey, int32_t width,
                                        int32_t height)
{
    // Negative dimensions count as zero pixels.
    const uint64_t pixels = static_cast<uint64_t>(std::max(width, 0)) * static_cast<uint64_t>(std::max(height, 0));
    // Worked example: a 10x10 image with 2 channels and grey 1 passes only with at least 200
    // samples.
    if (grey >= channels || data.size() < pixels * channels)
    {
        logger().log(LogLevel::Error, "OCIO", "Unable to apply color transforms to grey channel {} of {} channels",
                     grey, channels);
        return;
    }
    // Three samples per pixel, each holding the same grey value.
    std::vector<S> rgb(pixels * 3);
    const auto rows = static_cast<std::size_t>(std::max(height, 0));
    const auto rowPixels = static_cast<uint64_t>(std::max(width, 0));
    parallelForEach(rows, [&](uint64_t y) {
        for (uint64_t p = y * rowPixels; p < (y + 1) * rowPixels; ++p)
            rgb[p * 3] = rgb[p * 3 + 1] = rgb[p * 3 + 2] = data[p * channels + grey];
    });
    // No overrides are passed, so the conversion goes from the input space to T's default target.
    // If that call logs and returns early, rgb keeps three equal values and the grey is written
    // back unchanged.
    apply_color_transform<T, S>(std::span<S>(rgb), 3, width, height);
    parallelForEach(rows, [&](uint64_t y) {
        for (uint64_t p = y * rowPixels; p < (y + 1) * rowPixels; ++p)
        {
            const S r = rgb[p * 3], g = rgb[p * 3 + 1], b = rgb[p * 3 + 2];
            const float mean = (static_cast<float>(r) + static_cast<float>(g) + static_cast<float>(b)) / 3.0f;
            // Equal results are copied as they are, which avoids rounding through float. Otherwise
            // the mean is used; for example 0.2, 0.3 and 0.4 give 0.3.
            data[p * channels + grey] = r == g && g == b ? r : static_cast<S>(mean);
        }
    });
}

// The templates are defined in this file, so each document type (uint8_t, uint16_t, float) is
// instantiated here for each file type (float, half).
template void ColorManager::apply_color_transform<uint8_t, float>(std::span<float>, uint64_t, int32_t, int32_t,
                                                                  std::optional<std::string>, std::optional<std::string>);
template void ColorManager::apply_color_transform<uint16_t, float>(std::span<float>, uint64_t, int32_t, int32_t,
                                                                   std::optional<std::string>,
                                                                   std::optional<std::string>);
template void ColorManager::apply_color_transform<float, float>(std::span<float>, uint64_t, int32_t, int32_t,
                                                                std::optional<std::string>, std::optional<std::string>);
template void ColorManager::apply_color_transform<uint8_t, Imath::half>(std::span<Imath::half>, uint64_t, int32_t,
                                                                        int32_t, std::optional<std::string>,
                                                                        std::optional<std::string>);
template void ColorManager::apply_color_transform<uint16_t, Imath::half>(std::span<Imath::half>, uint64_t, int32_t,
                                                                         int32_t, std::optional<std::string>,
                                                                         std::optional<std::string>);
template void ColorManager::apply_color_transform<float, Imath::half>(std::span<Imath::half>, uint64_t, int32_t,
                                                                      int32_t, std::optional<std::string>,
                                                                      std::optional<std::string>);

// The same six instantiations for apply_grey_transform.
#define PELLORA_GREY_TRANSFORM(T, S)                                                                               \
    template void ColorManager::apply_grey_transform<T, S>(std::span<S>, uint64_t, uint64_t, int32_t, int32_t);
PELLORA_GREY_TRANSFORM(uint8_t, float)
PELLORA_GREY_TRANSFORM(uint16_t, float)
PELLORA_GREY_TRANSFORM(float, float)
PELLORA_GREY_TRANSFORM(uint8_t, Imath::half)
PELLORA_GREY_TRANSFORM(uint16_t, Imath::half)
PELLORA_GREY_TRANSFORM(float, Imath::half)
#undef PELLORA_GREY_TRANSFORM
