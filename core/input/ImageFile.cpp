// Reading the passes of a render file into document layers.
#include "core/input/ImageFile.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Profiler.h"
#include "core/input/BitDepth.h"
#include "core/renderpass/ColorManager.h"
#include "core/preferences/Preferences.h"

#include <algorithm>
#include <span>

namespace
{
template <typename T>
constexpr const char* kLoadChildrenScope = "ImageFile<float>::load_children";
template <>
constexpr const char* kLoadChildrenScope<uint8_t> = "ImageFile<unsigned char>::load_children";
template <>
constexpr const char* kLoadChildrenScope<uint16_t> = "ImageFile<unsigned short>::load_children";

bool isScalar(const OIIO::TypeDesc& format, OIIO::TypeDesc::BASETYPE base)
{
    return format.basetype == base && format.aggregate == OIIO::TypeDesc::SCALAR && !format.is_array();
}

// Rows per read of a pass whose channels are not one contiguous run: the strip holds
// every channel of the span, so it is kept small.
constexpr int64_t kStripRows = 64;

[[noreturn]] void readFailed(const std::string& layerName, const std::string& message)
{
    Logger::getInstance().log(LogLevel::Error, "FileIO", "Unable to read the channels of aov '{}': {}", layerName,
                              message.empty() ? std::string("unknown error") : message);
    throw std::runtime_error("unreachable: an Error log throws");
}

// Fills `buffer` with the listed channels of the pass, pixel-interleaved in list order.
template <typename S>
void readChannels(OIIO::ImageInput& input, OIIO::TypeDesc format, const std::vector<uint64_t>& indices, int64_t width,
                  int64_t height, const std::string& layerName, std::span<S> buffer)
{
    const int first = static_cast<int>(indices.front());
    const int last = static_cast<int>(indices.back());
    const bool contiguous = static_cast<uint64_t>(last - first + 1) == indices.size() &&
                            std::adjacent_find(indices.begin(), indices.end(),
                                               [](uint64_t a, uint64_t b) { return b != a + 1; }) == indices.end();
    if (contiguous)
    {
        if (!input.read_image(0, 0, first, last + 1, format, buffer.data()))
            readFailed(layerName, input.geterror());
        return;
    }

    // One pass over the file: strips of rows over the whole channel span, keeping the listed channels.
    // Tiled files are read in whole rows of tiles (scanline reads of tiled files are not supported).
    const OIIO::ImageSpec& spec = input.spec();
    const bool tiled = spec.tile_width > 0 && spec.tile_height > 0;
    const int64_t stripRows = tiled ? std::max<int64_t>(1, kStripRows / spec.tile_height) * spec.tile_height : kStripRows;
    const int64_t span = last - first + 1;
    const uint64_t channels = indices.size();
    std::vector<S> strip(static_cast<size_t>(span * width * std::min(stripRows, std::max<int64_t>(height, 1))));
    for (int64_t row = 0; row < height; row += stripRows)
    {
        const int64_t rows = std::min(stripRows, height - row);
        const int ybegin = spec.y + static_cast<int>(row);
        const int yend = ybegin + static_cast<int>(rows);
        const bool ok = tiled ? input.read_tiles(0, 0, spec.x, spec.x + static_cast<int>(width), ybegin, yend, spec.z,
                                                 spec.z + std::max(spec.depth, 1), first, last + 1, format, strip.data())
                              : input.read_scanlines(0, 0, ybegin, yend, spec.z, first, last + 1, format, strip.data());
        if (!ok)
            readFailed(layerName, input.geterror());
        for (int64_t i = 0; i < rows * width; ++i)
        {
            S* out = buffer.data() + (static_cast<uint64_t>(row * width + i)) * channels;
            const S* in = strip.data() + i * span;
            for (uint64_t c = 0; c < channels; ++c)
                out[c] = in[indices[c] - first];
        }
    }
}
} // namespace

OIIO::TypeDesc aov_channel_format(const OIIO::ImageSpec& spec, std::vector<uint64_t> indices)
{
    if (spec.channelformats.empty())
        return spec.format;
    const OIIO::TypeDesc first = spec.channelformats.at(indices.at(0));
    for (const uint64_t index : indices)
        if (spec.channelformats.at(index) != first)
            Logger::getInstance().log(LogLevel::Error, "FileIO", "Mismatch in bit-depth of sub-channels found, aborting parsing.");
    return first;
}

template <typename T, typename S>
void read_aov(OIIO::ImageInput& input, OIIO::TypeDesc format, ImageAOV<T>& aov, std::vector<LayerEntry<T>>& out)
{
    const uint64_t channels = aov.channel_indices.size();
    const uint64_t width = static_cast<uint64_t>(aov.width);
    const uint64_t height = static_cast<uint64_t>(aov.height);
    if (channels == 0)
        Logger::getInstance().log(LogLevel::Error, "FileIO", "AOV '{}' lists no channels", aov.layer_name);

    // Not zero-filled: the read writes every sample or fails the pass.
    std::unique_ptr<S[]> storage;
    {
        PROFILE_SCOPE("Allocate Data");
        storage.reset(new S[channels * width * height]);
    }
    const std::span<S> buffer(storage.get(), channels * width * height);
    {
        PROFILE_SCOPE("OIIO Read Image data");
        readChannels(input, format, aov.channel_indices, aov.width, aov.height, aov.layer_name, buffer);
    }

    if (Preferences::getInstance().aovs.isColorManaged(aov.aov_key.type, aov.layer_name))
    {
        try
        {
            ColorManager::get_instance().apply_color_transform<T, S>(buffer, channels,
                                                                     static_cast<int32_t>(width),
                                                                     static_cast<int32_t>(height));
        }
        catch (const std::runtime_error&)
        {
            Logger::getInstance().log(LogLevel::Warning, "OCIO", "Unable to apply color transform to render '{}'",
                                      aov.layer_name);
        }
    }

    std::vector<std::vector<S>> planes = deinterleavePixels(std::span<const S>(buffer), channels, width, height);
    storage.reset(); // the planes hold the data now

    const std::vector<LayerEntry<T>> entries = aov.template process_data<S>(planes);
    out.insert(out.end(), entries.begin(), entries.end());
}

template <typename T>
std::vector<LayerEntry<T>> ImageFile<T>::load_children()
{
    PROFILE_SCOPE(kLoadChildrenScope<T>);
    Logger& logger = Logger::getInstance();
    const std::string fileName = path.filename().string();

    auto input = OIIO::ImageInput::open(path.string());
    if (!input)
    {
        logOpenFailure(path);
        return {};
    }

    std::vector<LayerEntry<T>> result;
    for (auto& child : children)
    {
        try
        {
            logger.log(LogLevel::Info, "FileIO", "Processing AOV '{}' in File '{}'", child.layer_name, fileName);
            const OIIO::TypeDesc format = aov_channel_format(input->spec(), child.channel_indices);
            if (isScalar(format, OIIO::TypeDesc::HALF))
                read_aov<T, half>(*input, format, child, result);
            else if (isScalar(format, OIIO::TypeDesc::FLOAT))
                read_aov<T, float>(*input, format, child, result);
            else
                logger.log(LogLevel::Error, "FileIO",
                           "Unsupported bit-depth encountered for aov '{}', we only support float16 and float32 input "
                           "files at the moment",
                           child.layer_name);
        }
        catch (const std::exception& e)
        {
            logger.log(LogLevel::Debug, "Core", "Caught exception: {}", e.what());
            logger.log(LogLevel::Warning, "Core", "Unable to parse AOV '{}' in file '{}'. Skipping the loading of it",
                       child.layer_name, fileName);
        }
        catch (...)
        {
            logger.log(LogLevel::Warning, "Core", "Unable to parse AOV '{}' in file '{}'. Skipping the loading of it",
                       child.layer_name, fileName);
        }
    }
    input->close();
    return result;
}

template struct ImageFile<uint8_t>;
template struct ImageFile<uint16_t>;
template struct ImageFile<float>;

#define PELLORA_READ_INSTANCE(T, S)                                                                                   \
    template void read_aov<T, S>(OIIO::ImageInput&, OIIO::TypeDesc, ImageAOV<T>&, std::vector<LayerEntry<T>>&);
PELLORA_READ_INSTANCE(uint8_t, half)
PELLORA_READ_INSTANCE(uint8_t, float)
PELLORA_READ_INSTANCE(uint16_t, half)
PELLORA_READ_INSTANCE(uint16_t, float)
PELLORA_READ_INSTANCE(float, half)
PELLORA_READ_INSTANCE(float, float)
#undef PELLORA_READ_INSTANCE
