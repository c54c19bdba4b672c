#pragma once

#include "core/input/Cryptomatte.h"
#include "core/input/LayerEntry.h"
#include "core/preferences/AOVPreference.h"
#include "core/preferences/Matching.h"

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace Tavlix
{
template <typename T>
struct LayerParams;
}

// A pass that cannot be read, with the reason. Not logged yet: the reader of the file skips
// the pass with a Warning giving it.
class PassUnreadable : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A rectangle of pixels as an image file gives it: its top left corner and its size.
struct PixelWindow
{
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;

    bool operator==(const PixelWindow&) const = default;
};

// The position of the luminance channel ("Y", or "<layer>.Y") among a pass's channel names.
std::optional<std::size_t> luminanceChannel(const std::vector<std::string>& channelNames);

// "256 x 256", with the corner when it is not (0, 0): "256 x 256 at (8, -4)".
std::string windowText(const PixelWindow& window);

// One render pass of a file: which AOV definition it belongs to, its layer name,
// its channels and, once read, the layers it produced.
template <typename T>
struct ImageAOV
{
    ImageAOV(AOVKey aovKey, std::string layerName, std::string fileToken, ChannelStructure channelStructure,
             std::vector<std::string> channelNames, std::optional<Cryptomatte> cryptomatte, OIIO::ImageSpec spec);

    AOVKey aov_key;
    std::string layer_name;
    std::string file_token;
    ChannelStructure channel_structure;
    std::vector<std::string> channel_names;
    // Positions of `channel_names` in the file's channel list, in the order of the names.
    std::vector<uint64_t> channel_indices;
    std::optional<Cryptomatte> cryptomatte;
    // The pixels the file holds (its data window): what is read, and the size of the layers.
    int64_t width = 0;
    int64_t height = 0;
    // Where they lie: the data window's corner, in the file's pixel coordinates.
    int64_t x = 0;
    int64_t y = 0;
    // The picture the data window belongs to (the display window); the document is the
    // frame, and each layer is placed in it where the data window lies.
    PixelWindow frame;
    // Bytes of one sample of the listed channels as the file stores them (2 for half).
    uint64_t sample_bytes = sizeof(float);
    // Set when the pass is left out before reading (it would not fit in memory): it makes no layers.
    bool left_out = false;
    std::vector<LayerEntry<T>> layers;

    // Turns the planes of this pass (S = half or float) into layers and keeps a copy of them.
    template <typename S>
    std::vector<LayerEntry<T>> process_data(std::vector<std::vector<S>>& planes);

    // Turns the alpha channel into transparency, a mask or nothing, as "AlphaHandling" says.
    void remap_alpha_channels(std::unordered_map<int16_t, std::vector<T>>& channels, Tavlix::LayerParams<T>& params);
};
