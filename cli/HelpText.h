#pragma once

#include <string_view>

// The help text printed for "-h" / "--help": 41 lines, each ended by a line feed.
extern const std::string_view kHelpText;
