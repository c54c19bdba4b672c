#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// 0, 1, ..., n-1: the index list that pixel loops iterate.
std::vector<uint64_t> makeIndexRange(uint64_t n);

// The texts quoted and separated for a message: "'a', 'b', 'c'".
std::string quotedList(const std::vector<std::string>& texts);

// Directory of the running executable.
std::filesystem::path getExecutableDirectory();
