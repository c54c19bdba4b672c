#pragma once

#include <string>
#include <string_view>

// Pads `text` with blanks up to `width`; never cuts. The column padding of both loggers.
std::string padRight(std::string text, int width);

// The module column of both loggers: "[module]" padded to 15 and followed by at least one
// blank, so that a long module name never runs into the message.
std::string moduleColumn(std::string_view module);
