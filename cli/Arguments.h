#pragma once

#include "cli/ArgumentList.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

using InOutPaths = std::pair<std::filesystem::path, std::filesystem::path>;

// Reads the preferences file named by "-c" / "--config", else the one beside the executable.
void parseConfigOption(const ArgumentList& args);

// "psd" when "-psd" is present, else "psb" when "-psb" is, else empty.
std::string parseOutputFormat(const ArgumentList& args);

void parseKeywordPaths(const ArgumentList& args, InOutPaths& paths, bool& outGiven);
void parsePositionalPaths(const ArgumentList& args, InOutPaths& paths, bool& outGiven);

// Input folder and output document, with the default output path when none is given;
// refuses a missing input folder or a missing output parent.
InOutPaths parseInOutPaths(const ArgumentList& args, const std::string& format);

std::optional<int32_t> parseBitDepth(const ArgumentList& args);
std::optional<int> parseVerbosity(const ArgumentList& args);

// Preferences, format, paths, bit depth, verbosity: in that order. Every refusal raises.
InOutPaths parseArguments(const ArgumentList& args, std::string& format);
