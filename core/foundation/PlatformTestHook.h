#pragma once

#include <cstdint>
#include <optional>

// For tests only: nothing in the programs includes this header.
namespace Platform::TestHook
{
// Makes Platform::availablePhysicalMemory() return `bytes` until reset with nullopt.
void setAvailablePhysicalMemory(std::optional<uint64_t> bytes);

// Makes Platform::addressSpaceRoom() return `bytes` (the room under a limit) until reset with
// nullopt, which goes back to the process's own limits.
void setAddressSpaceRoom(std::optional<uint64_t> bytes);
} // namespace Platform::TestHook
