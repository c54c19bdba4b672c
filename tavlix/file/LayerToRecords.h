#pragma once

#include "tavlix/file/ChannelImageData.h"
#include "tavlix/file/FileHeader.h"
#include "tavlix/file/LayerRecord.h"
#include "tavlix/file/TaggedBlock.h"
#include "tavlix/model/GroupLayer.h"
#include "tavlix/model/ImageLayer.h"
#include "tavlix/model/Layer.h"
#include "tavlix/model/LayeredFile.h"
#include "tavlix/model/SectionDividerLayer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Tavlix
{

// What each layer contributes to the layer section: a record and its channel
// data. The model knows nothing of bytes, so the conversion lives here and
// dispatches on the layer's class.

struct RecordBounds
{
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;
};

// Rectangle of a width x height block centred at (centerX, centerY) relative to
// the canvas centre. The left and top edges are floored and the far edges are
// left + width and top + height, so the rectangle always spans the data exactly.
RecordBounds computeBounds(uint32_t canvasWidth, uint32_t canvasHeight, uint32_t width, uint32_t height, float centerX,
                           float centerY);

// Pass-through groups that composite over nothing: nothing lies below them, nor below
// any of their parents, up to the document. Their picture is the same as a Normal
// group's, and some readers show a pass-through group over nothing as transparent, so
// their divider block carries "norm" instead of "pass".
template <typename T>
std::unordered_set<const Layer<T>*> groupsOverEmptyBackdrop(const LayeredFile<T>& document);

// overEmptyBackdrop: the layer is one of groupsOverEmptyBackdrop().
template <typename T>
std::vector<std::shared_ptr<TaggedBlock>> generateTaggedBlocks(const Layer<T>& layer, bool overEmptyBackdrop = false);

template <typename T>
std::optional<LayerRecords::LayerMaskData> buildMaskData(const Layer<T>& layer, const FileHeader& header);

// Appends the empty colour and transparency channels of a colour mode that the lists do not hold yet.
void generateDefaultChannels(std::vector<LayerRecords::ChannelInformation>& channelInfo,
                             std::vector<std::unique_ptr<ImageChannel>>& channelData, ColorMode colorMode);

// Moves the mask (first) and every channel out of the layer.
template <typename T>
std::pair<ChannelImageData, std::vector<LayerRecords::ChannelInformation>> extractChannelImageData(ImageLayer<T>& layer);

// Moves the layer's pixel data into the returned channel data.
template <typename T>
std::pair<LayerRecord, ChannelImageData> toFileRecords(Layer<T>& layer, ColorMode colorMode, const FileHeader& header,
                                                       bool overEmptyBackdrop = false);

} // namespace Tavlix
