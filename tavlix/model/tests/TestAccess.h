#pragma once

// Test and benchmark access to the private parts of the channel classes.

#include "tavlix/model/ImageChannel.h"
#include "tavlix/model/SuperChunk.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tavlix::Internal
{
// The way of tests and benchmarks into a channel's compressed chunks, to inspect and to damage them.
struct TestAccess
{
    // Null before compression and once freed.
    static SuperChunk* superChunk(ImageChannel& channel) { return channel.m_Data.get(); }
    static std::vector<uint8_t>& chunkBytes(SuperChunk& chunks, std::size_t i) { return chunks.m_Chunks.at(i); }
};
} // namespace Tavlix::Internal
