#pragma once

#include "tavlix/model/Layer.h"

namespace Tavlix
{
// The marker that closes a group in the file; made afresh by every flattening.
template <typename T>
class SectionDividerLayer : public Layer<T>
{
public:
    SectionDividerLayer() = default;
};
} // namespace Tavlix
