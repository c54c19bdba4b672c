#pragma once

#include "core/input/ImageFile.h"
#include "core/stack/LayerHierarchy.h"

#include <memory>
#include <vector>

// A beauty that is not opaque over the whole frame (an alpha below 1 somewhere, or a data window
// that leaves part of the frame out) is shown through a mask: the innermost group of the layer
// template that holds the beauty, its light passes and the group the difference pair goes into
// carries the beauty's alpha as its layer mask (written disabled when the beauty's own mask is),
// and is composited on its own (a pass-through group becomes Normal). Inside it the beauty and its
// light passes are opaque: their transparency is dropped and their masks are disabled, so the
// pair, made after this, rebuilds the beauty's colour and the mask alone gives the alpha. When the
// template has no such group, one named "<file token>_alpha" takes the document's layers.
// Documents of an opaque beauty, and of more than one beauty, are left as they are.
// Runs after LayerHierarchy::generate and before optimizeDifference.
template <typename T>
void maskBeautyGroup(const std::vector<std::shared_ptr<ImageFile<T>>>& files, LayerHierarchy<T>& hierarchy);
