#pragma once

#include <cstdint>
#include <optional>

// For tests only: nothing in the programs includes this header.
namespace Platform::TestHook
{
// Makes Platform::availablePhysicalMemory() return `bytes` until reset with nullopt.
void setAvailablePhysicalMemory(std::optional<uint64_t> bytes);
} // namespace Platform::TestHook
