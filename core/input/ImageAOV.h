#pragma once

#include "core/color/StraightColour.h"
#include "core/input/Cryptomatte.h"
#include "core/input/LayerEntry.h"
#include "core/preferences/AOVPreference.h"
#include "core/preferences/Matching.h"
#include "shared/PixelWindow.h"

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

// Where a pass's premultiplied colour is made straight: the plane of the alpha that becomes the
// layer's transparency or mask, and the planes of the colour divided by it.
struct StraightColour
{
    std::size_t alpha = 0;
    std::vector<std::size_t> colour;
};

// The position of the luminance channel ("Y", or "<layer>.Y") among a pass's channel names.
std::optional<std::size_t> luminanceChannel(const std::vector<std::string>& channelNames);

// What a pass, or a file known by its name alone, is to the stack's beauty: the beauty (keyed as
// it), a pass that may be it (keyed by its file's name, a pass piece that no definition matches),
// or neither.
enum class BeautyRole
{
    No,
    MayBe,
    Is,
};

// What may make a pass the beauty of a stack that has none by the Match entries: a name that
// preferences kept from before 1.3.0 take for the beauty and no entry of theirs takes (every such
// pass is the beauty then); the bare colour channels of a file of several passes whose name no
// entry takes (they are the beauty only where nothing else in the stack may be it). The others
// may be the beauty but are never taken for it: such bare colour beside passes named after it
// (a light pass written with its light groups, "sss" beside "sss_key"), and a file of one colour
// pass whose name no entry takes.
enum class BeautyCandidate
{
    None,
    ByName,
    BareColour,
    LightGroups,
    ColourFile,
};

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
    // The pixels the file holds, in the file's pixel coordinates: what is read, and the size of the layers.
    PixelWindow data_window;
    // The picture the data window belongs to; the document's canvas is the display window, and
    // each layer is placed in it where the data window lies.
    PixelWindow display_window;
    // Bytes of one sample of the listed channels as the file stores them (2 for half).
    uint64_t sample_bytes = sizeof(float);
    // Whether its key is its file name's (a file's only pass, or a file's bare colour channels).
    bool keyed_by_file_name = false;
    // Whether it may be the beauty where no pass of its stack is by the Match entries, and the name
    // that was judged by; the stack's files settle it once they are found (settleBeauty).
    BeautyCandidate beauty_candidate = BeautyCandidate::None;
    std::string candidate_name;
    // The name its key was matched from when no Match entry takes it, not said yet: a pass that
    // stays of the type-0 definition once the beauty is settled is said so then (unmatchedAOV).
    std::optional<std::string> untaken_name;
    // Set when the pass is left out before reading (it would not fit in memory): it makes no layers.
    bool left_out = false;
    std::vector<LayerEntry<T>> layers;
    // Light of the pass that its straight colour cannot show (colour where its alpha is 0), as its
    // last read found it; none when its colour stays as rendered.
    LostLight lost_light;

    // Turns the planes of this pass (S = half or float) into layers and keeps a copy of them.
    template <typename S>
    std::vector<LayerEntry<T>> process_data(std::vector<std::vector<S>>& planes);

    // The alpha that "AlphaHandling" makes the layer's transparency or mask and the colour planes
    // it divides; nothing when the setting drops the alpha or the pass has none.
    std::optional<StraightColour> straight_colour() const;

    // Turns the alpha channel into transparency, a mask or nothing, as "AlphaHandling" says.
    void remap_alpha_channels(std::unordered_map<int16_t, std::vector<T>>& channels, Tavlix::LayerParams<T>& params);

    BeautyRole beautyRole() const
    {
        if (aov_key.type == Enum::AOVType::LrBeauty)
            return BeautyRole::Is;
        return keyed_by_file_name && aov_key.type == Enum::AOVType::LrNone ? BeautyRole::MayBe : BeautyRole::No;
    }
};
