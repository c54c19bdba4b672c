#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

// 0, 1, ..., n-1: the index list that pixel loops iterate.
std::vector<uint64_t> makeIndexRange(uint64_t n);

// Directory of the running executable.
std::filesystem::path getExecutableDirectory();
