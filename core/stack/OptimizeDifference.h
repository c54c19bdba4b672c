#pragma once

#include "core/foundation/CallbackPayload.h"
#include "core/input/ImageFile.h"
#include "core/stack/LayerHierarchy.h"

#include <memory>
#include <optional>
#include <vector>

// The passes the difference pair rebuilds the beauty from: diffuse, global illumination,
// reflection, refraction, specular, subsurface, caustics and emission.
bool isLightAOV(Enum::AOVType type);

// A beauty and the light AOVs that share its file token.
template <typename T>
struct BeautyGroup
{
    // Empty while no beauty with this file token has been met.
    std::optional<ImageAOV<T>> beauty;
    std::vector<ImageAOV<T>> aovs;
};

// Adds, per beauty with at least two light AOVs, a collapsed group holding an add layer
// (Linear Dodge) and a subtract layer (Subtract) so that the stack sums to the beauty; the two
// share a transparency that keeps the document clear where the beauty and the lights are.
// 32-bit documents are left alone. The payload's numElements becomes the units of work of
// the beauties with light AOVs (each pass read, the composite, the difference, its split and
// the two layers) and its count follows them as they are done.
template <typename T>
void optimizeDifference(const std::vector<std::shared_ptr<ImageFile<T>>>& files, LayerHierarchy<T>& hierarchy,
                        CallbackPayload& payload);
