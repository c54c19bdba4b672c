/*
 * Converts image sample planes between bit depths, splits pixel-interleaved samples into one plane
 * per channel, and replaces non-finite float samples. Float sources going to integer targets are
 * clamped to [0, 1] and scaled to the target's full range. Half sources going to integer targets
 * use a lookup table built once per target type. The work is split into row or pixel tasks through
 * parallelForEach. Each task writes only its own part of the output, so the tasks need no locking.
 * Only the explicit instantiations at the end are linked, so any other type pair fails to link.
 */
#include "core/input/BitDepth.h"

#include "core/foundation/Logger.h"
#include "shared/Parallel.h"
#include "core/foundation/Profiler.h"
#include "core/foundation/Utility.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <type_traits>

namespace
{
// The largest value of T as a float: 255 for uint8_t and 65535 for uint16_t, both exact in a
// float.
template <typename T>
constexpr float kMaxValue = static_cast<float>(std::numeric_limits<T>::max());

// Values past 1 saturate; negatives and NaN (both fail `v > 0`) become 0, which keeps
// the float-to-integer cast defined.
template <typename T>
inline T unitToInteger(float v)
{
    const float clamped = v > 0.0f ? std::min(v, 1.0f) : 0.0f;
    // The scaled value is truncated, not rounded. For uint8_t, 0.5 gives 127.5 and becomes 127;
    // 1.0 gives exactly 255.
    return static_cast<T>(clamped * kMaxValue<T>);
}

// Every half bit pattern converted once: one table read per sample instead of a
// half-to-float conversion, a clamp and a multiply.
template <typename T>
const std::array<T, 65536>& halfTable()
{
    // This function-local static is built on the first call for each T and then shared. The
    // language runs its initialisation once, even when parallel tasks make the first call
    // together. It holds 64 KB of entries for uint8_t and 128 KB for uint16_t.
    static const auto table = [] {
        std::array<T, 65536> values{};
        for (uint32_t bits = 0; bits < 65536; ++bits)
        {
            half h;
            h.setBits(static_cast<uint16_t>(bits));
            // NaN bit patterns and negative halves map to 0, and positive infinity saturates to
            // the maximum, all by way of unitToInteger.
            values[bits] = unitToInteger<T>(static_cast<float>(h));
        }
        return values;
    }();
    return table;
}

template <typename T, typename S>
inline T convertSample(S v)
{
    // A uint16_t source is divided by 257, so 65535 maps to 255. The result is truncated: 32896
    // gives 128 and 32895 gives 127. A float target takes the source value unchanged, with no
    // clamping. Every other pair goes through unitToInteger.
    if constexpr (std::is_same_v<S, uint16_t>)
        return static_cast<T>(static_cast<double>(v) / 257.0);
    else if constexpr (std::is_same_v<T, float>)
        return static_cast<float>(v);
    else
        return unitToInteger<T>(static_cast<float>(v));
}
} // namespace

template <typename T, typename S>
std::vector<T> convertDepth(const std::vector<S>& data, uint32_t width, uint32_t height)
{
    PROFILE_SCOPE("convertDepth");
    // Float to float returns a copy of the input: NaN and values outside [0, 1] stay as they are.
    if constexpr (std::is_same_v<T, float> && std::is_same_v<S, float>)
    {
        return data;
    }
    else
    {
        if constexpr (std::is_same_v<T, float> && std::is_same_v<S, half>)
            Logger::getInstance().log(LogLevel::Debug, "BitDepth",
                                      "Casting from {} to {} bits, leading to gaps in precision.", 16, 32);

        // The product is taken in 64 bits, so large images such as 65536 x 65536 do not wrap
        // around 32 bits.
        const uint64_t expected = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
        if (data.size() != expected)
            Logger::getInstance().log(LogLevel::Error, "BitDepth", "Invalid size passed, expected {} but got {}",
                                      data.size(), expected);

        // Row y writes only samples [y * width, (y + 1) * width), so the parallel row tasks never
        // overlap.
        std::vector<T> result(data.size());
        const S* source = data.data();
        T* target = result.data();
        // Half to integer uses one table read per sample, indexed by the half's raw bits. Half to
        // float takes the generic path, where the conversion is exact.
        if constexpr (std::is_same_v<S, half> && !std::is_same_v<T, float>)
        {
            const T* table = halfTable<T>().data();
            // The lambda captures the raw pointers by value, so the tasks share no locals except
            // the table.
            parallelForEach(height, [=](std::size_t y) {
                const uint64_t begin = static_cast<uint64_t>(y) * width;
                for (uint64_t i = begin; i < begin + width; ++i)
                    target[i] = table[source[i].bits()];
            });
        }
        else
        {
            parallelForEach(height, [=](std::size_t y) {
                const uint64_t begin = static_cast<uint64_t>(y) * width;
                for (uint64_t i = begin; i < begin + width; ++i)
                    target[i] = convertSample<T, S>(source[i]);
            });
        }
        return result;
    }
}

// Allocates one plane of width * height samples per channel and fills them all from row 0 through
// deinterleaveRows.
template <typename S>
std::vector<std::vector<S>> deinterleavePixels(std::span<const S> data, uint64_t channels, uint64_t width,
                                               uint64_t height)
{
    PROFILE_SCOPE("deinterleavePixels");
    const uint64_t pixels = width * height;
    if (data.size() != channels * pixels)
        Logger::getInstance().log(LogLevel::Error, "BitDepth",
                                  "Unable to split interleaved pixels: expected {} samples but got {}",
                                  channels * pixels, data.size());

    std::vector<std::vector<S>> planes(channels);
    // Each task resizes only its own plane c, so the parallel resizes do not conflict.
    parallelForEach(channels, [&](std::size_t c) { planes[c].resize(pixels); });
    deinterleaveRows(data.data(), channels, width, 0, height, planes);
    return planes;
}

template <typename S>
void deinterleaveRows(const S* data, uint64_t channels, uint64_t width, uint64_t firstRow, uint64_t rows,
                      std::vector<std::vector<S>>& planes)
{
    // Each target points at row firstRow of its plane, while `data` already starts at the first
    // copied row. So y counts rows from that row on both sides. With firstRow 10 and width 100,
    // the planes are written from sample 1000 on, and y = 0 reads data[0 .. 100 * channels).
    std::vector<S*> targets(channels);
    for (uint64_t c = 0; c < channels; ++c)
        targets[c] = planes[c].data() + firstRow * width;
    parallelForEach(rows, [&](std::size_t y) {
        const uint64_t begin = static_cast<uint64_t>(y) * width;
        const S* in = data + begin * channels;
        // Three and four channels are copied in a single pass over each row. This path reads
        // targets[0..2], and targets[3] for four channels, so planes must hold at least `channels`
        // entries.
        if (channels == 3 || channels == 4)
        {
            // The common layouts: every output stream written in one sweep.
            S* p0 = targets[0] + begin;
            S* p1 = targets[1] + begin;
            S* p2 = targets[2] + begin;
            S* p3 = channels == 4 ? targets[3] + begin : nullptr;
            for (uint64_t x = 0; x < width; ++x, in += channels)
            {
                p0[x] = in[0];
                p1[x] = in[1];
                p2[x] = in[2];
                if (p3)
                    p3[x] = in[3];
            }
            return;
        }
        // Any other channel count makes one strided pass per channel: sample c of pixel x sits at
        // in[x * channels + c].
        for (uint64_t c = 0; c < channels; ++c)
        {
            S* plane = targets[c] + begin;
            for (uint64_t x = 0; x < width; ++x)
                plane[x] = in[x * channels + c];
        }
    });
}

template <typename S>
uint64_t replaceNonFinite(std::span<S> samples, uint64_t channels, uint64_t first, uint64_t step)
{
    // A zero channel count would divide by zero below, and a zero step would never advance the
    // channel loop. A first channel past the last selects nothing, so each of these cases returns
    // 0 replacements.
    if (channels == 0 || step == 0 || first >= channels)
        return 0;
    const S largest = std::numeric_limits<S>::max();
    const S lowest = std::numeric_limits<S>::lowest();
    // Trailing samples that do not fill a whole pixel are never visited.
    const uint64_t pixels = samples.size() / channels;
    constexpr uint64_t kPixelsPerTask = uint64_t{1} << 16;
    std::atomic<uint64_t> replaced{0};
    // The tasks are a ceiling division of the pixel count. 150000 pixels make (150000 + 65535) /
    // 65536 = 3 tasks, and the last one covers pixels 131072 to 149999.
    parallelForEach((pixels + kPixelsPerTask - 1) / kPixelsPerTask, [&](std::size_t task) {
        const uint64_t end = std::min(pixels, (task + 1) * kPixelsPerTask);
        // Each task counts locally and does one atomic add at the end, not one per replaced
        // sample.
        uint64_t count = 0;
        for (uint64_t p = task * kPixelsPerTask; p < end; ++p)
            for (uint64_t c = first; c < channels; c += step)
            {
                S& sample = samples[p * channels + c];
                const float value = static_cast<float>(sample);
                if (std::isfinite(value))
                    continue;
                // NaN becomes 0, positive infinity becomes the largest finite S, and negative
                // infinity becomes the lowest finite S.
                sample = std::isnan(value) ? S(0.0f) : value > 0.0f ? largest : lowest;
                ++count;
            }
        replaced += count;
    });
    return replaced.load();
}

// These explicit instantiations are the only type combinations these templates provide to other
// files.
template uint64_t replaceNonFinite<half>(std::span<half>, uint64_t, uint64_t, uint64_t);
template uint64_t replaceNonFinite<float>(std::span<float>, uint64_t, uint64_t, uint64_t);
template std::vector<uint8_t> convertDepth<uint8_t, uint16_t>(const std::vector<uint16_t>&, uint32_t, uint32_t);
template std::vector<uint8_t> convertDepth<uint8_t, float>(const std::vector<float>&, uint32_t, uint32_t);
template std::vector<uint8_t> convertDepth<uint8_t, half>(const std::vector<half>&, uint32_t, uint32_t);
template std::vector<uint16_t> convertDepth<uint16_t, float>(const std::vector<float>&, uint32_t, uint32_t);
template std::vector<uint16_t> convertDepth<uint16_t, half>(const std::vector<half>&, uint32_t, uint32_t);
template std::vector<float> convertDepth<float, float>(const std::vector<float>&, uint32_t, uint32_t);
template std::vector<float> convertDepth<float, half>(const std::vector<half>&, uint32_t, uint32_t);

template void deinterleaveRows<half>(const half*, uint64_t, uint64_t, uint64_t, uint64_t,
                                     std::vector<std::vector<half>>&);
template void deinterleaveRows<float>(const float*, uint64_t, uint64_t, uint64_t, uint64_t,
                                      std::vector<std::vector<float>>&);
template std::vector<std::vector<half>> deinterleavePixels<half>(std::span<const half>, uint64_t, uint64_t, uint64_t);
template std::vector<std::vector<float>> deinterleavePixels<float>(std::span<const float>, uint64_t, uint64_t,
                                                                   uint64_t);
